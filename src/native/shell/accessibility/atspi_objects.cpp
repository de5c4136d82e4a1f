/*
 * Answers AT-SPI requests on D-Bus from the tree that the source holds at the moment of the call.
 * exportOn registers one vtable per interface for a whole path prefix instead of one object per
 * node; for a path below it sd-bus first asks Handlers::find whether the object exists and offers
 * the interface, then runs the handler, which parses the path again and looks up its node. The
 * AtspiObjects instance is the userdata of all of them, so it must stay at its address while the
 * slots live. In the handlers a null node stands for the application, since find has already
 * refused ids that the tree does not hold.
 */
#include "native/shell/accessibility/atspi_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/text.h"

namespace orvane::shell {
namespace {

// The application is no node of the tree, so it takes the largest id as its mark. objectAt refuses
// that number when a path spells it in digits, so only "root" leads to the application.
constexpr std::uint64_t kApplication = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplicationInterface = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr std::uint32_t kApplicationRole = static_cast<std::uint32_t>(AccessibleRole::application);
// Component coordinate types.
constexpr std::uint32_t kScreenCoordinates = 0;
// readExtents also lets 2 through, which extentsIn takes as relative to the parent.
constexpr std::uint32_t kWindowCoordinates = 1;

// The object a path names: the application or a node's id.
std::optional<std::uint64_t> objectAt(std::string_view path) {
  // The size check asks for the slash and at least one character after it, which last.front()
  // below depends on. The bare prefix is therefore no object.
  const std::string_view prefix = kAccessiblePathPrefix;
  if (!path.starts_with(prefix) || path.size() < prefix.size() + 2 || path[prefix.size()] != '/') return std::nullopt;
  const std::string_view last = path.substr(prefix.size() + 1);
  if (last == "root") return kApplication;
  if (last == "window") return kWindowNode;
  std::uint64_t id = 0;
  // A leading zero is refused, so "07" is not a second spelling of "7" and "0" names nothing.
  // Twenty digits are enough for the largest 64-bit number.
  if (last.front() == '0' || last.size() > 20) return std::nullopt;
  auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), id);
  // from_chars stops at the first character that is no digit: "12a" yields 12 but ends early and
  // is refused. Twenty nines overflow and come back as an error.
  if (error != std::errc() || end != last.data() + last.size() || id == kApplication) return std::nullopt;
  return id;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points at a role
// added without a name here. Until it gets one, clients hear "unknown".
std::string roleName(std::uint32_t role) {
  switch (static_cast<AccessibleRole>(role)) {
    case AccessibleRole::dialog: return "dialog";
    case AccessibleRole::frame: return "frame";
    case AccessibleRole::image: return "image";
    case AccessibleRole::label: return "label";
    case AccessibleRole::listItem: return "list item";
    case AccessibleRole::menu: return "menu";
    case AccessibleRole::menuItem: return "menu item";
    case AccessibleRole::passwordText: return "password text";
    case AccessibleRole::pushButton: return "push button";
    case AccessibleRole::toggleButton: return "toggle button";
    case AccessibleRole::application: return "application";
    case AccessibleRole::entry: return "entry";
  }
  return "unknown";
}

// The part of text from code point start to end (-1: to the end), as
// clients count offsets in characters.
std::string codePointSlice(const std::string& text, std::int32_t start, std::int32_t end) {
  // index counts code points while cp.length counts bytes. For "aéb" with start 1 and end 2, "a"
  // is passed over at index 0, both bytes of "é" are copied at index 1, and "b" at index 2 is left
  // out. A start past the end gives an empty string, and a negative start the same as 0.
  std::string out;
  std::string_view rest = text;
  for (std::int32_t index = 0; !rest.empty(); ++index) {
    const Utf8CodePoint cp = decodeUtf8(rest);
    // A length of 0 would remove nothing from rest and the loop would never end.
    if (cp.length == 0) break;
    if (index >= start && (end < 0 || index < end)) out.append(rest.substr(0, cp.length));
    rest.remove_prefix(cp.length);
  }
  return out;
}

// Steps through the text just as codePointSlice does, so the count can serve as an end offset
// there: "aéb" is 3, although it has 4 bytes.
std::int32_t codePointCount(const std::string& text) {
  std::int32_t count = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const Utf8CodePoint cp = decodeUtf8(rest);
    if (cp.length == 0) break;
    rest.remove_prefix(cp.length);
    ++count;
  }
  return count;
}

