// The device enrollment journal as the keychain holds it for one control
// server origin.
#include "account_ui/enrollment/device_enrollment_journal.h"
#include "fuzz_input.h"

using orvane::account_ui::DeviceEnrollmentJournal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kOrigin = "https://api.example.com";
  std::optional<DeviceEnrollmentJournal> journal;
  try {
    journal = DeviceEnrollmentJournal::decode(orvane::fuzz::textOf(data, size), kOrigin);
  } catch (const orvane::FormatException&) {
    return 0;
  }
  orvane::fuzz::require(DeviceEnrollmentJournal::decode(journal->encode(), kOrigin) == *journal);
  return 0;
}
