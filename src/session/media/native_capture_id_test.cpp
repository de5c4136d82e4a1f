/*
 * Checks which ids yield a number and which give nullopt, through nativeCaptureIdOf and the reader
 * for the same kind. Each row must give the same result both ways.
 */
#include "session/media/native_capture_id.h"

#include <gtest/gtest.h>

namespace orvane::session {
namespace {

using protocol::RemoteSource;
using protocol::RemoteSourceKind;

RemoteSource source(std::string id, RemoteSourceKind kind) {
  RemoteSource::Fields fields;
  fields.id = std::move(id);
  fields.kind = kind;
  fields.name = "Source";
  return RemoteSource(fields);
}

TEST(NativeCaptureIdTest, ReadsTheNumberOfAWindowOrDisplayId) {
  struct Case {
    std::string id;
    RemoteSourceKind kind;
    std::optional<std::string> expected;
  };
  const auto window = RemoteSourceKind::window;
  const auto display = RemoteSourceKind::display;
  // 4294967295 is the largest id accepted. 4294967296 also has ten digits, so it passes the length
  // check and fails on the range, while the long run of nines stops at the length check.
  const std::vector<Case> cases{
      {"window:1", window, "1"},
      {"window:4294967295", window, "4294967295"},
      {"display:7", display, "7"},
      {"window:0", window, std::nullopt},
      {"window:01", window, std::nullopt},
      {"window:4294967296", window, std::nullopt},
      {"window:99999999999999999999999", window, std::nullopt},
      {"window:+5", window, std::nullopt},
      {"window:-5", window, std::nullopt},
      {"window:5 ", window, std::nullopt},
      {" window:5", window, std::nullopt},
      {"window:", window, std::nullopt},
      {"window:5a", window, std::nullopt},
      {"display:5", window, std::nullopt},
      {"window:5", display, std::nullopt},
      {"Window:5", window, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = source(c.id, c.kind);
    EXPECT_EQ(nativeCaptureIdOf(s), c.expected) << c.id;
    const auto& kindSpecific = c.kind == window ? macOSNativeWindowCaptureId(s) : macOSNativeDisplayCaptureId(s);
    EXPECT_EQ(kindSpecific, c.expected) << c.id;
  }
  // The loop asks only the reader that fits the row's kind. These two ask the other one, which
  // must refuse even a well-formed id.
  EXPECT_FALSE(macOSNativeDisplayCaptureId(source("window:5", window)));
  EXPECT_FALSE(macOSNativeWindowCaptureId(source("display:5", display)));
}

}  // namespace
}  // namespace orvane::session