// sd_bus_error_set returns a negative errno for the error it fills in, so a handler can return
// this result directly and sd-bus answers the caller with the error.
int invalidArgument(sd_bus_error* error, const char* what) {
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, what);
}

}  // namespace

// The counterpart of objectAt: 42 becomes ".../accessible/42". It must not be given kApplication,
// whose digits objectAt refuses; references to the application use kApplicationPath.
std::string accessiblePath(std::uint64_t id) {
  return std::string(kAccessiblePathPrefix) + (id == kWindowNode ? "/window" : "/" + std::to_string(id));
}

// The callbacks are static to fit sd-bus's C signatures, and nested in the class so that they can
// reach its private members through userdata.
struct AtspiObjects::Handlers {
  static AtspiObjects& self(void* userdata) { return *static_cast<AtspiObjects*>(userdata); }

  // The node a message's path names; none for the application.
  static const AccessibleNode* nodeOf(AtspiObjects& objects, const char* path) {
    // A malformed path and an id no longer in the tree also give null. The handlers use the
    // pointer within the one call and don't keep it, as the next tree may not have the node.
    auto id = objectAt(path ? path : "");
    return id && *id != kApplication ? objects.source_.tree().find(*id) : nullptr;
  }

  // Returns 0 when the object or the interface is not there, or 1 with the userdata for the
  // handler in found. The application offers Accessible and Application; a node offers Accessible
  // and Component, with Action only if its action has a name and Text only if it has text.
  // getInterfaces lists the same sets and has to change together with this.
  static int find(sd_bus*, const char* path, const char* interface, void* userdata, void** found, sd_bus_error*) {
    AtspiObjects& objects = self(userdata);
    auto id = objectAt(path);
    if (!id) return 0;
    const std::string_view name = interface;
    if (*id == kApplication) {
      if (name != kAccessible && name != kApplicationInterface) return 0;
    } else {
      const AccessibleNode* node = objects.source_.tree().find(*id);
      if (!node) return 0;
      if (name == kApplicationInterface || (name == kAction && node->action.empty()) || (name == kText && !node->text)) {
        return 0;
      }
    }
    *found = userdata;
    return 1;
  }

  // Appends the pair of bus name and object path by which AT-SPI refers to an object, here always
  // one of this connection's own.
  static int appendReference(sd_bus_message* reply, AtspiObjects& objects, std::uint64_t id) {
    return sd_bus_message_append(reply, "(so)", objects.uniqueName_.c_str(), accessiblePath(id).c_str());
  }

  static int appendApplication(sd_bus_message* reply, AtspiObjects& objects) {
    return sd_bus_message_append(reply, "(so)", objects.uniqueName_.c_str(), kApplicationPath);
  }

  // The children's ids of an object.
  static std::vector<std::uint64_t> childrenOf(AtspiObjects& objects, const char* path) {
    // The tree does not hold the application, so its one child, the window, is supplied here.
    if (objectAt(path) == kApplication) return {kWindowNode};
    const AccessibleNode* node = nodeOf(objects, path);
    return node ? node->children : std::vector<std::uint64_t>{};
  }

