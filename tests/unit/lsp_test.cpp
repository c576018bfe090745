// The language server: positions in each encoding, framing, and dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include <boost/json.hpp>

#include "check/checker.h"
#include "fmt/format.h"
#include "lsp/call_hierarchy.h"
#include "lsp/code_actions.h"
#include "lsp/code_lens.h"
#include "lsp/codes.h"
#include "lsp/completion.h"
#include "lsp/hover.h"
#include "lsp/selection_range.h"
#include "lsp/semantic_tokens.h"
#include "lsp/signature_help.h"
#include "lsp/index.h"
#include "syntax/parser.h"

#include "lsp/rpc.h"
#include "lsp/server.h"
#include "lsp/text.h"
#include "lsp/writer.h"

namespace json = boost::json;
using namespace vesk::lsp;

namespace {

// Each row: a text, a byte offset, and the place it is at in each encoding.
struct placeCase {
  const char* text;
  uint32_t offset;
  Place utf8, utf16, utf32;
};

TEST(LspText, PlacesInEveryEncoding) {
  const placeCase cases[] = {
      {"ab\ncd", 4, {1, 1}, {1, 1}, {1, 1}},
      // An astral character is two UTF-16 units and four bytes.
      {"\"\xF0\x9F\x98\x80\"x", 6, {0, 6}, {0, 4}, {0, 3}},
      {"\xC3\xA9z", 2, {0, 2}, {0, 1}, {0, 1}},
      // A three-byte character is one UTF-16 unit.
      {"\"\xE2\x82\xAC\"x", 5, {0, 5}, {0, 3}, {0, 3}},
      // CRLF and a lone CR each end a line for the editor.
      {"a\r\nb", 3, {1, 0}, {1, 0}, {1, 0}},
      {"a\rb\nc", 4, {2, 0}, {2, 0}, {2, 0}},
      // Between CR and LF is still the first line's end.
      {"ab\r\nc", 3, {0, 2}, {0, 2}, {0, 2}},
      // An undecodable byte is one unit everywhere.
      {"\xFF" "a", 1, {0, 1}, {0, 1}, {0, 1}},
      {"ab", 9, {0, 2}, {0, 2}, {0, 2}},
  };
  for (const placeCase& c : cases) {
    Text t(c.text);
    const std::pair<Encoding, Place> want[] = {
        {Encoding::Utf8, c.utf8}, {Encoding::Utf16, c.utf16}, {Encoding::Utf32, c.utf32}};
    for (auto [e, p] : want) {
      Place got = t.PlaceOf(c.offset, e);
      EXPECT_EQ(got.Line, p.Line) << c.text << " @" << c.offset << " enc " << int(e);
      EXPECT_EQ(got.Character, p.Character) << c.text << " @" << c.offset << " enc " << int(e);
      uint32_t back = std::min<uint32_t>(c.offset, uint32_t(t.Str().size()));
      if (c.offset == 3 && std::string_view(c.text) == "ab\r\nc") back = 2;
      EXPECT_EQ(t.OffsetOf(p, e), back) << c.text << " enc " << int(e);
    }
  }
}

// Places along a long line are counted from marks on it; each character's
// start must come back as the offset it was found at, in every encoding.
TEST(LspText, PlacesAlongALongLineRoundTrip) {
  std::string line;
  for (int i = 0; i < 200; i++) line += "a\xC3\xA9\xF0\x9F\x98\x80\xFF";
  Text t("x\r\n" + line + "\r\n" + line);
  std::vector<uint32_t> starts;
  for (uint32_t o = 0; o < t.Str().size(); o++) {
    if ((static_cast<unsigned char>(t.Str()[o]) & 0xC0) != 0x80) starts.push_back(o);
  }
  for (Encoding e : {Encoding::Utf8, Encoding::Utf16, Encoding::Utf32}) {
    for (uint32_t o : starts) {
      if (t.Str()[o] == '\n') continue;  // between CR and LF is the CR's place
      ASSERT_EQ(t.OffsetOf(t.PlaceOf(o, e), e), o) << "enc " << int(e);
    }
  }
}

TEST(LspText, OffsetsClampToLineAndText) {
  Text t("ab\r\n\xF0\x9F\x98\x80" "c\n");
  EXPECT_EQ(t.OffsetOf({0, 99}, Encoding::Utf16), 2u);  // past the line: its end, before CR
  EXPECT_EQ(t.OffsetOf({1, 1}, Encoding::Utf16), 4u);   // inside a surrogate pair: its start
  EXPECT_EQ(t.OffsetOf({1, 2}, Encoding::Utf16), 8u);
  EXPECT_EQ(t.OffsetOf({7, 0}, Encoding::Utf16), uint32_t(t.Str().size()));
}

// Feeds bytes to a Reader in pieces of a chosen size.
std::vector<Frame> frames(const std::string& bytes, size_t piece) {
  size_t at = 0;
  Reader r([&](char* buf, size_t n) {
    size_t k = std::min({n, piece, bytes.size() - at});
    std::copy_n(bytes.data() + at, k, buf);
    at += k;
    return k;
  });
  std::vector<Frame> out;
  while (auto f = r.Next()) out.push_back(*f);
  return out;
}

// A document-sized message, and the messages after it that arrived in the
// same reads: the buffer let go after the large one keeps them.
TEST(LspRpc, MessagesAfterALargeOneAreKept) {
  std::string big = "\"" + std::string((size_t(2) << 20) + 12345, 'x') + "\"";
  std::string input = Framed(big) + Framed("{\"a\":1}") + Framed(big) + Framed("[]");
  for (size_t piece : {size_t(1) << 20, size_t(4099)}) {
    std::vector<Frame> f = frames(input, piece);
    ASSERT_EQ(f.size(), 4u) << piece;
    EXPECT_EQ(f[0].Body, big);
    EXPECT_EQ(f[1].Body, "{\"a\":1}");
    EXPECT_EQ(f[2].Body, big);
    EXPECT_EQ(f[3].Body, "[]");
  }
}

TEST(LspRpc, FramesAndFaults) {
  std::string input = Framed("{\"a\":1}") + "Content-Type: x\r\nContent-Length: 2\r\n\r\n[]" +
                      "X: y\r\n\r\n" +                        // no length
                      "Content-Length: 1\r\n\r\n{\"b\":2}" +  // too short: the rest is junk
                      Framed("{}") + "Content-Length: 4\n\n\"ab\"" + "Content-Length: 9\r\n\r\n{}";
  for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
    std::vector<Frame> f = frames(input, piece);
    ASSERT_EQ(f.size(), 7u) << piece;
    EXPECT_EQ(f[0].Body, "{\"a\":1}");
    EXPECT_EQ(f[1].Body, "[]");
    EXPECT_FALSE(f[2].Message);
    EXPECT_EQ(f[2].Fault, "missing Content-Length");
    EXPECT_EQ(f[3].Body, "{");
    // The junk before the next length is reported, and that message still read.
    EXPECT_EQ(f[4].Fault, "bytes outside any message");
    EXPECT_EQ(f[4].Body, "{}");
    EXPECT_EQ(f[5].Body, "\"ab\"");
    EXPECT_FALSE(f[6].Message);
    EXPECT_EQ(f[6].Fault, "input ended inside a message");
  }
}

TEST(LspRpc, LongHeaderBlocksAreSkippedAlikeHoweverTheyArrive) {
  // Around the bound, and with no terminator at all.
  for (size_t n : {Reader::MaxHeader - 1, Reader::MaxHeader, Reader::MaxHeader + 1,
                   Reader::MaxHeader + 4, size_t(3) * Reader::MaxHeader}) {
    for (bool ends : {true, false}) {
      std::string input = std::string(n, 'x') + (ends ? "\r\n\r\n" + Framed("{}") : "");
      std::vector<Frame> whole = frames(input, input.size());
      for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
        std::vector<Frame> split = frames(input, piece);
        ASSERT_EQ(split.size(), whole.size()) << n << " " << piece;
        for (size_t i = 0; i < whole.size(); i++) {
          EXPECT_EQ(split[i].Fault, whole[i].Fault) << n << " " << piece;
          EXPECT_EQ(split[i].Body, whole[i].Body) << n << " " << piece;
        }
      }
      if (ends) {
        EXPECT_EQ(whole.front().Fault, n > Reader::MaxHeader ? "header block too long" : "missing Content-Length") << n;
        EXPECT_EQ(whole.back().Body, "{}") << n;
      }
    }
  }
}

TEST(LspRpc, OversizedMessageIsSkippedUnread) {
  size_t big = Reader::MaxBody + 1, at = 0;
  std::string head = "Content-Length: " + std::to_string(big) + "\r\n\r\n", tail = Framed("{}");
  size_t total = head.size() + big + tail.size();
  Reader r([&](char* buf, size_t n) {
    size_t k = std::min(n, total - at);
    for (size_t i = 0; i < k; i++, at++) {
      if (at < head.size()) buf[i] = head[at];
      else if (at < head.size() + big) buf[i] = ' ';
      else buf[i] = tail[at - head.size() - big];
    }
    return k;
  });
  auto first = r.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Fault, "message too large");
  auto second = r.Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Body, "{}");
}

