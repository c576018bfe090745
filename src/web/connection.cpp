// One HTTP/1.1 connection's protocol: Beast's parser with the framing checks,
// target splitting and path decoding, the reply head, keep-alive, and the
// body left after a reply.
#include "web/connection.h"

#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
// GCC, optimising with AddressSanitizer, takes the empty optional that the
// parser hands its body callback for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vesk::web {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A connection going idle gives back buffers larger than this.
constexpr size_t keepBuffer = 16 << 10;
constexpr size_t readSize = 64 << 10;

// The current time as the Date header writes it; formatted at most once a
// second on each thread.
std::string_view httpDate() {
  thread_local time_t last = -1;
  thread_local char text[40];
  thread_local size_t size = 0;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm t;
    ::gmtime_r(&now, &t);
    size = ::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t);
    last = now;
  }
  return {text, size};
}

bool schemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Splits a request target into the decoded path and the raw query. Origin
// form, absolute form, "*", and a CONNECT authority (which has no path).
bool splitTarget(std::string_view method, std::string_view target, std::string& path,
                 std::string_view& query) {
  query = {};
  if (target == "*") {
    path = "*";
    return true;
  }
  std::string_view p = target;
  if (target.empty()) return false;
  if (target[0] != '/') {
    if (method == "CONNECT") {
      path.clear();
      return true;
    }
    size_t sep = target.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    for (size_t i = 0; i < sep; i++) {
      if (!schemeChar(target[i], i == 0)) return false;
    }
    p = target.substr(sep + 3);
    size_t start = p.find_first_of("/?");
    p = start == std::string_view::npos ? std::string_view() : p.substr(start);
  }
  if (size_t q = p.find('?'); q != std::string_view::npos) {
    query = p.substr(q + 1);
    p = p.substr(0, q);
  }
  return Unescape(p, false, path);
}

// c is a letter, a digit or one of others.
bool nameChar(char c, const char* others) {
  return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr(others, c));
}

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A Host value: uri-host [ ":" port ], where the host is a bracketed IPv6 or
// future address, or a registered name (which an IPv4 address also reads as).
bool validHost(std::string_view v) {
  std::string_view host = v, port;
  if (v.starts_with('[')) {
    size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    host = v.substr(1, close - 1);
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    if (host.starts_with('v') || host.starts_with('V')) {
      // v HEXDIG+ "." ( unreserved / sub-delims / ":" )+
      size_t dot = host.find('.');
      if (dot == std::string_view::npos || dot < 2 || dot + 1 == host.size()) return false;
      for (char c : host.substr(1, dot - 1)) {
        if (!hexDigit(c)) return false;
      }
      for (char c : host.substr(dot + 1)) {
        if (!nameChar(c, "-._~!$&'()*+,;=:")) return false;
      }
    } else {
      char text[INET6_ADDRSTRLEN + 1];
      in6_addr a;
      if (host.size() >= sizeof text) return false;
      std::memcpy(text, host.data(), host.size());
      text[host.size()] = '\0';
      if (::inet_pton(AF_INET6, text, &a) != 1) return false;
    }
  } else {
    size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
      host = v.substr(0, colon);
      port = v.substr(colon + 1);
    }
    for (size_t i = 0; i < host.size(); i++) {
      char c = host[i];
      if (c == '%') {
        if (i + 2 >= host.size() || !hexDigit(host[i + 1]) || !hexDigit(host[i + 2])) return false;
        i += 2;
      } else if (!nameChar(c, "-._~!$&'()*+,;=")) {
        return false;
      }
    }
  }
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses a request without keeping its fields: the server needs only what the
// parser itself tracks (framing and keep-alive). The body is counted and
// dropped.
class RequestParser final : public http::basic_parser<true> {
 public:
  RequestParser(std::string& method, std::string& target, const Limits& limits)
      : method(method), target(target), discardLimit(limits.Discard) {
    header_limit(limits.Header);
    body_limit(boost::none);
  }
  int version = 11;
  uint64_t declared = 0;  // the Content-Length, if any
  bool unsupported = false;  // framed by chunked, after a coding the server lacks
  // The request line has been looked at; until then, how far it was searched.
  bool lineChecked = false;
  size_t lineScanned = 0;
  // The input starts at a chunk-size line (after the break ending the
  // previous chunk's data, if any).
  bool atChunkLine = false;

