// The HTTP layer end to end: vesk serve as a child process over loopback, the
// server alone with stand-in handlers, and the query rules as a table.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "support/process.h"
#include "web/address.h"
#include "web/connection.h"
#include "web/cores.h"
#include "web/handler.h"
#include "web/pool.h"
#include "web/server.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace vesk::test {
namespace {

double since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }

// ---- A loopback client --------------------------------------------------

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  std::string header(std::string_view name) const {
    for (auto& [n, v] : headers) {
      if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
    }
    return "";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (auto& h : headers) all.push_back(h.first);
    return all;
  }
};

// The headers of every reply the handler sends, in order.
const std::vector<std::string> handlerHeaders = {"Content-Type", "X-Content-Type-Options", "Date",
                                                 "Content-Length"};

class Client {
 public:
  explicit Client(int port, int family = AF_INET) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{20, 0};  // bounds every read; no test waits this long on purpose
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(uint16_t(port));
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    connected = rc == 0;
  }
  ~Client() { ::close(fd); }
  Client(const Client&) = delete;

  void send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(size_t(n));
    }
  }

  // One whole reply, or nothing when the connection ends first.
  std::optional<Reply> read(bool head = false) {
    size_t end;
    while ((end = unread.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    Reply r;
    std::string text = unread.substr(0, end);
    unread.erase(0, end + 4);
    size_t eol = text.find("\r\n");
    std::string line = text.substr(0, eol);
    if (line.size() < 12) return std::nullopt;
    r.status = std::stoi(line.substr(9, 3));
    while (eol != std::string::npos) {
      size_t start = eol + 2;
      eol = text.find("\r\n", start);
      std::string field = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
      size_t colon = field.find(": ");
      r.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
    }
    std::string announced = r.header("Content-Length");
    size_t length = head || announced.empty() ? 0 : std::stoul(announced);
    while (unread.size() < length) {
      if (!more()) return std::nullopt;
    }
    r.body = unread.substr(0, length);
    unread.erase(0, length);
    return r;
  }

  // Whether the server ends the connection, sending nothing more.
  bool closed() {
    if (!unread.empty()) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  int fd;
  bool connected = false;

 private:
  bool more() {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    unread.append(buf, size_t(n));
    return true;
  }
  std::string unread;
};

// Waits until the server's side has acknowledged all that was sent on c: the
// bytes are in its receive buffer, or with the connection in its listen queue.
bool acknowledged(const Client& c) {
  auto start = steady::now();
  int unacked = 1;
  while (ioctl(c.fd, TIOCOUTQ, &unacked) == 0 && unacked > 0 && since(start) < 30) {
    std::this_thread::sleep_for(1ms);
  }
  return unacked == 0;
}

std::string request(std::string_view method, std::string_view target,
                    std::string_view extra = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" +
         std::string(extra) + "\r\n";
}

std::optional<Reply> fetch(int port, std::string_view target, std::string_view method = "GET") {
  Client c(port);
  c.send(request(method, target));
  return c.read(method == "HEAD");
}

// Waits until connections to port are refused: the shutdown has closed the
// listener. Each probe closes at once, so it holds no shutdown up.
bool refused(int port) {
  auto start = steady::now();
  while (Client(port).connected) {
    if (since(start) > 30) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---- vesk serve as a child process ------------------------------------

class Served {
 public:
  // Starts vesk serve on the program; files, when set, limits the child's
  // open descriptors, and cpus, when set, the CPUs it may run on.
  explicit Served(const std::string& program, const std::string& addr = "127.0.0.1:0",
                  rlim_t files = 0, const cpu_set_t* cpus = nullptr) {
    path = TempFile("prog.vsk", program);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{VESK_BINARY, "serve", path, "--addr", addr};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (files) {
        rlimit r{files, files};
        setrlimit(RLIMIT_NOFILE, &r);
      }
      if (cpus && sched_setaffinity(0, sizeof *cpus, cpus) != 0) _exit(126);
      execv(VESK_BINARY, argv.data());
      _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    outFd = out[0];
    errFd = err[0];
    // The banner is the first line on stderr.
    auto start = steady::now();
    while (errText.find('\n') == std::string::npos && since(start) < 60) {
      pollfd p{errFd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0 && !pump(errFd, errText)) break;
    }
    banner = errText.substr(0, errText.find('\n') + 1);
    if (banner.rfind("Vesk listening on http://", 0) == 0) {
      port = std::atoi(banner.c_str() + banner.rfind(':') + 1);
    }
    reader = std::thread([this] { drain(); });
  }

  ~Served() {
    releaseOutput();
    if (!exited) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
    ::close(outFd);
    ::close(errFd);
  }

  std::string out() {
    std::lock_guard<std::mutex> lock(mutex);
    return outText;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(mutex);
    return errText;
  }
  // What came on stderr after the banner.
  std::string log() { return err().substr(banner.size()); }

  // Stops reading the program's output, on a pipe shrunk to one page, so that
  // a handler printing more than that stays in its print until
  // releaseOutput: a request in progress for exactly as long as a test needs.
  // Call it before the program prints.
  void holdOutput() {
    std::lock_guard<std::mutex> lock(mutex);
    held = true;
    fcntl(outFd, F_SETPIPE_SZ, 4096);
  }
  void releaseOutput() {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
  }
  // Waits until held output has begun to arrive.
  bool outputWaiting() {
    auto start = steady::now();
    int n = 0;
    while (ioctl(outFd, FIONREAD, &n) == 0 && n == 0) {
      if (since(start) > 30) return false;
      std::this_thread::sleep_for(5ms);
    }
    return n > 0;
  }

  // Waits for the exit; kills after the bound. The exit status, or -1.
  int wait(double bound = 15) {
    releaseOutput();
    auto start = steady::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (since(start) > bound) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        exited = true;
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    exited = true;
    if (reader.joinable()) reader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int stop(int sig = SIGINT, double bound = 15) {
    ::kill(pid, sig);
    return wait(bound);
  }

  // Waits until the program's output holds text.
  bool printed(std::string_view text, double bound = 30) {
    auto start = steady::now();
    while (out().find(text) == std::string::npos) {
      if (since(start) > bound) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // A field of /proc/PID/status, such as Threads.
  long status(std::string_view key) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    while (fgets(line, sizeof line, f)) {
      if (std::string_view(line).starts_with(std::string(key) + ":")) value = atol(line + key.size() + 1);
    }
    fclose(f);
    return value;
  }

  // The lines of /proc/PID/task/*/status that start with key, for each thread.
  std::vector<std::string> threadStatus(std::string_view key) {
    std::vector<std::string> found;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return found;
    while (dirent* e = readdir(d.get())) {
      if (e->d_name[0] == '.') continue;
      FILE* f = fopen((dir + "/" + e->d_name + "/status").c_str(), "r");
      if (!f) continue;
      char line[256];
      while (fgets(line, sizeof line, f)) {
        if (std::string_view(line).starts_with(key)) found.emplace_back(line + key.size());
      }
      fclose(f);
    }
    return found;
  }
  // Times the child's threads have given up their core, waiting for something.
  long waits() {
    long total = 0;
    for (auto& n : threadStatus("voluntary_ctxt_switches:")) total += atol(n.c_str());
    return total;
  }
  // Waits until every thread of the child sleeps.
  bool asleep() {
    auto start = steady::now();
    for (;;) {
      auto states = threadStatus("State:");
      if (std::all_of(states.begin(), states.end(), [](auto& s) { return s.find('S') != std::string::npos; })) {
        return true;
      }
      if (since(start) > 10) return false;
      std::this_thread::sleep_for(50us);
    }
  }

  // Seconds of CPU the child has used so far.
  double cpu() {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }

  std::string path;
  pid_t pid = -1;
  int port = 0;
  std::string banner;

 private:
  // Reads under the lock, so that no read of held output is under way once
  // holdOutput has returned.
  bool pump(int fd, std::string& into) {
    char buf[65536];
    std::lock_guard<std::mutex> lock(mutex);
    if (fd == outFd && held) return true;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, size_t(n));
    return true;
  }
  void drain() {
    int fds[2] = {outFd, errFd};
    std::string* into[2] = {&outText, &errText};
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
      pollfd p[2];
      for (int i = 0; i < 2; i++) p[i] = {open[i] && !(i == 0 && isHeld()) ? fds[i] : -1, POLLIN, 0};
      // Wakes now and then to see whether output was held or released.
      if (poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (!pump(fds[i], *into[i])) open[i] = false;
      }
    }
  }
  bool isHeld() {
    std::lock_guard<std::mutex> lock(mutex);
    return held;
  }

  int outFd = -1, errFd = -1;
  bool exited = false;
  std::mutex mutex;
  bool held = false;
  std::string outText, errText;
  std::thread reader;
};

// Routes by path: /json, /div (a runtime fault when by is 0), /spin (runs
// for 2^n calls), /print (prints lines long enough to show any mixing), and
// otherwise the method, path and some query values.
const std::string echo = R"(
fn show(request: Request, key: String) -> String {
  return key + "=" + (query(request, key) ?? "-");
}

fn spin(n: Int) -> Int {
  if n <= 0 {
    return 1;
  }
  return spin(n - 1) + spin(n - 1);
}

fn grow(s: String, n: Int) -> String {
  if n == 0 {
    return s;
  }
  return grow(s + s, n - 1);
}

fn lines(s: String, n: Int) -> Void {
  if n == 0 {
    return;
  }
  print(s);
  lines(s, n - 1);
}

fn handle(request: Request) -> Response {
  let p = path(request);
  if p == "/json" {
    return json("a<b");
  }
  if p == "/empty" {
    return text("");
  }
  if p == "/div" {
    return text(to_string(10 / (parse_int(query(request, "by") ?? "") ?? 0)));
  }
  if p == "/spin" {
    print("spin");
    return text(to_string(spin(parse_int(query(request, "n") ?? "") ?? 0)));
  }
  if p == "/print" {
    lines((query(request, "tag") ?? "") + grow("x", 13), 8);
    return text("printed");
  }
  return text(method(request) + " " + p + " " + show(request, "a") + " " + show(request, "b") +
              " " + show(request, "c d"));
}
)";

// A request left running on its own thread.
struct Pending {
  Pending(int port, std::string target) : c(port) {
    c.send(request("GET", target));
    t = std::thread([this] { r = c.read(); });
  }
  ~Pending() {
    if (t.joinable()) t.join();
  }
  std::optional<Reply> get() {
    t.join();
    return r;
  }
  Client c;
  std::optional<Reply> r;
  std::thread t;
};

TEST(Serve, RepliesCarryTheirHeadersAndBody) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  EXPECT_EQ(s.banner, "Vesk listening on http://127.0.0.1:" + std::to_string(s.port) + "\n");

  struct {
    std::string target;
    int status;
    std::string type, body;
  } cases[] = {
      {"/?a=1", 200, "text/plain; charset=utf-8", "GET / a=1 b=- c d=-"},
      {"/json", 200, "application/json; charset=utf-8", "\"a\\u003cb\""},
      {"/empty", 200, "text/plain; charset=utf-8", ""},
      {"/?a=;", 400, "text/plain; charset=utf-8", "Bad Request"},
  };
  for (auto& c : cases) {
    auto r = fetch(s.port, c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->names(), handlerHeaders) << c.target;
    EXPECT_EQ(r->header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_EQ(r->body, c.body) << c.target;
  }
  EXPECT_EQ(s.stop(), 0);
  EXPECT_EQ(s.log(), "");
}

TEST(Serve, RuntimeFaultIsOneLineAnd500ThenServingGoesOn) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  auto r = fetch(s.port, "/div?by=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->names(), handlerHeaders);
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, "Internal Server Error");

  r = fetch(s.port, "/div?by=2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "5");
  EXPECT_EQ(s.stop(), 0);
  std::string log = s.log();
  EXPECT_EQ(log.rfind(s.path + ":", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(log.ends_with(": runtime: division by zero\n")) << log;
}

TEST(Serve, QueryAndPathReachHandleDecoded) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  std::string many;
  for (int i = 0; i < 40000; i++) many.append("k").append(std::to_string(i)).append("=1&");
  struct {
    std::string method, target;
    int status;
    std::string body;  // for 400, whether the handler ("handler") or the server refused
  } cases[] = {
      {"GET", "/?a=1&a=2&b=&c+d", 200, "GET / a=1 b= c d="},
      {"GET", "/", 200, "GET / a=- b=- c d=-"},
      {"GET", "/?", 200, "GET / a=- b=- c d=-"},
      {"GET", "/?&&&", 200, "GET / a=- b=- c d=-"},
      {"GET", "/?a=x+y%21&c%20d=%C3%A9", 200, "GET / a=x y! b=- c d=é"},
      {"GET", "/caf%C3%A9/x%2Fy", 200, "GET /café/x/y a=- b=- c d=-"},
      {"GET", "/caf%c3%a9/x%2fy?a=%ef%bf%bd", 200, "GET /café/x/y a=\uFFFD b=- c d=-"},
      {"GET", "/?" + many + "a=last", 200, "GET / a=last b=- c d=-"},
      {"POST", "/", 200, "POST / a=- b=- c d=-"},
      {"BREW", "/pot", 200, "BREW /pot a=- b=- c d=-"},
      {"OPTIONS", "*", 200, "OPTIONS * a=- b=- c d=-"},
      {"GET", "/?a=1;b=2", 400, "handler"},
      {"GET", "/?a=1&b=%4", 400, "handler"},
      {"GET", "/?a=%zz&b=1", 400, "handler"},
      {"GET", "/?a=%FF", 400, "handler"},
      {"GET", "/?%FF=1", 400, "handler"},
      {"GET", "/%FF", 400, "handler"},
      {"GET", "/%zz", 400, "server"},
  };
  for (auto& c : cases) {
    std::string label = c.method + " " + c.target.substr(0, 60);
    Client cl(s.port);
    cl.send(request(c.method, c.target));
    auto r = cl.read();
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->status, c.status) << label;
    if (c.status == 200) {
      EXPECT_EQ(r->body, c.body) << label;
    } else {
      EXPECT_EQ(r->body, c.body == "handler" ? "Bad Request" : "400 Bad Request") << label;
    }
  }
  EXPECT_EQ(s.stop(), 0);
  EXPECT_EQ(s.log(), "");
}

TEST(Serve, ConcurrentPrintsArriveAsWholeLines) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  std::vector<std::unique_ptr<Pending>> all;
  for (char tag = 'a'; tag < 'a' + 8; tag++) {
    all.push_back(std::make_unique<Pending>(s.port, std::string("/print?tag=") + tag));
  }
  for (auto& p : all) {
    auto r = p->get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "printed");
  }
  EXPECT_EQ(s.stop(), 0);
  std::string out = s.out(), xs(8192, 'x');
  int count = 0;
  for (size_t at = 0; at < out.size(); count++) {
    size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(at, end - at);
    ASSERT_TRUE(line.size() == 8193 && line[0] >= 'a' && line[0] < 'a' + 8 && line.substr(1) == xs)
        << "line " << count << " is mixed";
    at = end + 1;
  }
  EXPECT_EQ(count, 64);
}

TEST(Serve, SlowHeadersAreCutOffWithoutReachingHandle) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  // Taken before connecting, so that the server's deadline starts after it.
  auto start = steady::now();
  Client c(s.port);
  c.send("GET /spin?n=1 HTTP/1.1\r\nHost: test\r\n");
  // Bytes that do not finish the headers extend nothing: header lines keep
  // coming long past the deadline unless the server cuts them off.
  bool cut = false;
  while (!cut && since(start) < 30) {
    c.send("X-Slow: 1\r\n");
    pollfd p{c.fd, POLLIN, 0};
    cut = poll(&p, 1, 250) > 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(c.closed());
  EXPECT_GT(since(start), 4.5);
  EXPECT_EQ(s.stop(), 0);
  EXPECT_EQ(s.out(), "");
}

TEST(Serve, SignalWhileIdleStopsCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    Served s(echo);
    ASSERT_GT(s.port, 0) << s.err();
    Client idle(s.port);
    idle.send(request("GET", "/"));
    ASSERT_TRUE(idle.read());
    // 0 means no wait for the idle connection ran into the shutdown bound.
    EXPECT_EQ(s.stop(sig), 0) << strsignal(sig);
    EXPECT_TRUE(idle.closed()) << strsignal(sig);
    EXPECT_EQ(s.log(), "") << strsignal(sig);
  }
}

