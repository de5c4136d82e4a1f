/*
 * Reads window pixels through a System V segment that this process and the X server both map.
 * create() makes the image, the segment, the local mapping and the server's attachment in that
 * order, and sets a flag after each of the last two, so that an early return undoes just what was
 * done. read() then has the server write into the mapping that image() points to.
 */
#include "native/host_bridge/x11/shared_memory_image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "native/host_bridge/x11/x11_connection.h"

namespace orvane::native::x11 {

void SharedMemoryImage::ImageDeleter::operator()(XImage* image) const {
  // The pixels belong to the segment, not to the image.
  image->data = nullptr;
  XDestroyImage(image);
}

SharedMemoryImage::SharedMemoryImage(X11Connection& connection) : connection_(connection) {}

std::unique_ptr<SharedMemoryImage> SharedMemoryImage::create(X11Connection& connection, Visual* visual, int depth,
                                                             int width, int height) {
  Display* d = connection.display();
  std::unique_ptr<SharedMemoryImage> held(new SharedMemoryImage(connection));
  held->image_.reset(XShmCreateImage(d, visual, static_cast<unsigned int>(depth), ZPixmap, nullptr, &held->segment_,
                                     static_cast<unsigned int>(width), static_cast<unsigned int>(height)));
  if (!held->image_) return nullptr;
  // Sized by the padded row length, not the width: 48 rows of 256 bytes take 12288.
  const auto bytes = static_cast<std::size_t>(held->image_->bytes_per_line) * held->image_->height;
  held->segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (held->segment_.shmid < 0) return nullptr;
  void* address = shmat(held->segment_.shmid, nullptr, 0);
  // Removed now, freed once both sides detach.
  shmctl(held->segment_.shmid, IPC_RMID, nullptr);
  // shmat reports failure as -1, not as null.
  if (address == reinterpret_cast<void*>(-1)) return nullptr;
  held->mapped_ = true;
  held->segment_.shmaddr = held->image_->data = static_cast<char*>(address);
  held->segment_.readOnly = False;
  Bool attached = False;
  if (!connection.synced([&] { attached = XShmAttach(d, &held->segment_); }) || !attached) return nullptr;
  held->attached_ = true;
  return held;
}

// Needs the connection still alive. image_ goes after this body, when its pixels are already
// unmapped, so its deleter must not touch them.
SharedMemoryImage::~SharedMemoryImage() {
  if (attached_) {
    Display* d = connection_.display();
    connection_.synced([&] { XShmDetach(d, &segment_); });
  }
  if (mapped_) shmdt(segment_.shmaddr);
}

bool SharedMemoryImage::read(Drawable drawable, int x, int y) {
  Display* d = connection_.display();
  Bool read = False;
  return connection_.checked([&] { read = XShmGetImage(d, drawable, image_.get(), x, y, AllPlanes); }) && read;
}

}  // namespace orvane::native::x11