 private:
  void on_request_impl(http::verb, beast::string_view m, beast::string_view t, int v,
                       beast::error_code&) override {
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     beast::error_code& ec) override {
    if (name == http::field::host) {
      hosts++;
      // One host, with its port: a list, or a folded line, names several.
      if (value.find_first_of(", \t") != beast::string_view::npos) hosts++;
      // A client's malformed Host is refused rather than guessed at.
      if (!validHost({value.data(), value.size()})) ec = http::error::bad_value;
    }
    if (name == http::field::content_length) {
      length = true;
      // The parser checks the value; a list repeats one number.
      std::from_chars(value.data(), value.data() + value.size(), declared);
    }
    if (name == http::field::transfer_encoding) {
      coding = true;
      // Codings apply in order, over every line of the field. The body is
      // dropped unread, so chunked is the one coding worth framing.
      for (auto token : http::token_list(value)) {
        finalChunked = beast::iequals(token, "chunked");
        if (!finalChunked) other = true;
      }
    }
    // With both, where the body ends is ambiguous, which request smuggling
    // exploits.
    if (length && coding) ec = http::error::bad_transfer_encoding;
  }
  void on_header_impl(beast::error_code& ec) override {
    atChunkLine = chunked();
    if (coding && (!finalChunked || !chunked())) {
      // Where the body ends is unknown unless chunked comes last, once (the
      // parser marks it chunked only then).
      ec = http::error::bad_transfer_encoding;
    } else if (coding && other) {
      // Framed, but by codings it cannot undo: refused rather than guessed at.
      unsupported = true;
      ec = http::error::bad_transfer_encoding;
    } else if (hosts > 1 || (hosts == 0 && version >= 11)) {
      // Which host is meant would be the reader's guess.
      ec = http::error::bad_value;
    }
  }
  void on_body_init_impl(const boost::optional<uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    return drop(body.size(), ec);
  }
  void on_chunk_header_impl(uint64_t size, beast::string_view, beast::error_code&) override {
    if (size > 0) atChunkLine = false;
  }
  size_t on_chunk_body_impl(uint64_t remain, beast::string_view body, beast::error_code& ec) override {
    if (body.size() == remain) atChunkLine = true;
    return drop(body.size(), ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  size_t drop(size_t n, beast::error_code& ec) {
    dropped += n;
    if (dropped > discardLimit) ec = http::error::body_limit;
    return n;
  }

  std::string& method;
  std::string& target;
  const uint64_t discardLimit;
  bool length = false;
  bool coding = false;
  bool finalChunked = false;  // the last coding so far is chunked
  bool other = false;         // a coding other than chunked
  int hosts = 0;
  uint64_t dropped = 0;
};

// Looks at a request line once it is whole, before the parser does: the parser
// takes only 1.0 and 1.1, judges a version as soon as its bytes come, and
// waits for more when the version is short, however complete the line. So the
// parser sees nothing until the line has ended, and the answer cannot depend
// on where the reads split it. The status to refuse with, 0 to parse on, or
// wait for more of the line.
constexpr unsigned wait = 1;

unsigned checkLine(beast::flat_buffer& b, RequestParser& p, size_t headerLimit) {
  auto held = std::string_view(static_cast<const char*>(b.data().data()), b.size());
  // Only the bytes within the header limit count, however many have come.
  std::string_view bounded = held.substr(0, headerLimit);
  size_t eol = bounded.find('\n', p.lineScanned);
  if (eol == std::string_view::npos) {
    if (held.size() >= headerLimit) return 431;
    p.lineScanned = held.size();
    return wait;
  }
  p.lineChecked = true;
  // A line ended by a bare LF is the parser's to refuse.
  if (eol == 0 || held[eol - 1] != '\r') return 0;
  std::string_view line = held.substr(0, eol - 1);
  size_t sp = line.rfind(' ');
  if (sp == std::string_view::npos) return 0;  // the parser's to refuse
  std::string_view v = line.substr(sp + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (v.size() != 8 || !v.starts_with("HTTP/") || !digit(v[5]) || v[6] != '.' || !digit(v[7])) {
    return 400;
  }
  if (v[5] != '1') return 505;
  // A later minor version is understood as the highest this server speaks.
  if (v[7] > '1') static_cast<char*>(b.data().data())[sp + 1 + 7] = '1';
  return 0;
}

}  // namespace

struct Connection::Input {
  // Unparsed input never exceeds the header limit, so one read more is all
  // the buffer ever needs.
  explicit Input(const Limits& limits) : buffer(size_t(limits.Header) + readSize) {}
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;  // a fresh one for each request
};

Connection::Connection(const std::atomic<bool>& stopping, Limits limits)
    : stopping(stopping), limits(limits), in(std::make_unique<Input>(limits)) {
  in->parser.emplace(method, target, limits);
}

Connection::~Connection() = default;

std::span<char> Connection::Space() {
  auto room = in->buffer.prepare(beast::read_size(in->buffer, readSize));
  return {static_cast<char*>(room.data()), room.size()};
}

Connection::Next Connection::Received(size_t n) {
  in->buffer.commit(n);
  switch (at) {
    case Phase::Idle:
      at = Phase::Header;
      return parse(true);
    case Phase::Header:
      return parse(false);
    case Phase::Body:
      return discard(Next::Read);
    case Phase::Shut:
      // Input after the last reply only keeps the connection open for it.
      in->buffer.consume(in->buffer.size());
      return Next::Read;
    case Phase::Serving:
    case Phase::Writing:
      break;
  }
  return Next::Read;  // no read is asked for while serving or writing
}

// Parses what has come of a request's header; fresh when the request is yet
// to start its deadline.
Connection::Next Connection::parse(bool fresh) {
  if (!in->parser->lineChecked) {
    unsigned code = checkLine(in->buffer, *in->parser, limits.Header);
    if (code == wait) return fresh ? Next::ReadHeader : Next::Read;
    if (code) return refuse(code);
  }
  beast::error_code ec;
  in->buffer.consume(in->parser->put(in->buffer.data(), ec));
  if (ec == http::error::need_more) return fresh ? Next::ReadHeader : Next::Read;
  if (ec == http::error::header_limit) return refuse(431);
  if (ec && in->parser->unsupported) return refuse(501);
  if (ec) return refuse(400);
  if (!splitTarget(method, target, path, query)) return refuse(400);
  reply.reset();
  at = Phase::Serving;
  return Next::Serve;
}

Connection::Next Connection::Respond() {
  RequestParser& p = *in->parser;
  keepAlive = p.keep_alive() && !stopping;
  if (!p.is_done() && !p.chunked() && p.declared > limits.Discard) keepAlive = false;
  // What has come of the body is judged before the reply, so that a body
  // already broken has the reply announce the close it causes.
  if (keepAlive && !p.is_done() && drop() == Body::Broken) keepAlive = false;
  compose();
  sendBody = method != "HEAD";
  at = Phase::Writing;
  return Next::Write;
}

// The head is measured first and written once, without a reallocation.
void Connection::compose() {
  int status = reply.status == 0 ? 200 : reply.status;
  std::string& body = reply.body;
  bool sized = !(status < 200 || status == 204 || status == 304);
  if (!sized) body.clear();
  char code[24], length[24];
  std::string_view codeText(code, size_t(std::to_chars(code, code + sizeof code, status).ptr - code));
  std::string_view lengthText(length, size_t(std::to_chars(length, length + sizeof length, body.size()).ptr - length));
  std::string_view reason;
  if (http::int_to_status(unsigned(status)) != http::status::unknown) {
    beast::string_view r = http::obsolete_reason(http::status(status));
    reason = {r.data(), r.size()};
  }
  std::string_view date = httpDate();
  std::string_view connection = !keepAlive                      ? "Connection: close\r\n"
                                : in->parser->version == 10 ? "Connection: keep-alive\r\n"
                                                            : "";
  constexpr std::string_view crlf = "\r\n", colon = ": ";
  size_t size = 9 + codeText.size() + 1 + reason.size() + 2;
  for (size_t i = 0; i < reply.nheaders; i++) {
    size += reply.headers[i].first.size() + 2 + reply.headers[i].second.size() + 2;
  }
  size += 6 + date.size() + 2;
  if (sized) size += 16 + lengthText.size() + 2;
  size += connection.size() + 2;

  head.resize(size);
  char* p = head.data();
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put("HTTP/1.1 ");
  put(codeText);
  put(" ");
  put(reason);
  put(crlf);
  for (size_t i = 0; i < reply.nheaders; i++) {
    put(reply.headers[i].first);
    put(colon);
    put(reply.headers[i].second);
    put(crlf);
  }
  put("Date: ");
  put(date);
  put(crlf);
  if (sized) {
    put("Content-Length: ");
    put(lengthText);
    put(crlf);
  }
  put(connection);
  put(crlf);
}

// The server's own reply to a request that never reaches the handler.
Connection::Next Connection::refuse(unsigned code) {
  keepAlive = false;
  auto status = http::status(code);
  beast::string_view reason = http::obsolete_reason(status);
  http::response<http::string_body> res(status, 11);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::date, httpDate());
  res.body() = std::to_string(code) + " " + std::string(reason.data(), reason.size());
  res.prepare_payload();
  res.keep_alive(false);
  // The head alone: the body goes out beside it, as a handler's does.
  http::response_serializer<http::string_body> sr(res);
  sr.split(true);
  head.clear();
  beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (net::const_buffer b : beast::buffers_range_ref(buffers)) {
        head.append(static_cast<const char*>(b.data()), b.size());
      }
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
  reply.body = std::move(res.body());
  sendBody = true;
  at = Phase::Writing;
  return Next::Write;
}

std::array<std::string_view, 2> Connection::Output() const {
  return {head, sendBody ? std::string_view(reply.body) : std::string_view()};
}

Connection::Next Connection::Written() {
  if (!keepAlive) return shut();
  if (!in->parser->is_done()) return discard(Next::ReadBody);
  return finish();
}

// Drops what is left of the body; a body that breaks ends the connection
// instead. more says how to read on when the body is not yet done.
Connection::Next Connection::discard(Next more) {
  at = Phase::Body;
  switch (drop()) {
    case Body::Done:
      return finish();
    case Body::More:
      return more;
    case Body::Broken:
      break;
  }
  return shut();
}

// Drops the body bytes that have come. A body breaks when it breaks its
// framing, runs past the limit or holds a line past its bound.
Connection::Body Connection::drop() {
  RequestParser& p = *in->parser;
  beast::flat_buffer& b = in->buffer;
  while (!p.is_done() && b.size() > 0) {
    if (p.atChunkLine && !chunkLineFits()) return Body::Broken;
    beast::error_code ec;
    size_t used = p.put(b.data(), ec);
    b.consume(used);
    if (ec == http::error::need_more) break;
    if (ec) return Body::Broken;
    if (used == 0) break;
  }
  return p.is_done() ? Body::Done : Body::More;
}

// The parser keeps a chunk-size line, or the last chunk with the trailers, in
// the buffer until its end arrives; without a bound that is memory for as
// long as the client sends. Judged on the bytes alone, whether they came
// whole or in pieces, so how a body is split changes nothing.
bool Connection::chunkLineFits() const {
  const beast::flat_buffer& b = in->buffer;
  std::string_view held(static_cast<const char*>(b.data().data()), b.size());
  if (held.starts_with("\r\n")) held.remove_prefix(2);
  size_t eol = held.find("\r\n");
  // The line so far; a lone CR at the end may begin its break.
  if (eol == std::string_view::npos) return held.size() - held.ends_with('\r') <= limits.ChunkLine;
  if (eol > limits.ChunkLine) return false;
  // The last chunk's size is all zeros; the trailer section follows it and
  // ends at the first blank line.
  std::string_view digits = held.substr(0, held.find_first_not_of("0123456789abcdefABCDEF"));
  if (digits.empty() || digits.find_first_not_of('0') != std::string_view::npos) return true;
  size_t end = held.find("\r\n\r\n", eol);
  if (end == std::string_view::npos) return held.size() <= limits.Header;
  return end + 4 <= limits.Header;
}

// The reply is out and the body consumed: the next request, pipelined or not
// yet sent. Once the server stops, a request that has come is still served;
// whether one has is the transport's to say.
Connection::Next Connection::finish() {
  in->parser.emplace(method, target, limits);
  at = Phase::Header;
  if (in->buffer.size() > 0) return parse(true);
  trim();
  at = Phase::Idle;
  return Next::Idle;
}

Connection::Next Connection::shut() {
  at = Phase::Shut;
  in->buffer.consume(in->buffer.size());
  return Next::Shutdown;
}

void Connection::trim() {
  if (in->buffer.capacity() > keepBuffer) in->buffer.shrink_to_fit();
  for (std::string* s : {&head, &reply.body, &target, &path}) {
    if (s->capacity() > keepBuffer) std::string().swap(*s);
  }
}

void Connection::ReplyWriter::Set(std::string_view name, std::string_view value) {
  size_t i = 0;
  while (i < nheaders && !beast::iequals(headers[i].first, name)) i++;
  if (i == nheaders) {
    if (nheaders == headers.size()) headers.emplace_back();
    // The slots outlive their requests, and most replies set the same names.
    if (headers[nheaders].first != name) headers[nheaders].first.assign(name);
    nheaders++;
  }
  // A value kept from an earlier request holds no line break.
  std::string& v = headers[i].second;
  if (v == value) return;
  v.assign(value);
  // A line break in a value would end the header early.
  for (char& c : v) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

void Connection::ReplyWriter::WriteHeader(int code) {
  if (status == 0) status = code;
}

void Connection::ReplyWriter::Write(std::string_view p) {
  if (status == 0) status = 200;
  body.append(p);
}

void Connection::ReplyWriter::reset() {
  status = 0;
  nheaders = 0;
  body.clear();
}

}  // namespace vesk::web
