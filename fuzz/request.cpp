// Fuzz target: any bytes as what one HTTP/1.1 connection receives, answered
// through the server's connection logic by a fixed program's handle, without
// sockets or threads. Every reply must be framed right, none may follow a
// Connection: close, and the replies may depend neither on the run nor on
// where the input is split between reads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "check/checker.h"
#include "eval/limits.h"
#include "fuzz.h"
#include "host/stack.h"
#include "syntax/parser.h"
#include "web/connection.h"
#include "web/handler.h"

using namespace vesk;

namespace {

// A router over the request builtins: every path reaches a different reply,
// /div and /deep can fault, and no route's work grows faster than its input.
constexpr std::string_view program = R"(
fn repeat(s: String, n: Int) -> String {
  if n <= 0 {
    return "";
  }
  return s + repeat(s, n - 1);
}

fn depth(n: Int) -> Int {
  if n <= 0 {
    return 0;
  }
  return 1 + depth(n - 1);
}

fn number(request: Request, key: String) -> Int? {
  return parse_int(query(request, key) ?? "");
}

fn handle(request: Request) -> Response {
  let m = method(request);
  let p = path(request);
  if p == "/hello" {
    return text("hello, " + (query(request, "name") ?? "world"));
  }
  if p == "/add" {
    let a = number(request, "a");
    let b = number(request, "b");
    if a != null {
      if b != null {
        return json(a + b);
      }
    }
    return text("need a and b");
  }
  if p == "/div" {
    return json(100 / (number(request, "by") ?? 0));
  }
  if p == "/repeat" {
    let n = number(request, "n") ?? 2;
    if n > 64 {
      return text("too many");
    }
    return text(repeat(query(request, "s") ?? "ab", n));
  }
  if p == "/deep" {
    return json(depth(number(request, "n") ?? 0));
  }
  if p == "/json" {
    return json(query(request, "v"));
  }
  if p == "/print" {
    print(m + " " + p);
    return json(true);
  }
  if m == "OPTIONS" || p == "*" {
    return text("allow: GET, HEAD, OPTIONS");
  }
  return text(m + " " + p + " " + to_string(p == "/") + " " + (query(request, "q") ?? "-"));
}
)";

// Low enough for inputs within libFuzzer's length bound to cross both.
constexpr web::Limits limits{.Header = 1024, .Discard = 512, .ChunkLine = 64};

using fuzz::fail;

std::shared_ptr<web::Handler> load() {
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const check::Model> checked;
  host::OnStack(check::frontStack, [&] {
    std::shared_ptr<const syntax::Program> tree = syntax::Parse(fuzz::File, program, diag);
    if (tree) checked = check::Check(std::move(tree), diag);
  });
  std::shared_ptr<web::Handler> h;
  if (checked) h = web::NewHandler(checked, nullptr, nullptr, diag);
  if (!h) fail("the router does not serve", diag ? diag->Error() : "");
  return h;
}