// A session driven by JSON values; what the server sends, parsed.
struct session {
  std::vector<json::value> out;
  Server server{[this](std::string_view s) { out.push_back(json::parse(s)); }};
  std::string uri = "file:///w/a%20b.vsk";
  bool send(json::value v) { return server.Handle(json::serialize(v)); }
  const json::value& last() const { return out.back(); }
  void init(json::array encodings = {}) {
    send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
          {"params", {{"capabilities", {{"general", {{"positionEncodings", encodings}}}}}}}});
  }
  void open(std::string text, std::string_view name = "") {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", name.empty() ? uri : std::string(name)}, {"version", 1}, {"text", text}}}}}});
  }
  void change(json::array changes, int version = 2) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
          {"params", {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", changes}}}});
  }
  void change(std::string text) { change(json::array{{{"text", text}}}); }
  // A request's whole reply.
  const json::value& call(std::string_view method, json::object params) {
    if (!params.contains("textDocument")) params["textDocument"] = {{"uri", uri}};
    send({{"jsonrpc", "2.0"}, {"id", 42}, {"method", method}, {"params", std::move(params)}});
    return last();
  }
};

// The place of the first byte of the n-th occurrence of needle, plus shift,
// in UTF-16 units.
json::object placeOf(std::string_view text, std::string_view needle, int n = 1, uint32_t shift = 0) {
  size_t at = std::string_view::npos;
  for (int i = 0; i < n; i++) at = text.find(needle, at + 1);
  EXPECT_NE(at, std::string_view::npos) << needle;
  Place p = Text(std::string(text)).PlaceOf(uint32_t(at) + shift, Encoding::Utf16);
  return {{"line", p.Line}, {"character", p.Character}};
}

// A request about a place in the document: its result.
json::value ask(session& s, std::string_view method, std::string_view text, std::string_view needle,
                int n = 1, uint32_t shift = 0) {
  return s.call(method, {{"position", placeOf(text, needle, n, shift)}}).at("result");
}

std::string hoverText(const json::value& r) {
  return r.is_null() ? "" : std::string(r.at("contents").at("value").as_string());
}

// The range of the n-th occurrence of needle, or of its first len bytes.
json::value at(std::string_view text, std::string_view needle, int n = 1, size_t len = 0) {
  size_t off = std::string_view::npos;
  for (int i = 0; i < n; i++) off = text.find(needle, off + 1);
  Text t{std::string(text)};
  Place a = t.PlaceOf(uint32_t(off), Encoding::Utf16);
  Place b = t.PlaceOf(uint32_t(off + (len ? len : needle.size())), Encoding::Utf16);
  return {{"start", {{"line", a.Line}, {"character", a.Character}}},
          {"end", {{"line", b.Line}, {"character", b.Character}}}};
}

json::object whole(std::string_view text) {
  return {{"start", {{"line", 0}, {"character", 0}}}, {"end", placeOf(std::string(text) + "\x01", "\x01")}};
}

// The errors of a publishDiagnostics, warnings left out.
json::array errors(const json::value& published) {
  json::array out;
  for (const json::value& d : published.at("params").at("diagnostics").as_array())
    if (d.at("severity") == 1) out.push_back(d);
  return out;
}

int64_t errorCode(const json::value& v) { return v.at("error").at("code").as_int64(); }

std::vector<std::string> labels(const json::value& r) {
  std::vector<std::string> out;
  for (const json::value& i : r.at("items").as_array()) out.emplace_back(i.at("label").as_string());
  return out;
}

bool has(const std::vector<std::string>& v, std::string_view x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The labels completion offers in a fresh session at the "|" of text.
std::vector<std::string> completedAt(std::string text) {
  size_t bar = text.find('|');
  text.erase(bar, 1);
  session s;
  s.init();
  s.open(text);
  json::value r = s.call("textDocument/completion", {{"position", placeOf(text + "\x01", text.substr(bar) + "\x01")}})
                      .at("result");
  return labels(r);
}

// Applies a reply's text edits (of one document) to text.
std::string applied(std::string text, const json::array& edits) {
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> list;
  Text t(text);
  auto offset = [&](const json::value& p) {
    return t.OffsetOf(Place{uint32_t(p.at("line").as_int64()), uint32_t(p.at("character").as_int64())},
                      Encoding::Utf16);
  };
  for (const json::value& e : edits)
    list.emplace_back(offset(e.at("range").at("start")), offset(e.at("range").at("end")),
                      std::string(e.at("newText").as_string()));
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return std::get<0>(a) > std::get<0>(b); });
  for (auto& [a, b, s] : list) text.replace(a, b - a, s);
  return text;
}

TEST(LspServer, LifecycleAndErrors) {
  session s;
  s.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/hover"}, {"params", json::object()}});
  EXPECT_EQ(errorCode(s.last()), -32002);
  s.init();
  EXPECT_EQ(s.last().at("result").at("capabilities").at("positionEncoding"), "utf-16");
  s.send({{"jsonrpc", "2.0"}, {"id", "x"}, {"method", "no/such"}});
  EXPECT_EQ(s.last().at("id"), "x");
  EXPECT_EQ(errorCode(s.last()), -32601);
  size_t before = s.out.size();
  s.send({{"jsonrpc", "2.0"}, {"method", "no/such/notification"}});
  EXPECT_EQ(s.out.size(), before);  // notifications get no reply

  const std::pair<std::string, int64_t> bad[] = {
      {"{", -32700},
      {std::string(200, '[') + std::string(200, ']'), -32700},
      {"[1,2]", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"x\"}", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"shutdown\",\"params\":7}", -32602},
  };
  for (auto& [body, code] : bad) {
    EXPECT_TRUE(s.server.Handle(body));
    EXPECT_EQ(errorCode(s.last()), code) << body;
  }
  s.send({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "shutdown"}});
  EXPECT_TRUE(s.last().at("result").is_null());
  s.send({{"jsonrpc", "2.0"}, {"id", 10}, {"method", "textDocument/hover"}});
  EXPECT_EQ(errorCode(s.last()), -32600);
  EXPECT_FALSE(s.send({{"jsonrpc", "2.0"}, {"method", "exit"}}));
  EXPECT_EQ(s.server.ExitCode(), 0);

  session abrupt;
  abrupt.init();
  EXPECT_FALSE(abrupt.send({{"jsonrpc", "2.0"}, {"method", "exit"}}));
  EXPECT_EQ(abrupt.server.ExitCode(), 1);
}

TEST(LspServer, DiagnosticsFollowTheText) {
  session s;
  s.init({"utf-8"});
  EXPECT_EQ(s.last().at("result").at("capabilities").at("positionEncoding"), "utf-8");
  s.open("let s = \"\xC3\xA9\";\nlet n: Int = s;\n");
  const json::value& p = s.last().at("params");
  EXPECT_EQ(p.at("uri"), "file:///w/a%20b.vsk");
  EXPECT_EQ(p.at("version"), 1);
  ASSERT_EQ(p.at("diagnostics").as_array().size(), 1u);
  const json::value& d = p.at("diagnostics").at(0);
  EXPECT_EQ(d.at("source"), "type");
  EXPECT_EQ(d.at("severity"), 1);
  EXPECT_EQ(d.at("range").at("start").at("line"), 1);
  EXPECT_FALSE(d.at("message").as_string().empty());

  s.change("let s = \"\xC3\xA9\";\nprint(s);\n");
  EXPECT_TRUE(s.last().at("params").at("diagnostics").as_array().empty());
  EXPECT_EQ(s.last().at("params").at("version"), 2);
  s.change("print(\"\xF0\x9F\x98\x80\" + 1);\n");
  const json::value& r = s.last().at("params").at("diagnostics").at(0).at("range");
  // In bytes, past the four-byte character.
  EXPECT_GE(r.at("end").at("character").as_int64(), 9);
  s.send({{"jsonrpc", "2.0"}, {"method", "textDocument/didClose"},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}}}}}});
  EXPECT_TRUE(s.last().at("params").at("diagnostics").as_array().empty());
}

// Every program of the golden tests gives the server the diagnostic the
// command line prints, word for word and at the same place.
TEST(LspServer, DiagnosticIsTheCommandLines) {
  size_t seen = 0;
  for (const char* group : {"syntax", "check", "messages"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VESK_TESTS_DIR) + "/golden/" + group)) {
      if (entry.path().extension() != ".vsk") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      std::optional<vesk::syntax::Diagnostic> want;
      auto tree = vesk::syntax::Parse("t.vsk", text, want);
      if (tree) vesk::check::Check(tree, want);
      Index ix("t.vsk", std::make_shared<const Text>(text));
      ASSERT_EQ(ix.Fault().has_value(), want.has_value()) << entry.path();
      if (want) {
        EXPECT_EQ(ix.Fault()->Error(), want->Error()) << entry.path();
      }
      seen++;
    }
  }
  EXPECT_GT(seen, 0u);
}

