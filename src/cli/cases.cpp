// The case files' parser: a request line, its headers, the status line, the
// expected headers and an optional body, entry after entry; everything else
// of the format is refused by name, so that no expectation is silently lost.
#include "cli/cases.h"

#include <utility>

#include "syntax/source.h"

namespace vesk::cli {

namespace {

// Parses case text line by line into RequestCase entries. ParseCases peeks for another entry and
// lets entry read it: the request line, headers up to the status line, then expected headers and
// at most one body. Trouble is thrown as a fault with its line, which ParseCases catches and turns
// into err. The helpers that classify a line do not consume it; only reader moves through the
// text. A body or an unrecognised line ends an entry, so entries need no separator.
struct fault {
  uint32_t line;
  std::string message;
};

bool space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Nothing left but spaces and a comment.
bool ends(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest[0] == '#';
}

// Both "#" and "`" count as token characters here, so callers for which they start a comment or a
// body exclude the two themselves.
bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads one escape after its backslash from s, appending what it stands for.
void escape(std::string_view& s, std::string& out, uint32_t line) {
  if (s.empty()) throw fault{line, "a backslash at the end of the line"};
  char c = s[0];
  s.remove_prefix(1);
  switch (c) {
    case '"': case '\\': case '#': case '`': out += c; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': {
      size_t close = s.find('}');
      std::string_view digits = close == std::string_view::npos ? s : s.substr(1, close - 1);
      uint32_t code = 0;
      bool ok = !s.empty() && s[0] == '{' && close != std::string_view::npos &&
                !digits.empty() && digits.size() <= 8;
      for (char d : ok ? digits : std::string_view()) {
        int v = d >= '0' && d <= '9' ? d - '0'
                : d >= 'a' && d <= 'f' ? d - 'a' + 10
                : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        // Eight hex digits are the most let through, so code cannot overflow its 32 bits: "e9"
        // gives 14 * 16 + 9 = 233.
        if (v < 0 || code > 0x10FFFF) ok = false;
        code = code * 16 + uint32_t(v < 0 ? 0 : v);
      }
      if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        throw fault{line, "expected \\u{HEX} naming a Unicode scalar value"};
      }
      syntax::AppendUtf8(out, code);
      s.remove_prefix(close + 1);
      return;
    }
  }
  throw fault{line, "unknown escape \\" + std::string(1, c)};
}

// A header's value: escapes resolved, ended by an unescaped "#".
std::string value(std::string_view s, uint32_t line) {
  std::string out;
  s = trim(s);
  while (!s.empty() && s[0] != '#') {
    char c = s[0];
    s.remove_prefix(1);
    if (c == '\\') {
      escape(s, out, line);
    } else {
      out += c;
    }
  }
  while (!out.empty() && space(out.back()) && s.size() != 0) out.pop_back();
  // Escapes such as \n were resolved above, and a break in the value would split the header line
  // that RequestBytes writes.
  if (out.find_first_of("\r\n") != std::string::npos) {
    throw fault{line, "a header's value may not hold a line break"};
  }
  if (out.find("{{") != std::string::npos) {
    throw fault{line, "a {{variable}} may stand only for the URL's scheme and host"};
  }
  return out;
}

// "Name: value"; none when the line is not a header.
std::optional<Field> header(std::string_view s, uint32_t line) {
  // Blanks may stand before the colon: "Accept : text/html # any" gives the name "Accept" and the
  // value "text/html". A line of header form with a bad value throws instead of returning none.
  s = trim(s);
  size_t n = 0;
  while (n < s.size() && tokenChar(s[n]) && s[n] != '#' && s[n] != '`') n++;
  size_t colon = n;
  while (colon < s.size() && space(s[colon])) colon++;
  if (n == 0 || colon == s.size() || s[colon] != ':') return std::nullopt;
  return Field{std::string(s.substr(0, n)), value(s.substr(colon + 1), line)};
}

bool section(std::string_view s) {
  s = trim(s);
  // Text after the bracket rules a section out, so "[1], [2]" is left for bodyStart to recognise.
  return s.size() > 2 && s.front() == '[' && s.find(']') != std::string_view::npos &&
         ends(s.substr(s.find(']') + 1));
}

std::string sectionName(std::string_view s) {
  s = trim(s);
  return std::string(s.substr(0, s.find(']') + 1));
}

// "METHOD URL": none when the line does not start with an upper-case word.
bool requestLine(std::string_view s) {
  s = trim(s);
  size_t n = 0;
  while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') n++;
  return n > 0 && n < s.size() && space(s[n]);
}

