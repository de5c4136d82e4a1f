/*
 * Tracks the keys held on each physical keyboard from raw XInput events. open() selects the events
 * and then reads the first device list; after that drain() feeds each event to take(), which
 * updates the key sets per device and yields a Change only when a set really changes. A hierarchy
 * event makes take() read the devices again. anyDown() answers from the same sets without asking
 * the server, so it is as current as the last drain().
 */
#include "native/shell/hot_key/physical_keys.h"

#include <X11/extensions/XInput2.h>

#include <cstring>
#include <string_view>

namespace orvane::shell {
namespace {

// Whether the device posts what XTest clients send: the server marks such
// devices with a property (older servers only by name).
bool postsThroughXTest(Display* display, const XIDeviceInfo& device) {
  Atom property = XInternAtom(display, "XTEST Device", True);
  if (property != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(display, device.deviceid, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                      &data) == Success &&
        data != nullptr) {
      bool set = count > 0 && format == 8 && data[0] != 0;
      XFree(data);
      return set;
    }
  }
  return std::string_view(device.name).find("XTEST") != std::string_view::npos;
}

}  // namespace

std::unique_ptr<PhysicalKeys> PhysicalKeys::open(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return nullptr;
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 2;
  // XIQueryVersion overwrites the wanted 2.2 with what the server offers: 2.1 passes, 2.0 is
  // refused.
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    XCloseDisplay(display);
    return nullptr;
  }
  // The object owns the connection from here, so the failure return below closes it through the
  // destructor.
  std::unique_ptr<PhysicalKeys> physical(new PhysicalKeys(display, opcode));
  unsigned char keys[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(keys, XI_RawKeyPress);
  XISetMask(keys, XI_RawKeyRelease);
  unsigned char devices[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(devices, XI_HierarchyChanged);
  // Raw events of the master keyboards name the keyboard they came from:
  // every keyboard that types on the desktop, and only those.
  XIEventMask masks[] = {{XIAllMasterDevices, sizeof keys, keys}, {XIAllDevices, sizeof devices, devices}};
  if (XISelectEvents(display, DefaultRootWindow(display), masks, 2) != Success) return nullptr;
  // Read after the selection: a keyboard plugged in between the two still brings a hierarchy
  // event, which reads the list again.
  physical->readDevices();
  XFlush(display);
  return physical;
}

PhysicalKeys::~PhysicalKeys() { XCloseDisplay(display_); }

int PhysicalKeys::descriptor() const { return ConnectionNumber(display_); }

void PhysicalKeys::drain(const std::function<void(Change)>& onChange) {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (auto change = take(event)) onChange(*change);
  }
}

void PhysicalKeys::readDevices() {
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
  std::set<int> present;
  synthetic_.clear();
  for (int i = 0; info != nullptr && i < count; ++i) {
    present.insert(info[i].deviceid);
    if (info[i].use == XISlaveKeyboard && postsThroughXTest(display_, info[i])) synthetic_.insert(info[i].deviceid);
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  // A keyboard that has gone can send no release, so a key left in its set would keep anyDown()
  // true. No Change is reported for these keys.
  std::erase_if(down_, [&](const auto& entry) { return !present.contains(entry.first); });
}

std::optional<PhysicalKeys::Change> PhysicalKeys::take(XEvent& event) {
  if (event.type != GenericEvent || event.xcookie.extension != opcode_) return std::nullopt;
  if (!XGetEventData(display_, &event.xcookie)) return std::nullopt;

  std::optional<Change> change;
  const int type = event.xcookie.evtype;
  if (type == XI_HierarchyChanged) {
    readDevices();
  } else if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const auto keycode = static_cast<unsigned>(raw->detail);
    // sourceid is the slave keyboard; deviceid would name the master, which real and XTest
    // keyboards can share.
    if (!synthetic_.contains(raw->sourceid)) {
      std::set<unsigned>& keys = down_[raw->sourceid];
      // A press of a key already down on the same keyboard is its repeat.
      if (type == XI_RawKeyPress && keys.insert(keycode).second) change = Change{keycode, true, raw->time};
      // A key already held when the events were selected is in no set, so its release erases
      // nothing and gives no Change.
      if (type == XI_RawKeyRelease && keys.erase(keycode) != 0) change = Change{keycode, false, raw->time};
    }
  }
  XFreeEventData(display_, &event.xcookie);
  return change;
}

// The sets are kept per device, so with code 37 held on two keyboards, releasing one leaves this
// true.
bool PhysicalKeys::anyDown(const std::set<unsigned>& keycodes) const {
  for (const auto& [device, keys] : down_) {
    for (unsigned code : keys) {
      if (keycodes.contains(code)) return true;
    }
  }
  return false;
}

}  // namespace orvane::shell
