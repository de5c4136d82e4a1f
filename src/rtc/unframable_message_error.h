// A data channel message that arrived in pieces and could not be told apart
// from the messages around it (see MessageJoiner): it was dropped, and the
// channel puts this error on its messages in its place.
#pragma once

#include <string>

#include "core/errors.h"

namespace orvane::rtc {

class UnframableMessageError : public FormatException {
 public:
  enum class Reason {
    // Its pieces do not form one JSON text.
    notJson,
    // Larger than kMaxDataChannelMessageSize.
    tooLarge,
  };

  UnframableMessageError(bool binary, Reason reason)
      : FormatException(std::string(binary ? "A binary" : "A text") + " data channel message " +
                        (reason == Reason::tooLarge ? "exceeds 256 KiB" : "of 64 KiB or more is not one JSON text")),
        binary_(binary),
        reason_(reason) {}

  bool binary() const { return binary_; }
  Reason reason() const { return reason_; }

 private:
  bool binary_;
  Reason reason_;
};

}  // namespace orvane::rtc
