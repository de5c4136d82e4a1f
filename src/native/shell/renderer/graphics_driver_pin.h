// Under the leak sanitizer: keeps the loaded Mesa driver mapped until the
// process ends. The driver is unloaded when the window closes, and the
// sanitizer could then neither name nor suppress the driver's own one-time
// allocations when it checks for leaks at exit. Does nothing otherwise.
#pragma once

namespace orvane::shell {

void pinLoadedGraphicsDrivers();

}  // namespace orvane::shell