// Every fault of the golden programs has a code of its own kind, and the
// table's patterns tell apart the messages that share words.
TEST(LspCodes, EveryDiagnosticHasItsCode) {
  for (const char* group : {"syntax", "check", "messages"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VESK_TESTS_DIR) + "/golden/" + group)) {
      if (entry.path().extension() != ".vsk") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      Index ix("t.vsk", std::make_shared<const Text>(text));
      if (!ix.Fault() || ix.Fault()->Category == "runtime") continue;
      ASSERT_FALSE(ix.Diagnostics().empty());
      Code c = ix.Diagnostics()[0].Code;
      EXPECT_NE(c, Code::None) << entry.path() << ": " << ix.Fault()->Message;
      EXPECT_EQ(RowOf(c).Category, ix.Fault()->Category) << entry.path();
    }
  }
  auto code = [](std::string category, std::string message) {
    return CodeOf(vesk::syntax::Diagnostic({}, category, message));
  };
  EXPECT_EQ(code("syntax", "expected ;, received let"), Code::MissingSemicolon);
  EXPECT_EQ(code("syntax", "expected ), received ;"), Code::ExpectedToken);
  EXPECT_EQ(code("type", "expected Int, received Bool"), Code::Mismatch);
  EXPECT_EQ(code("type", "f expects 2 arguments, received 1"), Code::Arity);
  EXPECT_EQ(code("type", "print expects a primitive or null, received Void"), Code::BuiltinPrimitive);
  EXPECT_EQ(code("type", "text expects String, received Int"), Code::BuiltinArgument);
  EXPECT_EQ(code("type", "expected Int"), Code::None);
}

// The first diagnostic of a file as `vesk check` prints it.
std::string checked(const std::string& text) {
  std::optional<vesk::syntax::Diagnostic> err;
  auto tree = vesk::syntax::Parse("t.vsk", text, err);
  if (tree) vesk::check::Check(tree, err);
  return err ? err->Error() : "";
}

// Every fault at once: the command line's first, then the rest in the order
// written, each what the command line says once the lines of the faults
// before it are mended; a faulty let's name raises nothing more.
TEST(LspDiagnostics, EveryFaultAtOnce) {
  // Each line, and the same line mended.
  const std::pair<std::string, std::string> lines[] = {
      {"let a: Int = \"x\";", "let a: Int = 1;"},
      {"let b = a + 1;", ""},
      {"print(nope);", "print(b);"},
      {"let c = undefined_fn(1);", "let c = 2;"},
      {"let d = c + 1;", ""},
      {"fn f() -> Int { let z = ; return z; }", "fn f() -> Int { let z = 1; return z; }"},
      {"let e = d", "let e = d;"},
      {"print(e + f());", ""},
      {"fn g(n: Int) -> Int { if n > 0 { return 1; } }", "fn g(n: Int) -> Int { return n; }"},
      {"print(g(1) + \"s\");", "print(g(1));"},
  };
  std::string text;
  for (const auto& [line, mended] : lines) text += line + "\n";
  Index ix("t.vsk", std::make_shared<const Text>(text));
  std::vector<const Finding*> faults;
  for (const Finding& f : ix.Diagnostics())
    if (f.Severity == 1) faults.push_back(&f);
  ASSERT_EQ(faults.size(), 7u);
  EXPECT_EQ(faults[0]->Fault.Error(), checked(text));
  EXPECT_EQ(faults[0]->Fault.Category, "syntax");
  for (size_t i = 2; i < faults.size(); i++)
    EXPECT_LT(faults[i - 1]->Fault.Span.Start.Offset, faults[i]->Fault.Span.Start.Offset) << "in the order written";
  // Each of the others is the command line's once the lines before it are
  // mended, and for a type fault the syntax faults too.
  for (size_t i = 1; i < faults.size(); i++) {
    vesk::syntax::Diagnostic d = faults[i]->Fault;
    d.Locate("t.vsk", text);
    // A missing ";" is the fault of the line above the token it is reported at.
    size_t own = d.Span.Start.Line - (faults[i]->Code == Code::MissingSemicolon), row = 1;
    std::string mended;
    for (const auto& [line, fixed] : lines) {
      bool syntaxLine = line.find("= ;") != std::string::npos || line == "let e = d";
      bool mend = !fixed.empty() && (row < own || (syntaxLine && d.Category == "type"));
      mended += (mend ? fixed : line) + "\n";
      row++;
    }
    EXPECT_EQ(d.Error(), checked(mended)) << mended;
  }
  // The faulty let's name has no type to show, and none is hinted.
  session s;
  s.init();
  s.open(text);
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "c + 1")), "```vesk\nc: unknown\n```");
  for (const json::value& h : s.call("textDocument/inlayHint", {{"range", whole(text)}}).at("result").as_array())
    EXPECT_NE(h.at("position"), placeOf(text, " = undefined_fn"));
  // At most a hundred.
  std::string many;
  for (int i = 0; i < 150; i++) many += "print(x" + std::to_string(i) + ");\n";
  Index lots("t.vsk", std::make_shared<const Text>(many));
  EXPECT_EQ(lots.Diagnostics().size(), 100u);
  EXPECT_EQ(lots.Diagnostics().back().Fault.Message, "unknown variable x99; function values are not supported");
  // Syntax and type faults together, more than a hundred of them.
  std::string mixed;
  for (int i = 0; i < 80; i++) mixed += "print(y" + std::to_string(i) + ");\nlet = 1;\n";
  Index both("t.vsk", std::make_shared<const Text>(mixed));
  EXPECT_EQ(both.Diagnostics().size(), 100u);
}

// Warnings: each with its code, greyed out, and a fix that, applied, leaves
// a file without it.
TEST(LspDiagnostics, WarningsAndTheirFixes) {
  struct Case {
    std::string text;
    std::string code, at;  // "" for no warning
    std::string fixed;
  };
  const Case cases[] = {
      {"let unused = 1;\nprint(2);\n", "W001", "unused", "print(2);\n"},
      {"let kept = to_string(1);\n", "W001", "kept", "to_string(1);\n"},
      {"fn f(n: Int, _m: Int) -> Int { return 1; }\nprint(f(1, 2));\n", "W002", "n:",
       "fn f(_n: Int, _m: Int) -> Int { return 1; }\nprint(f(1, 2));\n"},
      {"fn helper() -> Int { return 1; }\nprint(2);\n", "W003", "helper", "print(2);\n"},
      // Calling itself is no use.
      {"fn r(n: Int) -> Int { return r(n); }\n", "W003", "r(", ""},
      {"fn f() -> Int {\n  return 1;\n  print(2);\n  print(3);\n}\nprint(f());\n", "W004", "print(2)",
       "fn f() -> Int {\n  return 1;\n}\nprint(f());\n"},
      {"fn handle(request: Request) -> Response { return text(\"x\"); }\nfn test_one() -> Void { }\n", "", "", ""},
      // A fault where a use could hide: nothing said.
      {"let maybe = 1;\nprint(nope);\n", "", "", ""},
  };
  for (const Case& c : cases) {
    session s;
    s.init();
    s.open(c.text);
    std::vector<json::value> warnings;
    for (const json::value& d : s.last().at("params").at("diagnostics").as_array())
      if (d.at("severity") == 2) warnings.push_back(d);
    if (c.code.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.text << json::serialize(warnings.empty() ? json::value() : warnings[0]);
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.text;
    const json::value& w = warnings[0];
    EXPECT_EQ(w.at("code"), c.code.c_str()) << c.text;
    EXPECT_EQ(w.at("range").at("start"), placeOf(c.text, c.at)) << c.text;
    EXPECT_EQ(w.at("tags"), json::parse("[1]")) << c.text;
    json::value r = s.call("textDocument/codeAction", {{"range", w.at("range")}}).at("result");
    ASSERT_EQ(r.as_array().size(), 1u) << c.text;
    if (c.fixed.empty()) continue;
    std::string after = applied(c.text, r.at(0).at("edit").at("changes").at(s.uri).as_array());
    EXPECT_EQ(after, c.fixed);
    s.change(after);
    EXPECT_TRUE(s.last().at("params").at("diagnostics").as_array().empty()) << after;
  }
}

// Every prefix of the golden programs, as typing leaves them: the first
// diagnostic stays the command line's, and every feature answers.
TEST(LspDiagnostics, PrefixesOfTheGoldenPrograms) {
  size_t seen = 0;
  for (const char* group : {"syntax", "check", "messages", "runtime", "examples"}) {
    std::string dir = std::string(VESK_TESTS_DIR) + "/golden/" + group;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".vsk") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      size_t step = std::max<size_t>(1, text.size() / 12);
      for (size_t cut = 0; cut <= text.size(); cut += step) {
        std::string prefix = text.substr(0, cut);
        Index ix("t.vsk", std::make_shared<const Text>(prefix));
        std::string want = checked(prefix);
        ASSERT_EQ(ix.Fault() ? ix.Fault()->Error() : "", want) << entry.path() << " cut at " << cut;
        EXPECT_LE(ix.Diagnostics().size(), Index::maxFindings);
        auto mid = uint32_t(cut / 2);
        CodeActions(ix, {0, uint32_t(cut)});
        SemanticTokens(ix, {0, uint32_t(cut)});
        SelectionRanges(ix, mid);
        CodeLenses(ix);
        Complete(ix, mid, CompletionOptions{true});
        SignatureHelp(ix, mid);
        Hover(ix, mid);
        if (auto item = PrepareCallHierarchy(ix, mid)) {
          IncomingCalls(ix, *item);
          OutgoingCalls(ix, *item);
        }
        seen++;
      }
    }
  }
  EXPECT_GT(seen, 0u);
}

