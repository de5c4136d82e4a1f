#include "native/capture/x11/x11_capture_stream.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "native/capture/capturer/capture_error.h"
#include "native/capture/capturer/frame_buffer_pool.h"
#include "native/capture/x11/bgrx_to_i420.h"
#include "native/host_bridge/x11/shared_memory_image.h"
#include "native/host_bridge/x11/x11_connection.h"

namespace orvane::native::capture {
namespace {

constexpr int kMaxSide = 16384;

// Frame buffers kept for reuse: one being filled here while the encoding
// branch still holds the one before. A third, while encoding falls behind,
// is made for the moment and freed: kept, it would stay resident for the
// rest of the capture.
constexpr std::size_t kKeptFrameBuffers = 2;

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Draws the pointer image (premultiplied ARGB) into the BGRx pixels at
// (left, top) of the image.
void drawCursor(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* pixels, int stride, int width,
                int height) {
  for (int row = 0; row < cursor.height; ++row) {
    const int y = top + row;
    if (y < 0 || y >= height) continue;
    std::uint8_t* line = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int col = 0; col < cursor.width; ++col) {
      const int x = left + col;
      if (x < 0 || x >= width) continue;
      const unsigned long argb = cursor.pixels[row * cursor.width + col];
      const unsigned alpha = (argb >> 24) & 0xff;
      if (alpha == 0) continue;
      std::uint8_t* p = line + x * 4;
      const unsigned keep = 255 - alpha;
      p[0] = static_cast<std::uint8_t>((argb & 0xff) + (p[0] * keep + 127) / 255);
      p[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xff) + (p[1] * keep + 127) / 255);
      p[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xff) + (p[2] * keep + 127) / 255);
    }
  }
}

}  // namespace

// Everything the capture thread holds of the X server. Not thread-safe: only
// the capture thread touches it.
class X11CaptureStream::Grabber {
 public:
  enum class Result { frame, none, gone };
  enum class Change { none, changed, gone };

  // With watchDamage, changes are reported through DAMAGE where the server
  // has it.
  Grabber(const std::optional<std::string>& displayName, const ShareableSource& source,
          const StreamConfiguration& configuration, bool watchDamage)
      : source_(source), configuration_(configuration) {
    connection_ = std::make_unique<x11::X11Connection>(displayName ? displayName->c_str() : nullptr);
    if (!connection_->hasXShm()) throw StateError("The X server offers no shared memory.");
    Display* d = connection_->display();
    int event = 0;
    int error = 0;
    hasCursor_ = configuration.showsCursor && XFixesQueryExtension(d, &event, &error);
    XWindowAttributes attributes{};
    Status status = 0;
    if (source.display) {
      window_ = connection_->root();
      connection_->checked([&] { status = XGetWindowAttributes(d, window_, &attributes); });
      left_ = std::clamp(static_cast<int>(source.x), 0, std::max(0, attributes.width - 1));
      top_ = std::clamp(static_cast<int>(source.y), 0, std::max(0, attributes.height - 1));
      width_ = std::clamp(static_cast<int>(source.width), 1, attributes.width - left_);
      height_ = std::clamp(static_cast<int>(source.height), 1, attributes.height - top_);
      viewable_ = true;
    } else {
      window_ = source.id;
      const bool read = connection_->checked([&] { status = XGetWindowAttributes(d, window_, &attributes); });
      if (!read || status == 0) throw StateError("The selected window could not be read.");
      connection_->synced([&] { XSelectInput(d, window_, StructureNotifyMask); });
      // Our own automatic redirection keeps the window's whole image in a
      // pixmap, covered or partly off screen; it ends with the connection.
      if (XCompositeQueryExtension(d, &event, &error)) {
        composite_ = connection_->synced([&] { XCompositeRedirectWindow(d, window_, CompositeRedirectAutomatic); });
      }
      width_ = attributes.width;
      height_ = attributes.height;
      viewable_ = attributes.map_state == IsViewable;
    }
    visual_ = attributes.visual;
    depth_ = attributes.depth;
    if (visual_ == nullptr || visual_->red_mask != 0xff0000 || visual_->green_mask != 0xff00 ||
        visual_->blue_mask != 0xff) {
      throw StateError("The source's pixel format is not supported.");
    }
    if (watchDamage && XDamageQueryExtension(d, &damageEvent_, &error)) {
      if (!connection_->synced([&] { damage_ = XDamageCreate(d, window_, XDamageReportBoundingBox); })) damage_ = 0;
    }
  }

