/*
 * Exports a tray item and its menu as two D-Bus objects and keeps them in step with a MenuState.
 * StatusMenu::start opens the bus, installs the handlers, claims a bus name and registers with the
 * watcher; sd-bus then passes calls to static functions of Impl. show replaces the state and sends
 * change signals, and the desktop reads the layout and icon back through handlers that build their
 * answers from that state. Clicks arrive through Event or EventGroup, are answered first and run
 * later from the loop. Nothing is locked, so a StatusMenu has to be used on the loop's thread.
 */
#include "native/shell/status_menu/status_menu.h"

#include <unistd.h>

#include <vector>

#include "native/shell/asio_bus/asio_bus.h"
#include "native/shell/status_menu/status_icon.h"

namespace orvane::shell {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// These numbers go out in the layout and come back in clicks, so each must keep to its own row in
// menuItems. They count up from 0, which makes startItem 4 and quitItem 8.
enum ItemId : std::int32_t {
  root = 0,
  statusItem,
  sourceItem,
  firstSeparator,
  startItem,
  openItem,
  stopItem,
  secondSeparator,
  quitItem
};

// One row of the menu. A separator sends its type, and visible only when hidden; its label and
// enabled values are not sent.
struct MenuItem {
  std::int32_t id;
  bool separator = false;
  std::string label;
  bool enabled = true;
  bool visible = true;
  // The keys of a single combination, modifiers first. When empty, the shortcut property is left
  // out.
  std::vector<std::string> shortcut;
  std::string accessibleDescription;
};

// Builds the rows afresh from the state on each call, so they can't go stale. The caller owns the
// result, and pointers from find or label.c_str() last only as long as it does. A hidden row stays
// in the list with visible set to false.
std::vector<MenuItem> menuItems(const MenuState& state) {
  return {
      {statusItem, false, state.statusTitle, false, true, {}, ""},
      {sourceItem, false, state.sourceTitle, false, state.sourceVisible, {}, ""},
      {firstSeparator, true, "", true, true, {}, ""},
      {startItem, false, "Make This Mac Available", state.startEnabled, state.startVisible, {}, ""},
      {openItem, false, "Open Orvane", true, true, {}, ""},
      {stopItem, false, state.stopTitle, state.stopEnabled, true, {"Control", "Alt", "Super", "Escape"},
       kEmergencyStopTooltip},
      {secondSeparator, true, "", true, true, {}, ""},
      {quitItem, false, "Quit Orvane", true, true, {"Control", "q"}, ""},
  };
}

// An empty filter lets every property through; otherwise the name must match exactly.
bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Writes one a{sv} property map. A null item stands for the root, which has children-display as
// its only property. After a failure the container is left open, so the caller must give up on the
// message.
int appendProperties(sd_bus_message* m, const MenuItem* item, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Does nothing after an earlier failure or when the filter leaves the name out. With names
  // holding just "label", an ordinary row yields a map with that one entry.
  auto entry = [&](const char* name, const char* type, auto... value) {
    if (r < 0 || !wanted(names, name)) return;
    r = sd_bus_message_append(m, "{sv}", name, type, value...);
  };
  if (!item) {
    entry("children-display", "s", "submenu");
  } else if (item->separator) {
    entry("type", "s", "separator");
    if (!item->visible) entry("visible", "b", 0);
  } else {
    entry("label", "s", item->label.c_str());
    entry("enabled", "b", item->enabled ? 1 : 0);
    entry("visible", "b", item->visible ? 1 : 0);
    if (!item->accessibleDescription.empty()) entry("accessible-desc", "s", item->accessibleDescription.c_str());
    // The value has type aas, a list of key combinations. The number of keys is known only at run
    // time, so the containers are opened by hand instead of through entry. The outer list gets one
    // combination, for quitItem Control and q.
    if (r >= 0 && !item->shortcut.empty() && wanted(names, "shortcut")) {
      r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", "shortcut");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "aas");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "as");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      for (const auto& key : item->shortcut) {
        if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
      }
      // Closes the four containers opened above from the inside out: the keys, the list of
      // combinations, the variant and the dict entry.
      for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
    }
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// Copies each string, since the pointers read from a message are valid only while the message
// lives. If the array can't be entered the list is empty, which wanted takes as no filter.
std::vector<std::string> readStrings(sd_bus_message* m) {
  std::vector<std::string> strings;
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return strings;
  const char* s = nullptr;
  while (sd_bus_message_read(m, "s", &s) > 0) strings.emplace_back(s);
  sd_bus_message_exit_container(m);
  return strings;
}

}  // namespace

// The state that the handlers share. sd-bus and the posted lambdas keep its raw address, so it
// must not move in memory; passing on the unique_ptr that owns it leaves the object where it is.
struct StatusMenu::Impl {
  AsioLoop& loop;
  // Only watcherChanged is tested before it is called, so the other four must be set.
  StatusMenuActions actions;
  std::unique_ptr<AsioBus> bus;
  std::string service;
  MenuState state;
  // Goes out with each layout and rises by one per show, so the desktop can tell a newer layout
  // from an older one.
  std::uint32_t revision = 1;
  // True once a watcher has accepted the registration. Changes go through setWatcher, which
  // reports them.
  bool watcher = false;
  std::vector<sd_bus_slot*> slots;
  // The registration call still waiting for its answer, or null. Releasing the slot also drops the
  // callback.
  sd_bus_slot* pendingRegistration = nullptr;

