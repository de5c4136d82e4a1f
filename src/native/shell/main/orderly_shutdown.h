// The one way Orvane ends while it runs: the menu's Quit, SIGTERM and SIGINT
// all come here. The steps (sharing stopped and sessions closed, held remote
// input released, the diagnostic log written) run one after the other, each
// within its bound, and only then is the program told to finish. A step that
// fails or overruns is reported and the next one still runs; a second request
// while one is under way changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/loop.h"

namespace orvane::shell {

struct ShutdownStep {
  std::string name;
  std::function<Future<void>()> run;
};

class OrderlyShutdown : public std::enable_shared_from_this<OrderlyShutdown> {
 public:
  static constexpr Duration kStepLimit = std::chrono::seconds(5);

  // finished runs once, after the last step; problem gets one line per step
  // that failed or overran.
  static std::shared_ptr<OrderlyShutdown> create(std::vector<ShutdownStep> steps, std::function<void()> finished,
                                                 std::function<void(const std::string&)> problem,
                                                 Duration stepLimit = kStepLimit);

  // Loop thread.
  void request();
  bool requested() const { return requested_; }

 private:
  OrderlyShutdown() = default;
  static Task<void> runSteps(std::shared_ptr<OrderlyShutdown> self);

  std::vector<ShutdownStep> steps_;
  std::function<void()> finished_;
  std::function<void(const std::string&)> problem_;
  Duration stepLimit_{};
  bool requested_ = false;
};

}  // namespace orvane::shell
