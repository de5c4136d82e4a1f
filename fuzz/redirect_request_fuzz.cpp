// The request head that the browser, or any other process on this machine,
// sends to the loopback redirect listener at the end of a sign-in.
#include "fuzz_input.h"
#include "platform/account_support/loopback_redirect_listener.h"

using orvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string head = orvane::fuzz::textOf(data, size);
  const auto query = orvane::platform::callbackQuery(head);
  if (!query) return 0;
  require(head.starts_with("GET /callback?"));
  // Decoding only shortens the text, and the keys and values come from the
  // request line alone.
  std::size_t decoded = 0;
  for (const auto& [key, value] : *query) decoded += key.size() + value.size();
  require(decoded <= head.find("\r\n"));
  return 0;
}
