/*
 * Answers queries about windows, applications, focus and displays from the X server's state, and
 * carries out activation, minimizing and input. Queries take mutex_, read client windows through
 * connection_ and pass them to describe() or application(), which attach the owning process and
 * its cached identity. Input goes straight to input_, without mutex_. Between holdWindowList() and
 * releaseWindowList() the holding thread's queries share held_, while other threads read afresh.
 * Activating, raising or minimizing drops held_, so that later queries read anew.
 */
#include "native/host_bridge/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/errors.h"
#include "core/text.h"
#include "native/host_bridge/applications/unlisted_application.h"
#include "native/host_bridge/linux/process_info.h"
#include "native/host_bridge/x11/active_window_watch.h"
#include "native/host_bridge/x11/x11_connection.h"
#include "native/host_bridge/x11/x11_input.h"

namespace orvane::native::x11 {

// What identify() finds out about a process, kept in identities_. entryPath is set only when an
// installed entry matched.
struct X11Desktop::AppIdentity {
  std::optional<std::string> bundleId;
  std::optional<std::string> entryPath;
  std::optional<std::string> name;
};

// The replies still owed for one window. requestClientWindow() fills this by position, and several
// members share a type, so a changed order would still compile but mix up the properties.
struct X11Desktop::ClientWindowRequest {
  unsigned long window = 0;
  X11Connection::WindowRequest placement;
  X11Connection::PropertyRequest title, legacyTitle, states, wmState, types, classHint;
  X11Connection::OwnerRequest owner;
};

namespace {

// waitForActive() gives the window manager up to 1000 ms and looks every 5 ms, so at most about
// 200 times.
constexpr auto kActivationWait = std::chrono::milliseconds(1000);
constexpr auto kActivationPoll = std::chrono::milliseconds(5);

std::string lower(std::string text) { return asciiLower(text); }

// _NET_ACTIVE_WINDOW's value; 0 for none.
unsigned long activeWindowOf(const std::optional<std::vector<unsigned long>>& property) {
  return property && !property->empty() ? property->front() : 0;
}

// Turns org.example.Editor.desktop into org.example.Editor, to compare with a window's class. The
// size test is strict: an id that is just .desktop comes back whole, not empty.
std::string stem(const std::string& id) {
  const std::string suffix = ".desktop";
  if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return id.substr(0, id.size() - suffix.size());
  }
  return id;
}

}  // namespace

X11Desktop::X11Desktop(const char* displayName, std::shared_ptr<ApplicationCatalog> catalog)
    : connection_(std::make_unique<X11Connection>(displayName)),
      input_(std::make_unique<X11Input>(displayName)),
      catalog_(std::move(catalog)) {
  // Stays unset for nullptr, so that watchActiveWindow() passes nullptr on in its turn.
  if (displayName != nullptr) displayName_ = displayName;
  Display* d = connection_->display();
  int event = 0;
  int error = 0;
  // Keep covered windows' contents so they can be pictured; automatic
  // redirection shows nothing differently on screen.
  if (XCompositeQueryExtension(d, &event, &error)) {
    // Redirection has no reply, so synced() waits until the server has handled it, and keeps an
    // error from reaching Xlib's default handler, which would end the process.
    connection_->synced([&] {
      for (int screen = 0; screen < ScreenCount(d); ++screen) {
        XCompositeRedirectSubwindows(d, RootWindow(d, screen), CompositeRedirectAutomatic);
      }
    });
  }
}

// Defined here because unique_ptr needs the complete types of the connection, input and watch to
// delete them, and the header only declares those.
X11Desktop::~X11Desktop() = default;

// Tries an actual capture of one root window pixel. Failure can show as an X error or as a null
// image, so both are tested.
bool X11Desktop::screenRecordingGranted() {
  std::lock_guard lock(mutex_);
  XImage* image = nullptr;
  bool ok = connection_->checked(
      [&] { image = XGetImage(connection_->display(), connection_->root(), 0, 0, 1, 1, AllPlanes, ZPixmap); });
  if (image != nullptr) XDestroyImage(image);
  return ok && image != nullptr;
}

bool X11Desktop::accessibilityGranted() { return input_->available(); }

std::optional<X11Desktop::ClientWindow> X11Desktop::clientWindow(unsigned long window) {
  return takeClientWindow(requestClientWindow(window));
}