std::optional<uint64_t> number(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// A reply's head starts with the status line, breaks lines only with CRLF,
// ends at its first blank line, and frames its body with one Content-Length,
// which a reply to HEAD announces without sending the body.
void checkReply(std::string_view head, std::string_view body, bool toHead) {
  std::string shown = std::string(head) + std::string(body);
  if (!head.starts_with("HTTP/1.1 ")) fail("a reply without the status line", shown);
  std::optional<uint64_t> status = number(head.substr(9, 3));
  if (!status || head.size() < 13 || head[12] != ' ') fail("a malformed status", shown);
  if (head.find("\r\n\r\n") != head.size() - 4) fail("a head that does not end once, at its end", shown);
  for (size_t i = 0; i < head.size(); i++) {
    bool lone = head[i] == '\r' ? i + 1 == head.size() || head[i + 1] != '\n'
                                : head[i] == '\n' && (i == 0 || head[i - 1] != '\r');
    if (lone) fail("a line break that is not CRLF", shown);
  }
  std::optional<uint64_t> length;
  int lengths = 0;
  constexpr std::string_view field = "\r\nContent-Length: ";
  for (size_t at = head.find(field); at != std::string_view::npos; at = head.find(field, at + 1)) {
    size_t start = at + field.size();
    length = number(head.substr(start, head.find('\r', start) - start));
    lengths++;
  }
  bool bodiless = *status < 200 || *status == 204 || *status == 304;
  if (bodiless ? lengths != 0 || !body.empty() : lengths != 1 || !length) {
    fail("a reply without exactly the Content-Length its status calls for", shown);
  }
  if (toHead ? !body.empty() : length && *length != body.size()) {
    fail("a body that is not as long as announced", shown);
  }
}

// Blanks the Date value, the one part of a reply that depends on the clock.
void appendWithoutDate(std::string& to, std::string_view head) {
  size_t start = to.size();
  to.append(head);
  constexpr std::string_view field = "\r\nDate: ";
  size_t at = to.find(field, start);
  if (at == std::string::npos) return;
  size_t from = at + field.size(), end = to.find('\r', from);
  to.replace(from, end - from, "-");
}

// What a connection wrote, Date values blanked, and where the server's own
// refusal starts, if it sent one (always as the last reply).
struct Transcript {
  std::string written;
  size_t refusal = std::string::npos;

  std::string_view served() const { return std::string_view(written).substr(0, refusal); }
  bool refusedWith(std::string_view status) const {
    return refusal != std::string::npos &&
           std::string_view(written).substr(refusal).starts_with("HTTP/1.1 " + std::string(status));
  }
};

// Whether two splits of one input were answered alike. Beast checks a request
// line as soon as its bytes come but the fields only once the header is
// complete, and it bounds the header bytes left after the first read of a
// request rather than the whole header. So how a request is split decides
// whether a malformed one is refused early or at the end, and whether a
// header near the limit is served or refused with 431. A reply announces the
// close only when the broken body that causes it came before the reply was
// written, so the split may also decide that. Nothing else may depend on it.
std::string withoutClose(std::string_view s) {
  constexpr std::string_view close = "Connection: close\r\n";
  std::string out;
  for (size_t at; (at = s.find(close)) != std::string_view::npos; s.remove_prefix(at + close.size()))
    out.append(s.substr(0, at));
  return out.append(s);
}

bool agree(const Transcript& a, const Transcript& b) {
  std::string x = withoutClose(a.served()), y = withoutClose(b.served());
  if (x.size() > y.size()) return agree(b, a);
  return y.starts_with(x) && (x.size() == y.size() || a.refusedWith("431"));
}

// The input arrives in two reads, split at cut (where reads of at most the
// connection's room split it further); every request is answered as the
// server would.
Transcript converse(web::Handler& h, std::string_view input, size_t cut) {
  using Next = web::Connection::Next;
  std::atomic<bool> stopping{false};
  web::Connection c(stopping, limits);
  std::string_view pieces[2] = {input.substr(0, cut), input.substr(cut)};
  int piece = 0;
  Transcript t;
  std::string& written = t.written;
  bool headRequest = false;  // the reply being written answers HEAD
  bool served = false;       // it is the handler's, not the server's own
  bool shut = false;
  for (Next next = c.Start();;) {
    switch (next) {
      case Next::Shutdown:
        shut = true;
        [[fallthrough]];
      case Next::ReadHeader:
      case Next::Read:
      case Next::ReadBody:
      case Next::Idle: {
        while (piece < 2 && pieces[piece].empty()) piece++;
        if (piece == 2) return t;  // the peer closes
        std::span<char> room = c.Space();
        if (room.empty()) fail("no room to read into", written);
        size_t n = std::min(room.size(), pieces[piece].size());
        std::memcpy(room.data(), pieces[piece].data(), n);
        pieces[piece].remove_prefix(n);
        next = c.Received(n);
        if (shut && next != Next::Read) fail("input after the send side was shut was not dropped", written);
        break;
      }
      case Next::Serve: {
        if (shut) fail("a request served after the send side was shut", written);
        web::HttpRequest r = c.Request();
        headRequest = r.Method == "HEAD";
        served = true;
#ifdef VESK_FUZZ_BUDGET
        try {
          h.ServeHTTP(c.Reply(), r);
        } catch (const eval::BudgetExhausted&) {
          return t;  // the server drops a connection whose handler throws
        }
#else
        h.ServeHTTP(c.Reply(), r);
#endif
        next = c.Respond();
        break;
      }
      case Next::Write: {
        if (shut) fail("a reply after the send side was shut", written);
        auto [head, body] = c.Output();
        checkReply(head, body, served && headRequest);
        bool closes = head.find("\r\nConnection: close\r\n") != std::string_view::npos;
        if (!served && !closes) fail("a refusal that keeps the connection", std::string(head));
        if (!served) t.refusal = written.size();
        appendWithoutDate(written, head);
        written.append(body);
        served = false;
        next = c.Written();
        if (closes && next != Next::Shutdown) fail("Connection: close without shutting the send side", written);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<web::Handler> h = load();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The last byte picks the split, so that mutations move it.
  size_t cut = size == 0 ? 0 : size * data[size - 1] / 256;
  // On the fuzzer's own thread: the interpreter moves a run that gets too
  // deep for it onto a thread of its own.
  Transcript whole = converse(*h, input, size);
  Transcript again = converse(*h, input, size);
  Transcript split = converse(*h, input, cut);
  if (again.written != whole.written) {
    fail("one input answered two ways", whole.written + "\n---- then\n" + again.written);
  }
  if (!agree(whole, split)) {
    fail("a split input answered otherwise",
         whole.written + "\n---- split at " + std::to_string(cut) + "\n" + split.written);
  }
  return 0;
}
