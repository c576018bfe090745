// Diagnostic text, message formatting and the quoting of characters.
#include "syntax/source.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "syntax/lexer.h"

namespace vesk::syntax {

namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range printable[] = {
#include "syntax/printable.inc"
};

bool isPrint(char32_t r) {
  if (r == U' ') return true;
  auto it = std::upper_bound(std::begin(printable), std::end(printable), r,
                             [](char32_t v, const Range& x) { return v < x.lo; });
  return it != std::begin(printable) && r <= std::prev(it)->hi;
}


}  // namespace

Diagnostic::Diagnostic(const syntax::Span& at, std::string category, std::string message)
    : Span(at), Category(std::move(category)), Message(std::move(message)), file(at.File) {
  Span.File = file;
}

Diagnostic::Diagnostic(const Diagnostic& o)
    : Span(o.Span), Category(o.Category), Message(o.Message), file(o.file) {
  Span.File = file;
}

Diagnostic::Diagnostic(Diagnostic&& o) noexcept
    : Span(o.Span),
      Category(std::move(o.Category)),
      Message(std::move(o.Message)),
      file(std::move(o.file)) {
  Span.File = file;
}

Diagnostic& Diagnostic::operator=(const Diagnostic& o) {
  Span = o.Span;
  Category = o.Category;
  Message = o.Message;
  file = o.file;
  Span.File = file;
  return *this;
}

Diagnostic& Diagnostic::operator=(Diagnostic&& o) noexcept {
  Span = o.Span;
  Category = std::move(o.Category);
  Message = std::move(o.Message);
  file = std::move(o.file);
  Span.File = file;
  return *this;
}

std::string Diagnostic::Error() const {
  std::string s;
  s.reserve(file.size() + Category.size() + Message.size() + 32);
  s += file;
  s += ':';
  s += std::to_string(Span.Start.Line);
  s += ':';
  s += std::to_string(Span.Start.Column);
  s += ": ";
  s += Category;
  s += ": ";
  s += Message;
  return s;
}

void Diagnostic::Locate(std::string_view filename, std::string_view text) {
  file = filename;
  Span.File = file;
  for (Position* p : {&Span.Start, &Span.End}) {
    uint32_t offset = std::min<uint32_t>(p->Offset, uint32_t(text.size()));
    auto lines = uint32_t(std::count(text.begin(), text.begin() + offset, '\n'));
    size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    uint32_t lineStart = nl == std::string_view::npos ? 0 : uint32_t(nl + 1);
    *p = PositionAt(text, lineStart, lines + 1, p->Offset);
  }
}

Position PositionAt(std::string_view text, uint32_t lineStart, uint32_t line, uint32_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t column = 1;
  for (uint32_t i = lineStart; i < offset && i < text.size(); column++) {
    if (p[i] < 0x80) {
      i++;
      continue;
    }
    char32_t r;
    i += uint32_t(DecodeRune(p + i, offset - i, r));
  }
  return Position{offset, line, column};
}

std::vector<ColumnMark> MarkColumns(std::string_view text, const std::vector<uint32_t>& lineStarts) {
  constexpr uint32_t spacing = 256;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<ColumnMark> marks;
  for (size_t line = 0; line < lineStarts.size(); line++) {
    uint32_t start = lineStarts[line];
    uint32_t end = line + 1 < lineStarts.size() ? lineStarts[line + 1] : uint32_t(text.size());
    if (end - start <= spacing) continue;
    ColumnMark at{start, 0, 0};
    uint32_t next = start + spacing;
    while (at.Offset < end) {
      if (at.Offset >= next) {
        marks.push_back(at);
        next = at.Offset + spacing;
      }
      char32_t r = p[at.Offset];
      at.Offset += r < 0x80 ? 1 : uint32_t(DecodeRune(p + at.Offset, text.size() - at.Offset, r));
      at.Points++;
      at.Units16 += r > 0xFFFF ? 2 : 1;
    }
  }
  return marks;
}

const ColumnMark* MarkBefore(const std::vector<ColumnMark>& marks, uint32_t lineStart, uint32_t offset) {
  auto next = std::upper_bound(marks.begin(), marks.end(), offset,
                               [](uint32_t o, const ColumnMark& m) { return o < m.Offset; });
  if (next == marks.begin() || next[-1].Offset < lineStart) return nullptr;
  return &next[-1];
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

std::string QuoteRune(char32_t r) {
  std::string s = "'";
  char buf[16];
  if (r == U'\'' || r == U'\\') {
    s += '\\';
    s += char(r);
  } else if (r < 0x110000 && isPrint(r)) {
    AppendUtf8(s, r);
  } else if (r == 7) {
    s += "\\a";
  } else if (r == 8) {
    s += "\\b";
  } else if (r == 12) {
    s += "\\f";
  } else if (r == 11) {
    s += "\\v";
  } else if (r == 9) {
    s += "\\t";
  } else if (r == 10) {
    s += "\\n";
  } else if (r == 13) {
    s += "\\r";
  } else if (r < 0x20 || r == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(r));
    s += buf;
  } else if (r <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(r));
    s += buf;
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(r));
    s += buf;
  }
  s += '\'';
  return s;
}

void PreferHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t huge = uintptr_t(2) << 20;
  uintptr_t from = (uintptr_t(p) + huge - 1) & ~(huge - 1);
  uintptr_t to = (uintptr_t(p) + bytes) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void Prefault(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // Below a few pages the call costs more than the faults it saves.
  if (bytes < (size_t(64) << 10)) return;
  constexpr uintptr_t page = 4096;
  uintptr_t from = uintptr_t(p) & ~(page - 1);
  uintptr_t to = (uintptr_t(p) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); i++) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = *next++;
    switch (verb) {
      case 's':
      case 'v':
        if (a.Kind == Arg::Form::Text)
          out += a.Text;
        else
          out += std::to_string(a.Number);
        break;
      case 'd':
        out += a.Kind == Arg::Form::Text ? std::string(a.Text) : std::to_string(a.Number);
        break;
      case 'q':
        out += a.Kind == Arg::Form::Text ? std::string(a.Text) : QuoteRune(char32_t(a.Number));
        break;
      default:
        out += '%';
        out += verb;
    }
  }
  return out;
}

}  // namespace vesk::syntax
