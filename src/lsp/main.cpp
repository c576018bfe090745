// vesk-lsp: the language server over standard input and output.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "check/checker.h"
#include "fmt/format.h"
#include "host/stack.h"
#include "lsp/options.h"
#include "lsp/rpc.h"
#include "lsp/server.h"

namespace {

size_t readIn(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(0, buf, n);
    if (got >= 0) return size_t(got);
    if (errno != EINTR) return 0;
  }
}

// Set once a write fails: with no one to answer, the session is over.
bool outputFailed = false;

void writeOut(std::string_view s) {
  while (!s.empty() && !outputFailed) {
    ssize_t put = ::write(1, s.data(), s.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      outputFailed = true;
      return;
    }
    s.remove_prefix(size_t(put));
  }
}

int status = 1;

void serve() {
  using namespace vesk::lsp;
  Reader in(readIn);
  Server server([](std::string_view body) { writeOut(Framed(body)); });
  bool going = true;
  while (going && !outputFailed) {
    std::optional<Frame> f = in.Next();
    if (!f) break;
    if (!f->Fault.empty()) server.Fault(f->Fault);
    if (f->Message) going = server.Handle(f->Body);
  }
  status = outputFailed ? 1 : server.ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = vesk::lsp::CommandLine(argc, argv)) return *status;
  // A client that closes our output ends the session through a failed
  // write, with status 1, not by the signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Each version of a document takes a tree and a text as large as the last
  // one's, just freed. Kept in the heap rather than handed back to the
  // system, that memory is reused without a page fault and a zeroed page for
  // every 4 KiB, which cost a large file's change more than its checking.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most it takes
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Parsing, checking and formatting recurse over the tree; give them the
  // stack they need whatever the process's limit.
  size_t bytes = std::max(vesk::check::frontStack, vesk::fmt::stackBytes) + (size_t(1) << 20);
  std::optional<vesk::host::StackThread> thread;
  try {
    thread.emplace(bytes, serve);
  } catch (const std::runtime_error&) {
    std::fputs("vesk-lsp: cannot start a thread\n", stderr);
    return 1;
  }
  thread->join();
  return status;
}