// A program with shadowing, narrowing, a call before its declaration and an
// astral character ahead of the names on one line.
constexpr std::string_view program =
    "let limit: Int? = parse_int(\"3\");\n"
    "fn twice(n: Int) -> Int {\n"
    "  let s = \"\xF0\x9F\x98\x80\"; let n2 = n + n;\n"
    "  return n2;\n"
    "}\n"
    "if limit != null {\n"
    "  let limit = twice(limit);\n"
    "  print(limit);\n"
    "}\n"
    "print(to_string(twice(1)));\n";

TEST(LspServer, HoverDefinitionSymbols) {
  session s;
  s.init();
  s.open(std::string(program));
  ASSERT_TRUE(errors(s.last()).empty());

  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "limit")), "```vesk\nlimit: Int?\n```");
  // Narrowed inside the if, where the inner binding's value is worked out.
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "limit", 4)), "```vesk\nlimit: Int\n```");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "twice", 2)),
            "```vesk\nfn twice(n: Int) -> Int\n```");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "parse_int")),
            "```vesk\nparse_int(text: String) -> Int?\n```\n\n"
            "The integer an optional sign and decimal digits spell, or null for any other text.");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "n2", 2)), "```vesk\nn2: Int\n```");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "+")), "```vesk\nInt\n```");
  EXPECT_TRUE(ask(s, "textDocument/hover", program, "return").is_null());

  // The inner limit is the let inside the block; the outer one the first line's.
  EXPECT_EQ(ask(s, "textDocument/definition", program, "limit", 5).at("range"), at(program, "limit", 3));
  EXPECT_EQ(ask(s, "textDocument/definition", program, "limit", 4).at("range"), at(program, "limit"));
  EXPECT_EQ(ask(s, "textDocument/definition", program, "twice", 3).at("range"), at(program, "twice"));
  // After the astral character: UTF-16 columns on both sides.
  EXPECT_EQ(ask(s, "textDocument/definition", program, "n2", 2).at("range"), at(program, "n2"));
  EXPECT_EQ(ask(s, "textDocument/definition", program, "n +").at("range"), at(program, "n:", 1, 1));
  EXPECT_TRUE(ask(s, "textDocument/definition", program, "print").is_null());

  const json::array& syms = s.call("textDocument/documentSymbol", {}).at("result").as_array();
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_EQ(syms[0].at("name"), "limit");
  EXPECT_EQ(syms[0].at("kind"), 13);
  EXPECT_EQ(syms[1].at("name"), "twice");
  EXPECT_EQ(syms[1].at("kind"), 12);
  EXPECT_EQ(syms[1].at("selectionRange"), at(program, "twice"));
}

// A faulty file still answers for what parsed and checked: before the
// fault, after it in the same body, and in the functions after it.
TEST(LspServer, FaultyDocumentAnswersForWhatIsKnown) {
  const std::string faulty[] = {
      // syntax, type, and lexical faults
      "fn a(x: Int) -> Int {\n  let y = x + 1;\n  let z = y * ;\n  return y;\n}\nfn b(s: String) -> String { return s; }\n",
      "fn a(x: Int) -> Int {\n  let y = x + 1;\n  let z = y * \"no\";\n  return y;\n}\nfn b(s: String) -> String { return s; }\n",
      "fn b(s: String) -> String { return s; }\nfn a(x: Int) -> Int {\n  let y = x + 1;\n  return y;\n}\nlet z = \"open\n",
  };
  for (const std::string& text : faulty) {
    session s;
    s.init();
    s.open(text);
    ASSERT_EQ(s.last().at("params").at("diagnostics").as_array().size(), 1u) << text;
    EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "y;")), "```vesk\ny: Int\n```") << text;
    EXPECT_EQ(ask(s, "textDocument/definition", text, "y;").at("range"), at(text, "y")) << text;
    EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "s;")), "```vesk\ns: String\n```") << text;
    const json::array& syms = s.call("textDocument/documentSymbol", {}).at("result").as_array();
    EXPECT_GE(syms.size(), 2u) << text;
    std::vector<std::string> offered = labels(ask(s, "textDocument/completion", text, "return y", 1, 7));
    // In an expression: no keyword that begins a statement.
    EXPECT_TRUE(has(offered, "x") && has(offered, "y") && has(offered, "b") && has(offered, "print") &&
                !has(offered, "return"))
        << text;
    json::value marks = ask(s, "textDocument/documentHighlight", text, "y;");
    // A statement that did not parse mentions nothing; one that did not
    // check, what the checker got through.
    EXPECT_EQ(marks.as_array().size(), text.find("y * \"") == std::string::npos ? 2u : 3u) << text;
  }
  // Where nothing parsed, completion still offers the builtins and keywords.
  session s;
  s.init();
  s.open("let = ;");
  std::vector<std::string> offered = labels(ask(s, "textDocument/completion", "let = ;", ";"));
  EXPECT_TRUE(has(offered, "to_string") && !has(offered, "fn"));
}

