// The items of a source list as the native host bridge reports them: source
// records, application records and application lists.
#include "fuzz_input.h"
#include "protocol/remote_application.h"
#include "protocol/remote_source.h"

namespace {

using orvane::Value;
using orvane::ValueList;
using orvane::ValueMap;
using orvane::protocol::RemoteApplication;
using orvane::protocol::RemoteSource;

// Only the first parse is inside the try: input it rejects with an orvane::Exception ends the
// check quietly, while a throw from reading back the source's own JSON escapes and fails the run.
void readSource(const ValueMap& json) {
  std::optional<RemoteSource> source;
  try {
    source = RemoteSource::fromJson(json);
  } catch (const orvane::Exception&) {
    return;
  }
  const auto again =
      RemoteSource::fromJson(orvane::fuzz::throughJsonText(Value(source->toJson())).asMap());
  orvane::fuzz::require(again == *source);
  // Sources that compare equal must also hash alike, or unordered containers would treat them as
  // different keys.
  orvane::fuzz::require(std::hash<RemoteSource>{}(again) == std::hash<RemoteSource>{}(*source));
}

void readApplications(const Value& json) {
  std::vector<RemoteApplication> applications;
  try {
    applications = orvane::protocol::parseRemoteApplications(json);
  } catch (const orvane::Exception&) {
    return;
  }
  ValueList written;
  for (const auto& application : applications) {
    // Writes the accepted applications as one list, so the second parse must give the same
    // applications in the same order.
    written.emplace_back(application.toJson());
  }
  const auto again =
      orvane::protocol::parseRemoteApplications(orvane::fuzz::throughJsonText(Value(written)));
  orvane::fuzz::require(again == applications);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = orvane::fuzz::decodeJson(data, size);
  if (!json) {
    return 0;
  }
  if (const ValueMap* map = json->ifMap()) {
    readSource(*map);
    // A lone record also goes through the list parser, wrapped as a list of one.
    readApplications(Value(ValueList{*json}));
  } else if (const ValueList* list = json->ifList()) {
    readApplications(*json);
    // Items that are not maps are skipped here, though the list parser above has already been
    // given the whole list.
    for (const Value& item : *list) {
      if (const ValueMap* map = item.ifMap()) {
        readSource(*map);
      }
    }
  }
  return 0;
}
