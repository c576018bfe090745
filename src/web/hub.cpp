// The shared bookkeeping of connections: registry, active count, the log.
#include "web/hub.h"

#include <utility>

namespace vesk::web {

Hub::Hub(std::shared_ptr<Handler> h, host::Writer* diagnostics, Limits limits)
    : handler(std::move(h)), limits(limits) {
  host::Writer* own = handler->ErrorLog();
  logWriter = own ? own : diagnostics ? diagnostics : &sink;
}

void Hub::Log(std::string line) {
  line += '\n';
  std::lock_guard<std::mutex> lock(logMutex);
  logWriter->Write(line);
}

std::optional<Hub::Entry> Hub::Attach(std::weak_ptr<Session> s) {
  std::lock_guard<std::mutex> lock(mutex);
  // Checked under the lock that Stop enumerates under, so no connection
  // slips between the two.
  if (shuttingDown) return std::nullopt;
  active.fetch_add(1, std::memory_order_acq_rel);
  return sessions.insert(sessions.end(), std::move(s));
}

void Hub::Detach(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex);
  sessions.erase(entry);
}

void Hub::Activate() { active.fetch_add(1, std::memory_order_acq_rel); }

void Hub::Release() {
  if (active.fetch_sub(1, std::memory_order_acq_rel) == 1 && shuttingDown) {
    // Taking the lock orders this with the waiter's test of the count.
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
}

std::vector<std::shared_ptr<Session>> Hub::Stop(bool force) {
  std::vector<std::shared_ptr<Session>> all;
  std::lock_guard<std::mutex> lock(mutex);
  if (force) forced = true;
  shuttingDown = true;
  for (auto& w : sessions) {
    if (auto s = w.lock()) all.push_back(std::move(s));
  }
  active.fetch_add(int(all.size()), std::memory_order_acq_rel);
  return all;
}

bool Hub::WaitInactive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_until(lock, deadline, [this] { return active.load() == 0; });
}

void Hub::EndServing(std::optional<std::string> err) {
  std::lock_guard<std::mutex> lock(mutex);
  if (servingEnded) return;
  servingEnded = true;
  servingError = std::move(err);
  cv.notify_all();
}

std::optional<std::string> Hub::WaitServing() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [this] { return servingEnded; });
  return servingError;
}

}  // namespace vesk::web
