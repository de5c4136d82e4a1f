// A window image read through MIT shared memory: the XImage, its SysV
// segment and the server's attachment to it, held together and released in
// reverse order when the holder goes, also when reading or converting the
// pixels throws.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>

namespace orvane::native::x11 {

class X11Connection;

class SharedMemoryImage {
 public:
  // An image of width x height pixels in a fresh segment attached on both
  // sides; none when the server refuses the image, the segment or the
  // attachment.
  static std::unique_ptr<SharedMemoryImage> create(X11Connection& connection, Visual* visual, int depth, int width,
                                                   int height);
  ~SharedMemoryImage();
  SharedMemoryImage(const SharedMemoryImage&) = delete;
  SharedMemoryImage& operator=(const SharedMemoryImage&) = delete;

  // Reads the drawable's pixels from (x, y); false on an X error (the
  // window may have gone).
  bool read(Drawable drawable, int x = 0, int y = 0);
  XImage* image() const { return image_.get(); }

 private:
  struct ImageDeleter {
    void operator()(XImage* image) const;
  };

  explicit SharedMemoryImage(X11Connection& connection);

  X11Connection& connection_;
  // The server and the image refer to this record by address, so the holder
  // never moves.
  XShmSegmentInfo segment_{};
  std::unique_ptr<XImage, ImageDeleter> image_;
  bool mapped_ = false;
  bool attached_ = false;
};

}  // namespace orvane::native::x11
