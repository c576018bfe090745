// Prints register code as the machine sees it: index, source line, name,
// operands as the instruction's form says.
#include "eval/listing.h"

#include <cstdio>
#include <string>
#include <unordered_map>

#include "eval/code.h"
#include "eval/machine.h"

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

std::string operands(const Ins& i, const Ins* first,
                     const std::unordered_map<const Ins*, std::string_view>& names) {
  auto r = [](uint32_t x) { return format("r%u", x); };
  auto k = [&] { return format("%lld", static_cast<long long>(i.k)); };
  auto to = [&] { return format("-> %td", i.to - first); };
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
    case Form::Call: {
      auto callee = names.find(i.to);
      return r(i.a) + " " + r(i.b) + " " +
             std::string(callee == names.end() ? "?" : callee->second);
    }
    case Form::Nothing: break;
  }
  return "";
}

}  // namespace

std::string Listing(const Code& code) {
  std::unordered_map<const Ins*, std::string_view> names;
  for (const Function& f : code.functions) {
    if (f.plain) names.emplace(f.plain->code.data(), f.decl->Name);
  }
  std::string out;
  for (const Function& f : code.functions) {
    if (!f.plain) {
      out += format("fn %.*s: on the tree\n", int(f.decl->Name.size()), f.decl->Name.data());
      continue;
    }
    const RegisterCode& r = *f.plain;
    out += format("fn %.*s: %s, %s, %s\n", int(f.decl->Name.size()), f.decl->Name.data(),
                  count(f.params, "param").c_str(), count(r.regs, "register").c_str(),
                  count(r.code.size(), "instruction").c_str());
    for (size_t n = 0; n < r.code.size(); n++) {
      const Ins& i = r.code[n];
      std::string line = i.at ? format("[%u]", i.at->Start.Line) : "[-]";
      out += format("  %4zu %-6s %-14s ", n, line.c_str(), Info(i.op).name);
      out += operands(i, r.code.data(), names);
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    }
  }
  out += "top level: on the tree\n";
  return out;
}

}  // namespace vesk::eval
