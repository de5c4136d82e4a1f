// One background thread for blocking file and process work. Results come
// back to the loop that created the worker, as futures.
//
// run() bounds the wait with a time limit (TimeoutException "<description>
// timed out"); an operation past its limit is not interrupted: it runs to its
// end and its result is dropped. Operations run one at a time, in order.
// Destroy the worker on its loop's thread, before the loop: the destructor
// waits for the running operation and drops the queued ones (their futures
// never complete).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/async/timeout.h"

namespace orvane::platform {

class FileWorker : public std::enable_shared_from_this<FileWorker> {
 public:
  static std::shared_ptr<FileWorker> create();
  // For unit tests on a FakeLoop: no thread; each operation runs when it is
  // submitted and its result arrives in a later turn of the loop.
  static std::shared_ptr<FileWorker> createInline();
  ~FileWorker();
  FileWorker(const FileWorker&) = delete;
  FileWorker& operator=(const FileWorker&) = delete;

  template <typename T>
  Future<T> run(std::function<T()> operation, Duration limit, std::string description);

  // Whether its results go to that loop.
  bool deliversTo(const Loop& loop) const { return loop_ == &loop; }

 private:
  explicit FileWorker(bool threaded);
  // Queues job for the thread and returns its id; once the job has run, the
  // loop runs pending_[id].
  std::uint64_t submit(std::function<void()> job);
  void deliver(std::uint64_t id);

  struct Shared;
  Loop* loop_;
  std::shared_ptr<Shared> shared_;
  // Loop side: completes the futures (touched on the loop thread only).
  std::map<std::uint64_t, std::function<void()>> pending_;
  std::uint64_t nextId_ = 1;
  std::thread thread_;
};

template <typename T>
Future<T> FileWorker::run(std::function<T()> operation, Duration limit, std::string description) {
  struct Outcome {
    std::optional<detail::Stored<T>> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  Completer<T> completer;
  const std::uint64_t id = submit([outcome, operation = std::move(operation)] {
    try {
      if constexpr (std::is_void_v<T>) {
        operation();
        outcome->value.emplace();
      } else {
        outcome->value.emplace(operation());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
  });
  pending_.emplace(id, [outcome, completer] {
    if (outcome->error) {
      completer.completeError(outcome->error);
    } else if constexpr (std::is_void_v<T>) {
      completer.complete();
    } else {
      completer.complete(std::move(*outcome->value));
    }
  });
  return timeout(completer.future(), limit, description + " timed out");
}

}  // namespace orvane::platform
