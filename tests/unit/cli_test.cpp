// The command line: shapes, serve options, addresses, and what reaches stderr.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/process.h"

using vesk::test::RunVesk;

namespace {

const std::string usage =
    "usage: vesk check FILE | vesk run FILE | vesk serve FILE [--addr HOST:PORT]\n";
const std::string listing =
    "Usage of serve:\n"
    "  -addr string\n"
    "    \tlistening address (default \"127.0.0.1:8080\")\n";
const std::string addressError = "invalid --addr; expected HOST:PORT with port 0\u201365535\n";

// A failing option: its text, the listing, then the same text from Run.
std::string twice(const std::string& text) { return text + "\n" + listing + text + "\n"; }

struct Capture final : vesk::host::Writer {
  std::string text;
  std::optional<std::string> Write(std::string_view p) override {
    text += p;
    return std::nullopt;
  }
};

}  // namespace

// Every malformed command line: exact stderr and status 2, nothing on stdout.
TEST(Cli, MalformedCommandLines) {
  const std::string file = vesk::test::TempFile("cli_ok.vsk", "let x = 1;\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, usage},
      {{"check"}, usage},
      {{"serve"}, usage},
      {{"-h"}, usage},
      {{"--help"}, usage},
      {{"check", file, "x"}, usage},
      {{"run", file, "x"}, usage},
      {{"run", file, "--addr", ":80"}, usage},
      {{"frob", file}, usage},
      {{"Check", file}, usage},
      {{"", file}, usage},
      // Options are looked for only after the file.
      {{"serve", "--addr", ":1", file}, usage},
      {{"serve", file, "x"}, usage},
      {{"serve", file, "--addr", ":80", "x"}, usage},
      {{"serve", file, "x", "--addr", ":80"}, usage},
      {{"serve", file, "-"}, usage},
      {{"serve", file, "--", "x"}, usage},
      {{"serve", file, "--", "--addr", ":80"}, usage},
      // Help: the listing, then the text once.
      {{"serve", file, "-h"}, listing + "flag: help requested\n"},
      {{"serve", file, "--h"}, listing + "flag: help requested\n"},
      {{"serve", file, "-help"}, listing + "flag: help requested\n"},
      {{"serve", file, "--help"}, listing + "flag: help requested\n"},
      {{"serve", file, "-h=1"}, listing + "flag: help requested\n"},
      {{"serve", file, "--addr", ":80", "-h"}, listing + "flag: help requested\n"},
      // The other option failures: the text, the listing, the text again.
      {{"serve", file, "--foo"}, twice("flag provided but not defined: -foo")},
      {{"serve", file, "-foo=1"}, twice("flag provided but not defined: -foo")},
      {{"serve", file, "-Addr", ":80"}, twice("flag provided but not defined: -Addr")},
      {{"serve", file, "-helpme"}, twice("flag provided but not defined: -helpme")},
      {{"serve", file, "--addr"}, twice("flag needs an argument: -addr")},
      {{"serve", file, "--addr", ":80", "-addr"}, twice("flag needs an argument: -addr")},
      {{"serve", file, "---addr"}, twice("bad flag syntax: ---addr")},
      {{"serve", file, "-=x"}, twice("bad flag syntax: -=x")},
      {{"serve", file, "--=:80"}, twice("bad flag syntax: --=:80")},
      // Address errors: the text once.
      {{"serve", file, "--addr", "80"}, addressError},
      {{"serve", file, "--addr", ""}, addressError},
      {{"serve", file, "--addr="}, addressError},
      {{"serve", file, "--addr", "127.0.0.1:"}, addressError},
      {{"serve", file, "--addr", ":http"}, addressError},
      {{"serve", file, "--addr", ":65536"}, addressError},
      {{"serve", file, "--addr", ":-1"}, addressError},
      {{"serve", file, "--addr", ":99999999999999999999"}, addressError},
      {{"serve", file, "--addr", ":-9223372036854775808"}, addressError},
      {{"serve", file, "--addr", ": 80"}, addressError},
      {{"serve", file, "--addr", ":8_0"}, addressError},
      {{"serve", file, "--addr", ":0x50"}, addressError},
      {{"serve", file, "--addr", ":+-80"}, addressError},
      {{"serve", file, "--addr", "::1:80"}, addressError},
      {{"serve", file, "--addr", "[::1]"}, addressError},
      {{"serve", file, "--addr", "[::1]80"}, addressError},
      {{"serve", file, "--addr", "[::1:80"}, addressError},
      {{"serve", file, "--addr", "::1]:80"}, addressError},
      {{"serve", file, "--addr", "a[b]:80"}, addressError},
      // The value is the next argument whatever it looks like; the last wins.
      {{"serve", file, "--addr", "-h"}, addressError},
      {{"serve", file, "-addr", ":80", "--addr", "nope"}, addressError},
  };
  for (const Case& c : cases) {
    auto o = RunVesk(c.args);
    std::string shown;
    for (auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(o.status, 2) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
    EXPECT_EQ(o.out, "") << shown;
  }
}

// A well-formed command line reads the file: a missing one is a host failure
// naming the path, and a faulty program one diagnostic, for all three commands.
TEST(Cli, FileAndProgramFaults) {
  const std::string path = vesk::test::TempFile("cli_bad.vsk", "let x = 1;\nlet y = ;\n");
  const std::string dir = path.substr(0, path.rfind('/'));
  // The path is printed exactly as it was written.
  const std::string written = "./" + path.substr(path.rfind('/') + 1);
  for (std::string cmd : {"check", "run", "serve"}) {
    std::vector<std::string> tail;
    if (cmd == "serve") tail = {"--addr", "127.0.0.1:0"};
    auto args = [&](const std::string& file) {
      std::vector<std::string> a = {cmd, file};
      a.insert(a.end(), tail.begin(), tail.end());
      return a;
    };

    auto missing = RunVesk(args("-h"), dir);
    EXPECT_EQ(missing.status, 1) << cmd;
    EXPECT_NE(missing.err.find("-h"), std::string::npos) << cmd << ": " << missing.err;
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << cmd << ": " << missing.err;

    auto bad = RunVesk(args(written), dir);
    EXPECT_EQ(bad.status, 1) << cmd;
    EXPECT_EQ(bad.err, written + ":2:9: syntax: expected expression, received ;\n") << cmd;
    EXPECT_EQ(bad.out, "") << cmd;
  }
  const std::string ok = vesk::test::TempFile("cli_check_ok.vsk", "let x = 1;\n");
  auto o = RunVesk({"check", ok});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
}

// Command lines that pass would start a server through the binary, so they
// are tried on options itself.
TEST(Cli, OptionsAccepted) {
  struct Case {
    std::vector<std::string> args;
    std::string address;
  };
  const Case cases[] = {
      {{"serve", "f.vsk"}, "127.0.0.1:8080"},
      {{"serve", "f.vsk", "--"}, "127.0.0.1:8080"},
      {{"serve", "f.vsk", "--addr", ":80"}, ":80"},
      {{"serve", "f.vsk", "-addr", "[::1]:8080"}, "[::1]:8080"},
      {{"serve", "f.vsk", "--addr=127.0.0.1:0"}, "127.0.0.1:0"},
      {{"serve", "f.vsk", "-addr=localhost:65535"}, "localhost:65535"},
      {{"serve", "f.vsk", "--addr", ":+80"}, ":+80"},
      {{"serve", "f.vsk", "--addr", ":-0"}, ":-0"},
      {{"serve", "f.vsk", "--addr", ":0000080"}, ":0000080"},
      {{"serve", "f.vsk", "--addr", "[fe80::1%eth0]:1"}, "[fe80::1%eth0]:1"},
      {{"serve", "f.vsk", "--addr", "[]:1"}, "[]:1"},
      {{"serve", "f.vsk", "--addr", "nope", "--addr", "h:1"}, "h:1"},
      {{"serve", "f.vsk", "--addr", "h:1", "--"}, "h:1"},
      {{"serve", "f.vsk", "--addr=a=b:1"}, "a=b:1"},
  };
  for (const Case& c : cases) {
    Capture err;
    std::string text;
    auto cfg = vesk::cli::options(c.args, err, text);
    ASSERT_TRUE(cfg) << c.args.back() << ": " << text;
    EXPECT_EQ(cfg->command, "serve");
    EXPECT_EQ(cfg->path, "f.vsk");
    EXPECT_EQ(cfg->address, c.address);
    EXPECT_EQ(err.text, "") << c.args.back();
  }
  for (std::string cmd : {"check", "run"}) {
    Capture err;
    std::string text;
    auto cfg = vesk::cli::options({cmd, "--addr"}, err, text);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->command, cmd);
    EXPECT_EQ(cfg->path, "--addr");
    EXPECT_EQ(cfg->address, "127.0.0.1:8080");
  }
}

