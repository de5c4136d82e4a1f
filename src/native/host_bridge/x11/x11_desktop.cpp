#include "native/host_bridge/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "native/host_bridge/linux/process_info.h"
#include "native/host_bridge/x11/x11_connection.h"

namespace orvane::native::x11 {

struct X11Desktop::AppIdentity {
  std::optional<std::string> bundleId;
  std::optional<std::string> entryPath;
  std::optional<std::string> name;
};

namespace {

constexpr auto kActivationWait = std::chrono::milliseconds(1000);
constexpr auto kActivationPoll = std::chrono::milliseconds(5);

std::string lower(std::string text) { return asciiLower(text); }

std::string stem(const std::string& id) {
  const std::string suffix = ".desktop";
  if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return id.substr(0, id.size() - suffix.size());
  }
  return id;
}

}  // namespace

X11Desktop::X11Desktop(const char* displayName, std::shared_ptr<ApplicationCatalog> catalog)
    : connection_(std::make_unique<X11Connection>(displayName)), catalog_(std::move(catalog)) {
  Display* d = connection_->display();
  int event = 0;
  int error = 0;
  // Keep covered windows' contents so they can be pictured; automatic
  // redirection shows nothing differently on screen.
  if (XCompositeQueryExtension(d, &event, &error)) {
    connection_->synced([&] {
      for (int screen = 0; screen < ScreenCount(d); ++screen) {
        XCompositeRedirectSubwindows(d, RootWindow(d, screen), CompositeRedirectAutomatic);
      }
    });
  }
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(d, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
  if (map != nullptr) {
    for (int code = maxKeycode; code >= minKeycode && spareKeycodes_.size() < 4; --code) {
      bool empty = true;
      for (int i = 0; i < perKeycode; ++i) {
        if (map[(code - minKeycode) * perKeycode + i] != NoSymbol) empty = false;
      }
      if (empty) spareKeycodes_.push_back(static_cast<unsigned int>(code));
    }
    XFree(map);
  }
}

X11Desktop::~X11Desktop() = default;

bool X11Desktop::screenRecordingGranted() {
  std::lock_guard lock(mutex_);
  XImage* image = nullptr;
  bool ok = connection_->checked(
      [&] { image = XGetImage(connection_->display(), connection_->root(), 0, 0, 1, 1, AllPlanes, ZPixmap); });
  if (image != nullptr) XDestroyImage(image);
  return ok && image != nullptr;
}

bool X11Desktop::accessibilityGranted() { return connection_->hasXTest(); }

std::optional<X11Desktop::ClientWindow> X11Desktop::clientWindow(unsigned long window) {
  X11Connection& c = *connection_;
  Display* d = c.display();
  ClientWindow client;
  client.id = window;
  XWindowAttributes attributes{};
  Window child = 0;
  int x = 0;
  int y = 0;
  Status status = 0;
  bool ok = c.checked([&] {
    status = XGetWindowAttributes(d, window, &attributes);
    if (status != 0) XTranslateCoordinates(d, window, c.root(), 0, 0, &x, &y, &child);
  });
  if (!ok || status == 0) return std::nullopt;
  client.frame = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                      static_cast<double>(attributes.height)};
  client.viewable = attributes.map_state == IsViewable;
  client.title = c.utf8(window, "_NET_WM_NAME");
  if (!client.title) client.title = c.text(window, "WM_NAME");
  if (client.title && !isValidUtf8(*client.title)) client.title.reset();
  if (auto states = c.cardinals(window, "_NET_WM_STATE", XA_ATOM)) {
    for (unsigned long state : *states) {
      if (state == c.atom("_NET_WM_STATE_HIDDEN")) client.hidden = true;
      if (state == c.atom("_NET_WM_STATE_SKIP_TASKBAR")) client.skipTaskbar = true;
    }
  }
  if (auto wmState = c.cardinals(window, "WM_STATE", c.atom("WM_STATE")); wmState && !wmState->empty()) {
    if ((*wmState)[0] == IconicState) client.hidden = true;
  }
  if (auto types = c.cardinals(window, "_NET_WM_WINDOW_TYPE", XA_ATOM); types && !types->empty()) {
    Atom type = (*types)[0];
    bool ordinary = type == c.atom("_NET_WM_WINDOW_TYPE_NORMAL") || type == c.atom("_NET_WM_WINDOW_TYPE_DIALOG") ||
                    type == c.atom("_NET_WM_WINDOW_TYPE_UTILITY");
    client.layer = ordinary ? 0 : 1;
  }
  XClassHint hint{};
  Status classStatus = 0;
  c.checked([&] { classStatus = XGetClassHint(d, window, &hint); });
  if (classStatus != 0) {
    if (hint.res_class) client.wmClass = hint.res_class;
    if (hint.res_name) client.wmInstance = hint.res_name;
  }
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  if (c.hasXRes()) {
    XResClientIdSpec clientId{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    c.checked([&] { XResQueryClientIds(d, 1, &clientId, &count, &ids); });
    for (long i = 0; i < count; ++i) {
      pid_t pid = XResGetClientPid(&ids[i]);
      if (pid > 0) client.processId = static_cast<std::int32_t>(pid);
    }
    if (ids != nullptr) XResClientIdsDestroy(count, ids);
  }
  return client;
}

void X11Desktop::holdWindowList() {
  std::lock_guard lock(mutex_);
  listHolder_ = std::this_thread::get_id();
  heldList_.reset();
}

void X11Desktop::releaseWindowList() {
  std::lock_guard lock(mutex_);
  if (listHolder_ != std::this_thread::get_id()) return;
  listHolder_.reset();
  heldList_.reset();
}

std::uint64_t X11Desktop::windowListReads() {
  std::lock_guard lock(mutex_);
  return listReads_;
}

std::vector<X11Desktop::ClientWindow> X11Desktop::clientWindows() {
  const bool holder = listHolder_ == std::this_thread::get_id();
  if (holder && heldList_) return *heldList_;
  ++listReads_;
  X11Connection& c = *connection_;
  auto list = c.cardinals(c.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (!list) list = c.cardinals(c.root(), "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<ClientWindow> clients;
  if (!list) return clients;
  // The stacking list runs bottom to top; front to back is wanted.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (auto client = clientWindow(*it)) clients.push_back(std::move(*client));
  }
  if (holder) heldList_ = clients;
  return clients;
}

X11Desktop::AppIdentity X11Desktop::identify(std::int32_t processId, std::int64_t startedAtMs,
                                              const std::vector<ClientWindow>& clients) {
  auto key = std::make_pair(processId, startedAtMs);
  if (auto it = identities_.find(key); it != identities_.end()) return *it->second;
  auto info = linux_host::readProcessInfo(processId);
  AppIdentity identity;
  auto installed = catalog_ ? catalog_->installedSnapshot() : std::vector<CatalogApplication>{};
  const CatalogApplication* found = nullptr;
  if (info && info->launchedDesktopFile) {
    std::error_code error;
    auto path = std::filesystem::canonical(*info->launchedDesktopFile, error);
    for (const auto& app : installed) {
      if (!error && app.path == path) found = &app;
    }
  }
  std::optional<std::string> wmClass;
  std::optional<std::string> wmInstance;
  for (const auto& client : clients) {
    if (client.processId == processId && client.wmClass) {
      wmClass = client.wmClass;
      wmInstance = client.wmInstance;
      break;
    }
  }
  if (!found && wmClass) {
    for (const auto& app : installed) {
      if (app.startupWmClass && (*app.startupWmClass == *wmClass || *app.startupWmClass == wmInstance)) found = &app;
    }
    for (const auto& app : installed) {
      if (found) break;
      std::string id = lower(stem(app.bundleId));
      if (id == lower(*wmClass) || (wmInstance && id == lower(*wmInstance))) found = &app;
    }
  }
  if (!found && info && info->programName) {
    for (const auto& app : installed) {
      if (std::filesystem::path(app.argv.front()).filename() == *info->programName) {
        found = &app;
        break;
      }
    }
  }
  if (found) {
    identity.bundleId = found->bundleId;
    identity.entryPath = found->path.string();
    identity.name = found->name;
  } else if (wmClass) {
    identity.name = wmClass;
  } else if (info) {
    identity.name = info->command;
  }
  identities_[key] = std::make_shared<AppIdentity>(identity);
  return identity;
}

unsigned long X11Desktop::activeWindow() {
  X11Connection& c = *connection_;
  auto active = c.cardinals(c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || active->empty()) return 0;
  return (*active)[0];
}

std::optional<RunningApplication> X11Desktop::application(std::int32_t processId,
                                                          const std::vector<ClientWindow>& clients) {
  auto info = linux_host::readProcessInfo(processId, false);
  if (!info) return std::nullopt;
  AppIdentity identity = identify(processId, info->startedAtMs, clients);
  RunningApplication app;
  app.processId = processId;
  app.bundleId = identity.bundleId;
  app.entryPath = identity.entryPath;
  app.name = identity.name;
  app.startedAtMs = info->startedAtMs;
  app.activationPolicy = ActivationPolicy::accessory;
  unsigned long active = activeWindow();
  for (const auto& client : clients) {
    if (client.processId != processId) continue;
    if (client.layer == 0 && !client.skipTaskbar) app.activationPolicy = ActivationPolicy::regular;
    if (client.id == active) app.active = true;
  }
  return app;
}

DesktopWindow X11Desktop::describe(const ClientWindow& client, const std::vector<ClientWindow>& clients) {
  DesktopWindow window;
  window.id = static_cast<std::uint32_t>(client.id);
  window.layer = client.layer;
  window.title = client.title;
  window.frame = client.frame;
  window.onScreen = client.viewable && !client.hidden;
  if (client.processId) {
    if (auto app = application(*client.processId, clients)) {
      window.owner = WindowOwner{*client.processId, app->name.value_or(""), app->bundleId};
    }
  }
  return window;
}

std::optional<std::vector<DesktopWindow>> X11Desktop::windows() {
  std::lock_guard lock(mutex_);
  auto clients = clientWindows();
  std::vector<DesktopWindow> out;
  out.reserve(clients.size());
  for (const auto& client : clients) out.push_back(describe(client, clients));
  return out;
}

std::optional<DesktopWindow> X11Desktop::window(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto clients = clientWindows();
  for (const auto& client : clients) {
    if (client.id == id) return describe(client, clients);
  }
  return std::nullopt;
}

AccessibleWindowList X11Desktop::accessibleWindows(std::int32_t processId) {
  std::lock_guard lock(mutex_);
  AccessibleWindowList list;
  for (const auto& client : clientWindows()) {
    if (client.processId != processId) continue;
    list.windows.push_back(
        AccessibleWindow{static_cast<std::uint32_t>(client.id), client.processId, client.title, client.frame,
                         client.hidden});
  }
  return list;
}

std::optional<bool> X11Desktop::minimized(std::uint32_t handle) {
  std::lock_guard lock(mutex_);
  auto client = clientWindow(handle);
  if (!client) return std::nullopt;
  return client->hidden;
}

std::optional<Rect> X11Desktop::accessibleFrame(std::uint32_t handle) {
  std::lock_guard lock(mutex_);
  auto client = clientWindow(handle);
  if (!client) return std::nullopt;
  return client->frame;
}

std::optional<std::uint32_t> X11Desktop::focusedWindow(std::int32_t processId) {
  std::lock_guard lock(mutex_);
  unsigned long active = activeWindow();
  if (active == 0) return std::nullopt;
  auto client = clientWindow(active);
  if (!client || client->processId != processId) return std::nullopt;
  return static_cast<std::uint32_t>(active);
}

std::vector<DesktopDisplay> X11Desktop::displays() {
  std::lock_guard lock(mutex_);
  X11Connection& c = *connection_;
  Display* d = c.display();
  std::vector<DesktopDisplay> out;
  if (c.hasXRandr()) {
    XRRScreenResources* resources = nullptr;
    c.checked([&] { resources = XRRGetScreenResourcesCurrent(d, c.root()); });
    if (resources != nullptr) {
      for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        if (output->connection == RR_Connected && output->crtc != 0) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc);
          if (crtc != nullptr) {
            DesktopDisplay display;
            display.id = static_cast<std::uint32_t>(resources->outputs[i]);
            display.name = std::string(output->name, static_cast<std::size_t>(output->nameLen));
            display.frame = Rect{static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                                 static_cast<double>(crtc->width), static_cast<double>(crtc->height)};
            out.push_back(std::move(display));
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(resources);
    }
  }
  if (out.empty()) {
    // Without RandR outputs the whole screen is the one display.
    DesktopDisplay display;
    display.id = static_cast<std::uint32_t>(c.root());
    display.frame = Rect{0, 0, static_cast<double>(DisplayWidth(d, DefaultScreen(d))),
                         static_cast<double>(DisplayHeight(d, DefaultScreen(d)))};
    out.push_back(display);
  }
  return out;
}

std::vector<RunningApplication> X11Desktop::runningApplications() {
  std::lock_guard lock(mutex_);
  auto clients = clientWindows();
  std::vector<RunningApplication> out;
  std::set<std::int32_t> seen;
  for (const auto& client : clients) {
    if (!client.processId || !seen.insert(*client.processId).second) continue;
    if (auto app = application(*client.processId, clients)) out.push_back(std::move(*app));
  }
  return out;
}

std::optional<RunningApplication> X11Desktop::runningApplication(std::int32_t processId) {
  std::lock_guard lock(mutex_);
  return application(processId, clientWindows());
}

bool X11Desktop::activate(unsigned long window) {
  X11Connection& c = *connection_;
  heldList_.reset();
  // Source 2: a pager acting for the user, which window managers honour.
  c.sendRootMessage(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
  return true;
}

bool X11Desktop::waitForActive(unsigned long window) {
  auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (activeWindow() == window) return true;
    }
    std::this_thread::sleep_for(kActivationPoll);
  }
  return false;
}

bool X11Desktop::activateApplication(std::int32_t processId) {
  unsigned long target = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& client : clientWindows()) {
      if (client.processId != processId || client.layer != 0) continue;
      if (target == 0 || (client.viewable && !client.hidden)) {
        target = client.id;
        if (client.viewable && !client.hidden) break;
      }
    }
    if (target == 0) return false;
    activate(target);
  }
  waitForActive(target);
  return true;
}

void X11Desktop::raiseWindow(std::uint32_t handle) {
  {
    std::lock_guard lock(mutex_);
    activate(handle);
    connection_->synced([&] { XRaiseWindow(connection_->display(), handle); });
  }
  waitForActive(handle);
}

bool X11Desktop::setMinimized(std::uint32_t handle, bool minimized) {
  if (!minimized) {
    raiseWindow(handle);
    return this->minimized(handle) == std::optional<bool>(false);
  }
  std::lock_guard lock(mutex_);
  heldList_.reset();
  Display* d = connection_->display();
  Status status = 0;
  bool ok = connection_->synced([&] { status = XIconifyWindow(d, handle, DefaultScreen(d)); });
  return ok && status != 0;
}

std::optional<Point> X11Desktop::cursorLocation() {
  std::lock_guard lock(mutex_);
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  Bool found = False;
  connection_->checked([&] {
    found = XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
  });
  if (!found) return std::nullopt;
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace orvane::native::x11
