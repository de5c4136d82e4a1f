#include "platform/browser_opener.h"

#include "core/errors.h"
#include "platform/file_worker.h"
#include "platform/process.h"

namespace orvane::platform {

OpenBrowser browserOpener(std::string program) {
  auto worker = FileWorker::create();
  return [worker, program](std::string address) -> Future<void> {
    auto opening = worker->run<void>(
        [program, address] {
          const auto executable = findExecutableOnPath(program);
          if (!executable) throw StateError(program + " was not found");
          // The opener may stay for as long as the browser it started: one
          // still running after the grace period has opened the page.
          const auto exitCode = runProcessBriefly(*executable, {address}, kBrowserOpenerGrace);
          if (exitCode && *exitCode != 0) {
            throw StateError(program + " failed with exit code " + std::to_string(*exitCode));
          }
        },
        kBrowserOpenerGrace + std::chrono::seconds(10), program);
    // The worker outlives an opener dropped while it runs.
    opening.onComplete([worker] {});
    return opening;
  };
}

OpenBrowser xdgOpenBrowser() { return browserOpener("xdg-open"); }

}  // namespace orvane::platform