TEST(Serve, SignalDuringShortRequestLetsItFinish) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  // /print writes more than the pipe holds: the request stays in progress
  // until the test reads its output, and then needs next to nothing.
  s.holdOutput();
  Pending p(s.port, "/print?tag=a");
  ASSERT_TRUE(s.outputWaiting());
  // The first signal starts the shutdown; a second one must not cut it short.
  ::kill(s.pid, SIGINT);
  ASSERT_TRUE(refused(s.port));
  ::kill(s.pid, SIGINT);
  std::this_thread::sleep_for(300ms);  // room for a wrong reaction to show
  s.releaseOutput();
  auto r = p.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "printed");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(s.log(), "");
  EXPECT_EQ(s.out().size(), 8 * 8194u);
}

TEST(Serve, SignalDuringLongRequestEndsAfterTheBound) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  // 2^60 calls: centuries on any machine.
  Pending p(s.port, "/spin?n=60");
  ASSERT_TRUE(s.printed("spin\n"));
  auto start = steady::now();
  // The process exits without waiting for the interpreter still running.
  EXPECT_EQ(s.stop(SIGINT, 60), 1);
  EXPECT_GT(since(start), 4.5);
  EXPECT_EQ(s.log(), "context deadline exceeded\n");
  EXPECT_FALSE(p.get());
}