// Sends the requests without waiting for their replies, so that clientWindows() can ask about many
// windows before it reads the first answer.
X11Desktop::ClientWindowRequest X11Desktop::requestClientWindow(unsigned long window) {
  X11Connection& c = *connection_;
  return ClientWindowRequest{window,
                             c.requestPlacement(window),
                             c.requestUtf8(window, "_NET_WM_NAME"),
                             c.requestText(window, "WM_NAME"),
                             c.requestCardinals(window, "_NET_WM_STATE", XA_ATOM),
                             c.requestCardinals(window, "WM_STATE", c.atom("WM_STATE")),
                             c.requestCardinals(window, "_NET_WM_WINDOW_TYPE", XA_ATOM),
                             c.requestClassHint(window),
                             c.requestOwnerProcess(window)};
}

std::optional<X11Desktop::ClientWindow> X11Desktop::takeClientWindow(const ClientWindowRequest& r) {
  X11Connection& c = *connection_;
  // Every reply is taken before the first test: returning early for a vanished window would leave
  // the remaining requests untaken.
  auto placement = c.takePlacement(r.placement);
  auto title = c.takeUtf8(r.title);
  auto legacyTitle = c.takeText(r.legacyTitle);
  auto states = c.takeCardinals(r.states);
  auto wmState = c.takeCardinals(r.wmState);
  auto types = c.takeCardinals(r.types);
  auto classHint = c.takeClassHint(r.classHint);
  auto owner = c.takeOwnerProcess(r.owner);
  if (!placement) return std::nullopt;
  ClientWindow client;
  client.id = r.window;
  client.frame = Rect{static_cast<double>(placement->x), static_cast<double>(placement->y),
                      static_cast<double>(placement->width), static_cast<double>(placement->height)};
  client.viewable = placement->viewable;
  // The UTF-8 name wins and WM_NAME fills in when it is missing. The check follows the choice, so
  // a title that reaches callers is valid UTF-8 or absent.
  client.title = title ? std::move(title) : std::move(legacyTitle);
  if (client.title && !isValidUtf8(*client.title)) client.title.reset();
  if (states) {
    for (unsigned long state : *states) {
      if (state == c.atom("_NET_WM_STATE_HIDDEN")) client.hidden = true;
      if (state == c.atom("_NET_WM_STATE_SKIP_TASKBAR")) client.skipTaskbar = true;
    }
  }
  // Either sign is enough to hide the window: the EWMH state above, or ICCCM's WM_STATE, whose
  // first value is the state.
  if (wmState && !wmState->empty() && (*wmState)[0] == IconicState) client.hidden = true;
  if (types && !types->empty()) {
    // Only the first type counts, since EWMH lists them in order of preference. A dialog gets
    // layer 0, a dock gets 1; without the property the layer stays 0, so older clients count as
    // ordinary.
    Atom type = (*types)[0];
    bool ordinary = type == c.atom("_NET_WM_WINDOW_TYPE_NORMAL") || type == c.atom("_NET_WM_WINDOW_TYPE_DIALOG") ||
                    type == c.atom("_NET_WM_WINDOW_TYPE_UTILITY");
    client.layer = ordinary ? 0 : 1;
  }
  if (classHint) {
    client.wmInstance = std::move(classHint->first);
    client.wmClass = std::move(classHint->second);
  }
  client.processId = owner;
  return client;
}

// Makes the calling thread the holder with nothing read yet, so that its first query fetches
// current state. A further call, from whichever thread, takes the hold over.
void X11Desktop::holdWindowList() {
  std::lock_guard lock(mutex_);
  listHolder_ = std::this_thread::get_id();
  dropHeldReading();
}

void X11Desktop::releaseWindowList() {
  std::lock_guard lock(mutex_);
  // A thread that is not the holder must not end another thread's hold.
  if (!holding()) return;
  listHolder_.reset();
  dropHeldReading();
}

// An empty listHolder_ equals no thread id, so after a release nobody holds. Needs mutex_, which
// guards listHolder_.
bool X11Desktop::holding() const { return listHolder_ == std::this_thread::get_id(); }

void X11Desktop::dropHeldReading() { held_ = HeldReading{}; }

std::uint64_t X11Desktop::windowListReads() {
  std::lock_guard lock(mutex_);
  return listReads_;
}

