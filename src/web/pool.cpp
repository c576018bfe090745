// The pool's sizing: handlers queue in order on one thread per core; a thread
// is added only when all of them have been held too long to wait on, and
// retired once a whole period passed without need of it.
#include "web/pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/stack.h"
#include "web/cores.h"

namespace vesk::web {

namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Short handlers wait their turn; after this long with every thread held and
// none returning, new connections would wait on handlers of unknown length.
constexpr auto heldTooLong = 10ms;
// How often surplus threads are looked for while there are any.
constexpr auto retireEvery = 1s;

}  // namespace

Pool::Pool(size_t stackBytes, std::function<void(std::string)> log)
    : stackBytes(stackBytes),
      cores(UsableCores()),
      log(std::move(log)),
      tick(io) {}

Pool::~Pool() {
  if (watcher.joinable()) watcher.join();
  if (ioThread.joinable()) ioThread.join();
}

void Pool::Start(std::shared_ptr<void> o) {
  owner = o;
  ioGuard.emplace(io.get_executor());
  ioThread = std::thread([this, o] {
    // Woken by a read, the I/O thread waits for a core to come free rather
    // than preempt a running handler: preempting one per read cost a context
    // switch a request on a machine short of cores. It still gets its share
    // of time, so reads are never held for more than a slice.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        log(std::string("server thread failed: ") + e.what());
      }
    }
  });
  for (int i = 0; i < cores; i++) addThread();
  watcher = std::thread([this] { watch(); });
}

// A sleeping thread is woken only when none is on its way already: requests
// that come while it wakes are taken by it, rather than each costing a wake
// and a switch of its own. The thread that takes a job with more behind it
// wakes the next, so slow handlers still run side by side.
void Pool::Post(Job job) {
  std::unique_lock<std::mutex> lock(queueMutex);
  queue.push_back(std::move(job));
  bool wake = sleeping > 0 && !waking;
  if (wake) waking = true;
  lock.unlock();
  if (wake) queueCv.notify_one();
}

// Runs jobs until the pool halts or drains, or a job without a call retires
// this thread (true); what a job throws leaves it.
bool Pool::runJobs() {
  std::unique_lock<std::mutex> lock(queueMutex);
  for (;;) {
    if (halted) return false;
    if (queue.empty()) {
      if (draining) return false;
      sleeping++;
      queueCv.wait(lock);
      sleeping--;
      waking = false;
      continue;
    }
    Job job = std::move(queue.front());
    queue.pop_front();
    if (!job.run) return true;
    bool wake = !queue.empty() && sleeping > 0 && !waking;
    if (wake) waking = true;
    lock.unlock();
    if (wake) queueCv.notify_one();
    job.run(job.arg.get());
    // The job's hold on its argument ends outside the lock.
    job.arg.reset();
    lock.lock();
  }
}

void Pool::Enter() {
  int now = busy.fetch_add(1) + 1;
  for (int seen = peak.load(std::memory_order_relaxed);
       now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed);) {
  }
  if (now >= threads.load() && asleep.load()) {
    // Under the lock, so that the watcher cannot miss it between its test
    // and its wait.
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
}

void Pool::Leave() {
  left.fetch_add(1, std::memory_order_acq_rel);
  busy.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

// Nanoseconds the thread has spent ready to run but waiting for a core; 0
// where the system does not say.
int64_t waitedForCore(int tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  long long onCore = 0, waiting = 0;
  int got = std::fscanf(f, "%lld %lld", &onCore, &waiting);
  std::fclose(f);
  return got == 2 ? waiting : 0;
}

}  // namespace

// Adds a thread once every thread has been inside a handler for heldTooLong
// with none returning. Time a thread spent waiting for a core does not count:
// on a machine short of cores, more threads would only slice it finer.
void Pool::watch() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!finishing) {
    asleep = true;
    if (busy.load() < threads.load()) {
      cv.wait(lock);
      asleep = false;
      continue;
    }
    asleep = false;
    uint64_t before = left.load();
    auto start = std::chrono::steady_clock::now();
    std::vector<int> held = tids;
    std::vector<int64_t> waited;
    for (int tid : held) waited.push_back(waitedForCore(tid));
    for (;;) {
      cv.wait_for(lock, heldTooLong);
      if (finishing || busy.load() < threads.load() || left.load() != before || tids != held) break;
      auto elapsed = std::chrono::steady_clock::now() - start;
      bool all = true;
      for (size_t i = 0; i < held.size() && all; i++) {
        auto ready = std::chrono::nanoseconds(waitedForCore(held[i]) - waited[i]);
        all = elapsed - ready >= heldTooLong;
      }
      if (!all) continue;
      lock.unlock();
      addThread();
      lock.lock();
      break;
    }
  }
}

bool Pool::addThread() {
  std::shared_ptr<void> keep = owner.lock();
  if (!keep) return false;
  threads.fetch_add(1, std::memory_order_acq_rel);
  try {
    host::StackThread(stackBytes, [this, keep] { runThread(); }).detach();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.fetch_sub(1, std::memory_order_acq_rel);
    cv.notify_all();
    log(std::string("cannot start a server thread: ") + e.what());
    return false;
  }
  armTick();
  return true;
}

void Pool::runThread() {
  int tid = int(::gettid());
  {
    std::lock_guard<std::mutex> lock(mutex);
    tids.push_back(tid);
  }
  for (;;) {
    try {
      if (runJobs()) {
        std::lock_guard<std::mutex> lock(mutex);
        retiring--;
      }
      break;
    } catch (const std::exception& e) {
      log(std::string("server thread failed: ") + e.what());
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  tids.erase(std::find(tids.begin(), tids.end(), tid));
  threads.fetch_sub(1, std::memory_order_acq_rel);
  cv.notify_all();
}

void Pool::armTick() {
  std::lock_guard<std::mutex> lock(mutex);
  if (ticking || finishing || threads.load() - retiring <= cores) return;
  ticking = true;
  tick.expires_after(retireEvery);
  tick.async_wait([this](const boost::system::error_code& ec) { onTick(ec); });
}

// Retires one thread a tick while there are more than cores and fewer were
// busy at once all period: a burst of slow handlers leaves no crowd behind,
// and threads that worked lately stay rather than come and go.
void Pool::onTick(const boost::system::error_code& ec) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ticking = false;
    if (ec || finishing) return;
    int live = threads.load() - retiring;
    if (live > cores && peak.load() < live) {
      retiring++;
      Post({nullptr, nullptr});
    }
    peak.store(busy.load());
  }
  armTick();
}

void Pool::Finish(bool clean) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    finishing = true;
    tick.cancel();
    cv.notify_all();
  }
  if (watcher.joinable()) watcher.join();
  if (!clean) {
    // Handlers may still run; their threads leave once they return, the I/O
    // threads once the closes are done.
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      draining = true;
    }
    queueCv.notify_all();
    ioGuard.reset();
    ioThread.detach();
    return;
  }
  io.stop();
  ioThread.join();
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    halted = true;
  }
  queueCv.notify_all();
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [this] { return threads.load() == 0; });
}

}  // namespace vesk::web