  bool watchesDamage() const { return damage_ != 0; }
  bool drawsPointer() const { return hasCursor_; }
  int connectionFd() const { return ConnectionNumber(connection_->display()); }

  ~Grabber() { release(); }

  // Gives back the segment, the pixmap and the connection.
  void release() {
    if (!connection_) return;
    image_.reset();
    freePixmap();
    connection_.reset();
  }

  // Takes the events the server sent: the window's mapping, size and end,
  // and damage.
  Change takeEvents() {
    Display* d = connection_->display();
    bool changed = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (damage_ != 0 && event.type == damageEvent_ + XDamageNotify) {
        changed = noteDamage(reinterpret_cast<const XDamageNotifyEvent&>(event)) || changed;
      } else if (source_.display) {
        continue;
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
        return Change::gone;
      } else if (event.type == UnmapNotify && event.xunmap.window == window_) {
        viewable_ = false;
        freePixmap();
        changed = true;
      } else if (event.type == MapNotify && event.xmap.window == window_) {
        viewable_ = true;
        freePixmap();
        changed = true;
      } else if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
          width_ = event.xconfigure.width;
          height_ = event.xconfigure.height;
          freePixmap();
          changed = true;
        }
      }
    }
    return changed ? Change::changed : Change::none;
  }

  // Whether the pointer moved since the last frame drew it, where it shows
  // in the picture (before or after the move). A round trip.
  bool pointerMoved() {
    const auto pointer = connection_->queryPointer(source_.display ? connection_->root() : window_);
    if (!pointer) return false;
    int x = pointer->x;
    int y = pointer->y;
    if (source_.display) {
      x -= left_;
      y -= top_;
    }
    if (pointer_.x == x && pointer_.y == y) return false;
    const bool wasShown = pointerShows(pointer_);
    pointer_.x = x;
    pointer_.y = y;
    return wasShown || pointerShows(pointer_);
  }

  Result grab(CapturedFrame& out) {
    Display* d = connection_->display();
    // Damage from here on is reported anew; what came before is in this read.
    if (damage_ != 0) {
      XDamageSubtract(d, damage_, None, None);
      damagePending_ = false;
    }
    // An unmapped window has no image: it sends no frames.
    if (!source_.display && !viewable_) return Result::none;
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) return Result::none;
    if (!ensureImage()) return Result::none;
    Drawable drawable = window_;
    if (!source_.display && composite_) {
      if (pixmap_ == 0) {
        Pixmap named = 0;
        if (connection_->checked([&] { named = XCompositeNameWindowPixmap(d, window_); })) pixmap_ = named;
      }
      if (pixmap_ != 0) drawable = pixmap_;
    }
    const int x = source_.display ? left_ : 0;
    const int y = source_.display ? top_ : 0;
    const bool read = image_->read(drawable, x, y);
    const std::int64_t capturedAt = steadyNs();
    if (!read) {
      freePixmap();
      return windowExists() ? Result::none : Result::gone;
    }
    XImage* image = image_->image();
    auto* pixels = reinterpret_cast<std::uint8_t*>(image->data);
    if (hasCursor_) overlayCursor(pixels, image->bytes_per_line);
    const auto placement = fitContent(width_, height_, configuration_.width, configuration_.height);
    out.frame = bgrxToI420(
        pixels, image->bytes_per_line, width_, height_, configuration_.width, configuration_.height, placement,
        capturedAt,
        frameBuffers_.take(rtc::frameByteSize(rtc::PixelFormat::i420, configuration_.width, configuration_.height)));
    out.complete = true;
    out.information = FrameInformation{placement.x, placement.y, placement.width, placement.height, placement.scale,
                                       1.0};
    out.presentationNs = capturedAt;
    return Result::frame;
  }

 private:
  bool windowExists() {
    if (source_.display) return true;
    XWindowAttributes attributes{};
    Status status = 0;
    const bool ok =
        connection_->checked([&] { status = XGetWindowAttributes(connection_->display(), window_, &attributes); });
    return ok && status != 0;
  }

  // The pointer as a frame drew it: its hot spot in picture coordinates and
  // the extent of its image around it.
  struct Pointer {
    int x = -1;
    int y = -1;
    int hotX = 0;
    int hotY = 0;
    int width = 0;
    int height = 0;
  };

  bool pointerShows(const Pointer& pointer) const {
    const int left = pointer.x - pointer.hotX;
    const int top = pointer.y - pointer.hotY;
    return left < width_ && top < height_ && left + pointer.width > 0 && top + pointer.height > 0;
  }

  // Damage over the picture is left for the next read to take, so that the
  // server reports nothing more until then; damage elsewhere (a display's
  // part of a larger screen) is taken at once, so that the next is reported.
  bool noteDamage(const XDamageNotifyEvent& event) {
    if (damagePending_) return true;
    const int left = source_.display ? left_ : 0;
    const int top = source_.display ? top_ : 0;
    const bool overPicture = event.area.x < left + width_ && event.area.y < top + height_ &&
                             event.area.x + event.area.width > left && event.area.y + event.area.height > top;
    if (overPicture) {
      damagePending_ = true;
    } else {
      XDamageSubtract(connection_->display(), damage_, None, None);
    }
    return overPicture;
  }

  void overlayCursor(std::uint8_t* pixels, int stride) {
    Display* d = connection_->display();
    XFixesCursorImage* cursor = nullptr;
    int originX = left_;
    int originY = top_;
    bool ok = connection_->checked([&] { cursor = XFixesGetCursorImage(d); });
    if (ok && cursor != nullptr && !source_.display) {
      Window child = 0;
      ok = connection_->checked(
          [&] { XTranslateCoordinates(d, window_, connection_->root(), 0, 0, &originX, &originY, &child); });
    }
    if (ok && cursor != nullptr) {
      pointer_ = Pointer{cursor->x - originX, cursor->y - originY, cursor->xhot, cursor->yhot, cursor->width,
                         cursor->height};
      drawCursor(*cursor, pointer_.x - pointer_.hotX, pointer_.y - pointer_.hotY, pixels, stride, width_, height_);
    }
    if (cursor != nullptr) XFree(cursor);
  }

  // The segment stays from frame to frame; a new size makes a new one.
  bool ensureImage() {
    if (image_ && image_->image()->width == width_ && image_->image()->height == height_) return true;
    image_.reset();
    image_ = x11::SharedMemoryImage::create(*connection_, visual_, depth_, width_, height_);
    if (!image_) return false;
    if (image_->image()->bits_per_pixel != 32 || image_->image()->byte_order != LSBFirst) {
      image_.reset();
      return false;
    }
    return true;
  }

  void freePixmap() {
    if (pixmap_ == 0) return;
    connection_->checked([&] { XFreePixmap(connection_->display(), pixmap_); });
    pixmap_ = 0;
  }

  ShareableSource source_;
  StreamConfiguration configuration_;
  std::unique_ptr<x11::X11Connection> connection_;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool viewable_ = false;
  bool composite_ = false;
  bool hasCursor_ = false;
  Pointer pointer_;
  Damage damage_ = 0;
  int damageEvent_ = 0;
  // Damage over the picture waits for the next read.
  bool damagePending_ = false;
  Pixmap pixmap_ = 0;
  std::unique_ptr<x11::SharedMemoryImage> image_;
  FrameBufferPool frameBuffers_{kKeptFrameBuffers};
};

