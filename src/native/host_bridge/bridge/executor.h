// Where the bridge runs its blocking work: a serial worker thread in
// production, inline in unit tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::native {

class Executor {
 public:
  using Job = std::function<void()>;
  virtual ~Executor() = default;
  // Jobs run one after another, in the order submitted.
  virtual void submit(Job job) = 0;
};

// Runs each job on the submitting thread at once.
class InlineExecutor final : public Executor {
 public:
  void submit(Job job) override { job(); }
};

// One thread; destroying it drops the jobs not yet started and joins.
class SerialWorker final : public Executor {
 public:
  explicit SerialWorker(std::string name);
  ~SerialWorker() override;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void submit(Job job) override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane::native
