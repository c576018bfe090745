// The threads that run the server's I/O and its handlers: one per CPU the
// process may use, and one more whenever every one has been held by a handler
// for a while. They take turns at reading, one at a time (leader and
// followers); a request read when the others are idle is served by the
// thread that read it, and a handler's thread writes its own reply.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vesk::web {

class Pool {
 public:
  // A queued call: run(arg.get()), with arg kept alive until it returns. A
  // job without run retires the thread that takes it.
  struct Job {
    void (*run)(void*);
    std::shared_ptr<void> arg;
  };

  // Handler calls queue in the pool, first in, first out.
  Pool(size_t stackBytes, std::function<void(std::string)> log);
  ~Pool();

  // The sockets and timers. One thread at a time runs them, so requests
  // queue in the order they came whichever connection they came on.
  boost::asio::io_context& Io() { return io; }

  // Every thread holds owner, so that threads a forced stop leaves inside a
  // handler keep what they use alive until they leave.
  void Start(std::shared_ptr<void> owner);

  void Post(Job job);

  // Around every handler call.
  void Enter();
  void Leave();

  // Ends the threads: at once and waiting for them when clean; otherwise
  // each leaves once its handler returns and no work is left.
  void Finish(bool clean);

 private:
  bool addThread();
  void runThread();
  bool runJobs();
  std::optional<Job> lead(bool wait);
  std::optional<Job> takeOldest();
  void callFor(std::unique_lock<std::mutex>& lock, int wanted, bool reader);
  void watch();
  void armTick();
  void onTick(const boost::system::error_code& ec);

  const size_t stackBytes;
  const int cores;
  const std::function<void(std::string)> log;
  std::weak_ptr<void> owner;

  std::atomic<int> threads{0};
  std::atomic<int> busy{0};       // threads inside a handler
  std::atomic<int> peak{0};       // the most busy at once since the last tick
  std::atomic<uint64_t> left{0};  // handler calls that have returned
  std::atomic<bool> asleep{false};  // the watcher waits for every thread to be busy

  std::mutex mutex;
  std::condition_variable cv;  // the watcher's, and Finish's for the last thread
  std::vector<int> tids;  // the pool threads' ids
  int retiring = 0;
  bool ticking = false;
  bool finishing = false;

  // The queue has its own lock: it is taken on every request, the one above
  // only when the pool's size may change.
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<Job> queue;
  std::optional<Job> own;  // the reader's, read when no handler ran
  int sleeping = 0;      // threads waiting for a job
  int waking = 0;        // of them, woken and not yet looking
  bool reading = false;  // a thread runs io: waits for, reads and queues requests
  std::chrono::steady_clock::time_point readAgain;  // with jobs queued, the next look
  bool halted = false;   // threads leave at once, queued jobs or not
  bool draining = false;  // threads leave once the queue is empty

  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  boost::asio::io_context io{1};
  std::optional<Guard> ioGuard;
  boost::asio::steady_timer tick;  // on io
  std::thread watcher;
};

}  // namespace vesk::web
