// vesk-lsp's command line: a session with no argument or --stdio, else its
// version or usage, without reading standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

using vesk::test::Outcome;

namespace {

Outcome lsp(const std::vector<std::string>& args, const std::string& input = "") {
  return vesk::test::RunBinary(VESK_LSP_BINARY, args, "", input);
}

// The length counts the body's bytes alone, so "{}" becomes "Content-Length: 2", a blank line,
// then the body.
std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(LspCli, SessionWithNoArgumentOrStdio) {
  // The shutdown request must come before exit: an exit without it ends the session with status 1,
  // not 0.
  std::string session = vesk::test::TempFile(
      "session.lsp",
      framed(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})") +
          framed(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})") +
          framed(R"({"jsonrpc":"2.0","method":"exit"})"));
  // The first element names its type so the loop can deduce the list's; the empty one is the run
  // without arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--stdio"}}) {
    Outcome o = lsp(args, session);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\"capabilities\""), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

TEST(LspCli, VersionAndUsage) {
  Outcome o = lsp({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string("vesk-lsp ") + VESK_VERSION + "\n");
  EXPECT_EQ(o.err, "");
  const std::string usage = "usage: vesk-lsp [--stdio]\n";
  // A known flag with an extra argument is refused too. Each row needs an argument, since failures
  // print args[0].
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--pipe"}, {"app.vsk"}, {"--stdio", "x"},
        {"--version", "x"}}) {
    o = lsp(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    // Only the start is compared, so more text may follow the usage line.
    EXPECT_EQ(o.err.substr(0, usage.size()), usage) << args[0];
  }
}
