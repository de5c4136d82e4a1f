#include "native/shell/display_name/display_name.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <memory>

#include "native/shell/testing/private_bus.h"
#include "platform/bus/bus_connection.h"

namespace orvane::shell {
namespace {

// systemd-hostnamed's PrettyHostname on a private bus, served on a thread.
class FakeHostnamed {
 public:
  FakeHostnamed(const std::string& address, std::string pretty) : pretty_(std::move(pretty)) {
    platform::BusConnection connection = platform::openBusAt(address);
    sd_bus* bus = connection.get();
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("PrettyHostname", "s", FakeHostnamed::property, 0, 0),
        SD_BUS_VTABLE_END};
    // The object's own address is registered as the data for property(), so it must stay where it
    // is while the bus is served.
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/hostname1", "org.freedesktop.hostname1", table, this);
    // The name is requested before the thread starts, so a lookup made after construction finds an
    // owner.
    sd_bus_request_name(bus, "org.freedesktop.hostname1", 0);
    serving_ = std::make_unique<testing::BusThread>(std::move(connection));
  }

 private:
  static int property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<FakeHostnamed*>(data)->pretty_.c_str());
  }

  std::string pretty_;
  // Declared after pretty_ and so destroyed before it, as the property handler reads that string.
  std::unique_ptr<testing::BusThread> serving_;
};

TEST(DisplayName, PrettyHostNameOrNone) {
  struct Case {
    std::optional<std::string> served;
    std::optional<std::string> expected;
  };
  // Covers a non-ASCII name kept whole, outer white space trimmed, empty and blank names read as
  // none, and no service at all.
  std::vector<Case> cases{
      {"Ana\u2019s Studio", "Ana\u2019s Studio"},
      {"  Desk \n", "Desk"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::PrivateBus bus;
    std::unique_ptr<FakeHostnamed> hostnamed;
    if (c.served) hostnamed = std::make_unique<FakeHostnamed>(bus.address(), *c.served);
    EXPECT_EQ(prettyHostName(bus.address()), c.expected) << c.served.value_or("(no hostnamed)");
  }
  // Here the connection itself fails, unlike the last case above, where the bus answers but nobody
  // owns the name.
  EXPECT_EQ(prettyHostName("unix:path=/nonexistent/orvane-no-bus"), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell
