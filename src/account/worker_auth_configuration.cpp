/*
 * Validates the account server's base URI and the client platform, then stores both in normalised
 * form. A failed check throws from the constructor, so a configuration that exists has passed
 * both.
 */
#include "account/worker_auth_configuration.h"

#include "account/account_auth_exception.h"
#include "account/uri_parts.h"
#include "core/text.h"

namespace orvane::account {

namespace {

AccountAuthException invalid(const char* message) {
  return AccountAuthException(AccountAuthErrorCode::invalidConfiguration, AccountAuthOperation::initialize,
                              std::string(message));
}

// The account server is named by a plain DNS name: letters, digits, dots,
// hyphens and underscores.
bool isPlainHostName(std::string_view host) {
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") == std::string_view::npos;
}

}  // namespace

WorkerAuthConfiguration::WorkerAuthConfiguration(std::string_view baseUri, std::string_view platform) {
  const auto uri = parseUri(baseUri);
  // The IPv6 flag is tested before the name because such an address contains colons, which
  // isPlainHostName refuses. Plain http passes for exact loopback names alone.
  const bool valid = uri && uri->hasAuthority && !uri->host.empty() && (uri->ipv6 || isPlainHostName(uri->host)) &&
                     !uri->hasUserInfo && !uri->query && !uri->hasFragment && (uri->path.empty() || uri->path == "/") &&
                     (uri->scheme == "https" || (uri->scheme == "http" && isExactLoopbackName(*uri)));
  if (!valid) throw invalid("The account server URL is invalid.");
  const std::string normalisedPlatform = asciiLower(trimUnicode(platform));
  if (normalisedPlatform != "ios" && normalisedPlatform != "android" && normalisedPlatform != "macos") {
    throw invalid("The account client platform is invalid.");
  }
  // The origin text has no trailing slash, so resolve() can append "/v1/..." without doubling it.
  baseUri_ = uri->originText();
  platform_ = normalisedPlatform;
}

WorkerAuthConfiguration WorkerAuthConfiguration::fromString(std::string_view text) {
  // The constructor does not trim the URI itself, so surrounding white space is accepted through
  // this path alone.
  return WorkerAuthConfiguration(trimUnicode(text));
}

}  // namespace orvane::account
