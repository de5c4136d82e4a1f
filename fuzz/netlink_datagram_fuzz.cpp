// The network path monitor's reading of one rtnetlink datagram.
#include <cstring>
#include <memory>

#include "platform/netmon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly the datagram's size and the socket buffer's
  // alignment, so that a read past it is a finding.
  const auto datagram = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(datagram.get(), data, size);
  orvane::platform::reportsChange(datagram.get(), size);
  return 0;
}