X11CaptureStream::X11CaptureStream(std::optional<std::string> displayName, ShareableSource source,
                                   StreamConfiguration configuration, FramePacing pacing,
                                   std::weak_ptr<CaptureStreamOutput> output)
    : displayName_(std::move(displayName)),
      source_(source),
      configuration_(configuration),
      pacing_(pacing),
      output_(std::move(output)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) throw StateError("The capture stream could not make its wake-up event.");
}

X11CaptureStream::~X11CaptureStream() { close(wakeFd_); }

void X11CaptureStream::start(StartCompletion done) {
  {
    std::lock_guard lock(mutex_);
    if (running_ || finished_) {
      done(captureError(CaptureError::stopped));
      return;
    }
    running_ = true;
  }
  // Detached: a stop never waits for the thread to end, the thread keeps the
  // stream alive and ends by itself once told to stop.
  std::thread([self = shared_from_this(), done = std::move(done)]() mutable { self->run(std::move(done)); }).detach();
}

void X11CaptureStream::stop(StopCompletion done) {
  {
    std::lock_guard lock(mutex_);
    if (running_ && !finished_) {
      stopRequested_ = true;
      stopWaiters_.push_back(std::move(done));
      wake();
      return;
    }
    finished_ = true;
  }
  done();
}

void X11CaptureStream::requestFrame() {
  std::lock_guard lock(mutex_);
  frameRequested_ = true;
  wake();
}

