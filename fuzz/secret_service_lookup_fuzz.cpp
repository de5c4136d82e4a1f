// The keychain's reading of a secret the Secret Service returned: the first
// line is its content type, the rest its bytes.
#include <string_view>

#include "core/text.h"
#include "fuzz_input.h"
#include "platform/account_support/secret_service_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvane::fuzz::viewOf(data, size);
  const auto end = input.find('\n');
  const orvane::fuzz::ExactBuffer contentType(input.substr(0, end));
  const std::string_view secret = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  try {
    const std::string text = orvane::platform::secretTextOf(contentType.view(), secret);
    orvane::fuzz::require(text == secret && orvane::isValidUtf8(text) && text.find('\0') == std::string::npos);
  } catch (const orvane::PlatformException& error) {
    orvane::fuzz::require(error.code() == orvane::platform::kSecureStoreFailed);
  }
  return 0;
}
