// Where the bridge runs its blocking work: serial worker threads or a
// thread per job in production, inline in unit tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::native {

class Executor {
 public:
  using Job = std::function<void()>;
  virtual ~Executor() = default;
  virtual void submit(Job job) = 0;
};

// Runs each job on the submitting thread at once.
class InlineExecutor final : public Executor {
 public:
  void submit(Job job) override { job(); }
};

// One thread: jobs run one after another, in the order submitted.
// Destroying it drops the jobs not yet started and joins.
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

// Every job starts at once on a thread of its own, so that a job that waits
// long never holds back another. Destroying it waits for the running jobs.
class ThreadPerJob final : public Executor {
 public:
  explicit ThreadPerJob(std::string name);
  ~ThreadPerJob() override;
  ThreadPerJob(const ThreadPerJob&) = delete;
  ThreadPerJob& operator=(const ThreadPerJob&) = delete;

  void submit(Job job) override;

 private:
  struct Running {
    std::thread thread;
    bool finished = false;
  };
  // Joins the threads whose jobs have ended; called with the mutex held.
  void reapFinished();

  std::string name_;
  std::mutex mutex_;
  std::list<Running> running_;
  bool stopping_ = false;
};

}  // namespace orvane::native
