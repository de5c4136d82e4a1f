#include "native/host_bridge/bridge/name_collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstdint>
#include <memory>

#include "core/errors.h"

namespace orvane::native {
namespace {

// One collator per thread and kind: the listing and the catalog run on the
// bridge's workers, and a collator is not shared between them. ICU falls
// back to the root order for a locale it does not know; failing to open
// even that means its data is missing.
std::unique_ptr<icu::Collator> openCollator(bool numeric) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale(collationLocaleId().c_str()), status));
  if (U_SUCCESS(status)) collator->setStrength(icu::Collator::SECONDARY);
  if (U_SUCCESS(status) && numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) throw StateError(std::string("No collator for names: ") + u_errorName(status));
  return collator;
}

int compareWith(const icu::Collator& collator, std::string_view a, std::string_view b) {
  constexpr std::size_t kLongest = INT32_MAX;
  if (a.size() > kLongest || b.size() > kLongest) throw ArgumentError("A name is too long to compare.");
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      collator.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                           icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) throw StateError(std::string("Names could not be compared: ") + u_errorName(status));
  return result;
}

}  // namespace

std::string collationLocaleId(const platform::EnvironmentLookup& environment) {
  std::optional<std::string> setting;
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    setting = environment(name);
    if (setting && !setting->empty()) break;
  }
  if (!setting) return "";
  std::string id = setting->substr(0, setting->find_first_of(".@"));
  if (id == "C" || id == "POSIX") return "";
  return id;
}

int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
  thread_local const std::unique_ptr<icu::Collator> collator = openCollator(false);
  return compareWith(*collator, a, b);
}

int compareLocalizedStandard(std::string_view a, std::string_view b) {
  thread_local const std::unique_ptr<icu::Collator> collator = openCollator(true);
  return compareWith(*collator, a, b);
}

}  // namespace orvane::native
