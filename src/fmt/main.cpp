// vesk-fmt: formats Vesk programs in the one style.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fmt/command.h"
#include "fmt/format.h"

namespace {

struct call {
  std::vector<std::string> args;
  int status = 1;
};

void* run(void* p) {
  auto* c = static_cast<call*>(p);
  c->status = vesk::fmt::Run(c->args);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is a failed write, reported and counted like any other.
  signal(SIGPIPE, SIG_IGN);
  call c{std::vector<std::string>(argv + 1, argv + argc)};
  // Formatting recurses as deeply as the program nests; give it the stack
  // that takes whatever the process's limit.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, vesk::fmt::stackBytes + (size_t(1) << 20));
  pthread_t t;
  if (pthread_create(&t, &attr, run, &c) != 0) {
    std::fputs("vesk-fmt: cannot start a thread\n", stderr);
    return 1;
  }
  pthread_join(t, nullptr);
  return c.status;
}