// The error text has no line end; the option parser's own lines go to the
// writer it was given.
TEST(Cli, OptionsFailureTexts) {
  Capture err;
  std::string text;
  EXPECT_FALSE(vesk::cli::options({"serve", "f", "--port", "1"}, err, text));
  EXPECT_EQ(text, "flag provided but not defined: -port");
  EXPECT_EQ(err.text, "flag provided but not defined: -port\n" + listing);

  Capture err2;
  EXPECT_FALSE(vesk::cli::options({"serve", "f", "--addr", "x"}, err2, text));
  EXPECT_EQ(text + "\n", addressError);
  EXPECT_EQ(text.size(), 54u);  // the dash is U+2013
  EXPECT_EQ(err2.text, "");
}

// Absent writers discard; the statuses stay.
TEST(Cli, RunWithoutWriters) {
  std::stop_source stop;
  EXPECT_EQ(vesk::cli::Run(stop.get_token(), {}, nullptr, nullptr), 2);
  EXPECT_EQ(vesk::cli::Run(stop.get_token(), {"serve", "f", "--nope"}, nullptr, nullptr), 2);
  EXPECT_EQ(vesk::cli::Run(stop.get_token(), {"check", "/nonexistent/vesk/file.vsk"}, nullptr, nullptr), 1);
  const std::string bad = vesk::test::TempFile("cli_nowriter.vsk", "#");
  EXPECT_EQ(vesk::cli::Run(stop.get_token(), {"check", bad}, nullptr, nullptr), 1);
  const std::string ok = vesk::test::TempFile("cli_nowriter_ok.vsk", "let x = 1;");
  EXPECT_EQ(vesk::cli::Run(stop.get_token(), {"check", ok}, nullptr, nullptr), 0);
}

// Compiling asks where every node is; on a program of one long line that must
// not count each column from the line's start. A quadratic step takes hours
// on this input; a linear one, well under a second, so the CPU bound is only
// for a step that never ends.
TEST(Cli, RunOfOneLongLineIsLinear) {
  std::string src = "fn main() -> Int { let a0 = 0;";
  const int lets = 200000;
  for (int i = 1; i < lets; i++) src += " let a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1;";
  src += " return a" + std::to_string(lets - 1) + "; } print(to_string(main()));";
  const std::string file = vesk::test::TempFile("cli_long_line.vsk", src);
  auto o = vesk::test::RunBinary("/bin/sh", {"-c", "ulimit -t 120; exec \"$0\" run \"$1\"", VESK_BINARY, file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, std::to_string(lets - 1) + "\n");
}
