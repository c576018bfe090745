// Prints register code as the machine sees it: index, source line, name,
// operands as the instruction's form says.
#include "eval/listing.h"

#include <cstdio>
#include <string>
#include <unordered_map>

#include "check/builtins.h"
#include "eval/instructions.h"
#include "eval/program.h"

namespace vesk::eval {

namespace {

std::string format(const char* f, auto... args) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, f, args...);
  return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

std::string count(size_t n, const char* what) {
  return format("%zu %s%s", n, what, n == 1 ? "" : "s");
}

// A string constant as the listing shows it: quoted, cut short, control
// bytes as dots.
std::string quoted(const Ins& i) {
  std::string_view text = reinterpret_cast<const StringObject*>(i.k)->view();
  std::string shown(text.substr(0, 40));
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < ' ') ch = '.';
  }
  return "\"" + shown + (text.size() > 40 ? "\"..." : "\"");
}

// The routines' entries, by the name each is listed under.
using Names = std::unordered_map<const Ins*, const Function*>;

std::string operands(const Ins& i, const Ins* first, const Names& names) {
  auto r = [](uint32_t x) { return format("r%u", x); };
  auto v = [](uint32_t x) { return format("v%u", x); };
  auto k = [&] { return format("%lld", static_cast<long long>(i.k)); };
  auto to = [&] { return format("-> %td", i.to - first); };
  auto callee = [&](const char* via) {
    auto f = names.find(i.to);
    if (f == names.end()) return std::string("?");
    const Function& fn = *f->second;
    std::string res = fn.result == Class::Any ? v(i.a) : r(i.a);
    return res + " " + via + " " + std::string(fn.name);
  };
  switch (Info(i.op).form) {
    case Form::RR: return r(i.a) + " " + r(i.b) + " " + r(i.c);
    case Form::RK: return r(i.a) + " " + r(i.b) + " " + k();
    case Form::KR: return r(i.a) + " " + k() + " " + r(i.c);
    case Form::R: return r(i.a) + " " + r(i.b);
    case Form::K: return r(i.a) + " " + k();
    case Form::A: return r(i.a);
    case Form::JRR: return r(i.b) + " " + r(i.c) + " " + to();
    case Form::JRK: return r(i.b) + " " + k() + " " + to();
    case Form::J: return to();
    case Form::JR: return r(i.b) + " " + to();
    case Form::VV: return v(i.a) + " " + v(i.b);
    case Form::VS: return v(i.a) + " " + quoted(i);
    case Form::JVS: return v(i.b) + " " + quoted(i) + " " + to();
    case Form::V: return v(i.a);
    case Form::VR: return v(i.a) + " " + r(i.b);
    case Form::RV: return r(i.a) + " " + v(i.b);
    case Form::VVV: return v(i.a) + " " + v(i.b) + " " + v(i.c);
    case Form::RVV: return r(i.a) + " " + v(i.b) + " " + v(i.c);
    case Form::JV: return v(i.b) + " " + to();
    case Form::JVV: return v(i.b) + " " + v(i.c) + " " + to();
    case Form::Builtin:
      return v(i.a) + " " + std::string(check::RuleOf(check::Builtin(i.k)).Name) + " " +
             v(i.b) + " " + std::to_string(i.c);
    case Form::Call: return callee(r(i.b).c_str());
    case Form::CallV: return callee((r(i.b) + " " + v(i.c)).c_str());
    case Form::Again: return r(i.a) + " " + to();
    case Form::Nothing: break;
  }
  return "";
}

void list(std::string& out, const RegisterCode& r, const Names& names, const syntax::Program& text) {
  for (size_t n = 0; n < r.code.size(); n++) {
    const Ins& i = r.code[n];
    std::string line = i.placed ? format("[%u]", text.Locate(i.at).Start.Line) : "[-]";
    out += format("  %4zu %-6s %-14s ", n, line.c_str(), Info(i.op).name);
    out += operands(i, r.code.data(), names);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
}

}  // namespace

std::string Listing(const Code& code) {
  Names names;
  for (const Function& f : code.functions) names.emplace(f.routine->code.data(), &f);
  std::string out;
  for (const Function& f : code.functions) {
    const RegisterCode& r = *f.routine;
    out += format("fn %.*s%s: %s, %s, %s, %s\n", int(f.name.size()), f.name.data(),
                  f.plain ? " (plain)" : "", count(f.params, "param").c_str(),
                  count(r.regs, "r register").c_str(), count(r.vregs, "v register").c_str(),
                  count(r.code.size(), "instruction").c_str());
    list(out, r, names, *code.program->Syntax);
  }
  const RegisterCode& r = *code.topRoutine;
  out += format("top level: %s, %s, %s\n", count(r.regs, "r register").c_str(),
                count(r.vregs, "v register").c_str(), count(r.code.size(), "instruction").c_str());
  list(out, r, names, *code.program->Syntax);
  return out;
}

}  // namespace vesk::eval
