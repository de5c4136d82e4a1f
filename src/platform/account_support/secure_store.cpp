/*
 * Counts overlapping prompts, so listeners hear only the first appear and the last go away.
 */
#include "platform/account_support/secure_store.h"

namespace orvane::platform {

void SecureStore::promptShown() {
  if (++promptsShowing_ == 1) promptChanges_.add(true);
}

void SecureStore::promptAnswered() {
  if (promptsShowing_ == 0) return;
  if (--promptsShowing_ == 0) promptChanges_.add(false);
}

}  // namespace orvane::platform
