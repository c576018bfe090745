// Process entry: binds the stop signals for serve, runs the command, exits.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vesk::web::Context ctx;
  vesk::eval::FdWriter out(STDOUT_FILENO, "stdout");
  vesk::eval::FdWriter err(STDERR_FILENO, "stderr");

  if (args.empty() || args[0] != "serve") return vesk::cli::Run(ctx, args, &out, &err);

  // Every thread inherits this mask, so the two signals reach only the waiter
  // below; it cancels on the first and swallows the rest until exit, which
  // keeps a second signal from ending the drain early.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([&ctx, stop] {
    for (;;) {
      int sig = 0;
      if (sigwait(&stop, &sig) == 0) ctx.Cancel();
    }
  }).detach();

  int status = vesk::cli::Run(ctx, args, &out, &err);
  // Interpreters left running by a forced close are not waited for.
  _exit(status);
}
