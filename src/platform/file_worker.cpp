/*
 * Runs jobs one by one, on a background thread or inline, and brings each result back to the loop.
 * submit() gives a job an id; once it has run, deliver(id) is posted, which completes the future
 * through the entry run() stored in pending_. The queue and the stop flag are shared with the
 * thread under one mutex.
 */
#include "platform/file_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvane::platform {

struct FileWorker::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

std::shared_ptr<FileWorker> FileWorker::create() { return std::shared_ptr<FileWorker>(new FileWorker(true)); }

std::shared_ptr<FileWorker> FileWorker::createInline() {
  return std::shared_ptr<FileWorker>(new FileWorker(false));
}

FileWorker::FileWorker(bool threaded) : loop_(&Loop::current()), shared_(std::make_shared<Shared>()) {
  if (!threaded) return;
  thread_ = std::thread([shared = shared_] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
        // Checked before the queue, so jobs still waiting at shutdown are not started.
        if (shared->stopping) return;
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
      }
      job();
    }
  });
}

FileWorker::~FileWorker() {
  // Holds the queued jobs until after the join, so their captures are destroyed outside the lock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->jobs);
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t FileWorker::submit(std::function<void()> job) {
  const std::uint64_t id = nextId_++;
  std::weak_ptr<FileWorker> weak = weak_from_this();
  Loop* loop = loop_;
  if (!thread_.joinable()) {
    job();
    // Delivery must wait: run() adds the pending_ entry after submit() returns, and deliver()
    // ignores an unknown id.
    loop->postLater([weak, id] {
      if (auto self = weak.lock()) self->deliver(id);
    });
    return id;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back([job = std::move(job), weak, loop, id] {
      job();
      loop->post([weak, id] {
        if (auto self = weak.lock()) self->deliver(id);
      });
    });
  }
  shared_->wake.notify_one();
  return id;
}

void FileWorker::deliver(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto delivery = std::move(it->second);
  // Erased first, so the delivery may itself call run().
  pending_.erase(it);
  delivery();
}

}  // namespace orvane::platform
