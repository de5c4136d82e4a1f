// The keyring failing during the start's restore, sign-in or device setup:
// what the user is told (the keyring could not be opened, or it is locked,
// and, where none can be reached, how to keep the items in files instead)
// and the one line on standard error that names the Secret Service's own
// error, for whoever started Orvane from a terminal.
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace orvane::account_ui {

// The secure store's failure within an error: the error itself, or the
// cause that an account error carries; none for any other error.
std::optional<PlatformException> keyringFailureIn(const std::exception_ptr& error);

// The text for a secure-store failure.
std::string keyringFailureMessage(const PlatformException& failure);

// "orvane: the keyring failed during <step>: <the store's message>". The
// store's messages name the Secret Service's error and never hold a secret.
void reportKeyringFailure(std::ostream& out, std::string_view step, const PlatformException& failure);

// For a secure-store failure within the error: reports it on standard error
// and returns its text; none for any other error.
std::optional<std::string> keyringFailureText(const std::exception_ptr& error, std::string_view step);

}  // namespace orvane::account_ui
