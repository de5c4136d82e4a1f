/*
 * Checks the reader from both sides: one full map must yield the expected record, and a table of
 * maps with a single fault each must be refused with ArgumentError.
 */
#include "rtc/rtc_configuration.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace orvane::rtc {
namespace {

TEST(RtcConfiguration, ReadsTheSessionsMap) {
  // The first server gives its URLs as a list and the second as a bare text, so both accepted
  // forms are read.
  ValueMap map{{"iceServers", ValueList{ValueMap{{"urls", ValueList{"stun:s.example"}}},
                                        ValueMap{{"urls", "turn:t.example"}, {"username", "u"}, {"credential", "c"}}}},
               {"sdpSemantics", "unified-plan"},
               {"bundlePolicy", "max-bundle"},
               {"rtcpMuxPolicy", "require"},
               {"iceTransportPolicy", "all"},
               {"continualGatheringPolicy", "gather_continually"}};
  auto config = RtcConfiguration::fromMap(map);
  ASSERT_EQ(config.iceServers.size(), 2u);
  // The bare text has become a list of one URL, and the optional fields are set.
  EXPECT_EQ(config.iceServers[1], (RtcIceServer{{"turn:t.example"}, "u", "c"}));
  EXPECT_EQ(config.bundlePolicy, "max-bundle");
  EXPECT_EQ(config.continualGatheringPolicy, "gather_continually");
}

TEST(RtcConfiguration, RefusesMalformedMaps) {
  // Among them, the empty server map fails for lack of a URL, "max" shows that a prefix of an
  // allowed value is not enough, and true is refused for its kind before its value is compared.
  for (const auto& map : std::vector<ValueMap>{
           {{"iceServers", "stun:x"}},
           {{"iceServers", ValueList{ValueMap{}}}},
           {{"iceServers", ValueList{ValueMap{{"urls", 5}}}}},
           {{"iceServers", ValueList{ValueMap{{"urls", "stun:x"}, {"extra", 1}}}}},
           {{"sdpSemantics", "plan-b"}},
           {{"bundlePolicy", "max"}},
           {{"iceTransportPolicy", true}},
           {{"unknown", 1}}}) {
    EXPECT_THROW(RtcConfiguration::fromMap(map), ArgumentError);
  }
}

}  // namespace
}  // namespace orvane::rtc
