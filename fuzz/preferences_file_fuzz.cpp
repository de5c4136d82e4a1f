// The preferences file as the application reads it back at start-up.
#include "core/json.h"
#include "platform/account_support/json_file_preferences.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::fuzz::require;
  orvane::fuzz::writeScratchFile("preferences.json", data, size);
  orvane::ValueMap values;
  try {
    values = orvane::platform::JsonFilePreferences::load(orvane::fuzz::scratchFolder().string());
  } catch (const orvane::FormatException&) {
    return 0;
  }
  for (const auto& [key, value] : values) require(value.isString());
  // What was read is what the next change writes back.
  const orvane::Value read(values);
  require(orvane::parseJson(orvane::toJson(read)) == read);
  return 0;
}
