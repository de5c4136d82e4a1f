/*
 * Checks the three ways of opening a bus, against a private dbus-daemon and against paths where no
 * bus exists. The standard buses are redirected through environment variables, which
 * ScopedVariable puts back afterwards, so the tests need no real system or user bus.
 */
#include "platform/bus/bus_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/testing/child_process.h"
#include "platform/xdg_directories.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

const std::string kNoBus = "unix:path=/nonexistent/orvane-no-bus";

// A bus of the test's own.
struct PrivateBus {
  // Descriptor 1 is the daemon's standard output, where it prints its address. This member must
  // stay before address, whose initializer reads that line.
  testing::ChildProcess daemon{{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}};
  // No line gives an empty address, which the test using it asserts against before connecting.
  std::string address = daemon.readLine(10s).value_or("");
};

// Sets an environment variable (none: unsets it) until destroyed.
class ScopedVariable {
 public:
  // The old value is saved before the new one is set. Only the name's pointer is kept, so it must
  // outlive this object; string literals do.
  ScopedVariable(const char* name, const std::optional<std::string>& value)
      : name_(name), saved_(processEnvironment(name)) {
    set(value);
  }
  ~ScopedVariable() { set(saved_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// The bus assigns the unique name in answer to a client's greeting, so having one shows that the
// connection was started as a client and was accepted.
bool startedClient(const BusConnection& bus) {
  const char* unique = nullptr;
  return bus && sd_bus_get_unique_name(bus.get(), &unique) >= 0 && unique != nullptr;
}

TEST(BusConnection, OpensEachKindOfBusAsAStartedClient) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  EXPECT_TRUE(startedClient(openBusAt(bus.address)));
  {
    ScopedVariable system("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
    EXPECT_TRUE(startedClient(openSystemBus()));
  }
  ScopedVariable user("DBUS_SESSION_BUS_ADDRESS", bus.address);
  EXPECT_TRUE(startedClient(openUserBus()));
}

TEST(BusConnection, AnUnreachableBusIsATypedErrorNamingTheBusAndItsAddress) {
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::optional<std::string>>> environment;
    std::function<BusConnection()> open;
    std::string bus;
    std::optional<std::string> address;
  };
  // The last case unsets the session address, so the expected address comes from the runtime
  // folder plus "/bus".
  const std::vector<Case> cases{
      {"address", {}, [] { return openBusAt(kNoBus); }, "bus", kNoBus},
      {"system bus", {{"DBUS_SYSTEM_BUS_ADDRESS", kNoBus}}, openSystemBus, "system bus", kNoBus},
      {"user bus", {{"DBUS_SESSION_BUS_ADDRESS", kNoBus}}, openUserBus, "user bus", kNoBus},
      {"user bus in the runtime folder",
       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", "/nonexistent/orvane-runtime"}},
       openUserBus,
       "user bus",
       "unix:path=/nonexistent/orvane-runtime/bus"},
  };
  for (const auto& c : cases) {
    // Held by pointer because a growing vector would copy the variables and destroy the originals,
    // and each destructor would restore its old value too early.
    std::vector<std::unique_ptr<ScopedVariable>> environment;
    for (const auto& [name, value] : c.environment) {
      environment.push_back(std::make_unique<ScopedVariable>(name, value));
    }
    try {
      c.open();
      ADD_FAILURE() << c.name << " opened";
    } catch (const BusConnectionException& error) {
      EXPECT_EQ(error.bus(), c.bus) << c.name;
      EXPECT_EQ(error.address(), c.address) << c.name;
      EXPECT_EQ(error.errorType(), "SocketException") << c.name;
      // The missing socket path gives ENOENT, whose text ends the message. Each case has an
      // address, so it can be dereferenced here.
      EXPECT_EQ(error.toString(), "SocketException: Cannot connect to the " + c.bus + " at " + *c.address +
                                      ": No such file or directory")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::platform