  Impl(AsioLoop& l, StatusMenuActions a) : loop(l), actions(std::move(a)) {}

  // This body runs before the members are destroyed, so the handlers are removed while the bus is
  // still open and none can be called with a dead Impl.
  ~Impl() {
    if (pendingRegistration) sd_bus_slot_unref(pendingRegistration);
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
  }

  static const MenuItem* find(const std::vector<MenuItem>& items, std::int32_t id) {
    for (const auto& item : items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  // --- StatusNotifierItem ---

  static int itemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                          sd_bus_error*) {
    // sd-bus calls this for each property in itemTable, with the Impl given at registration as
    // data. A property added to the table needs a branch here too, or reading it fails with
    // ENOENT.
    auto* self = static_cast<Impl*>(data);
    std::string name = property;
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", "orvane");
    if (name == "Title") return sd_bus_message_append(reply, "s", "Orvane");
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath.c_str());
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return sd_bus_message_append(reply, "s", "");
    }
    // Drawn again on each read, so it shows the state of that moment; the NewIcon signal from show
    // is what prompts the desktop to read it.
    if (name == "IconPixmap") return appendPixmaps(reply, statusIconPixmaps(self->state.iconFilled));
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return appendPixmaps(reply, {});
    if (name == "ToolTip") return self->appendToolTip(reply);
    return -ENOENT;
  }

