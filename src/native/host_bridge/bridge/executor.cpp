/*
 * Runs jobs away from the submitting thread, either queued for one long-lived thread or each on a
 * new one. In both classes a mutex guards the job records and the stopping flag, and a submit
 * after stopping is set drops its job.
 */
#include "native/host_bridge/bridge/executor.h"

#include <pthread.h>

namespace orvane::native {

// thread_ is the last member declared, so the mutex, queue and flag exist before run uses them.
// Linux limits a thread name to 15 characters plus the terminator.
SerialWorker::SerialWorker(std::string name) : thread_([this] { run(); }) {
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  jobs_.clear();
}

void SerialWorker::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue is read, so jobs still waiting are left for the destructor to
      // discard.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so a long job does not block submit.
    job();
  }
}

ThreadPerJob::ThreadPerJob(std::string name) : name_(name.substr(0, 15)) {}

ThreadPerJob::~ThreadPerJob() {
  std::list<Running> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Moving the list keeps the iterators held by the threads valid. The joins happen outside the
    // lock because each thread needs the mutex to mark its entry finished.
    running = std::move(running_);
  }
  for (auto& entry : running) entry.thread.join();
}

void ThreadPerJob::submit(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  reapFinished();
  auto entry = running_.emplace(running_.end());
  // The thread marks its entry under the mutex, which is held here until
  // the entry holds the thread.
  entry->thread = std::thread([this, entry, job = std::move(job)] {
    job();
    std::lock_guard done(mutex_);
    entry->finished = true;
  });
  pthread_setname_np(entry->thread.native_handle(), name_.c_str());
}

void ThreadPerJob::reapFinished() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    it->thread.join();
    it = running_.erase(it);
  }
}

}  // namespace orvane::native
