// Opt-in, privacy-reduced facts about source selection: event kind, a few
// flags and counters, the validation stage and reason, and a salted token in
// place of the source id. At most 48 distinct records per run.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace orvane::native {

class SourceSelectionDiagnostics {
 public:
  using Flags = std::map<std::string, bool>;
  using Counters = std::map<std::string, std::int64_t>;

  SourceSelectionDiagnostics(bool enabled, std::string salt);

  // The record's JSON text when it was newly kept, else none. Thread-safe.
  std::optional<std::string> record(const std::string& event, const std::optional<std::string>& sourceId,
                                    const Flags& flags, const Counters& counters,
                                    const std::optional<std::string>& stage,
                                    const std::optional<std::string>& reason);

  // A fresh random salt (a UUID's text).
  static std::string newSalt();

 private:
  bool enabled_;
  std::string salt_;
  std::mutex mutex_;
  std::set<std::string> records_;
};

}  // namespace orvane::native
