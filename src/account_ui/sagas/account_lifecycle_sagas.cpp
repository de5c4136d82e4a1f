/*
 * Translates saga phases to text names and back through arrays indexed by the enum's numeric
 * value. Each array must therefore keep the order and length of its enum in the header.
 */
#include "account_ui/sagas/account_lifecycle_sagas.h"

#include <array>

namespace orvane::account_ui {

namespace {

constexpr std::array<std::string_view, 4> kSignOutNames = {
    "serverRevocationPending", "localCleanupPending", "installationRotationPending", "identitySignOutPending"};
constexpr std::array<std::string_view, 6> kDeletionNames = {
    "serverDeletionPending",       "identityDeletionStatusPending", "localCleanupPending",
    "installationRotationPending", "identitySignOutPending",        "identitySignOutConfirmed"};

// The match is exact, and an unknown name gives an empty optional. "localCleanupPending" is index
// 1 for a sign-out but 2 for a deletion, so the array passed must belong to Phase.
template <typename Phase, std::size_t N>
std::optional<Phase> phaseNamed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Phase>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view nameOf(AccountSignOutSagaPhase phase) { return kSignOutNames[static_cast<std::size_t>(phase)]; }
std::string_view nameOf(AccountDeletionSagaPhase phase) { return kDeletionNames[static_cast<std::size_t>(phase)]; }

std::optional<AccountSignOutSagaPhase> signOutPhaseNamed(std::string_view name) {
  return phaseNamed<AccountSignOutSagaPhase>(kSignOutNames, name);
}

std::optional<AccountDeletionSagaPhase> deletionPhaseNamed(std::string_view name) {
  return phaseNamed<AccountDeletionSagaPhase>(kDeletionNames, name);
}

}  // namespace orvane::account_ui
