/*
 * Writes a control acknowledgement as JSON, turning the disposition into its wire word through a
 * fixed table. The constructor stores its arguments as given, without checking the sequence or the
 * reason text.
 */
#include "protocol/control_acknowledgement.h"

#include <utility>

#include "protocol/wire_enum.h"

namespace orvane::protocol {
namespace {

// A new disposition needs a row here and a higher count in the type.
constexpr WireNames<ControlAckDisposition, 3> kDispositionNames{{
    {ControlAckDisposition::applied, "applied"},
    {ControlAckDisposition::ignored, "ignored"},
    {ControlAckDisposition::rejected, "rejected"},
}};

}  // namespace

std::string_view toWire(ControlAckDisposition disposition) {
  return wireNameOf(kDispositionNames, disposition);
}

ControlAcknowledgement::ControlAcknowledgement(std::int64_t sequence,
                                               ControlAckDisposition disposition,
                                               std::optional<std::string> reason)
    : sequence_(sequence), disposition_(disposition), reason_(std::move(reason)) {}

ValueMap ControlAcknowledgement::toJson() const {
  ValueMap json;
  json.append("sequence", Value(sequence_));
  json.append("disposition", Value(toWire(disposition_)));
  // An unset reason leaves the key out; an empty string counts as set and is written.
  if (reason_) {
    json.append("reason", Value(*reason_));
  }
  return json;
}

}  // namespace orvane::protocol
