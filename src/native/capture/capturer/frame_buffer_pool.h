// The buffers of a capture stream's frames, reused from frame to frame: each
// frame's buffer comes back when the last consumer lets go of it (the
// encoder, when GStreamer frees the buffer it wrapped around it, on its own
// thread), to be filled again by a later frame, instead of a new buffer of a
// few MiB being allocated, faulted in and freed for every frame.
//
// Bounded: the pool keeps at most `keep` idle buffers, all of the size last
// asked for. A frame asked for while none is idle (consumers hold them all)
// gets a new buffer at once, never waits; when it comes back to a full pool
// it is freed. A new size lets go of the idle buffers of the old one, and
// buffers of the old size are freed as they come back. Buffers that come
// back after the pool is gone are freed on the thread that gives them back.
#pragma once

#include <cstddef>
#include <memory>

#include "core/value.h"

namespace orvane::native::capture {

class FrameBufferPool {
 public:
  explicit FrameBufferPool(std::size_t keep);
  FrameBufferPool(const FrameBufferPool&) = delete;
  FrameBufferPool& operator=(const FrameBufferPool&) = delete;

  // A buffer of exactly size bytes for the caller to fill; it may hold what
  // an earlier frame left in it. Any thread; the buffers may be let go of on
  // any thread.
  std::shared_ptr<Bytes> take(std::size_t size);

 private:
  struct Shelf;
  struct GiveBack;

  std::shared_ptr<Shelf> shelf_;
};

}  // namespace orvane::native::capture
