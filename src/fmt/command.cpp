// vesk-fmt's driver: prints, lists, diffs or rewrites each file's formatted text.
#include "fmt/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "fmt/diff.h"
#include "fmt/format.h"
#include "syntax/file.h"

namespace vesk::fmt {

namespace {

constexpr std::string_view usage =
    "usage: vesk-fmt [-l] [-w] [-d] [--check] [FILE...]\n"
    "       vesk-fmt --version\n"
    "  --check\tlist the files whose formatting differs, and exit with 1 when any does\n"
    "  -d\tprint a unified diff of each file's changes, not the formatted text\n"
    "  -l\tlist the files whose formatting differs, not the formatted text\n"
    "  -w\trewrite each file whose formatting differs, not print it\n"
    "A FILE that is a folder stands for its .vsk files; no FILE reads standard input.\n";

constexpr std::string_view stdinName = "<standard input>";

struct options {
  bool list = false;
  bool write = false;
  bool diff = false;
  bool check = false;  // for CI: a file that differs is a failure
  std::vector<std::string> paths;
};

// Writes all of s to fd; false with errno set when it cannot.
bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(size_t(n));
  }
  return true;
}

void complain(std::string_view line) { writeAll(2, std::string(line) + "\n"); }

// Reads no more than the source limit: a text that long is too large
// whatever follows, and an endless input would fill memory.
bool readAll(int fd, std::string& text) {
  char buf[1 << 16];
  while (text.size() < syntax::SourceLimit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, syntax::SourceLimit - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text.append(buf, size_t(n));
  }
  return true;
}

// Whether the user may write the file. Root may write anything, so for root
// a file that grants writing to no one counts as read-only, as it does for
// everyone else through its mode bits.
bool writable(const std::string& path, const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0222) != 0;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Whether the file still holds what was read of it.
bool unchanged(const std::string& path, std::string_view was) {
  std::string now, err;
  return syntax::ReadFile(path, now, err) && now == was;
}

// Replaces the file at path, which held old, with text. The text goes first
// to a temporary file beside it, written whole, so a full disk or a fault
// leaves the file as it was. That copy is renamed over the file when the copy
// can take the file's owner, group and mode and the file has no other names;
// otherwise the text is written into the file itself, so that its other
// names, its owner and its inode stay. A file the user could not write, or
// that changed since it was read, is left alone; a symbolic link stays one.
bool writeBack(const std::string& path, std::string_view old, std::string_view text, std::string& err) {
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string tmp;
  auto fail = [&](int code) {
    err = "write " + path + ": " + std::strerror(code);
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return false;
  };
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return fail(errno);
  if (!writable(target, st)) return fail(EACCES);
  std::filesystem::path p(target);
  tmp = p.parent_path().string() + "/." + p.filename().string() + ".vesk-fmt-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    tmp.clear();
    return fail(errno);
  }
  // The owner first: changing it clears the set-id bits the mode restores.
  bool renamable = st.st_nlink == 1 && ::fchown(fd, st.st_uid, st.st_gid) == 0;
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) return fail(saved);
  // Another program's edit since the read would be lost: a check as late as
  // can be, though a write between it and the replacement still wins.
  if (!unchanged(target, old)) {
    ::unlink(tmp.c_str());
    err = path + ": changed since it was read; left as it is";
    return false;
  }
  if (renamable) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    return true;
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) return fail(errno);
  ok = writeAll(out, text) && ::ftruncate(out, off_t(text.size())) == 0 && ::fsync(out) == 0;
  saved = errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    // The file is part written: the whole text stays in the copy, named.
    err = "write " + path + ": " + std::strerror(saved) + "; the formatted text is in " + tmp;
    return false;
  }
  ::unlink(tmp.c_str());
  return true;
}

// The .vsk files under a folder, in name order, hidden ones left out.
void walk(const std::string& dir, std::vector<std::string>& files, std::string& err) {
  std::error_code ec;
  std::vector<std::string> found;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() == ".vsk" && it->is_regular_file(ec)) {
      found.push_back(it->path().string());
    }
  }
  if (ec) err = "read " + dir + ": " + ec.message();
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

// Formats one text; returns the status it earns.
int one(const options& o, const std::string& name, const std::string& text, bool isFile) {
  std::optional<syntax::Diagnostic> diag;
  std::optional<std::string> formatted = Format(name, text, diag);
  if (!formatted) {
    complain(diag->Error());
    return 1;
  }
  std::string shown = isFile ? name : std::string(stdinName);
  bool differs = *formatted != text;
  std::string out;
  if (!o.list && !o.write && !o.diff && !o.check) out = *formatted;
  if (differs && (o.list || o.check)) out += shown + "\n";
  if (differs && o.diff) out += Diff(shown, text, *formatted);
  if (!writeAll(1, out)) {
    complain(std::string("write standard output: ") + std::strerror(errno));
    return 1;
  }
  if (differs && o.write) {
    std::string err;
    if (!writeBack(name, text, *formatted, err)) {
      complain(err);
      return 1;
    }
  }
  return differs && o.check ? 1 : 0;
}

// The options come before the files, each spelt with one dash or two; "--"
// ends them.
std::optional<options> parse(const std::vector<std::string>& args, int& status) {
  options o;
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      i++;
      break;
    }
    std::string_view name = std::string_view(a).substr(a[1] == '-' ? 2 : 1);
    if (name == "l") {
      o.list = true;
    } else if (name == "w") {
      o.write = true;
    } else if (name == "d") {
      o.diff = true;
    } else if (name == "check") {
      o.check = true;
    } else if (name == "version") {
      if (!writeAll(1, "vesk-fmt " VESK_VERSION "\n")) {
        complain(std::string("write standard output: ") + std::strerror(errno));
        status = 1;
      }
      return std::nullopt;
    } else if (name == "h" || name == "help") {
      writeAll(2, usage);
      status = 2;
      return std::nullopt;
    } else {
      writeAll(2, "flag provided but not defined: " + a + "\n" + std::string(usage));
      status = 2;
      return std::nullopt;
    }
  }
  o.paths.assign(args.begin() + long(i), args.end());
  if (o.write && o.paths.empty()) {
    writeAll(2, "vesk-fmt: -w needs a FILE\n" + std::string(usage));
    status = 2;
    return std::nullopt;
  }
  return o;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  int status = 0;
  std::optional<options> o = parse(args, status);
  if (!o) return status;
  if (o->paths.empty()) {
    std::string text;
    if (!readAll(0, text)) {
      complain(std::string("read standard input: ") + std::strerror(errno));
      return 1;
    }
    return one(*o, std::string(stdinName), text, false);
  }
  for (const std::string& path : o->paths) {
    std::vector<std::string> files;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      std::string err;
      walk(path, files, err);
      if (!err.empty()) {
        complain(err);
        status = 1;
      }
    } else {
      files.push_back(path);
    }
    for (const std::string& f : files) {
      std::string text, err;
      if (!syntax::ReadFile(f, text, err)) {
        complain(err);
        status = 1;
        continue;
      }
      status = std::max(status, one(*o, f, text, true));
    }
  }
  return status;
}

}  // namespace vesk::fmt
