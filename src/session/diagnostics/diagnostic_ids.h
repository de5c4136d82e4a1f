// Random identifiers of diagnostic records: the log's process id, diagnostic
// session ids and the instance ids of connection-health records.
#pragma once

#include <string>

namespace orvane::session {

// 16 lower-case hexadecimal characters from two secure-random 32-bit values.
std::string createConnectionHealthLogInstanceId();

}  // namespace orvane::session
