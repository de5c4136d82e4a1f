// A save-file chooser for tests: answers every request with the choice the
// test set (or keeps it open until answer()), and records the requests.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "platform/save_file/save_file_chooser.h"

namespace orvane::platform {

class FakeSaveFileChooser final : public SaveFileChooser {
 public:
  Future<SaveFileChoice> choose(SaveFileRequest request) override {
    requests.push_back(request);
    if (next) return makeReadyFuture(*next);
    open.emplace_back();
    return open.back().future();
  }
  // Answers the oldest open request.
  void answer(SaveFileChoice choice) {
    auto completer = open.front();
    open.pop_front();
    completer.complete(std::move(choice));
  }

  std::optional<SaveFileChoice> next;
  std::vector<SaveFileRequest> requests;
  std::deque<Completer<SaveFileChoice>> open;
};

}  // namespace orvane::platform
