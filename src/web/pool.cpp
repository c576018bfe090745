// The pool's turns and sizing: handlers queue in order on one thread per
// core, which take turns at reading; a thread is added only when all of them
// have been held too long to wait on, and retired once a whole period passed
// without need of it.
#include "web/pool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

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
// With jobs queued, how long the threads go without reading what has come.
constexpr auto lookAgain = 50us;

}  // namespace

Pool::Pool(size_t stackBytes, std::function<void(std::string)> log)
    : stackBytes(stackBytes),
      cores(UsableCores()),
      log(std::move(log)),
      tick(io) {}

Pool::~Pool() {
  if (watcher.joinable()) watcher.join();
}

void Pool::Start(std::shared_ptr<void> o) {
  owner = o;
  ioGuard.emplace(io.get_executor());
  for (int i = 0; i < cores; i++) addThread();
  watcher = std::thread([this] { watch(); });
}

namespace {

// Set while this thread runs io.
thread_local bool readingHere = false;

}  // namespace

// A job calls a thread at once. With no handler running, the first request
// the reader reads is its own to serve once it has run all that was ready,
// which no thread woken meanwhile can take: nothing older waits.
void Pool::Post(Job job) {
  std::unique_lock<std::mutex> lock(queueMutex);
  if (readingHere) {
    if (!own && queue.empty() && busy.load() == 0) {
      own.emplace(std::move(job));
      return;
    }
    queue.push_back(std::move(job));
    // The rest start now, on others, while this thread reads on.
    return callFor(lock, int(queue.size()), false);
  }
  queue.push_back(std::move(job));
  callFor(lock, int(queue.size()), true);
}

// wanted threads more are needed. Sleeping ones are woken but for those on
// their way already, so requests that come while one wakes are taken by it
// rather than each costing a wake of its own; a burst wakes as many as it
// needs at once. A job from outside that none of them will take brings the
// reader out of its wait (reader): the others may all be held.
void Pool::callFor(std::unique_lock<std::mutex>& lock, int wanted, bool reader) {
  int wake = std::max(0, std::min(sleeping, wanted) - waking);
  waking += wake;
  bool interrupt = reader && wanted > waking && reading;
  lock.unlock();
  for (int i = 0; i < wake; i++) queueCv.notify_one();
  if (interrupt) net::post(io, [] {});
}

// Runs jobs until the pool halts or drains, or a job without a call retires
// this thread (true); what a job or io throws leaves it. A thread reads
// unless another does, then takes the oldest job, and sleeps when there is
// none and another reads.
bool Pool::runJobs() {
  std::unique_lock<std::mutex> lock(queueMutex);
  for (;;) {
    if (halted) return false;
    std::optional<Job> job;
    bool wait = queue.empty();
    // Even with jobs queued, what has come is read first, once a while has
    // passed since the last look: a connection waiting to be accepted, or a
    // request whose bytes came after its connection, would otherwise wait
    // for the queue to empty; a look before every job would cost a call each.
    if (!reading && !io.stopped() && (wait || std::chrono::steady_clock::now() >= readAgain)) {
      reading = true;
      lock.unlock();
      try {
        job = lead(wait);
      } catch (...) {
        lock.lock();
        reading = false;
        throw;
      }
      lock.lock();
      reading = false;
      readAgain = std::chrono::steady_clock::now() + lookAgain;
      if (!job) continue;
    } else if (!queue.empty()) {
      job = takeOldest();
    } else {
      if (draining) return false;
      sleeping++;
      queueCv.wait(lock);
      sleeping--;
      if (waking > 0) waking--;
      continue;
    }
    // Others take what is left, and one reads while this thread serves or
    // once it has retired.
    callFor(lock, int(queue.size()) + (reading ? 0 : 1), false);
    if (!job->run) return true;
    job->run(job->arg.get());
    // The job's hold on its argument ends outside the lock.
    job.reset();
    lock.lock();
  }
}

// Runs what the sockets and timers report, waiting for them when wait, until
// there is a job for this thread: its own request, read when no handler ran;
// without wait, the oldest queued; else the oldest when no other thread is
// free to take it. Under load it reads on while the others serve.
std::optional<Pool::Job> Pool::lead(bool wait) {
  struct Reading {
    Reading() { readingHere = true; }
    ~Reading() { readingHere = false; }
  } mark;
  for (;;) {
    if (wait) io.run_one();
    io.poll();
    std::unique_lock<std::mutex> lock(queueMutex);
    if (halted) return std::nullopt;
    if (own) return std::exchange(own, std::nullopt);
    if (io.stopped()) return std::nullopt;
    if (queue.empty()) {
      if (!wait) return std::nullopt;
      continue;
    }
    if (!wait || sleeping - waking < int(queue.size())) return takeOldest();
    callFor(lock, int(queue.size()), false);
  }
}

// Under queueMutex, with the queue not empty.
std::optional<Pool::Job> Pool::takeOldest() {
  std::optional<Job> job(std::move(queue.front()));
  queue.pop_front();
  return job;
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
  // Named, so that ps -L and top -H tell the server's threads from the rest.
  pthread_setname_np(pthread_self(), "vesk-serve");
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
    // Handlers may still run; their threads leave once they return and no
    // work is left, the last reader once the closes are done.
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      draining = true;
    }
    queueCv.notify_all();
    ioGuard.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    halted = true;
  }
  queueCv.notify_all();
  io.stop();
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [this] { return threads.load() == 0; });
}

}  // namespace vesk::web
