// vesk-fmt end to end: its modes, statuses and messages, and -w's rewriting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

using vesk::test::Outcome;

namespace {

Outcome fmt(const std::vector<std::string>& args, const std::string& cwd = "",
            const std::string& input = "") {
  return vesk::test::RunBinary(VESK_FMT_BINARY, args, cwd, input);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const std::string formatted = "fn f(a: Int) -> Int {\n  return a + 1; // one more\n}\n";
const std::string unformatted = "fn f(a:Int)->Int{return a+1; // one more\n}";
const std::string broken = "let x = 1;\nlet y = ;\n";
const std::string typeFault = "let x: Int = \"s\";";

// A fresh folder with four files: formatted, unformatted, broken, and one
// that parses but does not type-check.
struct Folder {
  std::string dir;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-fmt-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    put(dir + "/a_good.vsk", formatted);
    put(dir + "/b_bad.vsk", unformatted);
    put(dir + "/c_broken.vsk", broken);
    put(dir + "/d_typed.vsk", typeFault);
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(FmtCli, PrintsListsAndDiffs) {
  Folder f;
  Outcome o = fmt({"b_bad.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, formatted);
  EXPECT_EQ(o.err, "");

  // Type faults are no concern of the formatter's.
  o = fmt({"d_typed.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "let x: Int = \"s\";\n");

  o = fmt({"-l", "a_good.vsk", "b_bad.vsk", "d_typed.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "b_bad.vsk\nd_typed.vsk\n");

  o = fmt({"-d", "a_good.vsk", "b_bad.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "--- b_bad.vsk.orig\n+++ b_bad.vsk\n@@ -1,2 +1,3 @@\n"
            "-fn f(a:Int)->Int{return a+1; // one more\n-}\n\\ No newline at end of file\n"
            "+fn f(a: Int) -> Int {\n+  return a + 1; // one more\n+}\n");

  // A folder stands for its .vsk files in name order; a broken one is
  // reported and the others still listed.
  o = fmt({"--l", f.dir});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, f.dir + "/b_bad.vsk\n" + f.dir + "/d_typed.vsk\n");
  EXPECT_EQ(o.err, f.dir + "/c_broken.vsk:2:9: syntax: expected expression, received ;\n");
}

// A syntax fault is the line vesk check prints, with status 1.
TEST(FmtCli, FaultsAreVeskChecks) {
  Folder f;
  Outcome check = vesk::test::RunVesk({"check", "c_broken.vsk"}, f.dir);
  Outcome o = fmt({"c_broken.vsk"}, f.dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, check.err);
  EXPECT_EQ(check.status, 1);

  o = fmt({"missing.vsk"}, f.dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "open missing.vsk: No such file or directory\n");
}

// -w rewrites only what differs, in place of the old file: its permissions
// stay, a link stays a link, nothing is left beside it, and a file that does
// not parse is never written.
TEST(FmtCli, RewritesInPlace) {
  Folder f;
  std::string good = f.dir + "/a_good.vsk", bad = f.dir + "/b_bad.vsk";
  ASSERT_EQ(::chmod(bad.c_str(), 0640), 0);
  std::filesystem::create_symlink("b_bad.vsk", f.dir + "/link.vsk");
  struct stat before;
  ASSERT_EQ(::stat(good.c_str(), &before), 0);
  auto names = f.names();

  Outcome o = fmt({"-w", "a_good.vsk", "link.vsk", "c_broken.vsk"}, f.dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "c_broken.vsk:2:9: syntax: expected expression, received ;\n");
  EXPECT_EQ(slurp(bad), formatted);
  EXPECT_EQ(slurp(f.dir + "/c_broken.vsk"), broken);
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir + "/link.vsk"));
  EXPECT_EQ(f.names(), names);
  struct stat st;
  ASSERT_EQ(::stat(bad.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The formatted file is the same file, untouched.
  ASSERT_EQ(::stat(good.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before.st_ino);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Now all is formatted: a second run lists nothing.
  o = fmt({"-l", "a_good.vsk", "b_bad.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
}

TEST(FmtCli, StandardInput) {
  Folder f;
  Outcome o = fmt({}, f.dir, f.dir + "/b_bad.vsk");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, formatted);
  o = fmt({"-l"}, f.dir, f.dir + "/b_bad.vsk");
  EXPECT_EQ(o.out, "<standard input>\n");
  o = fmt({}, f.dir, f.dir + "/c_broken.vsk");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "<standard input>:2:9: syntax: expected expression, received ;\n");
}

// --check lists what differs, as -l does, and fails when anything does;
// with -d it shows the changes too. Nothing is written.
TEST(FmtCli, CheckFailsWhenAnyFileDiffers) {
  Folder f;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"--check", "a_good.vsk"}, 0, ""},
      {{"--check", "a_good.vsk", "b_bad.vsk"}, 1, "b_bad.vsk\n"},
      {{"-check", "-l", "b_bad.vsk", "a_good.vsk"}, 1, "b_bad.vsk\n"},
      {{"--check", "-d", "d_typed.vsk"}, 1,
       "d_typed.vsk\n--- d_typed.vsk.orig\n+++ d_typed.vsk\n@@ -1,1 +1,1 @@\n"
       "-let x: Int = \"s\";\n\\ No newline at end of file\n+let x: Int = \"s\";\n"},
  };
  for (const Case& c : cases) {
    Outcome o = fmt(c.args, f.dir);
    EXPECT_EQ(o.status, c.status) << c.args[1];
    EXPECT_EQ(o.out, c.out) << c.args[1];
    EXPECT_EQ(o.err, "") << c.args[1];
  }
  Outcome o = fmt({"--check"}, f.dir, f.dir + "/b_bad.vsk");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "<standard input>\n");
  o = fmt({"--check", "c_broken.vsk"}, f.dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(slurp(f.dir + "/b_bad.vsk"), unformatted);
}

// The version is the project's, on standard output.
TEST(FmtCli, Version) {
  for (const char* flag : {"--version", "-version"}) {
    Outcome o = fmt({flag, "ignored.vsk"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string("vesk-fmt ") + VESK_VERSION + "\n");
    EXPECT_EQ(o.err, "");
  }
}

// Malformed command lines: the usage on stderr, status 2, nothing done.
TEST(FmtCli, MalformedCommandLines) {
  Folder f;
  const std::string usage = "usage: vesk-fmt [-l] [-w] [-d] [--check] [FILE...]\n";
  struct Case {
    std::vector<std::string> args;
    std::string first;  // stderr's first line
  };
  const Case cases[] = {
      {{"-h"}, usage},
      {{"--help"}, usage},
      {{"-x", "b_bad.vsk"}, "flag provided but not defined: -x\n"},
      {{"--write", "b_bad.vsk"}, "flag provided but not defined: --write\n"},
      {{"-w"}, "vesk-fmt: -w needs a FILE\n"},
  };
  for (const Case& c : cases) {
    Outcome o = fmt(c.args, f.dir);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    EXPECT_EQ(o.err.substr(0, c.first.size()), c.first) << c.args[0];
    EXPECT_NE(o.err.find(usage), std::string::npos) << c.args[0];
  }
  EXPECT_EQ(slurp(f.dir + "/b_bad.vsk"), unformatted);
  // After "--", a name that looks like an option is a file.
  Outcome o = fmt({"--", "-w"}, f.dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "open -w: No such file or directory\n");
}
