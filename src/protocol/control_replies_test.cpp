// The host's outgoing control records: acknowledgements and availability.
#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/remote_control_availability.h"

namespace orvane::protocol {
namespace {

// Each record is compared as one whole JSON text, so member order counts as well as content:
// sequence, disposition, then reason. The first record is given no reason, and the key must then
// be absent rather than null.
TEST(ControlAcknowledgement, WritesReasonOnlyWhenSet) {
  EXPECT_EQ(toJson(Value(ControlAcknowledgement(4, ControlAckDisposition::applied).toJson())),
            R"({"sequence":4,"disposition":"applied"})");
  EXPECT_EQ(toJson(Value(
                ControlAcknowledgement(5, ControlAckDisposition::ignored, "duplicate").toJson())),
            R"({"sequence":5,"disposition":"ignored","reason":"duplicate"})");
  EXPECT_EQ(toJson(Value(
                ControlAcknowledgement(6, ControlAckDisposition::rejected, "no-source").toJson())),
            R"({"sequence":6,"disposition":"rejected","reason":"no-source"})");
}

// An available record writes only its flag, even when a reason and the resume time 99 were passed
// in. A blocked record without a reason writes "unknown", and resumeAtMs appears only in the row
// that sets one. That row's 1700000000000 needs more than 32 bits, so a narrowed time would fail
// here too.
TEST(RemoteControlAvailability, WritesWhatTheAvailabilityImplies) {
  const struct {
    const char* name;
    RemoteControlAvailability availability;
    const char* json;
  } cases[] = {
      {"available", RemoteControlAvailability::accepting(), R"({"available":true})"},
      {"available ignores reason and resume time",
       RemoteControlAvailability(true, RemoteControlBlockReason::hostOperation, 99),
       R"({"available":true})"},
      {"permission", RemoteControlAvailability::blockedForPermission(),
       R"({"available":false,"reason":"permission-required"})"},
      {"host operation", RemoteControlAvailability::blockedByHostOperation(),
       R"({"available":false,"reason":"host-operation"})"},
      {"no reason reads unknown", RemoteControlAvailability(false),
       R"({"available":false,"reason":"unknown"})"},
      {"resume time", RemoteControlAvailability(false, std::nullopt, 1700000000000),
       R"({"available":false,"reason":"unknown","resumeAtMs":1700000000000})"},
  };
  for (const auto& c : cases) {
    // The expectation is not fatal, so the remaining rows still run; the row name tells which one
    // failed.
    EXPECT_EQ(toJson(Value(c.availability.toJson())), c.json) << c.name;
  }
}

// The first check also shows that blockedForPermission leaves the resume time unset, since the
// hand-built record passes none.
TEST(RemoteControlAvailability, EqualWhenAllThreeFieldsAreEqual) {
  EXPECT_EQ(RemoteControlAvailability::blockedForPermission(),
            RemoteControlAvailability(false, RemoteControlBlockReason::permissionRequired));
  EXPECT_NE(RemoteControlAvailability::blockedForPermission(),
            RemoteControlAvailability::blockedByHostOperation());
  // Flag and missing reason are the same here, so only the resume times 1 and 2 can make the
  // records differ.
  EXPECT_NE(RemoteControlAvailability(false, std::nullopt, 1),
            RemoteControlAvailability(false, std::nullopt, 2));
  // Equality compares the fields, not the wire form.
  EXPECT_NE(RemoteControlAvailability(true), RemoteControlAvailability(true, std::nullopt, 5));
}

}  // namespace
}  // namespace orvane::protocol
