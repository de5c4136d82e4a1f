/*
 * Runs two tables through the name resolution: candidates that must give way to the fallback, and
 * near misses that must survive.
 */
#include "session/environment/device_display_name.h"

#include <gtest/gtest.h>

namespace orvane::session {
namespace {

TEST(DeviceDisplayName, FallsBackForTechnicalNames) {
  const std::optional<std::string> technical[] = {
      std::nullopt,
      "",
      "  \t ",
      "LOCALHOST",
      "localhost.localdomain",
      "ip6-localhost",
      "Unknown",
      "MacBook.local",
      "box.LocalDomain",
      "192.168.1.20",
      "999.1.1.1",
      "fe80::1%en0",
      "::1",
      "::ffff:10.0.0.1",
  };
  for (const auto& name : technical) {
    EXPECT_EQ(resolveDeviceDisplayName(name, "Mac"), "Mac") << name.value_or("<none>");
  }
}

TEST(DeviceDisplayName, KeepsPeopleNamesTrimmedInTheirOwnCase) {
  // Several names sit just outside a rule: three or five digit groups instead of four, a Z that is
  // no hexadecimal digit, and a suffix that merely begins like ".local".
  const struct {
    const char* candidate;
    const char* expected;
  } cases[] = {
      {"  Ada's MacBook Pro \n", "Ada's MacBook Pro"},
      {"1.2.3", "1.2.3"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"cafe:beef:Z", "cafe:beef:Z"},
      {"Studio.localnet", "Studio.localnet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveDeviceDisplayName(std::string(c.candidate), "Mac"), c.expected);
  }
}

}  // namespace
}  // namespace orvane::session
