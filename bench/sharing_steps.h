// Steps the sharing benchmarks share, on top of the end-to-end rig.
#pragma once

#include <algorithm>
#include <string>

#include "e2e/rig/sharing_run.h"

namespace orvane::e2e {

// Lists the sources and selects the test window, as a phone user does. (The
// rig's own step waits for the window's first colour, which a window that
// keeps changing colour does not hold.)
inline void selectTestWindowOnly(SharingRun& run) {
  const std::size_t mark = run.phone->mark();
  const std::string source = run.testWindowSource();
  run.phone->send(ValueMap{{"type", "list-sources"}});
  run.expect("the test window among the phone's sources", [&] {
    return run.phone->find("sources", mark, [&](const ValueMap& line) {
      const auto* sources = line.get("sources").ifList();
      return sources != nullptr && std::any_of(sources->begin(), sources->end(), [&](const Value& s) {
               return s.isMap() && s.asMap().get("id") == Value(source);
             });
    }) != nullptr;
  });
  run.phone->send(ValueMap{{"type", "select"}, {"sourceId", source}});
}

}  // namespace orvane::e2e
