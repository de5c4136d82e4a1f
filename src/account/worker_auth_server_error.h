// The AccountAuthException of a sign-in API refusal, from the server's error
// code and the HTTP status.
#pragma once

#include "account/account_auth_exception.h"
#include "core/value.h"

namespace orvane::account {

AccountAuthException workerAuthServerError(int status, const Bytes& body, AccountAuthOperation operation);

}  // namespace orvane::account