void parseRequest(std::string_view s, RequestCase& c, uint32_t line) {
  s = trim(s);
  size_t n = 0;
  while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') n++;
  c.Method = std::string(s.substr(0, n));
  std::string_view rest = trim(s.substr(n));
  size_t end = 0;
  while (end < rest.size() && !space(rest[end])) end++;
  std::string_view url = rest.substr(0, end);
  if (!ends(rest.substr(end))) throw fault{line, "expected the end of the line after the URL"};
  std::string_view tail;
  if (url.starts_with("{{")) {
    size_t close = url.find("}}");
    // For "{{base}}/x" close is 6, so the name is "base" and the tail "/x". An unclosed brace
    // leaves the name empty, which fails below before close is used again.
    std::string_view name = close == std::string_view::npos ? "" : url.substr(2, close - 2);
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char ch : name) ok = ok && (tokenChar(ch) && ch != '#' && ch != '`');
    if (!ok) throw fault{line, "expected {{NAME}} for the URL's scheme and host"};
    tail = url.substr(close + 2);
  } else {
    size_t scheme = url.starts_with("http://") ? 7 : url.starts_with("https://") ? 8 : 0;
    size_t hostEnd = scheme ? url.find_first_of("/?", scheme) : 0;
    if (hostEnd == std::string_view::npos) hostEnd = url.size();
    if (!scheme || hostEnd == scheme) {
      throw fault{line, "expected a URL with a scheme and host, or a {{variable}} for them"};
    }
    c.Host = std::string(url.substr(scheme, hostEnd - scheme));
    tail = url.substr(hostEnd);
  }
  if (tail.find("{{") != std::string_view::npos) {
    throw fault{line, "a {{variable}} may stand only for the URL's scheme and host"};
  }
  // Only the variable form can fail here, as in "{{base}}x"; a literal host already ended at "/",
  // "?" or the end of the URL.
  if (!tail.empty() && tail[0] != '/' && tail[0] != '?') {
    throw fault{line, "expected a URL with a scheme and host, or a {{variable}} for them"};
  }
  // The target must start with a slash: an empty tail becomes "/", and "?q=1" becomes "/?q=1".
  if (tail.empty() || tail[0] == '?') c.Target.push_back('/');
  c.Target.append(tail);
}