// Completion by where the cursor is, marked "|" in each text.
TEST(LspServer, CompletionByContext) {
  struct Case {
    std::string text;
    std::vector<std::string> offered, withheld;
  };
  const Case cases[] = {
      {"fn f(n: Int) -> Int {\n  let s = 1;\n  if true {\n    let t = s;\n    |\n  }\n  return n;\n}\nlet top = 1;\n",
       {"t", "s", "n", "f", "print", "if", "return"}, {"top", "Int"}},
      // Typed at the end of a function not yet closed.
      {"fn f(n: Int) -> Int {\n  let s = 1;\n  return |", {"n", "s", "f"}, {}},
      // Not yet declared, or in a closed block: out of scope.
      {"let a = 1;\n{ let hidden = 2; }\nlet b = |;\nlet later = 3;\n", {"a"}, {"hidden", "later", "b"}},
      // Narrowed or shadowed, one entry per name.
      {"let q: Int? = null;\nif q != null { let q = 2; |}\n", {"q"}, {}},
      {"print(\"in a |string\");", {}, {"print", "if"}},
      {"// a comment |\n", {}, {"print", "if"}},
      {"let x = 1; // after code |\n", {}, {"x"}},
      {"let x: |", {"Int", "String", "Bool", "Request", "Response"}, {"Void", "Null", "x", "print"}},
      {"fn f(a: Int) -> |", {"Void", "Int"}, {"Null", "a", "print"}},
      {"fn f(a: St|", {"String"}, {"Int", "print"}},
      {"let |", {}, {"print", "let"}},
      {"let value = 1;\nprint(va|);", {"value"}, {"print", "if"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = completedAt(c.text);
    for (const std::string& w : c.offered) EXPECT_TRUE(has(got, w)) << c.text << " lacks " << w;
    for (const std::string& w : c.withheld) EXPECT_FALSE(has(got, w)) << c.text << " offers " << w;
    EXPECT_EQ(std::count(got.begin(), got.end(), "q"), has(got, "q") ? 1 : 0) << c.text;
  }
}

// Keywords where a statement may begin, what fits the wanted type first,
// call snippets for a client that takes them, and no list on ">".
TEST(LspServer, CompletionRanksAndSnippets) {
  struct Case {
    std::string text;
    std::vector<std::string> offered, withheld;
    std::string first;  // the first of the program's names, or ""
  };
  const Case cases[] = {
      {"let a = 1;\n|", {"let", "fn", "if", "return", "true", "a"}, {"else"}, ""},
      {"if true { print(1); } |", {"else", "let"}, {}, ""},
      {"let a = 1;\nlet b = |", {"a", "true", "null"}, {"let", "fn", "if", "return", "else"}, ""},
      {"let a = 1; // x\n|", {"let"}, {}, ""},
      {"let n = 1;\nlet s = \"x\";\nlet t: String = |", {}, {}, "s"},
      {"let s = \"x\";\nlet n = 1;\nprint(parse_int(|));", {}, {}, "s"},
      {"fn f(k: Int) -> Int { return k; }\nlet s = \"x\";\nlet n = 1;\nprint(f(|));", {}, {}, "n"},
      {"fn g() -> String {\n  let n = 1;\n  let s = \"x\";\n  return |", {}, {}, "s"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = completedAt(c.text);
    for (const std::string& w : c.offered) EXPECT_TRUE(has(got, w)) << c.text << " lacks " << w;
    for (const std::string& w : c.withheld) EXPECT_FALSE(has(got, w)) << c.text << " offers " << w;
    if (!c.first.empty()) {
      ASSERT_FALSE(got.empty()) << c.text;
      EXPECT_EQ(got[0], c.first) << c.text;
    }
  }

  const std::string text = "fn fib(n: Int) -> Int { return n; }\nprint(fi);\n";
  for (bool snippets : {false, true}) {
    session s;
    s.send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
            {"params", {{"capabilities", {{"textDocument", {{"completion", {{"completionItem", {{"snippetSupport", snippets}}}}}}}}}}}});
    EXPECT_EQ(s.last().at("result").at("capabilities").at("completionProvider").at("triggerCharacters"),
              json::parse(R"([":"])"));
    s.open(text);
    json::value r = ask(s, "textDocument/completion", text, "fi);", 1, 2);
    std::map<std::string, json::value> items;
    for (const json::value& i : r.at("items").as_array()) items[std::string(i.at("label").as_string())] = i;
    ASSERT_TRUE(items.count("fib"));
    if (!snippets) {
      EXPECT_FALSE(items["fib"].as_object().contains("insertText"));
      continue;
    }
    EXPECT_EQ(items["fib"].at("insertText"), "fib(${1:n})");
    EXPECT_EQ(items["fib"].at("insertTextFormat"), 2);
    json::value q = ask(s, "textDocument/completion", text, "fi);", 1, 0);
    for (const json::value& i : q.at("items").as_array()) {
      if (i.at("label") == "query") {
        EXPECT_EQ(i.at("insertText"), "query(${1:request}, ${2:name})");
      }
    }
  }
}

TEST(LspServer, CompletionIsBoundedOnLargeFiles) {
  std::string text;
  for (int i = 0; i < 1000; i++) text += "fn f" + std::to_string(i) + "() -> Int { return " + std::to_string(i) + "; }\n";
  text += "let x = ";
  session s;
  s.init();
  s.open(text);
  json::value r = ask(s, "textDocument/completion", text + "\x01", "\x01");
  std::vector<std::string> got = labels(r);
  EXPECT_TRUE(r.at("isIncomplete").as_bool());
  EXPECT_LE(got.size(), 200u);
  EXPECT_TRUE(has(got, "print") && !has(got, "return") && has(got, "f0"));
  // A longer word narrows it to what fits.
  text += "f99";
  s.change(text);
  r = ask(s, "textDocument/completion", text + "\x01", "\x01");
  EXPECT_FALSE(r.at("isIncomplete").as_bool());
  got = labels(r);
  EXPECT_EQ(got.size(), 11u);  // f99, f990 to f999
}

TEST(LspServer, SignatureHelp) {
  const std::string text =
      "fn pair(a: Int, b: String) -> String { return b; }\n"
      "print(pair(1, \"x, (y\"));\n"
      "print(to_string((1 + 2)));\n";
  session s;
  s.init();
  s.open(text);
  struct Case {
    std::string needle;
    uint32_t shift;
    std::string label;  // "" for none
    int64_t active;
  };
  const Case cases[] = {
      {"pair(1", 5, "fn pair(a: Int, b: String) -> String", 0},
      // Commas and parentheses in a string count for nothing.
      {"\"));", 1, "fn pair(a: Int, b: String) -> String", 1},
      {"print(pair", 6, "print(value: Int? | Bool? | String? | null) -> Void", 0},
      // Grouping parentheses belong to no call: the one around them counts.
      {"1 + 2", 0, "to_string(value: Int | Bool | String) -> String", 0},
      {"fn pair", 0, "", 0},
  };
  for (const Case& c : cases) {
    json::value r = ask(s, "textDocument/signatureHelp", text, c.needle, 1, c.shift);
    if (c.label.empty()) {
      EXPECT_TRUE(r.is_null()) << c.needle;
      continue;
    }
    ASSERT_FALSE(r.is_null()) << c.needle;
    const json::value& sig = r.at("signatures").at(0);
    EXPECT_EQ(sig.at("label").as_string(), c.label) << c.needle;
    EXPECT_EQ(r.at("activeParameter"), c.active) << c.needle;
  }
  json::value r = ask(s, "textDocument/signatureHelp", text, "pair(1", 1, 5);
  const json::array& params = r.at("signatures").at(0).at("parameters").as_array();
  ASSERT_EQ(params.size(), 2u);
  std::string label = "fn pair(a: Int, b: String) -> String";
  auto part = [&](const json::value& p) {
    const json::array& a = p.at("label").as_array();
    return label.substr(size_t(a[0].as_int64()), size_t(a[1].as_int64() - a[0].as_int64()));
  };
  EXPECT_EQ(part(params[0]), "a: Int");
  EXPECT_EQ(part(params[1]), "b: String");
}

// The comment lines right above a function or a let are its documentation,
// in hover, completion and signature help; a builtin's is its sentence.
TEST(LspServer, Documentation) {
  const std::string text =
      "// Not this: a blank line follows.\n\n"
      "// The sum of a and b,\n// in that order.\n"
      "fn add(a: Int, b: Int) -> Int { return a + b; }\n"
      "let x = 1; // not this either\n"
      "  // How many.\n"
      "  let count = add(x, 2);\n"
      "print(add(count, 1));\n"
      "print(query);\n";
  session s;
  s.init();
  s.open(text);
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "add(count")),
            "```vesk\nfn add(a: Int, b: Int) -> Int\n```\n\nThe sum of a and b,\nin that order.");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "count, 1")), "```vesk\ncount: Int\n```\n\nHow many.");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "x,")), "```vesk\nx: Int\n```");
  json::value sig = ask(s, "textDocument/signatureHelp", text, "count, 1");
  EXPECT_EQ(sig.at("signatures").at(0).at("documentation").at("value"), "The sum of a and b,\nin that order.");
  sig = ask(s, "textDocument/signatureHelp", text, "add(x", 1, 4);
  EXPECT_EQ(sig.at("signatures").at(0).at("label"), "fn add(a: Int, b: Int) -> Int");
  json::value items = ask(s, "textDocument/completion", text, "query);").at("items");
  std::map<std::string, std::string> docs;
  for (const json::value& i : items.as_array())
    if (i.as_object().contains("documentation"))
      docs[std::string(i.at("label").as_string())] = i.at("documentation").at("value").as_string();
  EXPECT_EQ(docs["add"], "The sum of a and b,\nin that order.");
  EXPECT_EQ(docs["count"], "How many.");
  EXPECT_EQ(docs["query"], "The first value of the request's query parameter of that name, or null.");
  EXPECT_FALSE(docs.count("x"));
}

TEST(LspServer, ReferencesHighlightRename) {
  const std::string text =
      "let v = 1;\n"
      "fn f(v: Int) -> Int {\n"
      "  let w = v + v;\n"
      "  if w > 0 { let v = 2; return v; }\n"
      "  return w;\n"
      "}\n"
      "print(f(v));\n"
      "print(f(2));\n";
  session s;
  s.init();
  s.open(text);
  // The parameter v: its declaration and two uses, not the shadowing let.
  json::value refs = s.call("textDocument/references", {{"position", placeOf(text, "v + v")},
                                                        {"context", {{"includeDeclaration", true}}}})
                         .at("result");
  ASSERT_EQ(refs.as_array().size(), 3u);
  EXPECT_EQ(refs.at(0).at("range"), at(text, "v: ", 1, 1));
  refs = s.call("textDocument/references", {{"position", placeOf(text, "v + v")},
                                            {"context", {{"includeDeclaration", false}}}})
             .at("result");
  EXPECT_EQ(refs.as_array().size(), 2u);
  // The top-level v: its let and its use two statements later.
  refs = s.call("textDocument/references", {{"position", placeOf(text, "v = 1")},
                                            {"context", {{"includeDeclaration", true}}}})
             .at("result");
  ASSERT_EQ(refs.as_array().size(), 2u);
  EXPECT_EQ(refs.at(1).at("range"), at(text, "v));", 1, 1));
  json::value marks = ask(s, "textDocument/documentHighlight", text, "f(v)");
  ASSERT_EQ(marks.as_array().size(), 3u);
  EXPECT_EQ(marks.at(0).at("kind"), 3);
  EXPECT_EQ(marks.at(1).at("kind"), 2);

  auto rename = [&](std::string_view needle, int n, std::string name) {
    return s.call("textDocument/rename", {{"position", placeOf(text, needle, n)}, {"newName", name}});
  };
  json::value r = rename("v + v", 1, "x");
  EXPECT_EQ(applied(text, r.at("result").at("changes").at(s.uri).as_array()),
            "let v = 1;\nfn f(x: Int) -> Int {\n  let w = x + x;\n  if w > 0 { let v = 2; return v; }\n"
            "  return w;\n}\nprint(f(v));\nprint(f(2));\n");
  r = rename("f(v)", 1, "g");
  EXPECT_EQ(applied(text, r.at("result").at("changes").at(s.uri).as_array()),
            "let v = 1;\nfn g(v: Int) -> Int {\n  let w = v + v;\n  if w > 0 { let v = 2; return v; }\n"
            "  return w;\n}\nprint(g(v));\nprint(g(2));\n");
  json::value prepared = ask(s, "textDocument/prepareRename", text, "w > 0");
  EXPECT_EQ(prepared.at("range"), at(text, "w > 0", 1, 1));
  EXPECT_EQ(prepared.at("placeholder").as_string(), "w");

  // Refused, each with a message: a clash in scope or with a function or
  // builtin, a keyword, no valid name, a builtin.
  const std::pair<std::string, std::string> refused[] = {
      {"w", "v"}, {"v + v", "w"}, {"w", "f"}, {"w", "print"}, {"w", "if"}, {"w", "1x"}, {"w", "a-b"}, {"f(v)", "v"},
  };
  for (const auto& [needle, name] : refused) {
    json::value e = rename(needle, 1, name);
    EXPECT_EQ(errorCode(e), -32803) << needle << " -> " << name;
    EXPECT_FALSE(e.at("error").at("message").as_string().empty());
  }
  EXPECT_EQ(errorCode(s.call("textDocument/prepareRename", {{"position", placeOf(text, "print")}})), -32803);
  EXPECT_EQ(errorCode(s.call("textDocument/prepareRename", {{"position", placeOf(text, "return")}})), -32803);
  EXPECT_TRUE(ask(s, "textDocument/prepareRename", text, "1;").is_null());
  // In a sibling scope the same name is free.
  const std::string siblings = "{ let a = 1; print(a); }\n{ let b = 2; print(b); }\n";
  s.change(siblings);
  r = s.call("textDocument/rename", {{"position", placeOf(siblings, "a")}, {"newName", "b"}});
  EXPECT_EQ(applied(siblings, r.at("result").at("changes").at(s.uri).as_array()),
            "{ let b = 1; print(b); }\n{ let b = 2; print(b); }\n");
  // A file that does not check is not renamed in: a mention may be missed.
  s.change("let a = 1;\nprint(a + true);\n");
  EXPECT_EQ(errorCode(s.call("textDocument/rename", {{"position", {{"line", 0}, {"character", 4}}}, {"newName", "b"}})),
            -32803);
}

