/*
 * Publishes the accessible tree over D-Bus and reports its changes as AT-SPI signals. Start-up is
 * a chain of asynchronous calls: the session bus gives the address of the accessibility bus, the
 * objects are exported there, and the application is embedded in the registry; each reply starts
 * the next step in a later turn of the loop. From then on refresh() compares a new snapshot with
 * the current one and sends the differences. Actions asked for over the bus are also put off to a
 * later turn.
 */
#include "native/shell/accessibility/atspi_bridge.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>

#include "native/shell/accessibility/accessible_changes.h"
#include "native/shell/accessibility/atspi_objects.h"
#include "native/shell/asio_bus/asio_bus.h"
#include "ui/interaction.h"

namespace orvane::shell {
namespace {

// A longer address is treated like a failed reply, and the bridge does not connect.
constexpr std::size_t kMaxAddressLength = 4096;
constexpr std::int32_t kPolite = 1;

// One event of the Object family: a kind, two numbers, a value and an empty
// set of extra properties.
struct ObjectEvent {
  const char* member;
  std::string kind;
  std::int32_t detail1 = 0;
  // The value's signature and how to append it.
  const char* valueType = "i";
  // Must append exactly what valueType declares, since it fills a variant opened with that
  // signature. The default pair writes the integer 0, which state changes use.
  std::function<int(sd_bus_message*)> appendValue = [](sd_bus_message* m) {
    return sd_bus_message_append(m, "i", 0);
  };
};

// The lambdas hold copies of the strings, so the event does not depend on the change it was made
// from. A child added at index 1 becomes "add" with detail1 1 and the child's bus name and path as
// its value.
ObjectEvent eventFor(const AccessibleChange& change, const std::string& uniqueName) {
  using Kind = AccessibleChange::Kind;
  const auto text = [value = change.text](sd_bus_message* m) { return sd_bus_message_append(m, "s", value.c_str()); };
  switch (change.kind) {
    case Kind::childAdded:
    case Kind::childRemoved:
      return {"ChildrenChanged", change.kind == Kind::childAdded ? "add" : "remove", change.index, "(so)",
              [uniqueName, path = accessiblePath(change.child)](sd_bus_message* m) {
                return sd_bus_message_append(m, "(so)", uniqueName.c_str(), path.c_str());
              }};
    case Kind::stateChanged:
      return {"StateChanged", stateName(change.state), change.on ? 1 : 0};
    case Kind::nameChanged:
      return {"PropertyChange", "accessible-name", 0, "s", text};
    case Kind::announcement:
      return {"Announcement", "", kPolite, "s", text};
  }
  return {"StateChanged", "", 0};
}

}  // namespace

struct AtspiBridge::Impl final : AccessibleSource {
  AsioLoop& loop;
  ui::ViewRoot& root;
  AtspiBridgeOptions options;
  std::unique_ptr<AsioBus> session;
  std::unique_ptr<AsioBus> accessibility;
  std::unique_ptr<AtspiObjects> objects;
  // The last snapshot taken: what tree() hands to the exported objects, and what the next refresh
  // compares against.
  AccessibleTree current;
  // The call in flight (the bus's address, then the embedding).
  sd_bus_slot* pending = nullptr;
  bool embedded = false;
  // Tasks posted to the loop keep a weak pointer to this and do nothing once the Impl, its only
  // owner, is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Impl(AsioLoop& l, ui::ViewRoot& r, AtspiBridgeOptions o) : loop(l), root(r), options(std::move(o)) {}

  ~Impl() override {
    *alive = false;
    // Releasing the slot cancels the call in flight, whose callback holds a raw pointer to this
    // object.
    sd_bus_slot_unref(pending);
    // The objects go before the connection that serves them.
    objects.reset();
  }

  const AccessibleTree& tree() const override { return current; }

  ui::Offset windowOrigin() const override { return options.windowOrigin ? options.windowOrigin() : ui::Offset{}; }

  // True means that the action was accepted, not that it has run. The later turn looks the element
  // up again, since by then it may be gone or disabled.
  bool perform(std::uint64_t id) override {
    const AccessibleNode* node = current.find(id);
    if (!node || node->action.empty()) return false;
    // Not inside the bus's handler: the action may change the whole tree.
    loop.postLater([this, weak = std::weak_ptr<bool>(alive), id] {
      if (weak.expired()) return;
      ui::Element* element = elementOf(root, id);
      if (element && ui::isEnabledTarget(*element)) ui::activate(*element);
    });
    return true;
  }

