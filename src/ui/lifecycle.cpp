/*
 * Turns a lifecycle state into its lower-case name; a value outside the enumeration gives
 * "detached", and the returned views stay valid because they point at string literals.
 */
#include "ui/lifecycle.h"

namespace orvane::ui {

std::string_view nameOf(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::detached: return "detached";
    case AppLifecycleState::resumed: return "resumed";
    case AppLifecycleState::inactive: return "inactive";
    case AppLifecycleState::hidden: return "hidden";
    case AppLifecycleState::paused: return "paused";
  }
  return "detached";
}

}  // namespace orvane::ui
