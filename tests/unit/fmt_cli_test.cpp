// vesk-fmt end to end: its modes, statuses and messages, and -w's rewriting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// -w and files with more to them than their text: a read-only file is
// refused, and another name, owner, group or mode of the file stays.
TEST(FmtCli, RewritingKeepsWhatTheFileIs) {
  Folder f;
  std::string bad = f.dir + "/b_bad.vsk", other = f.dir + "/other_name.vsk";
  ASSERT_EQ(::link(bad.c_str(), other.c_str()), 0);
  ASSERT_EQ(::chmod(bad.c_str(), 0604), 0);
  // Only root may give a file away: as root, the file becomes someone else's.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(bad.c_str(), 4321, 4322), 0);
  }
  struct stat before;
  ASSERT_EQ(::stat(bad.c_str(), &before), 0);

  Outcome o = fmt({"-w", "b_bad.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(bad), formatted);
  EXPECT_EQ(slurp(other), formatted);
  struct stat st;
  ASSERT_EQ(::stat(bad.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before.st_ino);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, before.st_uid);
  EXPECT_EQ(st.st_gid, before.st_gid);

  // One name, someone else's: the rewritten file is still theirs.
  std::string typed = f.dir + "/d_typed.vsk";
  put(typed, unformatted);
  if (root) {
    ASSERT_EQ(::chown(typed.c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(::stat(typed.c_str(), &before), 0);
  o = fmt({"-w", "d_typed.vsk"}, f.dir);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(typed), formatted);
  ASSERT_EQ(::stat(typed.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, before.st_uid);
  EXPECT_EQ(st.st_gid, before.st_gid);

  // No one may write it, so it is not written, even by root.
  put(bad, unformatted);
  ASSERT_EQ(::chmod(bad.c_str(), 0444), 0);
  o = fmt({"-w", "b_bad.vsk", "d_typed.vsk"}, f.dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "write b_bad.vsk: Permission denied\n");
  EXPECT_EQ(slurp(bad), unformatted);
}

// Another user's files, as that user sees them: one it may not write is
// refused; one it may write but not own is written in place, still its owner's.
TEST(FmtCli, RewritingAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Folder f;
  ASSERT_EQ(::chmod(f.dir.c_str(), 0777), 0);
  std::string mine = f.dir + "/b_bad.vsk", shared = f.dir + "/d_typed.vsk";
  put(shared, unformatted);
  ASSERT_EQ(::chmod(mine.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
  auto asNobody = [&](const std::string& file) {
    return vesk::test::RunBinary("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                      VESK_FMT_BINARY, "-w", file}, f.dir);
  };
  Outcome o = asNobody("b_bad.vsk");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "write b_bad.vsk: Permission denied\n");
  EXPECT_EQ(slurp(mine), unformatted);
  o = asNobody("d_typed.vsk");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(shared), formatted);
  struct stat st;
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// A file saved by another program while the formatter works on it keeps
// that edit: the formatter is stopped once it has read the file, the file
// changes, and the formatter goes on.
TEST(FmtCli, LeavesAFileThatChangedSinceItWasRead) {
  Folder f;
  std::string path = f.dir + "/big.vsk", errPath = f.dir + "/err.txt";
  // Large enough that formatting takes far longer than stopping the formatter.
  std::string text;
  for (int i = 0; i < 400000; i++) text += "let x" + std::to_string(i) + "=1;\n";
  put(path, text);
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, 2);
    ::execl(VESK_FMT_BINARY, "vesk-fmt", "-w", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  char events[4096];
  ASSERT_GT(::read(watch, events, sizeof events), 0);
  ::kill(pid, SIGSTOP);
  const std::string edited = "let edited = 1;\n";
  put(path, edited);
  ::kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(watch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(slurp(errPath), path + ": changed since it was read; left as it is\n");
  EXPECT_EQ(slurp(path), edited);
  auto names = f.names();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }), 0);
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
