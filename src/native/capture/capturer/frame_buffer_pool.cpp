#include "native/capture/capturer/frame_buffer_pool.h"

#include <mutex>
#include <vector>

namespace orvane::native::capture {

struct FrameBufferPool::Shelf {
  explicit Shelf(std::size_t keep) : keep(keep) {}

  const std::size_t keep;
  std::mutex mutex;
  std::size_t size = 0;
  std::vector<std::unique_ptr<Bytes>> idle;
};

// The deleter of the buffers handed out: back onto the shelf when it is still
// there, has room and holds this size; freed otherwise, outside the lock.
struct FrameBufferPool::GiveBack {
  std::weak_ptr<Shelf> shelf;

  void operator()(Bytes* given) const {
    std::unique_ptr<Bytes> buffer(given);
    const auto held = shelf.lock();
    if (!held) return;
    std::lock_guard lock(held->mutex);
    if (buffer->size() == held->size && held->idle.size() < held->keep) held->idle.push_back(std::move(buffer));
  }
};

FrameBufferPool::FrameBufferPool(std::size_t keep) : shelf_(std::make_shared<Shelf>(keep)) {}

std::shared_ptr<Bytes> FrameBufferPool::take(std::size_t size) {
  std::unique_ptr<Bytes> buffer;
  std::vector<std::unique_ptr<Bytes>> stale;
  {
    std::lock_guard lock(shelf_->mutex);
    if (size != shelf_->size) {
      shelf_->size = size;
      stale.swap(shelf_->idle);
    } else if (!shelf_->idle.empty()) {
      buffer = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<Bytes>(size);
  return std::shared_ptr<Bytes>(buffer.release(), GiveBack{shelf_});
}

}  // namespace orvane::native::capture