TEST(Serve, SignalAnswersRequestsThatHaveArrived) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  std::vector<std::unique_ptr<Client>> conns;
  for (int i = 0; i < 50; i++) {
    conns.push_back(std::make_unique<Client>(s.port));
    conns.back()->send(request("GET", "/first"));
    ASSERT_TRUE(conns.back()->read());
  }
  // Every /print stays in its handler until the output is released, so a
  // request read before the server saw the signal is answered after it too.
  s.holdOutput();
  // Stopped, the server reads nothing: each second request waits in its
  // socket, and the signal and the bytes are both there when it resumes.
  ::kill(s.pid, SIGSTOP);
  for (auto& c : conns) c->send(request("GET", "/print"));
  for (auto& c : conns) ASSERT_TRUE(acknowledged(*c));
  ::kill(s.pid, SIGTERM);
  ::kill(s.pid, SIGCONT);
  ASSERT_TRUE(refused(s.port));
  s.releaseOutput();
  for (size_t i = 0; i < conns.size(); i++) {
    auto r = conns[i]->read();
    if (!r) {
      ADD_FAILURE() << "no reply on connection " << i;
      continue;
    }
    EXPECT_EQ(r->status, 200) << "connection " << i;
    EXPECT_EQ(r->body, "printed") << "connection " << i;
    EXPECT_EQ(r->header("Connection"), "close") << "connection " << i;
    EXPECT_TRUE(conns[i]->closed()) << "connection " << i;
  }
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(s.log(), "");
}

// The server's resident memory in KiB.
long residentKiB(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  }
  fclose(f);
  return kib;
}

TEST(Serve, BodyLinesWithoutEndAreCutAndHoldNoMemory) {
  Served s(echo);
  ASSERT_GT(s.port, 0) << s.err();
  std::string chunked = request("POST", "/", "Transfer-Encoding: chunked\r\n");
  struct {
    std::string name, start, endless;
  } cases[] = {
      {"chunk size", "", "1"},
      {"chunk extension", "5;x=", "a"},
      {"trailer", "5\r\nhello\r\n0\r\n", "X-Trailer: 1\r\n"},
  };
  // Far more than the server may hold for a connection.
  constexpr size_t flood = 32 << 20;
  for (auto& c : cases) {
    Client cl(s.port);
    cl.send(chunked + c.start);
    ASSERT_TRUE(cl.read()) << c.name;
    long before = residentKiB(s.pid);
    std::string piece;
    while (piece.size() < (64 << 10)) piece += c.endless;
    bool cut = false;
    for (size_t sent = 0; !cut && sent < flood; sent += piece.size()) {
      cl.send(piece);
      pollfd p{cl.fd, POLLIN, 0};
      cut = poll(&p, 1, 0) > 0;
    }
    EXPECT_TRUE(cut) << c.name;
    EXPECT_TRUE(cl.closed()) << c.name;
    EXPECT_LT(residentKiB(s.pid) - before, 24 << 10) << c.name;
  }
  EXPECT_EQ(s.stop(), 0);
}

// The server runs a thread per CPU it may use, not per CPU of the machine:
// under taskset, or in a container given two CPUs, a thread per machine core
// would only take turns on the few it has.
TEST(Serve, ThreadsFollowTheCpusItMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int n = CPU_COUNT(&all);
  if (n < 3) GTEST_SKIP() << "needs three CPUs, has " << n;
  for (int cpus : {1, 2, n}) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; c++) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &some);
        taken++;
      }
    }
    Served s("fn handle(request: Request) -> Response {\n  return text(\"hi\");\n}\n", "127.0.0.1:0",
             0, &some);
    ASSERT_GT(s.port, 0) << s.err();
    EXPECT_TRUE(fetch(s.port, "/"));
    // Polled: on a slow machine the first request may hold a lone thread
    // long enough that one is added, to be retired a second or two later.
    auto serving = [&] {
      auto names = s.threadStatus("Name:");
      return std::count_if(names.begin(), names.end(), [](auto& n) { return n.find("vesk-serve") != std::string::npos; });
    };
    auto start = steady::now();
    while (serving() != cpus && since(start) < 30) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(serving(), cpus) << cpus << " CPUs";
  }
}