  // Serves the properties of the Accessible interface, told apart by name. The type appended must
  // be the one the vtable declares for that property, or the reply cannot be built.
  static int property(sd_bus*, const char* path, const char*, const char* name, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
    AtspiObjects& objects = self(userdata);
    const std::string_view property = name;
    const AccessibleNode* node = nodeOf(objects, path);
    if (property == "Name") return sd_bus_message_append(reply, "s", node ? node->name.c_str() : objects.title_.c_str());
    if (property == "Description" || property == "Locale" || property == "AccessibleId") {
      return sd_bus_message_append(reply, "s", "");
    }
    if (property == "ChildCount") {
      return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(childrenOf(objects, path).size()));
    }
    if (property == "Parent") {
      // The application's parent is the desktop given to setDesktop. Before that the bus name is
      // empty, and the path is the null object's, because D-Bus does not allow an empty object
      // path.
      if (!node) {
        const bool embedded = !objects.desktop_.bus.empty();
        return sd_bus_message_append(reply, "(so)", objects.desktop_.bus.c_str(),
                                     embedded ? objects.desktop_.path.c_str() : kNullPath);
      }
      // The window hangs under the application, which has no node, so its own parent field is not
      // consulted.
      return node->id == kWindowNode ? appendApplication(reply, objects) : appendReference(reply, objects, node->parent);
    }
    return sd_bus_message_append(reply, "s", "");
  }

  // Id is read from the object on each request because it can be written; "Version" has no branch
  // of its own and gets the last return.
  static int applicationProperty(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
    const std::string_view property = name;
    if (property == "Id") return sd_bus_message_append(reply, "i", self(userdata).applicationId_);
    if (property == "ToolkitName") return sd_bus_message_append(reply, "s", "Orvane");
    if (property == "AtspiVersion") return sd_bus_message_append(reply, "s", "2.1");
    return sd_bus_message_append(reply, "s", "1.0");
  }

  // Reads straight into the field, so the new number shows at once in applicationId() and in the
  // Id property.
  static int setApplicationId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                              sd_bus_error*) {
    return sd_bus_message_read(value, "i", &self(userdata).applicationId_);
  }

  // The number of children is known only at run time, so the array is built step by step. After a
  // failure r stays negative and the remaining steps are skipped, yet the reply is still released
  // at the single exit below.
  static int getChildren(sd_bus_message* m, void* userdata, sd_bus_error*) {
    AtspiObjects& objects = self(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(so)");
    for (std::uint64_t child : childrenOf(objects, sd_bus_message_get_path(m))) {
      if (r >= 0) r = appendReference(reply, objects, child);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // With a null bus, sd_bus_send uses the connection the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int getChildAtIndex(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    AtspiObjects& objects = self(userdata);
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const auto children = childrenOf(objects, sd_bus_message_get_path(m));
    // The negative test comes first, since a cast of -1 to size_t would be a huge number. On an
    // object without children index 0 is refused too.
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return invalidArgument(error, "No such child");
    return sd_bus_reply_method_return(m, "(so)", objects.uniqueName_.c_str(),
                                      accessiblePath(children[static_cast<std::size_t>(index)]).c_str());
  }

  static int getIndexInParent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    AtspiObjects& objects = self(userdata);
    const AccessibleNode* node = nodeOf(objects, sd_bus_message_get_path(m));
    // -1 is the answer for the application, which has no place in a list of this program.
    std::int32_t index = -1;
    if (node && node->id == kWindowNode) {
      index = 0;
    } else if (node) {
      // The parent of a node other than the window must be in the tree, as at() throws otherwise.
      // With siblings 4, 9, 7 the node 9 gets index 1.
      const auto& siblings = objects.source_.tree().nodes.at(node->parent).children;
      index = static_cast<std::int32_t>(std::find(siblings.begin(), siblings.end(), node->id) - siblings.begin());
    }
    return sd_bus_reply_method_return(m, "i", index);
  }

  // getRole and getRoleName both go through here, so the number and the name they give agree.
  static std::uint32_t roleOf(AtspiObjects& objects, sd_bus_message* m) {
    const AccessibleNode* node = nodeOf(objects, sd_bus_message_get_path(m));
    return node ? static_cast<std::uint32_t>(node->role) : kApplicationRole;
  }

  static int getRole(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "u", roleOf(self(userdata), m));
  }

  static int getRoleName(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", roleName(roleOf(self(userdata), m)).c_str());
  }

  static int getState(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const AccessibleNode* node = nodeOf(self(userdata), sd_bus_message_get_path(m));
    // AT-SPI carries the 64 state bits as two 32-bit words, the low one first: bit 33 arrives as
    // bit 1 of the second word. The application reports no states.
    const AccessibleStates states = node ? node->states : 0;
    return sd_bus_reply_method_return(m, "au", 2, static_cast<std::uint32_t>(states & 0xFFFFFFFFu),
                                      static_cast<std::uint32_t>(states >> 32));
  }

  static int getAttributes(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const AccessibleNode* node = nodeOf(self(userdata), sd_bus_message_get_path(m));
    // The 2 is the number of key and value pairs that follow. A node that is not live gets an
    // empty dictionary.
    if (node && node->live) {
      return sd_bus_reply_method_return(m, "a{ss}", 2, "live", "polite", "container-live", "polite");
    }
    return sd_bus_reply_method_return(m, "a{ss}", 0);
  }

  static int getRelationSet(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a(ua(so))", 0);
  }

  static int getApplication(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "(so)", self(userdata).uniqueName_.c_str(), kApplicationPath);
  }

  static int getInterfaces(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const AccessibleNode* node = nodeOf(self(userdata), sd_bus_message_get_path(m));
    if (!node) return sd_bus_reply_method_return(m, "as", 2, kAccessible, kApplicationInterface);
    // The conditions mirror those in find; a name listed here but refused there would send clients
    // to an interface that does not answer.
    std::vector<const char*> names{kAccessible, kComponent};
    if (!node->action.empty()) names.push_back(kAction);
    if (node->text) names.push_back(kText);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "s");
    for (const char* name : names) {
      if (r >= 0) r = sd_bus_message_append(reply, "s", name);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int emptyString(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", ""); }

  // Component.
  static ui::Rect extentsIn(AtspiObjects& objects, const AccessibleNode& node, std::uint32_t coordinates) {
    // Node extents are relative to the window. With a node at (30, 50), a window origin of (100,
    // 200) gives (130, 250) on the screen, and a parent at (20, 40) gives (10, 10) relative to it.
    // The window itself keeps its extents for the parent type, having no parent node to subtract.
    // Width and height stay the same throughout.
    ui::Rect rect = node.extents;
    if (coordinates == kScreenCoordinates) {
      const ui::Offset origin = objects.source_.windowOrigin();
      rect.left += origin.x;
      rect.top += origin.y;
    } else if (coordinates != kWindowCoordinates && node.id != kWindowNode) {
      const ui::Rect& parent = objects.source_.tree().nodes.at(node.parent).extents;
      rect.left -= parent.left;
      rect.top -= parent.top;
    }
    return rect;
  }

  // The common first half of getExtents and getPosition. A negative result means that rect was not
  // filled and the caller must return it as it is.
  static int readExtents(sd_bus_message* m, void* userdata, sd_bus_error* error, ui::Rect& rect) {
    AtspiObjects& objects = self(userdata);
    std::uint32_t coordinates = 0;
    int r = sd_bus_message_read(m, "u", &coordinates);
    if (r < 0) return r;
    if (coordinates > 2) return invalidArgument(error, "Unknown coordinate type");
    const AccessibleNode* node = nodeOf(objects, sd_bus_message_get_path(m));
    if (!node) return invalidArgument(error, "No such object");
    rect = extentsIn(objects, *node, coordinates);
    return 1;
  }

  // Rounds to the nearest pixel, with halves away from zero: 10.5 becomes 11 and -10.5 becomes
  // -11.
  static std::int32_t pixels(double value) { return static_cast<std::int32_t>(std::lround(value)); }

  static int getExtents(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    ui::Rect rect;
    int r = readExtents(m, userdata, error, rect);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "(iiii)", pixels(rect.left), pixels(rect.top), pixels(rect.width),
                                      pixels(rect.height));
  }

  static int getPosition(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    ui::Rect rect;
    int r = readExtents(m, userdata, error, rect);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "ii", pixels(rect.left), pixels(rect.top));
  }

  // Takes no coordinate type, because a size is the same in all of them.
  static int getSize(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const AccessibleNode* node = nodeOf(self(userdata), sd_bus_message_get_path(m));
    const ui::Rect rect = node ? node->extents : ui::Rect{};
    return sd_bus_reply_method_return(m, "ii", pixels(rect.width), pixels(rect.height));
  }

  // Action: every object that has one has exactly one.
  static int actionCount(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Can be a constant because find offers the Action interface only on nodes that have an
    // action.
    return sd_bus_message_append(reply, "i", 1);
  }

  // Checks the index for the handlers that take one; 0 is the only one accepted. On success node
  // is not null, so callers use it without a test of their own.
  static int readAction(sd_bus_message* m, void* userdata, sd_bus_error* error, const AccessibleNode*& node) {
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    node = nodeOf(self(userdata), sd_bus_message_get_path(m));
    if (!node || index != 0) return invalidArgument(error, "No such action");
    return 1;
  }

  static int actionName(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const AccessibleNode* node = nullptr;
    int r = readAction(m, userdata, error, node);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "s", node->action.c_str());
  }

  // Serves both the description and the key binding. The index is checked even though the answer
  // is blank, so a wrong one still brings an error.
  static int actionBlank(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const AccessibleNode* node = nullptr;
    int r = readAction(m, userdata, error, node);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "s", "");
  }

  static int getActions(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const AccessibleNode* node = nodeOf(self(userdata), sd_bus_message_get_path(m));
    // One entry of three strings; only the first, the action's name, is filled.
    return sd_bus_reply_method_return(m, "a(sss)", 1, node ? node->action.c_str() : "", "", "");
  }

  static int doAction(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const AccessibleNode* node = nullptr;
    int r = readAction(m, userdata, error, node);
    if (r < 0) return r;
    // The id is passed on, not the node, since the source performs the action in a later turn,
    // when the tree may have been replaced. The reply thus says that the action was accepted, not
    // that it is finished. sd-bus reads a "b" argument as an int, hence the cast.
    return sd_bus_reply_method_return(m, "b", static_cast<int>(self(userdata).source_.perform(node->id)));
  }

  // Text.
  static const std::string& textOf(void* userdata, const char* path) {
    // The function returns a reference, so the empty answer needs a string that outlives the call.
    static const std::string none;
    const AccessibleNode* node = nodeOf(self(userdata), path);
    return node && node->text ? *node->text : none;
  }

  // CharacterCount, and CaretOffset: the caret is kept at the end of a line.
  static int textProperty(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
    // One value serves both properties: for "abc" the count is 3 and the caret stands at 3, behind
    // the last character.
    return sd_bus_message_append(reply, "i", codePointCount(textOf(userdata, path)));
  }

  static int getText(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::int32_t start = 0;
    std::int32_t end = 0;
    int r = sd_bus_message_read(m, "ii", &start, &end);
    if (r < 0) return r;
    // The offsets count code points, as in CharacterCount; 0 and -1 give the whole text.
    const std::string slice = codePointSlice(textOf(userdata, sd_bus_message_get_path(m)), start, end);
    return sd_bus_reply_method_return(m, "s", slice.c_str());
  }

  // Cache: empty, so clients ask the objects themselves.
  static int getItems(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a((so)(so)(so)iiassusau)", 0);
  }
};

