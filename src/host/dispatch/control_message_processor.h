// One serial queue of a session's control messages. Queued pointer moves are
// replaced by newer equivalent ones, scroll bursts at one position are merged
// into one injection, and every sequence number but those of moves gets one
// acknowledgement, in the order the messages came. The queue holds a bounded
// number of entries. A message that finds it full is not queued: a move is
// dropped, a release of a key or button is still carried out in its turn
// with its own message (so that nothing is left held), and anything else is
// answered as rejected in its turn; until then each costs a few bytes. After
// close nothing more is carried out or acknowledged.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/future.h"
#include "host/dispatch/control_overflow.h"
#include "host/dispatch/control_waiting_releases.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/control_message.h"

namespace orvane::host {

// Most sequence numbers one merged scroll answers for.
inline constexpr std::size_t kMaximumMergedScrolls = 128;
// Largest merged scroll delta per axis.
inline constexpr double kMaximumScrollDelta = 10000;
// Most entries waiting behind the one being carried out: a phone that sends
// faster than its messages can be carried out never makes the host hold more.
inline constexpr std::size_t kMaximumQueuedControls = 1000;

class ControlMessageProcessor : public std::enable_shared_from_this<ControlMessageProcessor> {
 public:
  using Handler = std::function<Future<protocol::ControlAcknowledgement>(const protocol::ControlMessage&)>;
  using SendAcknowledgement = std::function<Future<void>(const protocol::ControlAcknowledgement&)>;
  using ErrorSink = std::function<void(std::exception_ptr)>;
  using SequenceSupplier = std::function<std::int64_t()>;

  // lastAcceptedSequence gives the highest non-move sequence the gate has
  // accepted.
  static std::shared_ptr<ControlMessageProcessor> create(Handler handler, SendAcknowledgement sendAcknowledgement,
                                                         ErrorSink onError, SequenceSupplier lastAcceptedSequence);

  // Enqueues without waiting.
  void add(const protocol::ControlMessage& message);
  // Drops everything queued and makes the processor inert for good.
  void close();

  // Completes when the latest drain loop has ended (at once when none ran).
  Future<void> drain() const { return drain_; }
  bool closed() const { return closed_; }

 private:
  struct Entry {
    protocol::ControlMessage message;
    std::vector<std::int64_t> sequences;
    bool canCombineScroll = true;
    // Owed after the entry's own acknowledgements: what came next while the
    // queue was full.
    ControlOverflow overflow;
  };

  ControlMessageProcessor(Handler handler, SendAcknowledgement sendAcknowledgement, ErrorSink onError,
                          SequenceSupplier lastAcceptedSequence);

  static Future<void> drainLoop(std::shared_ptr<ControlMessageProcessor> self);
  static Future<void> process(std::shared_ptr<ControlMessageProcessor> self, Entry entry);
  static Future<protocol::ControlAcknowledgement> carryOut(std::shared_ptr<ControlMessageProcessor> self,
                                                           protocol::ControlMessage message);
  static Future<void> acknowledge(std::shared_ptr<ControlMessageProcessor> self,
                                  protocol::ControlAcknowledgement acknowledgement);

  // Whether the last entry may still be replaced or merged into: not once
  // something waits behind it in its overflow.
  bool lastEntryOpen() const;
  void overflow(const protocol::ControlMessage& message);

  Handler handler_;
  SendAcknowledgement sendAcknowledgement_;
  ErrorSink onError_;
  SequenceSupplier lastAcceptedSequence_;
  Future<void> drain_;
  std::deque<Entry> queue_;
  WaitingReleases waitingReleases_;
  bool draining_ = false;
  bool closed_ = false;
  std::int64_t lastQueuedSequence_ = -1;
};

}  // namespace orvane::host