void X11CaptureStream::wake() {
  const std::uint64_t one = 1;
  // A full counter already wakes the thread.
  [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

X11CaptureStream::Asked X11CaptureStream::takeAsked() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto taken = read(wakeFd_, &count, sizeof count);
  std::lock_guard lock(mutex_);
  return Asked{stopRequested_, std::exchange(frameRequested_, false)};
}

void X11CaptureStream::sleepUntil(FramePacer::Clock::time_point until, int connectionFd) {
  const auto left = std::max(FramePacer::Clock::duration::zero(), until - FramePacer::Clock::now());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
  pollfd fds[] = {{connectionFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  ppoll(fds, 2, &timeout, nullptr);
}

void X11CaptureStream::finish() {
  std::vector<StopCompletion> waiters;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    waiters = std::move(stopWaiters_);
  }
  for (auto& done : waiters) done();
}

void X11CaptureStream::run(StartCompletion done) {
  pthread_setname_np(pthread_self(), "orvane-capture");
  std::unique_ptr<Grabber> grabber;
  try {
    grabber = std::make_unique<Grabber>(displayName_, source_, configuration_,
                                        pacing_.mode == CapturePacing::damage);
  } catch (...) {
    done(std::current_exception());
    finish();
    return;
  }
  done(nullptr);
  done = nullptr;
  using Clock = FramePacer::Clock;
  const bool followsDamage = grabber->watchesDamage();
  FramePacer pacer(FramePacing{followsDamage ? CapturePacing::damage : CapturePacing::timer, pacing_.idlePeriod},
                   configuration_.framesPerSecond, Clock::now());
  // The pointer moves without damage: while frames follow damage, its place
  // is looked at once a frame interval.
  const bool followsPointer = followsDamage && grabber->drawsPointer();
  auto pointerDue = Clock::now();
  auto endByItself = [&] {
    grabber->release();
    if (auto output = output_.lock()) output->streamDidStop(*this);
  };
  for (;;) {
    const Asked asked = takeAsked();
    if (asked.stop) break;
    if (asked.frame) pacer.changed();
    auto now = Clock::now();
    if (followsPointer && now >= pointerDue) {
      if (grabber->pointerMoved()) pacer.changed();
      pointerDue = now + pacer.interval();
    }
    // Last before the sleep: a round trip may have queued events that the
    // connection's descriptor no longer shows.
    const auto change = grabber->takeEvents();
    if (change == Grabber::Change::gone) {
      endByItself();
      break;
    }
    if (change == Grabber::Change::changed) pacer.changed();
    now = Clock::now();
    if (now >= pacer.due()) {
      pacer.readAt(now);
      CapturedFrame captured;
      const auto result = grabber->grab(captured);
      if (result == Grabber::Result::gone) {
        endByItself();
        break;
      }
      if (result == Grabber::Result::frame) {
        if (auto output = output_.lock()) output->streamDidOutputFrame(*this, captured);
      }
      continue;
    }
    sleepUntil(followsPointer ? std::min(pacer.due(), pointerDue) : pacer.due(), grabber->connectionFd());
  }
  grabber->release();
  finish();
}

}  // namespace orvane::native::capture