  // Writes an array with one (width, height, bytes) struct per pixmap. An empty vector still
  // writes a valid empty array, which the tooltip and the overlay and attention icons rely on.
  static int appendPixmaps(sd_bus_message* m, const std::vector<IconPixmap>& pixmaps) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const auto& pixmap : pixmaps) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(m, "ii", pixmap.width, pixmap.height);
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', pixmap.argb.data(), pixmap.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
  }

  // The fields must follow the signature: icon name, icon pixmaps, title, text. Only the text
  // depends on the state.
  int appendToolTip(sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(m, "s", "");
    if (r >= 0) r = appendPixmaps(m, {});
    if (r >= 0) r = sd_bus_message_append(m, "ss", "Orvane", state.iconDescription.c_str());
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
  }

  // Unlike a menu click, openWindow runs inside the bus dispatch and before the reply, so it must
  // not destroy this StatusMenu.
  static int activate(sd_bus_message* m, void* data, sd_bus_error*) {
    static_cast<Impl*>(data)->actions.openWindow();
    return sd_bus_reply_method_return(m, "");
  }

  // Accepts the call and does nothing, so the desktop gets a plain reply instead of an unknown
  // method error.
  static int ignoreCall(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // --- dbusmenu ---

  static int menuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                          sd_bus_error*) {
    std::string name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    // The 0 is the number of elements, which makes an empty array.
    if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -ENOENT;
  }

  // Writes one node as id, properties and children, with a null item for the root. The rows are
  // written with withChildren false, so the recursion stops after one level and each row gets an
  // empty child list.
  int appendNode(sd_bus_message* m, const std::vector<MenuItem>& items, const MenuItem* item, bool withChildren,
                 const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", item ? item->id : 0);
    if (r >= 0) r = appendProperties(m, item, names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (withChildren) {
      for (const auto& child : items) {
        // The child list has type av, so each node has to be wrapped in a variant of its own.
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = appendNode(m, items, &child, false, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
  }

  // Answers with the revision and the node asked for. The menu is one level deep, so depth matters
  // only as zero or not: parent 0 with depth -1 or 1 lists the rows, and with depth 0 gives the
  // root alone. Any other known parent is a row without children.
  static int getLayout(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(data);
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    std::vector<std::string> names = readStrings(m);
    auto items = menuItems(self->state);
    const MenuItem* item = parent == root ? nullptr : self->find(items, parent);
    // A null item is right for the root but otherwise means an unknown id, so parent has to be
    // checked as well.
    if (parent != root && !item) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unknown menu item");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", self->revision);
    if (r >= 0) r = self->appendNode(reply, items, item, parent == root && depth != 0, names);
    // With a null bus sd-bus sends the message on the connection it was created for.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Releases the reference held here after success and failure alike; sd-bus accepts null if the
    // reply was never created.
    sd_bus_message_unref(reply);
    return r;
  }

  // Ids without a row are left out instead of failing the whole call: for 0, 6 and 99 the reply
  // holds the root and stopItem.
  static int getGroupProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    std::vector<std::int32_t> ids;
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    std::int32_t id = 0;
    while (sd_bus_message_read(m, "i", &id) > 0) ids.push_back(id);
    sd_bus_message_exit_container(m);
    // The filter comes after the ids in the message, so it can be read only once their array has
    // been left.
    std::vector<std::string> names = readStrings(m);
    auto items = menuItems(self->state);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t wantedId : ids) {
      const MenuItem* item = self->find(items, wantedId);
      if (!item && wantedId != root) continue;
      if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", wantedId);
      if (r >= 0) r = appendProperties(reply, item, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Looks the row up in the state of this moment, not the one the desktop showed. If sharing ended
  // and disabled stopItem between the click and this call, the click does nothing. Separators and
  // the two title rows fall through to the default.
  void clicked(std::int32_t id) {
    auto items = menuItems(state);
    const MenuItem* item = find(items, id);
    if (!item || !item->enabled || !item->visible) return;
    switch (id) {
      case startItem: return actions.startRemoteAccess();
      case openItem: return actions.openWindow();
      case stopItem: return actions.stopSharing();
      case quitItem: return actions.quit();
      default: return;
    }
  }

  // Acting after the reply keeps a quit from cutting it off.
  void clickAfterReply(std::int32_t id) {
    // The menu may be destroyed before the loop gets to this, so the weak pointer is checked
    // before the object is touched.
    loop.postLater([weak = std::weak_ptr<bool>(alive), this, id] {
      if (!weak.expired()) clicked(id);
    });
  }

  // Reads only the id and the kind, as the data and timestamp play no part. Kinds other than
  // "clicked" get the same empty reply and have no effect.
  static int event(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    std::int32_t id = 0;
    const char* kind = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &kind);
    if (r < 0) return r;
    bool isClick = std::string(kind) == "clicked";
    r = sd_bus_reply_method_return(m, "");
    if (isClick) self->clickAfterReply(id);
    return r;
  }

  // Collects the clicks first and posts them after the reply, so a malformed entry fails the call
  // before any click of the group has run.
  static int eventGroup(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    std::vector<std::int32_t> clicks;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while (sd_bus_message_enter_container(m, 'r', "isvu") > 0) {
      std::int32_t id = 0;
      const char* kind = nullptr;
      std::uint32_t time = 0;
      // sd-bus leaves a container only when it has been read to its end, so the unused variant and
      // time must be consumed too.
      if (sd_bus_message_read(m, "is", &id, &kind) < 0 || sd_bus_message_skip(m, "v") < 0 ||
          sd_bus_message_read(m, "u", &time) < 0) {
        return -EINVAL;
      }
      sd_bus_message_exit_container(m);
      if (std::string(kind) == "clicked") clicks.push_back(id);
    }
    sd_bus_message_exit_container(m);
    // The 0 is an element count, so the reply is an empty array.
    r = sd_bus_reply_method_return(m, "ai", 0);
    for (std::int32_t id : clicks) self->clickAfterReply(id);
    return r;
  }

  // False tells the desktop that it need not fetch the layout again before showing the menu; show
  // has already announced each change.
  static int aboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

  static int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    // Each 0 is an element count: two empty arrays, for updates needed and ids not found.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  // Answers with a single value in a variant; after "v" come the type of the content and then the
  // content.
  static int getProperty(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(data);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    auto items = menuItems(self->state);
    const MenuItem* item = self->find(items, id);
    if (!item) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unknown menu item");
    std::string property = name;
    if (property == "label") return sd_bus_reply_method_return(m, "v", "s", item->label.c_str());
    if (property == "enabled") return sd_bus_reply_method_return(m, "v", "b", item->enabled ? 1 : 0);
    if (property == "visible") return sd_bus_reply_method_return(m, "v", "b", item->visible ? 1 : 0);
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unknown property");
  }

  // --- watcher ---

  void registerWithWatcher() {
    // Dropping a call still in flight keeps a late answer to it from setting the watcher state for
    // the new one. sd_bus_slot_unref returns null, which also clears the pointer.
    if (pendingRegistration) pendingRegistration = sd_bus_slot_unref(pendingRegistration);
    // Asynchronous, so a slow watcher can't hold up the loop. If nobody owns the name, the bus
    // sends an error and registered runs just the same.
    sd_bus_call_method_async(bus->get(), &pendingRegistration, kWatcherName.c_str(), "/StatusNotifierWatcher",
                             kWatcherName.c_str(), "RegisterStatusNotifierItem", &Impl::registered, this, "s",
                             service.c_str());
    // start calls this outside a dispatch, so the loop has to be told to look at the bus again.
    bus->wake();
  }

  // Runs for a normal answer as well as for an error or a time-out, which sd-bus delivers as an
  // error reply. The slot is cleared first, so neither a later registration nor the destructor
  // releases it twice.
  static int registered(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    self->pendingRegistration = sd_bus_slot_unref(self->pendingRegistration);
    self->setWatcher(!sd_bus_message_is_method_error(reply, nullptr));
    return 0;
  }

  // Handles NameOwnerChanged, whose arguments are the name, the old owner and the new owner. An
  // empty new owner means that the watcher has gone. When one watcher directly replaces another,
  // the item registers again without first reporting a loss.
  static int ownerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    if (kWatcherName != name) return 0;
    if (after && after[0] != '\0') {
      self->registerWithWatcher();
    } else {
      self->setWatcher(false);
    }
    return 0;
  }

  // Reports changes only. As watcher starts out false, a failed first registration causes no
  // callback.
  void setWatcher(bool present) {
    if (watcher == present) return;
    watcher = present;
    if (actions.watcherChanged) actions.watcherChanged(present);
  }

  // The icon is compared before state is overwritten, and state is replaced before the signals go
  // out, because the desktop answers them by reading the new values.
  void show(const MenuState& next) {
    bool iconChanged = next.iconFilled != state.iconFilled || next.iconDescription != state.iconDescription;
    state = next;
    ++revision;
    // The 0 names the root as the parent, so the desktop reloads the whole menu. The first show
    // sends revision 2.
    sd_bus_emit_signal(bus->get(), kMenuPath.c_str(), kMenuInterface, "LayoutUpdated", "ui", revision, 0);
    if (iconChanged) {
      sd_bus_emit_signal(bus->get(), kItemPath.c_str(), kItemInterface, "NewIcon", "");
      sd_bus_emit_signal(bus->get(), kItemPath.c_str(), kItemInterface, "NewToolTip", "");
    }
    bus->wake();
  }

  // The value is never read; posted clicks hold weak pointers to it and see by its expiry that the
  // Impl is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Gives null if any step up to claiming the name fails. A missing watcher is no failure: the
// registration is sent without waiting, and its outcome comes later through watcherChanged.
std::unique_ptr<StatusMenu> StatusMenu::start(AsioLoop& loop, const std::optional<std::string>& busAddress,
                                              StatusMenuActions actions) {
  auto bus = AsioBus::open(loop, busAddress);
  if (!bus) return nullptr;
  auto impl = std::make_unique<Impl>(loop, std::move(actions));
  impl->bus = std::move(bus);
  // The pid keeps processes on one bus apart. The ending is fixed, so a second StatusMenu in the
  // same process on the same bus could not claim its name, and start would return null.
  impl->service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

  // Static because sd-bus keeps a pointer to the table instead of copying it. Only IconPixmap and
  // ToolTip lack the CONST flag, as they follow the state; the others may be cached by clients.
  static const sd_bus_vtable itemTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("WindowId", "i", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ItemIsMenu", "b", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Menu", "o", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Impl::itemProperty, 0, 0),
      SD_BUS_PROPERTY("OverlayIconName", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionMovieName", "s", Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Impl::itemProperty, 0, 0),
      SD_BUS_METHOD("Activate", "ii", "", Impl::activate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", Impl::ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ContextMenu", "ii", "", Impl::ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", Impl::ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_VTABLE_END};
  // The signatures here must match what the handlers read and append, since sd-bus checks incoming
  // calls against them.
  static const sd_bus_vtable menuTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "u", Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("TextDirection", "s", Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "as", Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", Impl::getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", Impl::getGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", Impl::getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", Impl::event, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", Impl::eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", Impl::aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", Impl::aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
      SD_BUS_VTABLE_END};

  sd_bus* raw = impl->bus->get();
  sd_bus_slot* slot = nullptr;
  // If a step from here on fails, destroying impl releases the slots stored so far and then closes
  // the bus.
  if (sd_bus_add_object_vtable(raw, &slot, kItemPath.c_str(), kItemInterface, itemTable, impl.get()) < 0) {
    return nullptr;
  }
  impl->slots.push_back(slot);
  if (sd_bus_add_object_vtable(raw, &slot, kMenuPath.c_str(), kMenuInterface, menuTable, impl.get()) < 0) {
    return nullptr;
  }
  impl->slots.push_back(slot);
  // The arg0 filter leaves out names other than the watcher's. The match is in place before the
  // registration, so a watcher that starts in between is noticed.
  std::string match = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                      "member='NameOwnerChanged',arg0='" + kWatcherName + "'";
  if (sd_bus_add_match(raw, &slot, match.c_str(), &Impl::ownerChanged, impl.get()) < 0) return nullptr;
  impl->slots.push_back(slot);
  // Claimed after the objects are in place, so a client that finds the name can already use them,
  // and before registering, as the watcher is given this name.
  if (sd_bus_request_name(raw, impl->service.c_str(), 0) < 0) return nullptr;
  impl->registerWithWatcher();
  return std::unique_ptr<StatusMenu>(new StatusMenu(std::move(impl)));
}

StatusMenu::StatusMenu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
StatusMenu::~StatusMenu() = default;

void StatusMenu::show(const MenuState& state) { impl_->show(state); }

bool StatusMenu::hasWatcher() const { return impl_->watcher; }

const std::string& StatusMenu::serviceName() const { return impl_->service; }

}  // namespace orvane::shell
