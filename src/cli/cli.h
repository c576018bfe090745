// The command-line driver: parses the command line and runs the phases.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "host/writer.h"

namespace vesk::cli {

struct config {
  std::string command;
  std::string path;
  std::string address = "127.0.0.1:8080";
};

// Parses and checks the command line. The option parser writes its own lines
// to stderr; on failure err holds the line Run prints before status 2.
std::optional<config> options(const std::vector<std::string>& args, host::Writer& stderr_,
                              std::string& err);

// Runs one command and returns the exit status: 0, 1 for a faulty program or
// host, 2 for a malformed command line. Null writers discard. serve stops once
// stop is requested.
int Run(std::stop_token stop, const std::vector<std::string>& args, host::Writer* stdout_,
        host::Writer* stderr_);

}  // namespace vesk::cli