// Rename goes on with faults elsewhere, and is refused where a mention could
// lie in what did not parse or check.
TEST(LspServer, RenameWithFaultsPresent) {
  const std::string text =
      "fn area(w: Int, h: Int) -> Int {\n  let product = w * h;\n  return product;\n}\n"
      "fn broken() -> Int {\n  let x = area(1, 1) +;\n  return 1;\n}\n"
      "let total = area(2, 3);\nprint(total + true);\nlet bad = nope;\nprint(area(1, 1));\n";
  session s;
  s.init();
  s.open(text);
  auto rename = [&](std::string_view needle, std::string name) {
    return s.call("textDocument/rename", {{"position", placeOf(text, needle)}, {"newName", name}});
  };
  // A parameter far from the faults: renamed, with its use.
  json::value r = rename("w: Int", "width");
  ASSERT_TRUE(r.at("result").is_object()) << r;
  EXPECT_EQ(r.at("result").at("changes").at(s.uri).as_array().size(), 2u);
  r = rename("product", "p");
  EXPECT_EQ(r.at("result").at("changes").at(s.uri).as_array().size(), 2u);
  // Refused: written in a statement that did not check, or that did not
  // parse, or declared by a let that did not check.
  for (std::string_view needle : {"total", "area(2", "bad"}) {
    json::value e = rename(needle, "renamed");
    EXPECT_EQ(errorCode(e), -32803) << needle;
    EXPECT_NE(e.at("error").at("message").as_string().find("fix it before renaming"), std::string::npos) << e;
    EXPECT_EQ(errorCode(s.call("textDocument/prepareRename", {{"position", placeOf(text, needle)}})), -32803);
  }
}

// Call hierarchy, selection range, code lens, declaration and type
// definition, each advertised.
TEST(LspServer, HierarchySelectionLensDeclaration) {
  const std::string text =
      "fn leaf(n: Int) -> Int { return n; }\n"
      "fn mid(n: Int) -> Int {\n  return leaf(n) + leaf(1);\n}\n"
      "fn test_mid() -> Void { print(mid(2)); }\n"
      "print(mid(3));\n";
  session s;
  s.init();
  const json::value& caps = s.last().at("result").at("capabilities");
  for (const char* c : {"callHierarchyProvider", "selectionRangeProvider", "codeLensProvider", "declarationProvider",
                        "typeDefinitionProvider"})
    EXPECT_TRUE(caps.as_object().contains(c)) << c;
  s.open(text);

  EXPECT_EQ(ask(s, "textDocument/declaration", text, "mid(3"), ask(s, "textDocument/definition", text, "mid(3"));
  EXPECT_TRUE(ask(s, "textDocument/typeDefinition", text, "n)").is_null());

  json::value items = ask(s, "textDocument/prepareCallHierarchy", text, "mid(3");
  ASSERT_EQ(items.as_array().size(), 1u);
  json::value mid = items.at(0);
  EXPECT_EQ(mid.at("name"), "mid");
  EXPECT_EQ(mid.at("selectionRange"), at(text, "mid"));
  EXPECT_TRUE(ask(s, "textDocument/prepareCallHierarchy", text, "print").is_null());
  auto names = [](const json::value& r, const char* side) {
    std::vector<std::string> out;
    for (const json::value& c : r.as_array())
      out.push_back(std::string(c.at(side).at("name").as_string()) + "x" +
                    std::to_string(c.at("fromRanges").as_array().size()));
    return out;
  };
  json::value in = s.call("callHierarchy/incomingCalls", {{"item", mid}}).at("result");
  EXPECT_EQ(names(in, "from"), (std::vector<std::string>{"test_midx1", "(top level)x1"}));
  EXPECT_EQ(in.at(0).at("fromRanges").at(0), at(text, "mid", 3));
  json::value outgoing = s.call("callHierarchy/outgoingCalls", {{"item", mid}}).at("result");
  EXPECT_EQ(names(outgoing, "to"), std::vector<std::string>{"leafx2"});  // builtins have no place
  json::value top = s.call("callHierarchy/outgoingCalls", {{"item", in.at(1).at("from")}}).at("result");
  EXPECT_EQ(names(top, "to"), std::vector<std::string>{"midx1"});

  // From the name out: the token, the return statement, the body's inside,
  // the function, the whole text.
  json::value sel = s.call("textDocument/selectionRange", {{"positions", {placeOf(text, "n) +")}}}).at("result");
  std::vector<json::value> chain;
  for (const json::value* r = &sel.at(0); r; r = r->as_object().if_contains("parent")) chain.push_back(r->at("range"));
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain[0], at(text, "n) +", 1, 1));
  EXPECT_EQ(chain[1], at(text, "return leaf(n) + leaf(1);"));
  EXPECT_EQ(chain[3], at(text, "fn mid(n: Int) -> Int {\n  return leaf(n) + leaf(1);\n}"));
  EXPECT_EQ(chain[4], whole(text));

  std::vector<std::string> lenses;
  for (const json::value& l : s.call("textDocument/codeLens", {}).at("result").as_array()) {
    const json::value& c = l.at("command");
    std::string arg = c.at("arguments").as_array().size() > 1 && c.at("arguments").at(1).is_string()
                          ? std::string(c.at("arguments").at(1).as_string()) : "";
    lenses.push_back(std::to_string(l.at("range").at("start").at("line").as_int64()) + " " +
                     std::string(c.at("title").as_string()) + " " + std::string(c.at("command").as_string()) +
                     (arg.empty() ? "" : " " + arg));
  }
  EXPECT_EQ(lenses, (std::vector<std::string>{"0 Run vesk.run", "0 Test vesk.test", "0 2 references vesk.showReferences",
                                              "1 2 references vesk.showReferences",
                                              "4 0 references vesk.showReferences", "4 Test vesk.test test_mid"}));
}

// The writer gives the bytes Boost.JSON's serialize gives: every escape, at
// every place in and around an eight-byte run, and the commas of nesting.
TEST(LspWriter, WritesWhatSerializeWrites) {
  std::string every;
  for (int c = 0; c < 256; c++) every += char(c);
  std::vector<std::string> strings{"", "plain", "exactly8", "sixteen bytes ok", every, "caf\xc3\xa9 \xf0\x9f\x98\x80", "\xff\xfe"};
  for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f'})
    for (size_t at : {0, 1, 7, 8, 9, 15, 16, 17})
      for (size_t length : {at + 1, at + 9, size_t(24)}) {
        std::string s(length, 'a');
        s[at] = special;
        strings.push_back(s);
      }
  for (const std::string& s : strings) {
    Writer w;
    w.Str(s);
    EXPECT_EQ(w.Text(), json::serialize(json::string(s))) << json::serialize(json::string(s));
  }

  Writer w;
  w.Begin('[').Begin('{').Key("a").Num(0).Key("b").Begin('[').End(']').Key("c").Begin('{').End('}');
  w.Key("d").Bool(true).Key("e").Bool(false).Key("f").Raw("null").Key("g").Int(-12).Key("h").Num(UINT64_MAX);
  w.End('}').Begin('[').Str("x").Begin('[').Num(1).End(']').Str("y").End(']').Num(7).End(']');
  json::value same = json::array{
      {{"a", 0}, {"b", json::array()}, {"c", json::object()}, {"d", true}, {"e", false}, {"f", nullptr}, {"g", -12},
       {"h", UINT64_MAX}},
      json::array{"x", json::array{1}, "y"}, 7};
  EXPECT_EQ(w.Text(), json::serialize(same));
}

