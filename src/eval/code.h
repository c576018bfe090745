// The compiled form of a checked program, and the state of an interpreter
// running it: what the compiler, the routines and the interpreter share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/builtins.h"
#include "check/checker.h"
#include "eval/eval.h"
#include "eval/machine.h"
#include "eval/value.h"
#include "syntax/ast.h"

namespace vesk::eval {

enum class Opcode : uint8_t {
  // Int-valued expressions.
  IntConst, Neg, Add, Sub, Mul, Div, Mod,
  // Bool-valued expressions.
  BoolConst, Not, And, Or, Lt, Le, Gt, Ge, EqInt, NeInt, EqBool, NeBool, EqStr, NeStr, Eq, Ne,
  // Expressions of any type.
  NullConst, StrConst, Local, Coalesce, Concat, Call, CallBuiltin,
  // Statements.
  Let, Eval, If, Return, ReturnVoid, Block,
};

// How an expression's value is best produced: as a plain integer or truth
// value where the type is a non-null Int or Bool, else as a Value.
enum class Class : uint8_t { Any, Int, Bool };

// Stack bytes one level of nesting may take in the walker's recursion, with
// room for the larger frames of instrumented builds.
#if defined(VESK_SANITIZED)
constexpr size_t perLevel = 2048;
#else
constexpr size_t perLevel = 512;
#endif

// Stack bytes a call takes besides its frame: the routine that makes it and
// the one that enters the callee.
constexpr size_t perCall = 1024;

// A callee with at most this many slots has its frame reserved before its
// arguments are evaluated, straight into it; a larger one only after, so that
// calls nested as arguments hold small frames at most.
constexpr uint32_t smallFrame = 16;

// The stack one thread gives a run besides the deepest call's need, before
// the run continues on a new thread: much more than most programs use, and
// under the 64 MiB beyond which AddressSanitizer stops unwinding a thrown
// fault cleanly. ThreadSanitizer follows at most 64Ki frames per thread,
// and a frame takes at least 16 bytes.
#if defined(VESK_SANITIZED_THREAD)
constexpr size_t segmentBytes = size_t(512) << 10;
#else
constexpr size_t segmentBytes = size_t(32) << 20;
#endif

struct Function;

using State = Interpreter::State;
struct Node;

// Each node carries the routines that evaluate it in the forms its uses ask
// for, chosen once when the program is compiled: a dispatch costs one
// indirect call, and each routine keeps only the registers it needs.
using IntFn = int64_t (*)(State&, const Node*);
using BoolFn = bool (*)(State&, const Node*);
using AnyFn = void (*)(State&, const Node*, Value& out);
using ExecFn = bool (*)(State&, const Node*);  // true when a return ran

struct Node {
  IntFn asInt = nullptr;
  BoolFn asBool = nullptr;
  AnyFn asAny = nullptr;
  ExecFn run = nullptr;
  Opcode op;
  Class cls = Class::Any;
  check::Builtin builtin = check::Builtin::Print;
  uint32_t slot = 0;   // Local, Let
  uint32_t count = 0;  // entries of list
  Class slotCls = Class::Any;  // Let, Local: by the binding's declared type
  int64_t imm = 0;     // constants
  const Node* a = nullptr;
  const Node* b = nullptr;
  const Node* c = nullptr;
  const Node* const* list = nullptr;  // a block's statements, a call's arguments
  const Function* fn = nullptr;
  StringObject* str = nullptr;        // StrConst; immortal
  const syntax::Span* at = nullptr;   // where faults of this node are reported
};

struct Function {
  const syntax::FunctionDecl* decl = nullptr;
  uint32_t params = 0;
  uint32_t slots = 0;  // parameters and every let of the body, reused across sibling blocks
  bool trivial = true;  // no slot ever holds a string, request or response
  // Only Int and Bool values, calling only its own kind: it uses no v
  // registers, and its calls and returns leave them alone.
  bool plain = false;
  Class result = Class::Any;
  std::vector<Class> paramCls;
  const Node* body = nullptr;
  const RegisterCode* routine = nullptr;  // none when compiled to walk the tree
};

struct Code {
  std::shared_ptr<const check::Model> program;
  std::deque<Node> nodes;
  std::deque<syntax::Span> spans;  // the nodes' at: the tree keeps only offsets
  std::deque<std::vector<const Node*>> lists;
  std::deque<Function> functions;
  std::deque<RegisterCode> registerCodes;
  const RegisterCode* topRoutine = nullptr;
  // Registers of each file a run may reach at most: the top level and 256
  // calls, each frame starting within its caller's reach.
  size_t reserveR = 0, reserveV = 0;
  size_t reachV = 0;  // v registers one frame and its pending calls' arguments reach
  std::unordered_map<std::string_view, const Function*> byName;
  const Node* top = nullptr;  // the top-level statements, function declarations left out
  uint32_t topSlots = 0;
  // Native stack bytes a call may use before the calls it makes check again:
  // its frame, the frames and arguments pending in its deepest expression,
  // and the walker's recursion through that expression; the most of any
  // function, so that a call's test is one comparison.
  size_t callNeed = 0;
  size_t topNeed = 0;         // as callNeed, for the top-level statements
  std::vector<StringObject*> constants;

  ~Code() {
    for (StringObject* s : constants) std::free(s);
  }
};

// A thread that runs the part of a run too deep for the thread before it.
// It stays for the interpreter's life, so that calls crossing the same depth
// again and again hand over to it rather than each start a thread.
class Segment {
 public:
  explicit Segment(size_t stackBytes) {
    thread.emplace(stackBytes, [this] { serve(); });
  }
  ~Segment() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    wake.notify_all();
    thread->join();
  }

  // Runs job on this thread and waits; rethrows what it threw.
  void run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mutex);
    pending = &job;
    wake.notify_all();
    wake.wait(lock, [&] { return pending == nullptr; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return pending || quit; });
      if (!pending) return;
      lock.unlock();
      try {
        (*pending)();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      pending = nullptr;
      wake.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  const std::function<void()>* pending = nullptr;
  bool quit = false;
  std::exception_ptr failure;
  std::optional<StackThread> thread;  // last: started once the rest exists
};

// The state of one interpreter: the current frame, where a return puts its
// value, and the call depth; all restored on every way out of a call.
struct Interpreter::State {
  std::shared_ptr<const Code> code;
  Writer* output;
  Discard sink;
  Value* slots = nullptr;
  Value* result = nullptr;
  int depth = 0;
  uintptr_t low = 0;    // the lowest stack address this thread's part of the run may use
  uintptr_t guard = 0;  // a call entered below this continues on a segment
  std::vector<Value> top;
  std::vector<std::unique_ptr<Segment>> segments;
  size_t segmentsInUse = 0;
#ifdef VESK_FUZZ_BUDGET
  uint64_t calls = 0;
#endif
};

// Runs f's routine on its arguments, or with f null the top level's, and
// returns what it returns.
Value Execute(State& s, const Function* f, Value* args);

// Picks the routines of a compiled node by its opcode.
void route(Node& n);

// The lowest address the calling thread's stack may be used down to.
uintptr_t stackLow();

}  // namespace vesk::eval