// Returns the managed windows front to back; needs mutex_. Say the last list was A, B and the new
// one is C, A: A and B are asked for along with the list, C once it is known, the result is C, A,
// and B's answer is taken and discarded.
std::vector<X11Desktop::ClientWindow> X11Desktop::clientWindows() {
  const bool holder = holding();
  if (holder && held_.clients) return *held_.clients;
  ++listReads_;
  X11Connection& c = *connection_;
  auto stacking = c.requestCardinals(c.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // The holder's checks ask for the focused window too: read with the list.
  std::optional<X11Connection::PropertyRequest> active;
  if (holder && !held_.active) active = c.requestCardinals(c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // The windows of the list read last are asked for with the list itself,
  // so that an unchanged list costs one wait for the server; windows new to
  // the list are asked for once it is known, and answers for windows no
  // longer in it are dropped. Everything used is read now.
  struct Pending {
    ClientWindowRequest request;
    bool taken = false;
    std::optional<ClientWindow> client;
  };
  std::vector<Pending> pending;
  std::unordered_map<unsigned long, std::size_t> byWindow;
  auto ask = [&](unsigned long window) {
    // The stored value is the index the new entry is about to get. A window already asked for
    // fails to insert, so it is not requested twice.
    if (byWindow.emplace(window, pending.size()).second)
      pending.push_back(Pending{requestClientWindow(window), false, std::nullopt});
  };
  for (unsigned long window : lastListed_) ask(window);
  auto list = c.takeCardinals(stacking);
  if (active) held_.active = activeWindowOf(c.takeCardinals(*active));
  // The fallback is reversed in the same way, but EWMH orders it by first mapping, oldest first,
  // so the newest window then comes first.
  if (!list) list = c.cardinals(c.root(), "_NET_CLIENT_LIST", XA_WINDOW);
  // The stacking list runs bottom to top; front to back is wanted.
  std::vector<unsigned long> listed =
      list ? std::vector<unsigned long>(list->rbegin(), list->rend()) : std::vector<unsigned long>();
  for (unsigned long window : listed) ask(window);
  std::vector<ClientWindow> clients;
  for (unsigned long window : listed) {
    Pending& entry = pending[byWindow.at(window)];
    // Should the list repeat an id, the reply is taken at its first appearance and the stored
    // client serves the others.
    if (!entry.taken) {
      entry.client = takeClientWindow(entry.request);
      entry.taken = true;
    }
    if (entry.client) clients.push_back(*entry.client);
  }
  for (Pending& entry : pending) {
    if (!entry.taken) takeClientWindow(entry.request);
  }
  // Merely a guess at what to ask for next time: an outdated id costs one extra request and never
  // puts a window in the result.
  lastListed_ = std::move(listed);
  if (holder) held_.clients = clients;
  return clients;
}

// A window outside the held list is asked for directly, so a handle that is not in the managed
// list can still be answered.
std::optional<X11Desktop::ClientWindow> X11Desktop::currentClientWindow(unsigned long window) {
  if (holding() && held_.clients) {
    for (const auto& client : *held_.clients) {
      if (client.id == window) return client;
    }
  }
  return clientWindow(window);
}

std::optional<std::int64_t> X11Desktop::processStart(std::int32_t processId) {
  const bool holder = holding();
  if (holder) {
    if (auto it = held_.processStarts.find(processId); it != held_.processStarts.end()) return it->second;
  }
  auto info = linux_host::readProcessInfo(processId, false);
  std::optional<std::int64_t> start = info ? std::optional(info->startedAtMs) : std::nullopt;
  // A failed read is stored too, as an empty value, so that the holder does not retry the process
  // during the same reading.
  if (holder) held_.processStarts[processId] = start;
  return start;
}

X11Desktop::AppIdentity X11Desktop::identify(std::int32_t processId, std::int64_t startedAtMs,
                                             const std::vector<ClientWindow>& clients) {
  // The start time belongs to the key because the system reuses process ids: a new process 4321
  // must not inherit the identity of an earlier one.
  auto key = std::make_pair(processId, startedAtMs);
  if (auto it = identities_.find(key); it != identities_.end()) return *it->second;
  auto info = linux_host::readProcessInfo(processId);
  AppIdentity identity;
  auto installed = catalog_ ? catalog_->installedSnapshot() : std::vector<CatalogApplication>{};
  // Points into installed, which must therefore outlive it. Matching starts with the launched
  // desktop file; window class and then program file name are tried only while this is null.
  const CatalogApplication* found = nullptr;
  if (info && info->launchedDesktopFile) {
    // With the error_code form a desktop file deleted since the launch matches no entry instead of
    // throwing.
    std::error_code error;
    auto path = std::filesystem::canonical(*info->launchedDesktopFile, error);
    for (const auto& app : installed) {
      if (!error && app.path == path) found = &app;
    }
  }
  std::optional<std::string> wmClass;
  std::optional<std::string> wmInstance;
  // Clients run front to back, so the frontmost window with a class speaks for the process.
  for (const auto& client : clients) {
    if (client.processId == processId && client.wmClass) {
      wmClass = client.wmClass;
      wmInstance = client.wmInstance;
      break;
    }
  }
  if (!found && wmClass) {
    // A declared startup class must equal the window's class or instance exactly. The id
    // comparison after it ignores ASCII case, so editor.desktop matches the class Editor.
    for (const auto& app : installed) {
      if (app.startupWmClass && (*app.startupWmClass == *wmClass || *app.startupWmClass == wmInstance)) found = &app;
    }
    for (const auto& app : installed) {
      if (found) break;
      std::string id = lower(stem(app.bundleId));
      if (id == lower(*wmClass) || (wmInstance && id == lower(*wmInstance))) found = &app;
    }
  }
  if (!found && info && info->programPath) {
    const auto programName = std::filesystem::path(*info->programPath).filename();
    for (const auto& app : installed) {
      // Only file names are compared: a program at /usr/bin/editor matches an entry whose command
      // is plain editor.
      if (std::filesystem::path(app.argv.front()).filename() == programName) {
        found = &app;
        break;
      }
    }
  }
  if (found) {
    identity.bundleId = found->bundleId;
    identity.entryPath = found->path.string();
    identity.name = found->name;
  } else {
    identity.bundleId = unlistedApplicationId(wmClass, info ? info->programPath : std::nullopt);
    // The class becomes the displayed name only if it is valid UTF-8 and not blank; otherwise the
    // process's command does, and without a process record the name stays unset.
    if (wmClass && isValidUtf8(*wmClass) && !isBlank(*wmClass)) {
      identity.name = wmClass;
    } else if (info) {
      identity.name = info->command;
    }
  }
  identities_[key] = std::make_shared<AppIdentity>(identity);
  return identity;
}

// The holder sees one value for the whole reading, perhaps already fetched with the list. A stored
// 0 means that no window is active, not that it is unread.
unsigned long X11Desktop::activeWindow() {
  if (!holding()) return readActiveWindow();
  if (!held_.active) held_.active = readActiveWindow();
  return *held_.active;
}

unsigned long X11Desktop::readActiveWindow() {
  X11Connection& c = *connection_;
  return activeWindowOf(c.cardinals(c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW));
}

std::optional<RunningApplication> X11Desktop::application(std::int32_t processId,
                                                          const std::vector<ClientWindow>& clients) {
  // Without a start time the process could not be read, for instance because it has ended, and
  // there is no application to report.
  auto startedAtMs = processStart(processId);
  if (!startedAtMs) return std::nullopt;
  AppIdentity identity = identify(processId, *startedAtMs, clients);
  RunningApplication app;
  app.processId = processId;
  app.bundleId = identity.bundleId;
  app.entryPath = identity.entryPath;
  app.name = identity.name;
  app.startedAtMs = *startedAtMs;
  app.activationPolicy = ActivationPolicy::accessory;
  unsigned long active = activeWindow();
  for (const auto& client : clients) {
    if (client.processId != processId) continue;
    // One ordinary window shown in the taskbar is enough for regular; a process with nothing but a
    // dock stays accessory.
    if (client.layer == 0 && !client.skipTaskbar) app.activationPolicy = ActivationPolicy::regular;
    if (client.id == active) app.active = true;
  }
  return app;
}

DesktopWindow X11Desktop::describe(const ClientWindow& client, const std::vector<ClientWindow>& clients) {
  DesktopWindow window;
  // X resource ids use at most 29 bits, so narrowing to 32 loses nothing.
  window.id = static_cast<std::uint32_t>(client.id);
  window.layer = client.layer;
  window.title = client.title;
  window.frame = client.frame;
  window.onScreen = client.viewable && !client.hidden;
  // The owner stays unset when the server named no process or its record could not be read.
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
    list.windows.push_back(AccessibleWindow{static_cast<std::uint32_t>(client.id), client.processId, client.title,
                                            client.frame, client.hidden});
  }
  return list;
}

std::optional<bool> X11Desktop::minimized(std::uint32_t handle) {
  std::lock_guard lock(mutex_);
  auto client = currentClientWindow(handle);
  if (!client) return std::nullopt;
  return client->hidden;
}

std::optional<Rect> X11Desktop::accessibleFrame(std::uint32_t handle) {
  std::lock_guard lock(mutex_);
  auto client = currentClientWindow(handle);
  if (!client) return std::nullopt;
  return client->frame;
}

// None when no window is active or the active one belongs to another process. Outside a hold it
// asks about that one window instead of reading the whole list.
std::optional<std::uint32_t> X11Desktop::focusedWindow(std::int32_t processId) {
  std::lock_guard lock(mutex_);
  unsigned long active = activeWindow();
  if (active == 0) return std::nullopt;
  auto client = currentClientWindow(active);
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
    // The Current variant returns the configuration the server already knows, without probing the
    // outputs, which can be slow.
    c.checked([&] { resources = XRRGetScreenResourcesCurrent(d, c.root()); });
    if (resources != nullptr) {
      for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        // A connected output without a CRTC is switched off and has no frame. Two outputs
        // mirroring one CRTC give two displays with equal frames.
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
    // insert() fails for a process met before, so each is tried once and listed at the place of
    // its frontmost window.
    if (!client.processId || !seen.insert(*client.processId).second) continue;
    if (auto app = application(*client.processId, clients)) out.push_back(std::move(*app));
  }
  return out;
}

std::optional<RunningApplication> X11Desktop::runningApplication(std::int32_t processId) {
  std::lock_guard lock(mutex_);
  return application(processId, clientWindows());
}

bool X11Desktop::waitForActive(unsigned long window) {
  auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // Locked for each look and released during the sleep, so that other calls can go on.
      // readActiveWindow() bypasses held_, whose stored value would not change while waiting.
      std::lock_guard lock(mutex_);
      if (readActiveWindow() == window) return true;
    }
    std::this_thread::sleep_for(kActivationPoll);
  }
  return false;
}

