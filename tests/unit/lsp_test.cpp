// The language server: positions in each encoding, framing, and dispatch.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lsp/rpc.h"
#include "lsp/server.h"
#include "lsp/text.h"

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
  bool send(json::value v) { return server.Handle(json::serialize(v)); }
  const json::value& last() const { return out.back(); }
  void init(json::array encodings = {}) {
    send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
          {"params", {{"capabilities", {{"general", {{"positionEncodings", encodings}}}}}}}});
  }
  void open(std::string text) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}, {"version", 1}, {"text", text}}}}}});
  }
  void change(std::string text) {
    send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}, {"version", 2}}},
                      {"contentChanges", json::array{{{"text", text}}}}}}});
  }
};

// A request about a place in the document, found as the first byte of the
// n-th occurrence of needle; line and character counted in UTF-16 units.
json::value ask(session& s, std::string_view method, std::string_view text, std::string_view needle,
                int n = 1, uint32_t shift = 0) {
  size_t at = std::string_view::npos;
  for (int i = 0; i < n; i++) at = text.find(needle, at + 1);
  Place p = Text(std::string(text)).PlaceOf(uint32_t(at) + shift, Encoding::Utf16);
  s.send({{"jsonrpc", "2.0"}, {"id", 42}, {"method", method},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}}},
                      {"position", {{"line", p.Line}, {"character", p.Character}}}}}});
  return s.last().at("result");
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

int64_t errorCode(const json::value& v) { return v.at("error").at("code").as_int64(); }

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
  ASSERT_EQ(p.at("diagnostics").as_array().size(), 1u);
  const json::value& d = p.at("diagnostics").at(0);
  EXPECT_EQ(d.at("source"), "type");
  EXPECT_EQ(d.at("severity"), 1);
  EXPECT_EQ(d.at("range").at("start").at("line"), 1);
  EXPECT_FALSE(d.at("message").as_string().empty());

  s.change("let s = \"\xC3\xA9\";\nprint(s);\n");
  EXPECT_TRUE(s.last().at("params").at("diagnostics").as_array().empty());
  s.change("print(\"\xF0\x9F\x98\x80\" + 1);\n");
  const json::value& r = s.last().at("params").at("diagnostics").at(0).at("range");
  // In bytes, past the four-byte character.
  EXPECT_GE(r.at("end").at("character").as_int64(), 9);
  s.send({{"jsonrpc", "2.0"}, {"method", "textDocument/didClose"},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}}}}}});
  EXPECT_TRUE(s.last().at("params").at("diagnostics").as_array().empty());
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

TEST(LspServer, HoverDefinitionSymbolsCompletion) {
  session s;
  s.init();
  s.open(std::string(program));
  ASSERT_TRUE(s.last().at("params").at("diagnostics").as_array().empty());
  const auto& caps = s.out.front().at("result").at("capabilities");
  EXPECT_TRUE(caps.at("hoverProvider").as_bool());

  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "limit")), "```vesk\nlimit: Int?\n```");
  // Narrowed inside the if, where the inner binding's value is worked out.
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "limit", 4)), "```vesk\nlimit: Int\n```");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "twice", 2)),
            "```vesk\nfn twice(n: Int) -> Int\n```");
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", program, "parse_int")),
            "```vesk\nparse_int(String) -> Int?\n```");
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

  s.send({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "textDocument/documentSymbol"},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}}}}}});
  const json::array& syms = s.last().at("result").as_array();
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_EQ(syms[0].at("name"), "limit");
  EXPECT_EQ(syms[0].at("kind"), 13);
  EXPECT_EQ(syms[1].at("name"), "twice");
  EXPECT_EQ(syms[1].at("kind"), 12);
  EXPECT_EQ(syms[1].at("selectionRange"), at(program, "twice"));

  auto labels = [](const json::value& r) {
    std::vector<std::string> out;
    for (const json::value& i : r.as_array()) out.emplace_back(i.at("label").as_string());
    return out;
  };
  auto has = [](const std::vector<std::string>& v, std::string_view x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  // Inside twice: its parameter and earlier lets, not the top-level limit.
  std::vector<std::string> inFn = labels(ask(s, "textDocument/completion", program, "return"));
  EXPECT_TRUE(has(inFn, "n") && has(inFn, "s") && has(inFn, "n2") && has(inFn, "twice"));
  EXPECT_FALSE(has(inFn, "limit"));
  EXPECT_TRUE(has(inFn, "parse_int") && has(inFn, "return") && has(inFn, "String"));
  std::vector<std::string> top = labels(ask(s, "textDocument/completion", program, "print", 2));
  EXPECT_TRUE(has(top, "limit"));
  EXPECT_FALSE(has(top, "n2"));
}

TEST(LspServer, FaultyDocumentAnswersFromTheLastGoodOne) {
  session s;
  s.init();
  s.open(std::string(program));
  // A broken line above: what follows maps to the checked version, a line down.
  std::string above = "lett x\n" + std::string(program);
  s.change(above);
  ASSERT_EQ(s.last().at("params").at("diagnostics").as_array().size(), 1u);
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", above, "n2", 2)), "```vesk\nn2: Int\n```");
  EXPECT_EQ(ask(s, "textDocument/definition", above, "twice", 3).at("range"), at(above, "twice"));
  EXPECT_TRUE(ask(s, "textDocument/hover", above, "lett").is_null());

  // A broken call in the middle: no answer inside it, and no error either.
  std::string middle(program);
  middle.replace(middle.find("twice(limit)"), 5, "twicee");
  s.change(middle);
  EXPECT_TRUE(ask(s, "textDocument/hover", middle, "twicee").is_null());
  EXPECT_TRUE(ask(s, "textDocument/definition", middle, "twicee").is_null());
  EXPECT_EQ(hoverText(ask(s, "textDocument/hover", middle, "limit", 5)), "```vesk\nlimit: Int\n```");
  // Completion inside the edit offers the names in scope where it begins.
  s.send({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "textDocument/completion"},
          {"params", {{"textDocument", {{"uri", "file:///w/a%20b.vsk"}}},
                      {"position", {{"line", 6}, {"character", 16}}}}}});
  EXPECT_FALSE(s.last().at("result").as_array().empty());

  // A document never checked and one never opened answer null.
  s.send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", "file:///w/x.vsk"}, {"version", 1}, {"text", "let"}}}}}});
  for (std::string uri : {"file:///w/x.vsk", "file:///none.vsk"}) {
    s.send({{"jsonrpc", "2.0"}, {"id", 8}, {"method", "textDocument/definition"},
            {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 1}}}}}});
    EXPECT_TRUE(s.last().at("result").is_null()) << uri;
  }
}

}  // namespace
