/*
 * Trimming comes last because the cut can fall just after a space: 79 letters, a space and another
 * word clip to 80 units ending in that space.
 */
#include "account_ui/identity/registration_display_name.h"

#include "core/text.h"

namespace orvane::account_ui {

std::string registrationDisplayName(std::string_view name) {
  const std::string collapsed = collapseWhiteSpace(name);
  return std::string(trimUnicode(clipUtf16(collapsed, kMaxRegistrationDisplayName)));
}

}  // namespace orvane::account_ui