// Each warning's entry in docs/errors.md: its program gets that warning
// alone, with the code and message the heading gives, and the quick fix the
// entry names first.
TEST(LspLint, TheErrorReferenceShowsEachWarning) {
  std::ifstream f(std::filesystem::path(VESK_TESTS_DIR).parent_path() / "docs" / "errors.md");
  std::string doc((std::istreambuf_iterator<char>(f)), {});
  size_t from = doc.find("\n## Warnings\n"), to = doc.find("\n## ", from + 1);
  ASSERT_NE(from, std::string::npos);
  std::string section = doc.substr(from, to - from);
  std::vector<std::string> codes;
  for (size_t at = section.find("\n### `"); at != std::string::npos; at = section.find("\n### `", at + 1)) {
    size_t next = section.find("\n### `", at + 1);
    std::string entry = section.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::string heading = entry.substr(6, entry.find('`', 6) - 6);
    auto quoted = [&](std::string_view before) {
      size_t p = entry.find(before);
      EXPECT_NE(p, std::string::npos) << heading << ": no " << before;
      if (p == std::string::npos) return std::string();
      p += before.size();
      return entry.substr(p, entry.find('`', p) - p);
    };
    std::string code = quoted("with the code `"), fix = quoted("quick fix `"), program = quoted("```vesk\n");
    codes.push_back(code);

    session s;
    s.init();
    s.open(program);
    const json::array& found = s.last().at("params").at("diagnostics").as_array();
    ASSERT_EQ(found.size(), 1u) << heading;
    EXPECT_EQ(found[0].at("severity"), 2) << heading;
    EXPECT_EQ(found[0].at("code"), code.c_str()) << heading;
    std::string message(found[0].at("message").as_string());
    size_t part = heading.find('<');
    std::string fixed = heading.substr(0, part);
    EXPECT_EQ(message.substr(0, fixed.size()), fixed) << heading;
    // The name the message gives is one the program holds.
    if (part != std::string::npos) {
      EXPECT_NE(program.find(message.substr(fixed.size())), std::string::npos) << message;
    }
    json::value actions = s.call("textDocument/codeAction", {{"range", found[0].at("range")}}).at("result");
    ASSERT_EQ(actions.as_array().size(), 1u) << heading;
    EXPECT_EQ(actions.at(0).at("title"), fix.c_str()) << heading;
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"W001", "W002", "W003", "W004"}));
}

// The tokens, decoded from their relative form, as "line:col:len type mods".
std::vector<std::string> decoded(const json::value& r) {
  const json::array& d = r.at("data").as_array();
  std::vector<std::string> out;
  int64_t line = 0, col = 0;
  for (size_t i = 0; i + 4 < d.size(); i += 5) {
    if (d[i].as_int64() > 0) col = 0;
    line += d[i].as_int64();
    col += d[i + 1].as_int64();
    out.push_back(std::to_string(line) + ":" + std::to_string(col) + ":" + std::to_string(d[i + 2].as_int64()) + " " +
                  std::string(semanticTokenTypes[d[i + 3].as_int64()]) + " " + std::to_string(d[i + 4].as_int64()));
  }
  return out;
}

TEST(LspServer, SemanticTokens) {
  const std::string text =
      "fn f(n: Int) -> Int { return n; } // done\n"
      "let s = \"\xF0\x9F\x98\x80\"; print(f(1) + 2);\n";
  session s;
  s.init();
  s.open(text);
  std::vector<std::string> all = decoded(s.call("textDocument/semanticTokens/full", {}).at("result"));
  const std::vector<std::string> want = {
      "0:0:2 keyword 0", "0:3:1 function 1", "0:5:1 parameter 1", "0:8:3 type 0", "0:16:3 type 0",
      "0:22:6 keyword 0", "0:29:1 parameter 0", "0:34:7 comment 0",
      "1:0:3 keyword 0", "1:4:1 variable 1", "1:6:1 operator 0", "1:8:4 string 0",
      // After the astral character, in UTF-16 units.
      "1:14:5 function 2", "1:20:1 function 0", "1:22:1 number 0", "1:25:1 operator 0", "1:27:1 number 0",
  };
  EXPECT_EQ(all, want);
  json::object second{{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 99}}}};
  std::vector<std::string> part = decoded(s.call("textDocument/semanticTokens/range", {{"range", second}}).at("result"));
  ASSERT_EQ(part.size(), 9u);
  EXPECT_EQ(part[0], "1:0:3 keyword 0");
}

TEST(LspServer, InlayHintsFoldingAndWorkspaceSymbols) {
  const std::string text =
      "let a = 1;\nlet b: Int = 2;\nfn f() -> String {\n  let c = \"x\";\n  if true {\n    return c;\n  }\n"
      "  return c;\n}\n";
  session s;
  s.init();
  s.open(text);
  json::value hints = s.call("textDocument/inlayHint", {{"range", whole(text)}}).at("result");
  ASSERT_EQ(hints.as_array().size(), 2u);
  EXPECT_EQ(hints.at(0).at("label"), ": Int");
  EXPECT_EQ(hints.at(0).at("position"), placeOf(text, " = 1"));
  EXPECT_EQ(hints.at(1).at("label"), ": String");
  json::value folds = s.call("textDocument/foldingRange", {}).at("result");
  EXPECT_EQ(folds, json::parse(R"([{"startLine":2,"endLine":7},{"startLine":4,"endLine":5}])"));

  s.open("fn fetch() -> Void {}\nlet other = 1;\n", "file:///w/two.vsk");
  json::value found = s.call("workspace/symbol", {{"query", "ft"}}).at("result");
  ASSERT_EQ(found.as_array().size(), 1u);
  EXPECT_EQ(found.at(0).at("name"), "fetch");
  EXPECT_EQ(found.at(0).at("location").at("uri"), "file:///w/two.vsk");
  EXPECT_EQ(s.call("workspace/symbol", {{"query", ""}}).at("result").as_array().size(), 5u);
}

// Each quick fix, applied, removes its fault.
TEST(LspServer, QuickFixes) {
  const std::pair<std::string, std::string> cases[] = {
      {"let x = 5 // five\nprint(x);\n", "let x = 5; // five\nprint(x);\n"},
      {"fn greet(name: String) {\n  print(name);\n}\n", "fn greet(name: String) -> Void {\n  print(name);\n}\n"},
      {"fn f(a: Int,) -> Int { return a; }\n", "fn f(a: Int) -> Int { return a; }\n"},
      {"let n: int = 1;\n", "let n: Int = 1;\n"},
      {"print(to_strng(1));\n", "print(to_string(1));\n"},
      {"let count = 1;\nprint(cuont);\n", "let count = 1;\nprint(count);\n"},
      {"fn label(n: Int) -> String {\n  return \"item \" + n;\n}\nprint(label(1));\n",
       "fn label(n: Int) -> String {\n  return \"item \" + to_string(n);\n}\nprint(label(1));\n"},
      {"print(f(2) * 3 + \"s\");\nfn f(n: Int) -> Int { return n; }\n",
       "print(to_string(f(2) * 3) + \"s\");\nfn f(n: Int) -> Int { return n; }\n"},
      {"let n = parse_int(\"42\");\nprint(n + 1);\n", "let n = parse_int(\"42\");\nprint((n ?? 0) + 1);\n"},
      {"let n: Int = parse_int(\"4\");\nprint(n);\n", "let n: Int = parse_int(\"4\") ?? 0;\nprint(n);\n"},
      {"fn h(n: Int) -> Int { return n; }\nlet m: Int? = 1;\nprint(h(m));\n",
       "fn h(n: Int) -> Int { return n; }\nlet m: Int? = 1;\nprint(h(m ?? 0));\n"},
      {"let q: String? = null;\nlet r = text(q);\n", "let q: String? = null;\nlet r = text(q ?? \"\");\n"},
      {"fn f(x: Int) -> Int {\n  if x > 0 {\n    return 1;\n  }\n}\nprint(f(1));\n",
       "fn f(x: Int) -> Int {\n  if x > 0 {\n    return 1;\n  }\n  return 0;\n}\nprint(f(1));\n"},
      // The return goes a step inside the brace, however far in it stands.
      {"fn f(x: Int) -> Int {\n    if x > 0 { return 1; }\n  }\nprint(f(1));\n",
       "fn f(x: Int) -> Int {\n    if x > 0 { return 1; }\n    return 0;\n  }\nprint(f(1));\n"},
      // No sure fix: nothing offered.
      {"x = 5;\n", ""},
      {"print(zzzzzz);\n", ""},
  };
  for (const auto& [text, fixed] : cases) {
    session s;
    s.init();
    s.open(text);
    json::value r = s.call("textDocument/codeAction", {{"range", whole(text)}, {"context", {{"diagnostics", json::array()}}}})
                        .at("result");
    if (fixed.empty()) {
      EXPECT_TRUE(r.as_array().empty()) << text;
      continue;
    }
    ASSERT_EQ(r.as_array().size(), 1u) << text;
    EXPECT_EQ(r.at(0).at("kind"), "quickfix");
    EXPECT_EQ(r.at(0).at("diagnostics").at(0).at("message"),
              s.out[s.out.size() - 2].at("params").at("diagnostics").at(0).at("message"));
    // Asked with the cursor alone at the fault's end, as some clients do.
    json::value end = s.out[s.out.size() - 2].at("params").at("diagnostics").at(0).at("range").at("end");
    json::value atEnd = s.call("textDocument/codeAction", {{"range", {{"start", end}, {"end", end}}}}).at("result");
    ASSERT_EQ(atEnd.as_array().size(), 1u) << text;
    EXPECT_EQ(atEnd.at(0).at("edit"), r.at(0).at("edit")) << text;
    std::string after = applied(text, r.at(0).at("edit").at("changes").at(s.uri).as_array());
    EXPECT_EQ(after, fixed);
    s.change(after);
    EXPECT_TRUE(errors(s.last()).empty()) << after;
  }
}