  AccessibleTree snapshot() const {
    return accessibleTreeOf(root, options.title, options.keyboardFocus ? options.keyboardFocus() : nullptr);
  }

  // Runs next in a later turn, out of the bus handler that asked for it,
  // once the finished call's slot is let go.
  void afterCall(std::function<void()> next) {
    loop.postLater([this, weak = std::weak_ptr<bool>(alive), next = std::move(next)] {
      if (weak.expired()) return;
      // The unref returns null and so clears pending. It has to come before next(), which may
      // store the slot of a new call in the same field.
      pending = sd_bus_slot_unref(pending);
      next();
    });
  }

  void askAddress() {
    // If the call cannot be queued, start-up ends here without a retry and embedded stays false.
    if (sd_bus_call_method_async(session->get(), &pending, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                 "GetAddress", &Impl::onAddress, this, "") >= 0) {
      session->wake();
    }
  }

  static int onAddress(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* address = nullptr;
    std::optional<std::string> found;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "s", &address) >= 0 &&
        address && *address && std::strlen(address) <= kMaxAddressLength) {
      // Copied because the string read belongs to the reply, which does not outlive this handler,
      // while the copy is used in a later turn.
      found = address;
    }
    self->afterCall([self, found] {
      // The session bus was needed only for the address.
      self->session.reset();
      if (found) self->connect(*found);
    });
    return 1;
  }

  void connect(const std::string& address) {
    accessibility = AsioBus::open(loop, address);
    if (!accessibility) return;
    objects = AtspiObjects::exportOn(accessibility->get(), *this, options.title);
    if (!objects) return;
    // Filled before the application is announced to the registry, so that queries do not meet an
    // empty tree.
    current = snapshot();
    if (sd_bus_call_method_async(accessibility->get(), &pending, "org.a11y.atspi.Registry", kApplicationPath,
                                 "org.a11y.atspi.Socket", "Embed", &Impl::onEmbedded, this, "(so)",
                                 objects->uniqueName().c_str(), kApplicationPath) >= 0) {
      accessibility->wake();
    }
  }

  static int onEmbedded(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* bus = nullptr;
    const char* path = nullptr;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "(so)", &bus, &path) >= 0) {
      self->objects->setDesktop({bus, path});
      self->embedded = true;
    }
    // No step follows; this only releases the slot outside the handler. After a refusal embedded
    // stays false, but the objects remain and refresh() still sends events.
    self->afterCall([] {});
    return 1;
  }

  void refresh() {
    // Objects exist only once the accessibility bus is open and they are exported on it; until
    // then a refresh does nothing.
    if (!objects) return;
    AccessibleTree next = snapshot();
    const std::vector<AccessibleChange> changes = changesBetween(current, next);
    // Replaced before the signals go out, so that a reader who queries an object after an event
    // gets the new state.
    current = std::move(next);
    for (const AccessibleChange& change : changes) send(eventFor(change, objects->uniqueName()), change.source);
    if (!changes.empty()) accessibility->wake();
  }

  // Writes the body in its fixed order: kind, two integers, a variant and an empty dictionary.
  // After the first failure r stays negative, the remaining steps are skipped and the event is
  // dropped; the unref accepts a null message.
  void send(const ObjectEvent& event, std::uint64_t source) {
    sd_bus* bus = accessibility->get();
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, accessiblePath(source).c_str(), "org.a11y.atspi.Event.Object",
                                      event.member);
    if (r >= 0) r = sd_bus_message_append(m, "sii", event.kind.c_str(), event.detail1, 0);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', event.valueType);
    if (r >= 0) r = event.appendValue(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  }
};

// Null means that the session bus could not be opened. Later failures do not show here: the bridge
// is returned while the address is still being asked for, and embedded() tells whether the
// registry accepted it.
std::unique_ptr<AtspiBridge> AtspiBridge::start(AsioLoop& loop, ui::ViewRoot& root, AtspiBridgeOptions options) {
  auto session = AsioBus::open(loop, options.sessionBusAddress);
  if (!session) return nullptr;
  auto impl = std::make_unique<Impl>(loop, root, std::move(options));
  impl->session = std::move(session);
  impl->askAddress();
  return std::unique_ptr<AtspiBridge>(new AtspiBridge(std::move(impl)));
}

AtspiBridge::AtspiBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
AtspiBridge::~AtspiBridge() = default;

void AtspiBridge::refresh() { impl_->refresh(); }

bool AtspiBridge::embedded() const { return impl_->embedded; }

}  // namespace orvane::shell
