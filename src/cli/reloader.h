// The handler vesk-dev serves with: each request goes to the program loaded
// last, swapped in whole, so that a reload never fails or holds up a request.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/handler.h"

namespace vesk::cli {

class Reloader final : public web::Handler {
 public:
  // Null writers discard; every program loaded writes through them.
  Reloader(host::Writer* output, host::Writer* diagnostics);
  ~Reloader();

  // A request already running keeps the program it started with alive; one
  // arriving after a load takes the new one. Before the first good program,
  // every request is answered 503 with the last fault's line.
  void ServeHTTP(web::ResponseWriter& w, const web::HttpRequest& r) override;
  size_t StackBytes() const override;
  host::Writer* ErrorLog() override { return &diagnostics; }

  // Reads and checks path; a program vesk serve accepts takes over, once
  // "reloaded PATH" is written when announce is set. Returns the line saying
  // why it did not, leaving the last good program serving.
  std::optional<std::string> Load(const std::string& path, bool announce);

  // Whether a good program has been loaded.
  bool Serving() const;

 private:
  struct program {
    std::shared_ptr<web::Handler> handler;  // null before the first good load
    std::string fault;                      // the reason, while handler is null
  };

  std::shared_ptr<const program> make(program p);
  void sweep();
  std::shared_ptr<const program> load() const;
  void store(std::shared_ptr<const program> p);

  host::Discard sink;
  std::mutex mutex;

 public:
  // One lock for every program's lines and vesk-dev's own, so none mix.
  web::LockedWriter output;
  web::LockedWriter diagnostics;

 private:
  // Programs no request holds any more, freed by the next load rather than
  // by the request that let go of one last, so that it replies at once.
  std::mutex retiring;
  std::vector<const program*> retired;

  // Swapped under its own lock, held only to copy or replace the pointer.
  // libstdc++'s std::atomic<std::shared_ptr> does the same with a lock bit
  // that ThreadSanitizer cannot see; a mutex costs as little here.
  mutable std::mutex swap;
  std::shared_ptr<const program> current;
};

}  // namespace vesk::cli