// A missing ";": reported at the next token as the command line does, it
// points at the end of the statement, and its fix is offered anywhere from
// there to the token, for an empty range at either end too; the statement is
// kept, so its name raises nothing below.
TEST(LspServer, MissingSemicolonFromTheStatementsEnd) {
  const std::string text = "let x = 1 // one\n\nlet y = x;\nprint(y);\n";
  session s;
  s.init();
  s.open(text);
  json::array errs = errors(s.last());
  ASSERT_EQ(errs.size(), 1u) << json::serialize(errs);
  const json::value& d = errs[0];
  EXPECT_EQ(d.at("message"), "expected ;, received let");
  EXPECT_EQ(d.at("code"), "E010");
  EXPECT_EQ(d.at("range").at("start"), placeOf(text, "let y"));
  const json::value& related = d.at("relatedInformation").at(0);
  json::object end = placeOf(text, " // one");
  EXPECT_EQ(related.at("location").at("range"), json::value({{"start", end}, {"end", end}}));
  EXPECT_EQ(related.at("message"), "`;` goes here");
  const std::pair<std::string_view, uint32_t> asked[] = {{" // one", 0}, {"one", 0}, {"\n\nlet", 1}, {"let y", 0},
                                                         {"let y", 3}};
  for (auto [needle, shift] : asked) {
    json::object p = placeOf(text, needle, 1, shift);
    json::value r = s.call("textDocument/codeAction", {{"range", {{"start", p}, {"end", p}}}}).at("result");
    ASSERT_EQ(r.as_array().size(), 1u) << needle << "+" << shift;
    EXPECT_EQ(applied(text, r.at(0).at("edit").at("changes").at(s.uri).as_array()),
              "let x = 1; // one\n\nlet y = x;\nprint(y);\n");
  }
  // Before the statement's end, or past the token: nothing.
  for (auto [needle, shift] : {std::pair{"1 //", 0u}, std::pair{"print", 0u}}) {
    json::object p = placeOf(text, needle, 1, shift);
    EXPECT_TRUE(s.call("textDocument/codeAction", {{"range", {{"start", p}, {"end", p}}}}).at("result").as_array().empty())
        << needle;
  }
}

// Changes by range, in the negotiated units, applied in order.
TEST(LspServer, IncrementalSync) {
  for (auto [encoding, emoji] : {std::pair{"utf-16", 2}, std::pair{"utf-8", 4}, std::pair{"utf-32", 1}}) {
    session s;
    s.init({encoding});
    std::string text = "let a = \"\xF0\x9F\x98\x80\"; print(a);\n";
    s.open(text);
    auto edit = [](int line, int from, int to, std::string t) {
      return json::object{{"range", {{"start", {{"line", line}, {"character", from}}},
                                     {"end", {{"line", line}, {"character", to}}}}},
                          {"text", t}};
    };
    // "print(a)" follows the emoji and its closing quote and "; ".
    int p = 9 + emoji + 3;
    s.change(json::array{edit(0, p + 6, p + 7, "bb"), edit(0, 4, 5, "bb"), edit(1, 0, 0, "let c = bb;\n")}, 7);
    EXPECT_TRUE(errors(s.last()).empty()) << encoding;
    EXPECT_EQ(s.last().at("params").at("version"), 7);
    std::string now = "let bb = \"\xF0\x9F\x98\x80\"; print(bb);\nlet c = bb;\n";
    EXPECT_EQ(hoverText(ask(s, "textDocument/hover", now, "c = ")), "```vesk\nc: String\n```") << encoding;
  }
}

// Formatting gives the formatter's text through the smallest edit, whose
// places count the emoji before it in UTF-16 units.
TEST(LspServer, FormattingIsTheFormatters) {
  const std::string text =
      "let s = \"\xF0\x9F\x98\x80\";  print(s);\n"
      "fn f(a:Int)->Int{\n"
      "return a+1;}\n"
      "\n\n\n"
      "fn g( b : Int ) -> Int { return b*2; }\n";
  std::optional<vesk::syntax::Diagnostic> err;
  std::optional<std::string> want = vesk::fmt::Format("a b.vsk", text, err);
  ASSERT_TRUE(want);
  session s;
  s.init();
  s.open(text);
  const json::value& whole = s.call("textDocument/formatting", {{"options", {{"tabSize", 2}, {"insertSpaces", true}}}});
  const json::array& edits = whole.at("result").as_array();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].at("range").at("start"), placeOf(text, "  print"));
  EXPECT_EQ(applied(text, edits), *want);

  // Lines 2 and 3 are f alone: g keeps its layout.
  json::object lines{{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 3}, {"character", 0}}}};
  const json::value& part = s.call("textDocument/rangeFormatting", {{"range", lines}});
  std::string once = applied(text, part.at("result").as_array());
  EXPECT_NE(once.find("fn f(a: Int) -> Int {\n  return a + 1;\n}"), std::string::npos) << once;
  EXPECT_NE(once.find("fn g( b : Int )"), std::string::npos) << once;

  s.change(*want);
  EXPECT_TRUE(s.call("textDocument/formatting", {}).at("result").as_array().empty());
  // What stays before the change and what stays after it overlap here.
  s.change("print(1,  1);\n");
  EXPECT_EQ(applied("print(1,  1);\n", s.call("textDocument/formatting", {}).at("result").as_array()),
            "print(1, 1);\n");
  // A text that does not parse is left alone; its diagnostic says why.
  s.change("fn f( {");
  EXPECT_TRUE(s.call("textDocument/formatting", {}).at("result").is_null());
  EXPECT_TRUE(s.call("textDocument/rangeFormatting", {{"range", lines}}).at("result").is_null());
}

// Bad requests get null, an empty answer or an error, and the server goes on.
TEST(LspServer, MalformedRequestsAreAnswered) {
  const std::string text = "fn f(a: Int) -> Int { return a; }\nprint(f(1));\n";
  session s;
  s.init();
  s.open(text);
  const char* positional[] = {"textDocument/hover", "textDocument/definition", "textDocument/references",
                              "textDocument/documentHighlight", "textDocument/prepareRename", "textDocument/rename",
                              "textDocument/completion", "textDocument/signatureHelp"};
  const char* whole_[] = {"textDocument/documentSymbol", "textDocument/semanticTokens/full",
                          "textDocument/foldingRange"};
  const char* ranged[] = {"textDocument/semanticTokens/range", "textDocument/inlayHint", "textDocument/codeAction"};
  json::object far{{"line", 999}, {"character", 999}};
  for (const char* m : positional) {
    // Never opened: null.
    EXPECT_TRUE(s.call(m, {{"textDocument", {{"uri", "file:///none.vsk"}}}, {"position", far}, {"newName", "x"}})
                    .at("result").is_null()) << m;
    // Missing or mistyped fields: an error naming the parameters.
    EXPECT_EQ(errorCode(s.call(m, {{"position", {{"line", "0"}, {"character", 0}}}, {"newName", "x"}})), -32602) << m;
    EXPECT_EQ(errorCode(s.call(m, {{"textDocument", {{"uri", 7}}}, {"position", far}})), -32602) << m;
    EXPECT_EQ(errorCode(s.call(m, {})), -32602) << m;
    // Past the end: the end, which holds nothing.
    const json::value& r = s.call(m, {{"position", far}, {"newName", "x"}});
    EXPECT_TRUE(r.at("result").is_null() || r.at("result").is_object()) << m;
  }
  EXPECT_EQ(errorCode(s.call("textDocument/rename", {{"position", placeOf(text, "a;")}, {"newName", 3}})), -32602);
  for (const char* m : whole_) {
    EXPECT_TRUE(s.call(m, {{"textDocument", {{"uri", "file:///none.vsk"}}}}).at("result").is_null()) << m;
    EXPECT_EQ(errorCode(s.call(m, {{"textDocument", "x"}})), -32602) << m;
  }
  for (const char* m : ranged) {
    EXPECT_EQ(errorCode(s.call(m, {{"range", {{"start", far}}}})), -32602) << m;
    json::object backwards{{"start", far}, {"end", {{"line", 0}, {"character", 0}}}};
    EXPECT_EQ(errorCode(s.call(m, {{"range", backwards}})), -32602) << m;
    EXPECT_FALSE(s.call(m, {{"range", {{"start", far}, {"end", far}}}}).at("result").is_null()) << m;
  }
  EXPECT_EQ(errorCode(s.call("workspace/symbol", {{"query", 1}})), -32602);
  // Malformed changes are skipped; the document stays as it was.
  s.change(json::array{{{"range", "x"}, {"text", "junk"}}, 5, {{"text", 3}}});
  EXPECT_TRUE(s.last().at("params").at("diagnostics").as_array().empty());
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", text, "f(1")), "```vesk\nfn f(a: Int) -> Int\n```");
}

}  // namespace
