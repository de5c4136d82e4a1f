// An application the phone may open on the host.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"

namespace orvane::protocol {

class RemoteApplication {
 public:
  RemoteApplication(std::string bundleId, std::string name, bool isRunning);

  // "bundleId" and "name" (not blank, at most 512 characters and 512 UTF-8
  // bytes) and "isRunning". Throws ProtocolFormatException.
  static RemoteApplication fromJson(const ValueMap& json);

  // {"bundleId", "name", "isRunning"}
  ValueMap toJson() const;

  const std::string& bundleId() const { return bundleId_; }
  const std::string& name() const { return name_; }
  bool isRunning() const { return isRunning_; }

  friend bool operator==(const RemoteApplication&, const RemoteApplication&) = default;

 private:
  std::string bundleId_;
  std::string name_;
  bool isRunning_;
};

// A JSON array of at most 256 application objects with distinct bundle ids,
// in the order given. Throws ProtocolFormatException.
std::vector<RemoteApplication> parseRemoteApplications(const Value& value);

}  // namespace orvane::protocol