// On one connection, a request wakes the reading thread, which serves it
// itself, writes the reply and arms the next read, while a thread it wakes
// reads meanwhile: two waits a request (the reply is not handed back to be
// written), and only the first of them on the request's way.
TEST(Serve, ARequestOnOneConnectionIsHandedOverOnce) {
  Served s("fn handle(request: Request) -> Response {\n  return text(\"hi\");\n}\n");
  ASSERT_GT(s.port, 0) << s.err();
  Client c(s.port);
  // Each request is sent once the server has settled after the last, so
  // that it meets every thread asleep, as a lone client's does.
  auto ask = [&] {
    c.send(request("GET", "/"));
    return c.read() && s.asleep();
  };
  ASSERT_TRUE(ask());
  constexpr int n = 100;
  long before = s.waits();
  for (int i = 0; i < n; i++) ASSERT_TRUE(ask());
  double each = double(s.waits() - before) / n;
  EXPECT_LT(each, 2.5);
}

// A socket of ours holding a loopback port.
struct HeldPort {
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  int fd, port;
};

TEST(Serve, FailuresBeforeServingPrintOneLineAndNoBanner) {
  HeldPort held;
  std::string addr = "127.0.0.1:" + std::to_string(held.port);
  std::string good = TempFile("good.vsk", echo);
  Outcome o = RunVesk({"serve", good, "--addr", addr});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.find("Vesk listening"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(addr), std::string::npos) << o.err;
  EXPECT_TRUE(o.err.ends_with("ddress already in use\n")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;

  // The contract is checked before listening: the port in use never shows.
  std::string bad = TempFile("bad.vsk", "fn handle(request: Request) -> String {\n  return \"\";\n}\n");
  o = RunVesk({"serve", bad, "--addr", addr});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, bad + ":1:1: type: serve requires fn handle(request: Request) -> Response\n");
}

