/*
 * Walks the loaded shared objects and takes an extra reference to those with "/dri/" in their
 * path; builds without the address sanitizer get an empty function.
 */
#include "native/shell/renderer/graphics_driver_pin.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string_view>
#endif

namespace orvane::shell {

#if defined(__SANITIZE_ADDRESS__)
void pinLoadedGraphicsDrivers() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        // The extra reference is never released, on purpose.
        if (name.find("/dri/") != std::string_view::npos) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
        // Zero continues the walk, so more than one driver can be pinned.
        return 0;
      },
      nullptr);
}
#else
void pinLoadedGraphicsDrivers() {}
#endif

}  // namespace orvane::shell
