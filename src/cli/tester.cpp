// vesk-test: its command line, the test functions each in a fresh
// interpreter, the request cases through the server's connection and
// handler code, and the report of each failure.
#include "cli/tester.h"

#include <regex.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "check/checker.h"
#include "cli/cases.h"
#include "cli/exchange.h"
#include "cli/failures.h"
#include "eval/compile.h"
#include "eval/interpreter.h"
#include "eval/limits.h"
#include "host/stack.h"
#include "syntax/file.h"
#include "syntax/parser.h"
#include "web/handler.h"

namespace vesk::cli {

namespace {

// Runs a program's test functions and request cases and reports each by name. RunTests turns the
// arguments into options for run, which checks the program and parses every case file before
// anything executes, so a faulty file ends the run with no results printed. Tests, then cases, run
// one at a time on one stack and share a single capture, emptied before each. The outcome travels
// as a reason string: empty means passed, and runner counts and prints accordingly.
constexpr std::string_view usage = "usage: vesk-test [-v] [-run REGEXP] FILE [CASES.hurl ...]";

struct options {
  bool verbose = false;
  std::shared_ptr<regex_t> run;  // null: every test and case
  std::string path;
  std::vector<std::string> cases;
};

// The flags may come before or after the files; "--" ends them.
std::optional<options> parseArgs(const std::vector<std::string>& args, std::string& err) {
  options o;
  std::vector<std::string> files;
  bool flags = true;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    // A lone "-" counts as a file, as does everything after "--".
    if (!flags || s.size() < 2 || s[0] != '-') {
      files.push_back(s);
      continue;
    }
    if (s == "--") {
      flags = false;
      continue;
    }
    std::string name = s.substr(s[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") {
      err = usage;
      return std::nullopt;
    }
    // -v takes no value, so "-v=true" falls through to the undefined flag error.
    if (name == "v" && !value) {
      o.verbose = true;
    } else if (name == "run") {
      if (!value) {
        if (i + 1 == args.size()) {
          err = "flag needs an argument: -run\n" + std::string(usage);
          return std::nullopt;
        }
        // The next argument is taken as it stands, even when it starts with a dash.
        value = args[++i];
      }
      auto re = std::make_unique<regex_t>();
      // When regcomp fails there is nothing for regfree to release, so the unique_ptr frees just
      // the struct. After success the shared_ptr's deleter does both, once the last copy of the
      // options is gone.
      if (int rc = regcomp(re.get(), value->c_str(), REG_EXTENDED | REG_NOSUB)) {
        char why[256];
        regerror(rc, re.get(), why, sizeof why);
        err = "invalid -run regexp " + *value + ": " + why;
        return std::nullopt;
      }
      o.run = std::shared_ptr<regex_t>(re.release(), [](regex_t* r) {
        regfree(r);
        delete r;
      });
    } else {
      err = "flag provided but not defined: " + s + "\n" + std::string(usage);
      return std::nullopt;
    }
  }
  if (files.empty()) {
    err = usage;
    return std::nullopt;
  }
  // The first file is the program, wherever the flags stood; the others are case files in the
  // order given.
  o.path = files[0];
  o.cases.assign(files.begin() + 1, files.end());
  return o;
}

// Collects what is written in memory; nullopt is the writers' sign of success.
struct capture final : host::Writer {
  std::optional<std::string> Write(std::string_view p) override {
    text.append(p);
    return std::nullopt;
  }
  std::string text;
};

// Text shown under a result line, four spaces in.
std::string indent(std::string_view text, std::string_view by = "    ") {
  // Each line gets a line feed, the last one too if it had none, so the next result starts on its
  // own line. Empty text gives nothing, not a blank line.
  std::string out;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    out += std::string(by) + std::string(text.substr(0, eol)) + "\n";
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  return out;
}

struct line {
  std::string_view text;
  bool ended;  // by a line feed
};

// Splits without copying: the views point into s, which must outlive them. "a\nb" gives a (ended)
// and b (not ended); a final line feed adds no empty line.
std::vector<line> lines(std::string_view s) {
  std::vector<line> all;
  while (!s.empty()) {
    size_t eol = s.find('\n');
    all.push_back({s.substr(0, eol), eol != std::string_view::npos});
    s = eol == std::string_view::npos ? std::string_view() : s.substr(eol + 1);
  }
  return all;
}

// One side of a body that differs, its first differing line marked.
std::string shown(const std::vector<line>& body, size_t differs, const line* other) {
  if (body.empty()) return "  (empty)\n";
  std::string out;
  for (size_t i = 0; i < body.size(); i++) {
    out += i == differs ? "> " : "  ";
    out += std::string(body[i].text);
    // Lines alike but for the line feed.
    if (i == differs && other && other->text == body[i].text && !body[i].ended) {
      out += " (no line end)";
    }
    out += "\n";
  }
  // This body ran out before the other, so the mark goes after its last line.
  if (differs >= body.size()) out += "> (end of body)\n";
  return out;
}

std::string bodyDiff(std::string_view want, std::string_view got) {
  std::vector<line> a = lines(want), b = lines(got);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i].text == b[i].text && a[i].ended == b[i].ended) i++;
  const line* x = i < a.size() ? &a[i] : nullptr;
  const line* y = i < b.size() ? &b[i] : nullptr;
  return "body differs at line " + std::to_string(i + 1) + "\nexpected:\n" + shown(a, i, y) +
         "got:\n" + shown(b, i, x);
}