void parseStatus(std::string_view s, RequestCase& c, uint32_t line) {
  s = trim(s);
  size_t version = s.find_first_of(" \t");
  std::string_view word = s.substr(0, version);
  if (word != "HTTP" && word != "HTTP/1.1") {
    throw fault{line, std::string(word) + " is not supported; write HTTP or HTTP/1.1"};
  }
  // A lone "HTTP" has no blank after it, and substr at npos would throw; the empty rest fails as a
  // missing code instead.
  std::string_view rest = version == std::string_view::npos ? "" : trim(s.substr(version));
  size_t end = 0;
  while (end < rest.size() && !space(rest[end])) end++;
  std::string_view code = rest.substr(0, end);
  bool digits = code.size() == 3 && code[0] >= '1' && code[0] <= '5';
  for (char ch : code) digits = digits && ch >= '0' && ch <= '9';
  // A "*" passes without digits, so Status stays none; numeric codes run from 100 to 599.
  if (code != "*" && !digits) throw fault{line, "expected a status code or * after HTTP"};
  if (!ends(rest.substr(end))) throw fault{line, "expected the end of the line after the status"};
  if (digits) c.Status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool statusLine(std::string_view s) {
  s = trim(s);
  // Matches "HTTP/2" as well, so that parseStatus can refuse the version by name; "HTTPS" is no
  // status line.
  return s.starts_with("HTTP") && (s.size() == 4 || space(s[4]) || s[4] == '/');
}

const char* unsupportedBody = "only `one line` and ``` bodies are supported";

bool bodyStart(std::string_view s) {
  s = trim(s);
  return s.starts_with('{') || s.starts_with('[') || s.starts_with('<') || s.starts_with('"') ||
         s.starts_with("base64,") || s.starts_with("file,") || s.starts_with("hex,");
}

// A forward cursor over text that hands out views into it, so the text must outlive the reader and
// its lines. Calling next after peek returns the line just peeked.
class reader {
 public:
  explicit reader(std::string_view text) : text(text) {}

  // The next line, without its end; none at the end of the text.
  std::optional<std::string_view> next() {
    if (at >= text.size()) return std::nullopt;
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view s = text.substr(at, eol - at);
    at = eol + 1;
    line++;
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }
  // The next line that is neither blank nor a comment, left unread.
  std::optional<std::string_view> peek() {
    for (;;) {
      // The mark is retaken for each line, so the rewind goes back to the one handed out, while
      // skipped blanks and comments stay consumed.
      size_t mark = at;
      uint32_t was = line;
      std::optional<std::string_view> s = next();
      if (!s) return s;
      if (ends(*s)) continue;
      upcoming = line;
      at = mark;
      line = was;
      return s;
    }
  }
  uint32_t line = 0;      // of the line last read
  uint32_t upcoming = 0;  // of the line peek returned

 private:
  std::string_view text;
  size_t at = 0;
};

// s must start with a backtick. Within the body "#" is plain text and \` a literal backtick; only
// after the closing one may a comment follow.
std::string oneLine(std::string_view s, uint32_t line) {
  s = trim(s);
  s.remove_prefix(1);
  std::string out;
  for (;;) {
    if (s.empty()) throw fault{line, "unterminated `...` body"};
    char c = s[0];
    s.remove_prefix(1);
    if (c == '`') break;
    if (c == '\\') {
      escape(s, out, line);
    } else {
      out += c;
    }
  }
  if (!ends(s)) throw fault{line, "expected the end of the line after the body"};
  return out;
}

std::string multiLine(reader& in, std::string_view first) {
  uint32_t opened = in.line;
  if (!trim(first).substr(3).empty()) throw fault{opened, unsupportedBody};
  std::string out;
  for (;;) {
    // This calls next rather than peek, since blank lines and lines starting with "#" belong to
    // the body.
    std::optional<std::string_view> s = in.next();
    if (!s) throw fault{opened, "unterminated ``` body"};
    if (trim(*s) == "```") return out;
    // Escapes are left as written, and each line gets "\n" whatever its end in the file: "a" and
    // "b" give "a\nb\n".
    out.append(*s);
    out += '\n';
  }
}

// Needs a line waiting, which ParseCases ensures with peek, because the first next is dereferenced
// without a check.
RequestCase entry(reader& in) {
  RequestCase c;
  std::string_view s = *in.next();
  c.Line = in.line;
  if (!requestLine(s)) throw fault{in.line, "expected a request line: METHOD URL"};
  parseRequest(s, c, in.line);
  for (;;) {
    std::optional<std::string_view> more = in.peek();
    if (!more) throw fault{c.Line, "the request has no response section: HTTP STATUS"};
    // Whatever the line proves to be, it is consumed here, so in.line names it in the faults
    // below.
    in.next();
    if (statusLine(*more)) {
      parseStatus(*more, c, in.line);
      break;
    }
    if (section(*more)) throw fault{in.line, sectionName(*more) + " is not supported"};
    if (std::optional<Field> f = header(*more, in.line)) {
      c.Headers.push_back(std::move(*f));
      continue;
    }
    if (bodyStart(*more) || trim(*more).starts_with('`')) {
      throw fault{in.line, "request bodies are not supported"};
    }
    throw fault{in.line, "expected a header NAME: VALUE or the status line HTTP STATUS"};
  }
  for (;;) {
    std::optional<std::string_view> more = in.peek();
    if (!more) return c;
    std::string_view t = trim(*more);
    if (section(t)) {
      in.next();
      throw fault{in.line, sectionName(t) + " is not supported"};
    }
    // The line is still unread at this point, because it may belong to the next entry; its number
    // is therefore in upcoming, not in line.
    if (std::optional<Field> f = header(t, in.upcoming)) {
      in.next();
      c.Expected.push_back(std::move(*f));
      continue;
    }
    // Three backticks are tested before one, since the test for one would match both.
    if (t.starts_with("```")) {
      in.next();
      c.Body = multiLine(in, t);
      return c;
    }
    if (t.starts_with('`')) {
      in.next();
      c.Body = oneLine(t, in.line);
      return c;
    }
    // Without this an unsupported body would be taken for the next entry and reported as a bad
    // request line.
    if (bodyStart(t)) {
      in.next();
      throw fault{in.line, unsupportedBody};
    }
    // Anything else begins the next entry.
    return c;
  }
}

}  // namespace

std::optional<std::vector<RequestCase>> ParseCases(std::string_view file, std::string_view text,
                                                   std::string& err) {
  std::vector<RequestCase> cases;
  reader in(text);
  // A byte order mark is skipped, as Hurl skips it.
  if (text.starts_with("\xEF\xBB\xBF")) in = reader(text.substr(3));
  try {
    while (in.peek()) cases.push_back(entry(in));
  } catch (const fault& f) {
    err = std::string(file) + ":" + std::to_string(f.line) + ": " + f.message;
    return std::nullopt;
  }
  // A text of only blanks and comments gives an empty list, not none.
  return cases;
}

}  // namespace vesk::cli
