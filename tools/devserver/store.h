// The devserver's state: JSON records by kind and id in one SQLite database,
// a file in the state folder (a restart keeps accounts, devices and
// pairings) or ":memory:" for tests. Every statement is parameterised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

struct sqlite3;

namespace orvane::devserver {

class Store {
 public:
  // Opens or creates the database; std::runtime_error when it cannot.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<ValueMap> get(std::string_view kind, std::string_view id) const;
  void put(std::string_view kind, std::string_view id, const ValueMap& record);
  void erase(std::string_view kind, std::string_view id);
  // Every record of the kind, in ascending order of id.
  std::vector<std::pair<std::string, ValueMap>> all(std::string_view kind) const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace orvane::devserver