std::string quoted(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Why a reply does not match its case; empty when it does.
std::string mismatch(const RequestCase& c, const Reply& r) {
  if (r.Status == 0) return "no reply: the request was left incomplete";
  std::string why;
  // A status or body the case leaves unset is not checked, and the differences found are gathered
  // rather than stopping at the first.
  if (c.Status && *c.Status != r.Status) {
    why += "status: expected " + std::to_string(*c.Status) + ", got " + std::to_string(r.Status) + "\n";
  }
  for (const Field& want : c.Expected) {
    const Field* first = nullptr;
    bool found = false;
    for (const Field& f : r.Headers) {
      if (strcasecmp(f.Name.c_str(), want.Name.c_str()) != 0) continue;
      if (!first) first = &f;
      // A header may be sent more than once; one equal value is enough. Names compare without
      // regard to case, values exactly. The first value is kept for the message.
      found = found || f.Value == want.Value;
    }
    if (!found) {
      why += "header " + want.Name + ": expected " + quoted(want.Value) + ", got " +
             (first ? quoted(first->Value) : std::string("none")) + "\n";
    }
  }
  if (c.Body && *c.Body != r.Body) why += bodyDiff(*c.Body, r.Body);
  return why;
}

class runner {
 public:
  runner(const options& o, host::Writer& out) : o(o), out(out) {}

  bool selected(const std::string& name) const {
    // regexec returns 0 on a match, found anywhere in the name unless the pattern is anchored.
    return !o.run || regexec(o.run.get(), name.c_str(), 0, nullptr, 0) == 0;
  }

  // printed is what the test or case wrote; reason is empty when it passed.
  void report(const std::string& name, const std::string& where, const std::string& printed,
              const std::string& reason) {
    if (reason.empty()) {
      passed++;
      if (o.verbose) out.Write("--- PASS: " + name + "\n" + indent(printed));
      return;
    }
    failed++;
    out.Write("--- FAIL: " + name + " (" + where + ")\n" + indent(printed) + indent(reason));
  }

  const options& o;
  host::Writer& out;
  int passed = 0, failed = 0;
};

// The test functions in source order, or the fault of the first whose
// signature is wrong.
struct testFn {
  std::string name;
  uint32_t line;
};

std::vector<testFn> tests(const check::Model& m, std::optional<syntax::Diagnostic>& err) {
  constexpr check::Type boolean{check::TypeName::Bool, false};
  const syntax::Program& tree = *m.Syntax;
  std::vector<testFn> all;
  for (const syntax::StmtPtr& s : tree.Statements) {
    if (s->Kind != syntax::StmtKind::FunctionDecl) continue;
    const auto* f = static_cast<const syntax::FunctionDecl*>(s.get());
    if (!f->Name(tree.Source).starts_with("test_")) continue;
    syntax::Span at = tree.Locate({f->NameOffset, f->NameOffset + uint32_t(f->Name(tree.Source).size())});
    const check::Signature& sig = m.Signatures.at(std::string(f->Name(tree.Source)));
    if (!sig.Params.empty() || sig.Return != boolean) {
      // The caller must look at err, not at the empty list, which a program without tests gives as
      // well.
      err = syntax::Error(at, "type", "test function %s must take no parameters and return Bool",
                          {f->Name(tree.Source)});
      return {};
    }
    all.push_back({std::string(f->Name(tree.Source)), at.Start.Line});
  }
  return all;
}

int run(const options& o, host::Writer& out, host::Writer& errw) {
  auto fail = [&](const std::string& text) {
    errw.Write(text + "\n");
    return 1;
  };
  std::string text, err;
  if (!syntax::ReadFile(o.path, text, err)) return fail(err);
  std::optional<syntax::Diagnostic> diag;
  std::shared_ptr<const check::Model> checked;
  std::shared_ptr<const syntax::Program> tree;
  // The lambda's results are left in variables outside it, as is the fault; past the check of diag
  // below, checked is set.
  host::OnStack(check::frontStack, [&] {
    tree = syntax::Parse(o.path, std::move(text), diag);
    if (tree) checked = check::Check(tree, diag);
  });
  if (diag) return fail(diag->Error());
  std::vector<testFn> fns = tests(*checked, diag);
  if (diag) return fail(diag->Error());

  std::vector<std::pair<std::string, std::vector<RequestCase>>> files;
  for (const std::string& path : o.cases) {
    std::string body;
    if (!syntax::ReadFile(path, body, err)) return fail(err);
    std::optional<std::vector<RequestCase>> cases = ParseCases(path, body, err);
    if (!cases) return fail(err);
    files.emplace_back(path, std::move(*cases));
  }

  // One writer takes what the handler prints and logs, emptied before each
  // case, which runs alone.
  capture printed;
  std::shared_ptr<web::Handler> h;
  std::shared_ptr<const eval::Code> code;
  // Each half is built only if it has work: no handler without case files, no code without test
  // functions.
  host::OnStack(check::frontStack, [&] {
    if (!files.empty()) h = web::NewHandler(checked, &printed, &printed, diag);
    if (!fns.empty()) code = eval::Compile(checked);
  });
  if (!files.empty() && !h) return fail(diag->Error());

  runner r(o, out);
  // Tests and cases take turns on this stack, so the larger need is enough; the 256 KiB added (256
  // << 10 = 262144 bytes) leave room for the frames of the loops and reports.
  size_t stack = std::max(code ? eval::stackBytes : 0, h ? h->StackBytes() : 0);
  host::OnStack(stack + (size_t(256) << 10), [&] {
    for (const testFn& t : fns) {
      if (!r.selected(t.name)) continue;
      printed.text.clear();
      eval::Interpreter in = eval::New(code, &printed);
      std::optional<syntax::Diagnostic> fault;
      eval::Value v = in.Call(t.name, {}, fault);
      // A fault is looked at first; the returned value counts only when the call ended without
      // one.
      std::string reason = fault ? fault->Error() : v.boolean() ? "" : "returned false";
      r.report(t.name, o.path + ":" + std::to_string(t.line), printed.text, reason);
    }
    for (const auto& [path, cases] : files) {
      for (const RequestCase& c : cases) {
        // A case is named by file and line, so -run can pick a whole file or one case: "a.hurl:12"
        // also matches a.hurl:120, "a.hurl:12$" does not.
        std::string name = path + ":" + std::to_string(c.Line);
        if (!r.selected(name)) continue;
        printed.text.clear();
        Reply reply = Ask(*h, RequestBytes(c));
        r.report(name, name, printed.text, mismatch(c, reply));
      }
    }
  });
  out.Write(std::to_string(r.passed) + " passed, " + std::to_string(r.failed) + " failed\n");
  // If nothing was selected, both counts are 0 and the status is 0.
  return r.failed ? 1 : 0;
}

}  // namespace

int RunTests(const std::vector<std::string>& args, host::Writer& out, host::Writer& errw) {
  std::string err;
  std::optional<options> o = parseArgs(args, err);
  // Asking for help comes this way too: the usage goes to errw with status 2.
  if (!o) {
    errw.Write(err + "\n");
    return 2;
  }
  return HostFailures(errw, [&] { return run(*o, out, errw); });
}

}  // namespace vesk::cli