TEST(Serve, BannerShowsAnIPv6AddressInBrackets) {
  Served s(echo, "[::1]:0");
  if (s.port == 0 && s.err().find("listen") != std::string::npos) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(s.banner, "Vesk listening on http://[::1]:" + std::to_string(s.port) + "\n");
  Client c(s.port, AF_INET6);
  c.send(request("GET", "/"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(s.stop(), 0);
}

TEST(Serve, AcceptFailureIsLoggedAndRetriedWithoutSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own for its checks and
  // reports a false fault once they run out.
  GTEST_SKIP() << "needs a build without AddressSanitizer";
#endif
  // Room for the process's own descriptors and a few connections only.
  Served s(echo, "127.0.0.1:0", 16);
  ASSERT_GT(s.port, 0) << s.err();
  auto start = steady::now();
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < 24; i++) crowd.push_back(std::make_unique<Client>(s.port));
  while (s.log().find("accept") == std::string::npos && since(start) < 30) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(s.log().find("accept"), std::string::npos) << s.log();
  double cpu = s.cpu();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(s.cpu() - cpu, 0.3);

  crowd.clear();
  auto r = fetch(s.port, "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  double took = since(start);
  EXPECT_EQ(s.stop(), 0);
  std::string log = s.log();
  EXPECT_EQ(log.back(), '\n');
  // The pauses double up to a second: nine lines in the first second, then
  // one a second however long the failures last.
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 10 + 2 * took) << log;
}

// ---- The server alone, with stand-in handlers -----------------------------

struct Capture final : host::Writer {
  std::optional<std::string> Write(std::string_view p) override {
    std::lock_guard<std::mutex> lock(mutex);
    text.append(p);
    return std::nullopt;
  }
  std::string get() {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }
  std::mutex mutex;
  std::string text;
};

using ServeFn = std::function<void(web::ResponseWriter&, const web::HttpRequest&)>;

struct StandIn final : web::Handler {
  explicit StandIn(ServeFn fn) : fn(std::move(fn)) {}
  void ServeHTTP(web::ResponseWriter& w, const web::HttpRequest& r) override { fn(w, r); }
  host::Writer* ErrorLog() override { return &log; }
  ServeFn fn;
  Capture log;
};

// Answers with the method, path and raw query it saw.
void echoRequest(web::ResponseWriter& w, const web::HttpRequest& r) {
  if (r.Path == "/throw") throw std::bad_alloc();
  web::WriteResponse(w, 200, "text/plain", std::string(r.Method) + " " + std::string(r.Path) + " " +
                                               std::string(r.RawQuery));
}

class InProcess {
 public:
  explicit InProcess(ServeFn fn = echoRequest, web::Limits limits = {})
      : h(std::make_shared<StandIn>(std::move(fn))) {
    std::string err;
    std::unique_ptr<web::Listener> l = web::Listen("127.0.0.1:0", err);
    if (!l) throw std::runtime_error(err);
    std::string a = l->Address();
    port = std::stoi(a.substr(a.rfind(':') + 1));
    serving = std::thread([this, limits, l = std::move(l)]() mutable {
      result = web::Serve(stopping.get_token(), std::move(l), h, nullptr, limits);
    });
  }
  ~InProcess() {
    if (serving.joinable()) stop();
  }
  // Starts the shutdown; stop then waits for it.
  void cancel() { stopping.request_stop(); }
  std::optional<std::string> stop() {
    stopping.request_stop();
    serving.join();
    return result;
  }
  std::string log() { return h->log.get(); }

  int port = 0;
  std::shared_ptr<StandIn> h;

 private:
  std::stop_source stopping;
  std::thread serving;
  std::optional<std::string> result;
};

// Holds stand-in handlers until the test opens it, so that a handler runs for
// as long as the test needs rather than for a guessed time.
struct Gate {
  // In a handler: counts itself in, then waits; a server that blocks the
  // test's opening fails rather than hangs.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    arrived++;
    cv.notify_all();
    cv.wait_for(lock, 60s, [this] { return opened; });
  }
  // Whether n handlers are held, within a bound only a broken server reaches.
  bool reached(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return arrived >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool opened = false;
};

// Opens the gate however the test ends; declared after whatever waits on it.
struct Opener {
  std::shared_ptr<Gate> g;
  ~Opener() { g->open(); }
};

TEST(Server, AnswersRequestsOnOneConnectionInOrder) {
  InProcess srv;
  std::string big(2 << 20, 'b');
  struct {
    std::string name, send;
    std::vector<std::string> bodies;  // one per reply, in order
    bool closes;
  } cases[] = {
      {"pipelined", request("GET", "/1?x") + request("GET", "/2") + request("GET", "/3"),
       {"GET /1 x", "GET /2 ", "GET /3 "}, false},
      {"head then get", request("HEAD", "/h") + request("GET", "/g"), {"", "GET /g "}, false},
      {"body dropped", request("POST", "/p", "Content-Length: 5\r\n") + "hello" + request("GET", "/g"),
       {"POST /p ", "GET /g "}, false},
      {"chunked body dropped",
       request("POST", "/p", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n" +
           request("GET", "/g"),
       {"POST /p ", "GET /g "}, false},
      {"coding named in another case",
       request("POST", "/p", "Transfer-Encoding: Chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n" +
           request("GET", "/g"),
       {"POST /p ", "GET /g "}, false},
      {"absolute form", request("GET", "http://host:1/abs?q"), {"GET /abs q"}, false},
      {"connection close", request("GET", "/c", "Connection: close\r\n") + request("GET", "/never"),
       {"GET /c "}, true},
      {"http/1.0", "GET /old HTTP/1.0\r\n\r\n", {"GET /old "}, true},
      // A later minor version is served as 1.1, kept alive.
      {"http/1.2", "GET /new HTTP/1.2\r\nHost: a\r\n\r\n" + request("GET", "/g"), {"GET /new ", "GET /g "}, false},
      // The body breaks in what came with the request: the reply says the
      // connection ends, and what follows is never read.
      {"chunked body broken",
       request("POST", "/p", "Transfer-Encoding: chunked\r\n") + "zz\r\nhello\r\n0\r\n\r\n" +
           request("GET", "/never"),
       {"POST /p "}, true},
      {"body over the bound", request("POST", "/big", "Content-Length: " + std::to_string(big.size()) + "\r\n") + big,
       {"POST /big "}, true},
  };
  for (auto& c : cases) {
    Client cl(srv.port);
    std::thread sender([&] { cl.send(c.send); });
    for (size_t i = 0; i < c.bodies.size(); i++) {
      auto r = cl.read(c.send.compare(0, 4, "HEAD") == 0 && i == 0);
      ASSERT_TRUE(r) << c.name << " reply " << i;
      EXPECT_EQ(r->status, 200) << c.name;
      EXPECT_EQ(r->body, c.bodies[i]) << c.name;
      // A reply to HEAD announces the body it leaves out.
      if (c.name == "head then get" && i == 0) {
        EXPECT_EQ(r->header("Content-Length"), "8");
      }
      EXPECT_EQ(r->header("Connection") == "close", c.closes && i + 1 == c.bodies.size()) << c.name;
    }
    if (c.closes) {
      EXPECT_TRUE(cl.closed()) << c.name;
    }
    ::shutdown(cl.fd, SHUT_RDWR);
    sender.join();
  }
  EXPECT_EQ(srv.stop(), std::nullopt);
}

TEST(Server, RejectsWhatNeverReachesTheHandler) {
  std::atomic<int> calls{0};
  InProcess srv([&](web::ResponseWriter& w, const web::HttpRequest& r) {
    calls++;
    echoRequest(w, r);
  });
  struct {
    std::string name, send;
    int status;
  } cases[] = {
      {"garbage", "NOT A REQUEST\r\n\r\n", 400},
      {"bad escape in path", request("GET", "/%G0"), 400},
      {"length and coding", request("POST", "/", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + "abc", 400},
      {"coding and length", request("POST", "/", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n") + "abc", 400},
      {"headers over the limit", request("GET", "/", "X-Big: " + std::string(1100 << 10, 'h') + "\r\n"), 431},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", request("GET", "/", "Host: other\r\n"), 400},
      {"two hosts in http/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two hosts in one line", "GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
      {"folded host", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400},
      // A Host value is uri-host [ ":" port ].
      {"host with a path", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"host with user info", "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n", 400},
      {"host with a letter in its port", "GET / HTTP/1.1\r\nHost: a:8x\r\n\r\n", 400},
      {"host with two ports", "GET / HTTP/1.1\r\nHost: a:1:2\r\n\r\n", 400},
      {"host with a broken escape", "GET / HTTP/1.1\r\nHost: a%4\r\n\r\n", 400},
      {"host of an unbracketed IPv6", "GET / HTTP/1.1\r\nHost: ::1\r\n\r\n", 400},
      {"host of a bad IPv6", "GET / HTTP/1.1\r\nHost: [::g]:80\r\n\r\n", 400},
      {"host with text after its bracket", "GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
      {"host of a bad future address", "GET / HTTP/1.1\r\nHost: [v1.]\r\n\r\n", 400},
      // A line that is whole, so nothing more can make it a request.
      {"empty version", "GET / \r\n", 400},
      {"short version", "GET / HTTP/1\r\n", 400},
      {"http/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"http/0.9", "GET / HTTP/0.9\r\n\r\n", 505},
      // Where the body ends is unknown unless chunked comes last, once.
      {"gzip", request("POST", "/", "Transfer-Encoding: gzip\r\n") + "abc", 400},
      {"chunked then gzip", request("POST", "/", "Transfer-Encoding: chunked, gzip\r\n"), 400},
      {"chunked not last", request("POST", "/", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"), 400},
      {"chunked twice", request("POST", "/", "Transfer-Encoding: chunked, Chunked\r\n") + "0\r\n\r\n", 400},
      {"no coding", request("POST", "/", "Transfer-Encoding: \r\n"), 400},
      {"gzip then chunked", request("POST", "/", "Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n", 501},
      {"gzip then chunked in two lines",
       request("POST", "/", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 501},
  };
  // The handler's headers, then the one that ends the connection.
  std::vector<std::string> names = handlerHeaders;
  names.push_back("Connection");
  for (auto& c : cases) {
    Client cl(srv.port);
    std::thread sender([&] { cl.send(c.send); });
    auto r = cl.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->names(), names) << c.name;
    EXPECT_EQ(r->header("Connection"), "close") << c.name;
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_TRUE(r->header("Date").ends_with(" GMT")) << c.name;
    EXPECT_EQ(r->body, std::to_string(c.status) + (c.status == 400   ? " Bad Request"
                                                   : c.status == 431 ? " Request Header Fields Too Large"
                                                   : c.status == 505 ? " HTTP Version Not Supported"
                                                                     : " Not Implemented"))
        << c.name;
    EXPECT_TRUE(cl.closed()) << c.name;
    ::shutdown(cl.fd, SHUT_RDWR);
    sender.join();
  }
  EXPECT_EQ(calls, 0);
  // Every form of host the grammar allows is served.
  for (std::string host : {"a.example", "a.example:8080", "a:", "127.0.0.1:1", "[::1]:80", "[2001:db8::1.2.3.4]",
                           "[v7.a:b]", "%41b-c_d~e!$&'()*+;=", ""}) {
    Client cl(srv.port);
    cl.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    auto r = cl.read();
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 200) << host;
  }
  // A long query alone stays within the limit.
  std::string query;
  for (int i = 0; i < 50000; i++) query.append("p").append(std::to_string(i)).append("=&");
  auto r = fetch(srv.port, "/q?" + query);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(srv.stop(), std::nullopt);
}

TEST(Server, ASlowBodyAfterTheReplyIsCutOff) {
  InProcess srv;
  Client c(srv.port);
  c.send(request("POST", "/", "Content-Length: 100000\r\n"));
  ASSERT_TRUE(c.read());
  // A byte at a time renews no deadline: the body must end within the
  // server's bound, which is far below this one.
  auto start = steady::now();
  bool cut = false;
  while (!cut && since(start) < 40) {
    c.send("b");
    pollfd p{c.fd, POLLIN, 0};
    cut = poll(&p, 1, 100) > 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(srv.stop(), std::nullopt);
}

// Each reply carries what its own handler call set and no more, though the
// connection keeps the storage of earlier replies' headers.
TEST(Server, RepliesCarryOnlyWhatTheirHandlerSet) {
  InProcess srv([](web::ResponseWriter& w, const web::HttpRequest& r) {
    if (r.Path == "/two") {
      w.Set("Content-Type", "text/a");
      w.Set("X-One", "1");
      w.Write("ab");
    } else if (r.Path == "/breaks") {
      w.Set("X-One", "x\r\ny\nz");
    } else if (r.Path == "/twice") {
      w.Set("x-one", "first");
      w.Set("X-ONE", "second");
    } else if (r.Path == "/204") {
      w.WriteHeader(204);
      w.Write("dropped");
    }
  });
  struct {
    std::string send;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;  // Date aside
    std::string body;
  } cases[] = {
      {request("GET", "/two"), 200, {{"Content-Type", "text/a"}, {"X-One", "1"}, {"Content-Length", "2"}}, "ab"},
      {request("GET", "/breaks"), 200, {{"X-One", "x  y z"}, {"Content-Length", "0"}}, ""},
      {request("GET", "/twice"), 200, {{"x-one", "second"}, {"Content-Length", "0"}}, ""},
      {request("GET", "/204"), 204, {}, ""},
      {request("GET", "/two"), 200, {{"Content-Type", "text/a"}, {"X-One", "1"}, {"Content-Length", "2"}}, "ab"},
      {"GET /none HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200,
       {{"Content-Length", "0"}, {"Connection", "keep-alive"}}, ""},
  };
  Client c(srv.port);
  for (auto& k : cases) {
    SCOPED_TRACE(k.send);
    c.send(k.send);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& h : r->headers) {
      if (h.first != "Date") got.push_back(h);
    }
    EXPECT_EQ(got, k.headers);
    EXPECT_EQ(r->body, k.body);
  }
  EXPECT_EQ(srv.stop(), std::nullopt);
}

// The header deadline a new connection starts with passes while it waits,
// kept, for its next request; only the idle deadline, far longer, may end it.
TEST(Server, AKeptConnectionOutlivesTheHeaderDeadline) {
  InProcess srv;
  Client c(srv.port);
  c.send(request("GET", "/1"));
  ASSERT_TRUE(c.read());
  std::this_thread::sleep_for(5500ms);
  c.send(request("GET", "/2"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /2 ");
  EXPECT_EQ(srv.stop(), std::nullopt);
}

TEST(Server, AnExceptionFromTheHandlerDropsOnlyItsConnection) {
  InProcess srv;
  Client kept(srv.port);
  kept.send(request("GET", "/before"));
  ASSERT_TRUE(kept.read());

  Client c(srv.port);
  c.send(request("GET", "/throw"));
  EXPECT_FALSE(c.read());
  std::string log = srv.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("std::bad_alloc"), std::string::npos) << log;

  kept.send(request("GET", "/after"));
  auto r = kept.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /after ");
  EXPECT_EQ(srv.stop(), std::nullopt);
}

TEST(Server, SlowHandlersNeitherBlockOthersNorAreCutShort) {
  auto g = std::make_shared<Gate>();
  InProcess srv([g](web::ResponseWriter& w, const web::HttpRequest& r) {
    if (r.Path == "/slow") g->pass();
    echoRequest(w, r);
  });
  // More held handlers than there are threads to begin with.
  int slow = web::UsableCores() + 4;
  std::vector<std::unique_ptr<Pending>> running;
  for (int i = 0; i < slow; i++) running.push_back(std::make_unique<Pending>(srv.port, "/slow"));
  Opener o{g};
  ASSERT_TRUE(g->reached(slow));
  auto r = fetch(srv.port, "/fast");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /fast ");

  // Stopping waits for them: each gets its whole reply.
  srv.cancel();
  ASSERT_TRUE(refused(srv.port));
  g->open();
  EXPECT_EQ(srv.stop(), std::nullopt);
  for (auto& p : running) {
    auto slowReply = p->get();
    ASSERT_TRUE(slowReply);
    EXPECT_EQ(slowReply->body, "GET /slow ");
    EXPECT_EQ(slowReply->header("Connection"), "close");
  }
}

// Requests wait for a handler in the order they come, a new connection's
// first one among the rest: accepting and reading never wait for handlers.
// Every handler is held until the test opens the gate; the pool adds a thread
// at a time while all are held, each taking the next request in the queue.
TEST(Server, ANewConnectionsRequestQueuesWithTheRest) {
  auto g = std::make_shared<Gate>();
  std::mutex mutex;
  std::vector<std::string> order;
  InProcess srv([g, &mutex, &order](web::ResponseWriter& w, const web::HttpRequest& r) {
    if (r.Path != "/warm") {
      if (r.Path != "/hold") {
        std::lock_guard<std::mutex> lock(mutex);
        order.emplace_back(r.Path);
      }
      g->pass();
    }
    echoRequest(w, r);
  });
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < 2; i++) {
    kept.push_back(std::make_unique<Client>(srv.port));
    kept.back()->send(request("GET", "/warm"));
    ASSERT_TRUE(kept.back()->read());
  }
  int cores = web::UsableCores();
  std::vector<std::unique_ptr<Pending>> held;
  for (int i = 0; i < cores; i++) held.push_back(std::make_unique<Pending>(srv.port, "/hold"));
  Opener o{g};
  ASSERT_TRUE(g->reached(cores));

  // Each sent once the last has come, so the order they came in is known.
  std::vector<std::unique_ptr<Client>> fresh;
  for (int i = 1; i <= 3; i++) {
    fresh.push_back(std::make_unique<Client>(srv.port));
    fresh.back()->send(request("GET", "/f" + std::to_string(i)));
    ASSERT_TRUE(acknowledged(*fresh.back()));
  }
  for (int i = 1; i <= 2; i++) {
    kept[i - 1]->send(request("GET", "/k" + std::to_string(i)));
    ASSERT_TRUE(acknowledged(*kept[i - 1]));
  }
  ASSERT_TRUE(g->reached(cores + 5));
  g->open();
  for (auto* all : {&fresh, &kept}) {
    for (auto& c : *all) {
      auto r = c->read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/f1", "/f2", "/f3", "/k1", "/k2"}));
  for (auto& p : held) EXPECT_TRUE(p->get());
  EXPECT_EQ(srv.stop(), std::nullopt);
}

TEST(Server, StopClosesIdleConnectionsAtOnce) {
  auto g = std::make_shared<Gate>();
  InProcess srv([g](web::ResponseWriter& w, const web::HttpRequest& r) {
    if (r.Path == "/held") g->pass();
    echoRequest(w, r);
  });
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 50; i++) {
    idle.push_back(std::make_unique<Client>(srv.port));
    idle.back()->send(request("GET", "/"));
    ASSERT_TRUE(idle.back()->read());
  }
  // A request in progress keeps the server stopping while the test holds it:
  // the idle connections must close meanwhile, not when it ends.
  Pending held(srv.port, "/held");
  Opener o{g};
  ASSERT_TRUE(g->reached(1));
  srv.cancel();
  for (auto& c : idle) ASSERT_TRUE(c->closed());
  g->open();
  EXPECT_EQ(srv.stop(), std::nullopt);
  auto r = held.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), "close");
}

// A keep-alive client answered just before the signal may have its next
// request on the way: within the grace it is still read and answered. The
// grace here outlasts the shutdown's bound, so a connection answered earlier
// and held for the grace all the same would fail the stop.
TEST(Server, StopAnswersTheNextRequestOfAConnectionJustAnswered) {
  web::Limits limits;
  limits.Grace = 6s;
  const std::string big(16 << 20, 'b');
  InProcess srv(
      [&big](web::ResponseWriter& w, const web::HttpRequest& r) {
        if (r.Path == "/big") return web::WriteResponse(w, 200, "text/plain", big);
        echoRequest(w, r);
      },
      limits);
  Client old(srv.port);
  old.send(request("GET", "/old"));
  ASSERT_TRUE(old.read());
  std::this_thread::sleep_for(limits.Grace);

  // Each window opens after its start, as the client's clock has it: no
  // earlier than the request it answers was sent, and for a reply too large
  // to sit in the buffers, no earlier than the client began to take it.
  auto recentStart = steady::now();
  Client recent(srv.port);
  recent.send(request("GET", "/recent"));
  ASSERT_TRUE(recent.read());
  // Answered before the signal but taken after it: the connection goes idle
  // once the server is already stopping.
  Client late(srv.port);
  int small = 64 << 10;
  setsockopt(late.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  late.send(request("GET", "/big"));
  pollfd p{late.fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1);

  srv.cancel();
  ASSERT_TRUE(refused(srv.port));
  std::this_thread::sleep_for(300ms);  // room for a server that closes at once to do so
  auto lateStart = steady::now();
  auto r = late.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), big.size());
  EXPECT_EQ(r->header("Connection"), "");
  recent.send(request("GET", "/after"));
  late.send(request("GET", "/after"));
  auto now = steady::now();
  if (now - recentStart >= limits.Grace || now - lateStart >= limits.Grace) {
    GTEST_SKIP() << "the client took longer than the grace";
  }
  for (auto [name, c] : {std::pair{"recent", &recent}, std::pair{"late", &late}}) {
    r = c->read();
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->body, "GET /after ") << name;
    EXPECT_EQ(r->header("Connection"), "close") << name;
    EXPECT_TRUE(c->closed()) << name;
  }
  EXPECT_TRUE(old.closed());
  EXPECT_EQ(srv.stop(), std::nullopt);
}

// A client that stops reading its reply holds the connection only until the
// reply has made no progress for the stall limit; one that reads slowly, with
// every pause far shorter than that, gets all of a reply that takes longer.
TEST(Server, AReplyThatStopsMovingIsCut) {
  web::Limits limits;
  limits.Stall = 1s;
  const std::string big(16 << 20, 'b');
  InProcess srv(
      [&big](web::ResponseWriter& w, const web::HttpRequest&) {
        web::WriteResponse(w, 200, "text/plain", big);
      },
      limits);
  int small = 64 << 10;

  Client stopped(srv.port);
  setsockopt(stopped.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  stopped.send(request("GET", "/"));
  // The connection is reset, which the client sees without reading.
  pollfd p{stopped.fd, 0, 0};
  for (auto start = steady::now(); poll(&p, 1, 100) == 0 && since(start) < 30;) {
  }
  EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));

  Client slow(srv.port);
  setsockopt(slow.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  slow.send(request("GET", "/", "Connection: close\r\n"));
  // At most 64 KiB each 10 ms: 2.5 s at least for the whole reply.
  size_t got = 0;
  char buf[64 << 10];
  for (ssize_t n; (n = ::recv(slow.fd, buf, sizeof buf, 0)) > 0;) {
    got += size_t(n);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(got, big.size());
  EXPECT_EQ(srv.stop(), std::nullopt);
}

TEST(Server, ForcedCloseReturnsWhileAHandlerStillRuns) {
  auto g = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  InProcess srv([g, finished](web::ResponseWriter& w, const web::HttpRequest& r) {
    g->pass();
    echoRequest(w, r);
    *finished = true;
  });
  Pending p(srv.port, "/");
  Opener o{g};
  ASSERT_TRUE(g->reached(1));
  auto start = steady::now();
  EXPECT_EQ(srv.stop(), "context deadline exceeded");
  EXPECT_GT(since(start), 4.5);
  // Closed without a reply while the handler is still held.
  EXPECT_FALSE(p.get());
  EXPECT_TRUE(p.c.closed());
  EXPECT_FALSE(*finished);
  // The handler returns into a stopped server: nothing of it may be gone.
  g->open();
  for (start = steady::now(); !*finished && since(start) < 30;) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*finished);
  std::this_thread::sleep_for(200ms);  // for the sanitizers to see what follows the return
}

// ---- One connection's protocol, fed by hand ------------------------------

// Feeds input in pieces of at most piece bytes and answers each request with
// the empty reply; how many requests were served before the input ran out or
// the connection shut.
int servedCount(std::string_view input, size_t piece, web::Limits limits) {
  using Next = web::Connection::Next;
  std::atomic<bool> stopping{false};
  web::Connection c(stopping, limits);
  int count = 0;
  for (Next next = c.Start();;) {
    switch (next) {
      case Next::ReadHeader:
      case Next::Read:
      case Next::ReadBody:
      case Next::Idle: {
        if (input.empty()) return count;
        std::span<char> room = c.Space();
        size_t n = std::min({room.size(), piece, input.size()});
        std::memcpy(room.data(), input.data(), n);
        input.remove_prefix(n);
        next = c.Received(n);
        break;
      }
      case Next::Serve:
        count++;
        next = c.Respond();
        break;
      case Next::Write:
        next = c.Written();
        break;
      case Next::Shutdown:
        return count;
    }
  }
}

// Feeds input in two reads, split at cut, and serves each request with the
// empty reply; the status of the first reply, or 0 when none was written.
int firstStatus(std::string_view input, size_t cut, web::Limits limits) {
  using Next = web::Connection::Next;
  std::atomic<bool> stopping{false};
  web::Connection c(stopping, limits);
  std::string_view pieces[2] = {input.substr(0, cut), input.substr(cut)};
  for (Next next = c.Start();;) {
    switch (next) {
      case Next::ReadHeader:
      case Next::Read:
      case Next::ReadBody:
      case Next::Idle: {
        std::string_view& piece = pieces[0].empty() ? pieces[1] : pieces[0];
        if (piece.empty()) return 0;
        std::span<char> room = c.Space();
        size_t n = std::min(room.size(), piece.size());
        std::memcpy(room.data(), piece.data(), n);
        piece.remove_prefix(n);
        next = c.Received(n);
        break;
      }
      case Next::Serve:
        next = c.Respond();
        break;
      case Next::Write:
        return std::stoi(std::string(c.Output()[0].substr(9, 3)));
      case Next::Shutdown:
        return 0;
    }
  }
}

// The pool wakes one sleeping thread per burst of requests; the thread that
// takes the first must wake the next, or a burst of slow handlers would run
// one at a time while threads sleep.
TEST(Pool, ABurstOfJobsRunsSideBySide) {
  web::Pool pool(size_t(1) << 20, [](std::string) {});
  auto owner = std::make_shared<int>(0);
  pool.Start(owner);
  // Time for the threads to go to sleep, so that the burst meets them asleep
  // (awake, they would pass the test anyway).
  std::this_thread::sleep_for(100ms);
  int cores = web::UsableCores();
  auto g = std::make_shared<Gate>();
  Opener o{g};
  for (int i = 0; i < cores; i++) {
    pool.Post({[](void* p) { static_cast<Gate*>(p)->pass(); }, g});
  }
  EXPECT_TRUE(g->reached(cores));
  g->open();
  pool.Finish(true);
}

// With every thread idle, what the reading thread queues it serves itself:
// the request waits for no second thread to wake.
TEST(Pool, AJobQueuedByTheReaderWhenAllAreIdleRunsOnItsThread) {
  web::Pool pool(size_t(1) << 20, [](std::string) {});
  auto owner = std::make_shared<int>(0);
  pool.Start(owner);
  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id reader, runner;
    bool ran = false;
  };
  for (int i = 0; i < 20; i++) {
    Seen seen;
    // Not owned: the job has run before seen goes.
    std::shared_ptr<void> arg(std::shared_ptr<void>(), &seen);
    boost::asio::post(pool.Io(), [&pool, &seen, arg] {
      seen.reader = std::this_thread::get_id();
      pool.Post({[](void* p) {
                   auto* s = static_cast<Seen*>(p);
                   std::lock_guard<std::mutex> lock(s->mutex);
                   s->runner = std::this_thread::get_id();
                   s->ran = true;
                   s->cv.notify_all();
                 },
                 arg});
    });
    std::unique_lock<std::mutex> lock(seen.mutex);
    ASSERT_TRUE(seen.cv.wait_for(lock, 30s, [&] { return seen.ran; }));
    EXPECT_EQ(seen.runner, seen.reader) << "job " << i;
  }
  pool.Finish(true);
}

// However long the queue stays full, what has come is read: a connection
// to accept, or a request whose bytes came after its connection, does not
// wait for the queue to empty, which under load it may never do.
TEST(Pool, WhatHasComeIsReadWhileJobsStayQueued) {
  struct Chain {
    web::Pool* pool = nullptr;
    std::shared_ptr<void> self;
    std::atomic<bool> read{false};
    std::atomic<int> jobs{0};
    int readAfter = 0;  // jobs run when it was read
  } chain;
  constexpr int cap = 1000000;
  // Each job queues the next before it returns, so the queue never empties.
  static void (*const step)(void*) = [](void* p) {
    auto* c = static_cast<Chain*>(p);
    if (c->read.load() || c->jobs.fetch_add(1) >= cap) return;
    c->pool->Post({step, c->self});
  };
  web::Pool pool(size_t(1) << 20, [](std::string) {});
  chain.pool = &pool;
  chain.self = std::shared_ptr<void>(std::shared_ptr<void>(), &chain);
  auto owner = std::make_shared<int>(0);
  pool.Start(owner);
  for (int i = 0; i < 2 * web::UsableCores(); i++) pool.Post({step, chain.self});
  // Once the jobs have every thread, none of them waiting on the sockets.
  auto start = steady::now();
  while (chain.jobs.load() < 10000 && since(start) < 30) std::this_thread::sleep_for(1ms);
  boost::asio::post(pool.Io(), [&chain] {
    chain.readAfter = chain.jobs.load();
    chain.read = true;
  });
  while (!chain.read.load() && chain.jobs.load() < cap && since(start) < 30) std::this_thread::sleep_for(1ms);
  bool read = chain.read.exchange(true);
  pool.Finish(true);
  EXPECT_TRUE(read && chain.readAfter < cap) << "read after " << chain.readAfter << " jobs";
}

TEST(Connection, BoundsChunkLinesAndTrailersHoweverTheyArrive) {
  constexpr web::Limits limits{.Header = 1024, .Discard = 1 << 20, .ChunkLine = 64};
  struct {
    std::string name, body;
    bool kept;
  } cases[] = {
      {"extension at the bound", "5;" + std::string(62, 'a') + "\r\nhello\r\n0\r\n\r\n", true},
      {"extension past it", "5;" + std::string(63, 'a') + "\r\nhello\r\n0\r\n\r\n", false},
      {"size past it", std::string(64, '0') + "5\r\nhello\r\n0\r\n\r\n", false},
      {"second chunk line past it", "1\r\nx\r\n1;" + std::string(63, 'a') + "\r\ny\r\n0\r\n\r\n", false},
      // The last chunk, its line and the trailers: 10 bytes besides the value.
      {"trailers at the bound", "0\r\nX: " + std::string(1014, 't') + "\r\n\r\n", true},
      {"trailers past it", "0\r\nX: " + std::string(1015, 't') + "\r\n\r\n", false},
      {"trailers after a spaced last chunk", "00 ;e\r\nX: " + std::string(1015, 't') + "\r\n\r\n", false},
      {"data longer than the line bound", "80\r\n" + std::string(128, 'd') + "\r\n0\r\n\r\n", true},
  };
  std::string head = request("POST", "/", "Transfer-Encoding: chunked\r\n");
  for (auto& c : cases) {
    std::string input = head + c.body + request("GET", "/next");
    for (size_t piece : {size_t(1), size_t(7), input.size()}) {
      EXPECT_EQ(servedCount(input, piece, limits), c.kept ? 2 : 1) << c.name << ", pieces of " << piece;
    }
  }
}

// However the reads split a request, at every byte, it gets the answer it
// gets whole.
TEST(Connection, AnswersAlikeHoweverTheReadsSplitARequest) {
  constexpr web::Limits limits{.Header = 1024, .Discard = 512, .ChunkLine = 64};
  struct {
    std::string send;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"GET / HTTP/3.1\r\nHost: a\r\n\r\n", 505},
      {"GET / HTTP/1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\nHost: a\r\n\r\n", 400},
      {"GET /" + std::string(1100, 'p') + " HTTP/2.0\r\nHost: a\r\n\r\n", 431},
  };
  for (auto& c : cases) {
    for (size_t cut = 1; cut < c.send.size(); cut++) {
      ASSERT_EQ(firstStatus(c.send, cut, limits), c.status) << c.send.substr(0, 20) << " split at " << cut;
    }
  }
}

// The command line rejects what ParseAddress rejects (its own table); this is
// what the listener is given of the rest.
TEST(Cores, AQuotaIsReadInWholeCpusRoundedUp) {
  struct {
    std::string_view text;
    int cpus;
  } cases[] = {
      {"max 100000\n", 0},  {"200000 100000\n", 2}, {"150000 100000\n", 2},
      {"50000 100000", 1},   {"100001 100000\n", 2}, {"", 0},
      {"200000\n", 0},      {"200000 0\n", 0},      {"x 100000\n", 0},
  };
  for (auto& c : cases) EXPECT_EQ(web::QuotaCpus(c.text), c.cpus) << c.text;
  EXPECT_GE(web::UsableCores(), 1);
}

TEST(Address, SplitsHostFromPort) {
  struct {
    std::string text, host;
    int port;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080}, {":0", "", 0},           {"[::1]:80", "::1", 80},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", 1}, {"[]:1", "", 1},        {"localhost:+65535", "localhost", 65535},
      {"h:-0", "h", 0},                       {"h:0000080", "h", 80},
  };
  for (auto& c : cases) {
    std::optional<web::HostPort> got = web::ParseAddress(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->Host, c.host) << c.text;
    EXPECT_EQ(got->Port, c.port) << c.text;
  }
  EXPECT_FALSE(web::ParseAddress("h:65536"));
  EXPECT_FALSE(web::ParseAddress("::1:80"));
}

// ---- The query rules ------------------------------------------------------

TEST(Query, ParsesByTheRules) {
  struct {
    std::string raw;
    bool ok;
    web::Query want;
  } cases[] = {
      {"", true, {}},
      {"&&&", true, {}},
      {"a=1&a=2&b=&c", true, {{"a", {"1", "2"}}, {"b", {""}}, {"c", {""}}}},
      {"a+b=c+d&%41=%2b%3D", true, {{"a b", {"c d"}}, {"A", {"+="}}}},
      // Hex digits in either case, to the ends of both ranges.
      {"%2f%2F=%ef%bf%bd&%af%Af%aF=%09%0a%0A", true,
       {{"//", {"\xef\xbf\xbd"}}, {"\xaf\xaf\xaf", {"\t\n\n"}}}},
      {"a=%0g&b=%g0&c=%2G", false, {}},
      {"a==", true, {{"a", {"="}}}},
      {"=v", true, {{"", {"v"}}}},
      {"%FF=%00", true, {{"\xFF", {std::string(1, '\0')}}}},  // bytes; UTF-8 is checked apart
      // A failed piece is skipped and the rest still parsed.
      {"a=1;b=2&c=3", false, {{"c", {"3"}}}},
      {"a=%4&b=%g1&c=%", false, {}},
      {"x=1&k%=2&y=%%41", false, {{"x", {"1"}}}},
  };
  for (auto& c : cases) {
    web::Query got;
    EXPECT_EQ(web::ParseQuery(c.raw, got), c.ok) << c.raw;
    EXPECT_EQ(got, c.want) << c.raw;
  }
}

}  // namespace
}  // namespace vesk::test