bool X11Desktop::requestActivation(unsigned long window, bool raise, const RequestGate& gate) {
  bool sent = false;
  // The gate decides whether the request runs; if it does not, sent stays false. It is called
  // without mutex_, which is taken afterwards to drop what was read before the activation.
  gate([&] { sent = input_->requestActivation(window, raise); });
  std::lock_guard lock(mutex_);
  dropHeldReading();
  return sent;
}

// Prefers the frontmost visible ordinary window, else takes the frontmost ordinary one. With A
// hidden in front of B visible, target is first A, then B. True means that a window was found, not
// that it became active.
bool X11Desktop::activateApplication(std::int32_t processId, const RequestGate& gate) {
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
  }
  requestActivation(target, false, gate);
  waitForActive(target);
  return true;
}

// True only if the window was seen active within the wait, unlike in activateApplication().
bool X11Desktop::raiseWindow(std::uint32_t handle, const RequestGate& gate) {
  if (!requestActivation(handle, true, gate)) return false;
  return waitForActive(handle);
}

bool X11Desktop::setMinimized(std::uint32_t handle, bool minimized, const RequestGate& gate) {
  if (!minimized) {
    raiseWindow(handle, gate);
    // The raise dropped the held reading, so the state is asked for anew. A vanished window gives
    // none, which differs from false and so counts as failure.
    return this->minimized(handle) == std::optional<bool>(false);
  }
  std::lock_guard lock(mutex_);
  dropHeldReading();
  Display* d = connection_->display();
  Status status = 0;
  // A zero status means that the request could not be sent. synced() waits for the server, not for
  // the window manager, so the window may turn hidden only after this returns.
  bool ok = connection_->synced([&] { status = XIconifyWindow(d, handle, DefaultScreen(d)); });
  return ok && status != 0;
}

bool X11Desktop::post(const InputEvent& event) { return input_->post(event); }

WindowPost X11Desktop::postInto(const InputEvent& event, std::uint32_t window) {
  return input_->postInto(event, window);
}

std::optional<Point> X11Desktop::cursorLocation() { return input_->cursorLocation(); }

bool X11Desktop::keyboardFocusIn(std::uint32_t handle) { return input_->keyboardFocusIn(handle); }

void X11Desktop::watchActiveWindow(std::function<void()> onChange) {
  // The new watch is built before the assignment destroys the earlier one, so for a moment both
  // exist.
  activeWindowWatch_ =
      std::make_unique<ActiveWindowWatch>(displayName_ ? displayName_->c_str() : nullptr, std::move(onChange));
}

std::optional<std::vector<TypedCharacter>> X11Desktop::keysForText(const std::vector<std::uint32_t>& keysyms) {
  return input_->keysForText(keysyms);
}

void X11Desktop::settlePointer() { input_->settlePointer(); }

void X11Desktop::settleTyping(const TypedCharacter& next, std::optional<std::uint32_t> window) {
  input_->settleTyping(next, window);
}

}  // namespace orvane::native::x11
