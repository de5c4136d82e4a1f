// ICE server lists from room tickets and refreshed session credentials.
#include "fuzz_input.h"
#include "protocol/ice_server.h"

using orvane::Value;
using orvane::ValueList;
using orvane::protocol::IceServer;

// Checks a round trip: a list the reader accepts is written out, parsed again and must compare
// equal, element by element and in order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = orvane::fuzz::decodeJson(data, size);
  if (!json) {
    return 0;
  }
  std::vector<IceServer> servers;
  try {
    servers = orvane::protocol::parseIceServers(*json);
  } catch (const orvane::Exception&) {
    return 0;
  }
  ValueList written;
  for (const auto& server : servers) {
    written.emplace_back(server.toJson());
  }
  // This second parse stands outside the try, so a refusal of the writer's own output escapes as a
  // finding.
  const auto again =
      orvane::protocol::parseIceServers(orvane::fuzz::throughJsonText(Value(written)));
  orvane::fuzz::require(again == servers);
  return 0;
}
