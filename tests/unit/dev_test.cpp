// vesk-dev end to end: the binary on a loopback port, its file saved in
// place, renamed over, broken, deleted, and reloaded under steady requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace vesk::test {
namespace {

// Polls until done() holds; false after the bound, which no passing run
// comes near.
bool until(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  auto start = steady::now();
  while (!done()) {
    if (steady::now() - start > bound) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string folder() { return TempFolder("vesk-dev-"); }

// Written in place, as an editor that truncates does.
void save(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Written beside and renamed over, as an editor that keeps a backup does.
void replace(const std::string& path, const std::string& text) {
  save(path + ".tmp", text);
  std::rename((path + ".tmp").c_str(), path.c_str());
}

std::string version(int n) {
  return "fn handle(request: Request) -> Response {\n  return text(\"v" + std::to_string(n) +
         "\\n\");\n}\n";
}

// What version(n) answers.
std::string body(int n) {
  std::string s = "v";
  s += std::to_string(n);
  s += '\n';
  return s;
}

const std::string faulty = "fn handle(request: Request) -> Response {\n  return text(1);\n}\n";
const std::string faultLine = "prog.vsk:2:10: type: text expects String, received Int";

struct Reply {
  int status = 0;
  std::string body;
};

// One keep-alive connection to 127.0.0.1; every read is bounded.
class Client {
 public:
  explicit Client(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd); }

  std::optional<Reply> get(const std::string& target) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
    if (!connected || ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
      return std::nullopt;
    }
    size_t end;
    while ((end = unread.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    std::string head = unread.substr(0, end);
    unread.erase(0, end + 4);
    Reply r;
    r.status = std::atoi(head.c_str() + 9);
    size_t at = head.find("\r\nContent-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    while (unread.size() < length) {
      if (!more()) return std::nullopt;
    }
    r.body = unread.substr(0, length);
    unread.erase(0, length);
    return r;
  }

 private:
  bool more() {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    unread.append(buf, size_t(n));
    return true;
  }
  int fd;
  bool connected = false;
  std::string unread;
};

std::optional<Reply> fetch(int port, const std::string& target = "/") {
  return Client(port).get(target);
}

// vesk-dev on dir/prog.vsk, on a free loopback port read from the banner.
class Dev {
 public:
  explicit Dev(const std::string& program) : dir(folder()), path(dir + "/prog.vsk") {
    save(path, program);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{VESK_DEV_BINARY, "prog.vsk", "--addr", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execv(VESK_DEV_BINARY, argv.data());
      _exit(127);
    }
    ::close(err[1]);
    errFd = err[0];
    reader = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(errFd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        text.append(buf, size_t(n));
      }
    });
    until([&] { return log().find('\n') != std::string::npos; }, 60s);
    std::string all = log();
    banner = all.substr(0, all.find('\n') + 1);
    if (banner.rfind("Vesk listening on http://127.0.0.1:", 0) == 0) {
      port = std::atoi(banner.c_str() + banner.rfind(':') + 1);
    }
  }

  ~Dev() {
    if (pid > 0 && !stopped) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
    ::close(errFd);
  }

  // All of stderr so far, and what came after the banner.
  std::string log() {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }
  std::string after() { return log().substr(banner.size()); }
  bool logged(const std::string& line) {
    return until([&] { return after().find(line) != std::string::npos; });
  }
  // How many times the log holds line.
  int count(const std::string& line) {
    std::string all = after();
    int n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) n++;
    return n;
  }

  // Waits until a request is answered with body.
  bool serves(const std::string& body) {
    return until([&] {
      std::optional<Reply> r = fetch(port);
      return r && r->status == 200 && r->body == body;
    });
  }

  // SIGTERM, then the exit status (-1 when it does not come within the bound).
  int stop() {
    ::kill(pid, SIGTERM);
    int status = 0;
    bool exited = until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!exited) return -1;
    stopped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string dir, path;
  pid_t pid = -1;
  int port = 0;
  std::string banner;

 private:
  int errFd = -1;
  bool stopped = false;
  std::mutex mutex;
  std::string text;
  std::thread reader;
};

// A save in place and a rename into place are each one reload, said once.
TEST(VeskDev, ReloadsOnSaveAndRename) {
  Dev d(version(1));
  ASSERT_GT(d.port, 0) << d.log();
  ASSERT_TRUE(d.serves("v1\n"));
  save(d.path, version(2));
  EXPECT_TRUE(d.serves("v2\n")) << d.log();
  EXPECT_TRUE(d.logged("reloaded prog.vsk\n"));
  replace(d.path, version(3));
  EXPECT_TRUE(d.serves("v3\n")) << d.log();
  EXPECT_TRUE(until([&] { return d.count("reloaded prog.vsk\n") == 2; }));
  EXPECT_EQ(d.after(), "reloaded prog.vsk\nreloaded prog.vsk\n");
  EXPECT_EQ(d.stop(), 0);
}

// A faulty save prints its diagnostic and the last good program serves on,
// until a good save; a deleted file is a line, and serving goes on.
TEST(VeskDev, FaultsKeepTheLastGoodProgram) {
  Dev d(version(1));
  ASSERT_TRUE(d.serves("v1\n")) << d.log();
  save(d.path, faulty);
  ASSERT_TRUE(d.logged(faultLine + "\n")) << d.log();
  std::optional<Reply> r = fetch(d.port);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "v1\n");
  // A program that checks but cannot be served is refused the same way.
  save(d.path, "print(\"hi\");\n");
  EXPECT_TRUE(d.logged("prog.vsk:1:1: type: serve requires fn handle(request: Request) -> Response\n"));
  EXPECT_TRUE(d.serves("v1\n"));

