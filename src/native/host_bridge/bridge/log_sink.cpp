/*
 * Writes each line and its line break to standard error in a single fprintf call.
 */
#include "native/host_bridge/bridge/log_sink.h"

#include <cstdio>

namespace orvane::native {

void StandardErrorSink::write(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace orvane::native