AtspiObjects::AtspiObjects(AccessibleSource& source, std::string title)
    : source_(source), title_(std::move(title)) {}

// Releasing a slot takes its vtable off the bus, so sd-bus cannot call a handler with a pointer to
// this object once it is gone.
AtspiObjects::~AtspiObjects() {
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
}

// Either every interface is exported or none: on an early return the unique_ptr destroys the
// object, and its destructor releases the slots gathered so far.
std::unique_ptr<AtspiObjects> AtspiObjects::exportOn(sd_bus* bus, AccessibleSource& source, std::string title) {
  using H = Handlers;
  // Lifts sd-bus's check of the caller's privileges, so that an ordinary client can call the
  // methods.
  constexpr auto kMethod = SD_BUS_VTABLE_UNPRIVILEGED;
  // The tables are static because sd-bus keeps pointers to them after this function returns. The
  // signature strings must match what the handlers read and append.
  static const sd_bus_vtable accessible[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Name", "s", H::property, 0, 0),
      SD_BUS_PROPERTY("Description", "s", H::property, 0, 0),
      SD_BUS_PROPERTY("Parent", "(so)", H::property, 0, 0),
      SD_BUS_PROPERTY("ChildCount", "i", H::property, 0, 0),
      SD_BUS_PROPERTY("Locale", "s", H::property, 0, 0),
      SD_BUS_PROPERTY("AccessibleId", "s", H::property, 0, 0),
      SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", H::getChildAtIndex, kMethod),
      SD_BUS_METHOD("GetChildren", "", "a(so)", H::getChildren, kMethod),
      SD_BUS_METHOD("GetIndexInParent", "", "i", H::getIndexInParent, kMethod),
      SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", H::getRelationSet, kMethod),
      SD_BUS_METHOD("GetRole", "", "u", H::getRole, kMethod),
      SD_BUS_METHOD("GetRoleName", "", "s", H::getRoleName, kMethod),
      SD_BUS_METHOD("GetLocalizedRoleName", "", "s", H::getRoleName, kMethod),
      SD_BUS_METHOD("GetState", "", "au", H::getState, kMethod),
      SD_BUS_METHOD("GetAttributes", "", "a{ss}", H::getAttributes, kMethod),
      SD_BUS_METHOD("GetApplication", "", "(so)", H::getApplication, kMethod),
      SD_BUS_METHOD("GetInterfaces", "", "as", H::getInterfaces, kMethod),
      SD_BUS_VTABLE_END};
  // Properties marked constant may be remembered by clients. Id is not marked, as it changes when
  // it is written.
  static const sd_bus_vtable application[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("ToolkitName", "s", H::applicationProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Version", "s", H::applicationProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AtspiVersion", "s", H::applicationProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_WRITABLE_PROPERTY("Id", "i", H::applicationProperty, H::setApplicationId, 0, 0),
      SD_BUS_METHOD("GetLocale", "u", "s", H::emptyString, kMethod),
      SD_BUS_METHOD("GetApplicationBusAddress", "", "s", H::emptyString, kMethod),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable component[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetExtents", "u", "(iiii)", H::getExtents, kMethod),
      SD_BUS_METHOD("GetPosition", "u", "ii", H::getPosition, kMethod),
      SD_BUS_METHOD("GetSize", "", "ii", H::getSize, kMethod),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable action[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("NActions", "i", H::actionCount, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("GetDescription", "i", "s", H::actionBlank, kMethod),
      SD_BUS_METHOD("GetName", "i", "s", H::actionName, kMethod),
      SD_BUS_METHOD("GetLocalizedName", "i", "s", H::actionName, kMethod),
      SD_BUS_METHOD("GetKeyBinding", "i", "s", H::actionBlank, kMethod),
      SD_BUS_METHOD("GetActions", "", "a(sss)", H::getActions, kMethod),
      SD_BUS_METHOD("DoAction", "i", "b", H::doAction, kMethod),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable text[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("CharacterCount", "i", H::textProperty, 0, 0),
      SD_BUS_PROPERTY("CaretOffset", "i", H::textProperty, 0, 0),
      SD_BUS_METHOD("GetText", "ii", "s", H::getText, kMethod),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable cache[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", H::getItems, kMethod),
      SD_BUS_VTABLE_END};

  // Created before the registrations because its address is handed to sd-bus as userdata. The
  // constructor is private, which keeps make_unique from calling it.
  std::unique_ptr<AtspiObjects> objects(new AtspiObjects(source, std::move(title)));
  const char* unique = nullptr;
  // Every reference carries this name, so it has to be known before the first request is answered.
  // The string belongs to the bus and is copied.
  if (sd_bus_get_unique_name(bus, &unique) < 0) return nullptr;
  objects->uniqueName_ = unique;
  const std::pair<const char*, const sd_bus_vtable*> interfaces[] = {
      {kAccessible, accessible}, {kApplicationInterface, application}, {kComponent, component},
      {kAction, action},         {kText, text}};
  for (const auto& [name, table] : interfaces) {
    sd_bus_slot* slot = nullptr;
    // A fallback vtable covers all paths below the prefix, so nodes can come and go with each tree
    // without being registered or removed.
    if (sd_bus_add_fallback_vtable(bus, &slot, kAccessiblePathPrefix, name, table, H::find, objects.get()) < 0) {
      return nullptr;
    }
    objects->slots_.push_back(slot);
  }
  sd_bus_slot* slot = nullptr;
  // The cache sits at one fixed path outside the prefix, so a plain object vtable without find is
  // enough.
  if (sd_bus_add_object_vtable(bus, &slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", cache, objects.get()) <
      0) {
    return nullptr;
  }
  objects->slots_.push_back(slot);
  return objects;
}

}  // namespace orvane::shell