  ::unlink(d.path.c_str());
  EXPECT_TRUE(d.logged("open prog.vsk: No such file or directory\n")) << d.log();
  EXPECT_TRUE(d.serves("v1\n"));
  replace(d.path, version(2));
  EXPECT_TRUE(d.serves("v2\n")) << d.log();
  EXPECT_EQ(d.stop(), 0);
}

// With no good program yet, every request gets 503 and the fault's line,
// after the banner; the first good save serves.
TEST(VeskDev, FirstFaultyVersionAnswers503) {
  Dev d(faulty);
  ASSERT_GT(d.port, 0) << d.log();
  EXPECT_EQ(d.after(), faultLine + "\n");
  for (const std::string target : {"/", "/any?q=1"}) {
    std::optional<Reply> r = fetch(d.port, target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, faultLine + "\n");
  }
  // The reply follows the latest fault until a program is good.
  save(d.path, "fn handle(request: Request) -> Response {\n  return text(x);\n}\n");
  EXPECT_TRUE(until([&] {
    std::optional<Reply> r = fetch(d.port);
    return r && r->body == "prog.vsk:2:15: type: unknown variable x; function values are not supported\n";
  })) << d.log();
  save(d.path, version(1));
  EXPECT_TRUE(d.serves("v1\n")) << d.log();
  EXPECT_EQ(d.stop(), 0);
}

// Writes close together make one reload, of the last text.
TEST(VeskDev, WritesCloseTogetherCoalesce) {
  Dev d(version(0));
  ASSERT_TRUE(d.serves("v0\n")) << d.log();
  constexpr int writes = 10;
  for (int i = 1; i <= writes; i++) save(d.path, version(i));
  EXPECT_TRUE(d.serves("v10\n")) << d.log();
  EXPECT_TRUE(d.logged("reloaded prog.vsk\n"));
  EXPECT_LT(d.count("reloaded prog.vsk\n"), writes);
}

// Clients keep requesting, over one connection and a connection each, while
// the program is replaced twenty times: every request is answered 200 by
// the old or the new program, each client sees the versions in order, and
// the address stays bound throughout.
TEST(VeskDev, ReloadUnderSteadyLoad) {
  Dev d(version(0));
  ASSERT_TRUE(d.serves("v0\n")) << d.log();
  constexpr int reloads = 20;
  std::atomic<bool> done{false};
  struct Seen {
    int requests = 0, failed = 0, outOfOrder = 0, last = 0;
    std::string firstFailure;
  };
  Seen seen[2];
  // A client goes on after the last reload until it has seen the last
  // version itself, within a bound: the reload's own check may be answered
  // before a client's next request is.
  auto client = [&](Seen& s, bool keepAlive) {
    std::optional<Client> kept;
    int after = 0;
    while (!done || (s.last != reloads && after++ < 10000)) {
      if (!kept || !keepAlive) kept.emplace(d.port);
      std::optional<Reply> r = kept->get("/");
      s.requests++;
      int v = -1;
      if (r && r->status == 200 && r->body.size() > 2 && r->body[0] == 'v') {
        v = std::atoi(r->body.c_str() + 1);
      }
      if (v < 0 || r->body != body(v)) {
        if (s.failed++ == 0) {
          s.firstFailure = r ? std::to_string(r->status) + " " + r->body : "no reply";
        }
        kept.reset();
        continue;
      }
      if (v < s.last) s.outOfOrder++;
      s.last = v;
    }
  };
  std::thread a(client, std::ref(seen[0]), true), b(client, std::ref(seen[1]), false);
  bool reloaded = true;
  for (int i = 1; i <= reloads && reloaded; i++) {
    replace(d.path, version(i));
    reloaded = d.serves(body(i));
  }
  EXPECT_TRUE(reloaded) << d.log();
  done = true;
  a.join();
  b.join();
  for (const Seen& s : seen) {
    EXPECT_GT(s.requests, reloads);
    EXPECT_EQ(s.failed, 0) << s.firstFailure;
    EXPECT_EQ(s.outOfOrder, 0);
    EXPECT_EQ(s.last, reloads);
  }
  EXPECT_EQ(d.count("reloaded prog.vsk\n"), reloads) << d.log();
  EXPECT_EQ(d.stop(), 0);
}

// The command line is vesk serve's, under the program's own name; the folder
// must be watchable.
TEST(VeskDev, CommandLine) {
  const std::string dir = folder();
  save(dir + "/p.vsk", version(1));
  const std::string usage = "usage: vesk-dev FILE [--addr HOST:PORT]\n";
  const std::string listing =
      "Usage of vesk-dev:\n  -addr string\n    \tlistening address (default \"127.0.0.1:8080\")\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, usage},
      {{"p.vsk", "x"}, 2, usage},
      {{"p.vsk", "-h"}, 2, listing + "flag: help requested\n"},
      {{"p.vsk", "--foo"}, 2,
       "flag provided but not defined: -foo\n" + listing + "flag provided but not defined: -foo\n"},
      {{"p.vsk", "--addr", "80"}, 2, "invalid --addr; expected HOST:PORT with port 0\u201365535\n"},
      {{"nowhere/p.vsk", "--addr", "127.0.0.1:0"}, 1, "watch nowhere: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Outcome o = RunBinary(VESK_DEV_BINARY, c.args, dir);
    std::string shown;
    for (auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(o.status, c.status) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
    EXPECT_EQ(o.out, "") << shown;
  }
}

}  // namespace
}  // namespace vesk::test
