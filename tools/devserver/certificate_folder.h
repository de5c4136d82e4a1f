// The devserver's throwaway CA and server certificate, kept in its state
// folder: made at first start (and again once they near their end), so that
// a user points OpenSSL's SSL_CERT_FILE at ca.pem once.
#pragma once

#include <filesystem>

#include "platform/testing/test_certificates.h"

namespace orvane::devserver {

inline constexpr const char* kCaFileName = "ca.pem";

// The certificates in the folder (created 0700 when missing), made anew when
// absent, unreadable or valid for less than a day more.
platform::testing::TestCertificates loadOrCreateCertificates(const std::filesystem::path& folder);

}  // namespace orvane::devserver
