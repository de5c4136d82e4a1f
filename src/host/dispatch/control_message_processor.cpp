/*
 * Queues control messages and carries them out one at a time, acknowledging everything but pointer
 * moves. add first tries to fold a message into the newest entry, then queues it, or records what
 * is owed when the queue is full. A single drain loop takes entries from the front, runs the
 * handler, sends the entry's acknowledgements and then settles the overflow attached to it.
 * Answers thus follow the order of arrival, and close stops the work at the next check of closed_.
 */
#include "host/dispatch/control_message_processor.h"

#include <cmath>
#include <optional>

#include "host/dispatch/control_ack_reasons.h"

namespace orvane::host {
namespace {

using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;

bool isMove(const ControlMessage& message) { return message.type() == ControlType::pointerMove; }

// A missing or non-integer button counts as 0, so a move without one can replace a move with
// button 0.
std::int64_t buttonOf(const ValueMap& payload) {
  const std::int64_t* button = payload.get("button").ifInt();
  return button != nullptr ? *button : 0;
}

bool draggingOf(const ValueMap& payload) {
  const bool* dragging = payload.get("dragging").ifBool();
  return dragging != nullptr && *dragging;
}

// The position is deliberately not compared: moves that agree in geometry, button and dragging
// differ only in where the pointer went, and the newest one decides that.
bool canReplace(const ControlMessage& queued, const ControlMessage& incoming) {
  return isMove(queued) && isMove(incoming) && queued.geometryVersion() == incoming.geometryVersion() &&
         buttonOf(queued.payload()) == buttonOf(incoming.payload()) &&
         draggingOf(queued.payload()) == draggingOf(incoming.payload());
}

// Missing on both sides, or the same number (1 and 1.0 alike).
bool samePosition(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->isNumber() && b->isNumber()) return a->asNumber() == b->asNumber();
  return *a == *b;
}

// Both values must be numbers, which add checks first. Opposite directions do not merge: 5 and -3
// give none, while 5 and 0 give 5. A sum beyond the limit is refused rather than clamped, so no
// scrolling is lost.
std::optional<double> mergedDelta(const Value& queued, const Value& incoming) {
  const double a = queued.asNumber();
  const double b = incoming.asNumber();
  if (a != 0 && b != 0 && std::signbit(a) != std::signbit(b)) return std::nullopt;
  const double sum = a + b;
  if (!std::isfinite(sum) || std::fabs(sum) > kMaximumScrollDelta) return std::nullopt;
  return sum;
}

// Key codes are 0...65535; the buttons come after them.
constexpr std::int64_t kFirstButtonTarget = 65536;

// The key or button a message lets go of; none for a message that is no
// release.
std::optional<std::uint32_t> releaseTarget(const ControlMessage& message) {
  if (message.type() == ControlType::keyUp) {
    const std::int64_t* keyCode = message.payload().get("keyCode").ifInt();
    // The range check keeps the cast lossless and keeps key codes apart from buttons: 65535 is the
    // last key, and button 2 becomes 65538.
    if (keyCode == nullptr || *keyCode < 0 || *keyCode >= kFirstButtonTarget) return std::nullopt;
    return static_cast<std::uint32_t>(*keyCode);
  }
  if (message.type() == ControlType::pointerUp) {
    const std::int64_t button = buttonOf(message.payload());
    if (button < 0 || button > 2) return std::nullopt;
    return static_cast<std::uint32_t>(kFirstButtonTarget + button);
  }
  return std::nullopt;
}

ControlAcknowledgement processingFailed(std::int64_t sequence) {
  return ControlAcknowledgement(sequence, ControlAckDisposition::rejected, ack_reason::kProcessingFailed);
}

}  // namespace

std::shared_ptr<ControlMessageProcessor> ControlMessageProcessor::create(Handler handler,
                                                                         SendAcknowledgement sendAcknowledgement,
                                                                         ErrorSink onError,
                                                                         SequenceSupplier lastAcceptedSequence) {
  // add calls shared_from_this, which requires that a shared_ptr already owns the object.
  return std::shared_ptr<ControlMessageProcessor>(new ControlMessageProcessor(
      std::move(handler), std::move(sendAcknowledgement), std::move(onError), std::move(lastAcceptedSequence)));
}

ControlMessageProcessor::ControlMessageProcessor(Handler handler, SendAcknowledgement sendAcknowledgement,
                                                 ErrorSink onError, SequenceSupplier lastAcceptedSequence)
    : handler_(std::move(handler)),
      sendAcknowledgement_(std::move(sendAcknowledgement)),
      onError_(std::move(onError)),
      lastAcceptedSequence_(std::move(lastAcceptedSequence)),
      drain_(makeReadyFuture()) {}

void ControlMessageProcessor::add(const ControlMessage& message) {
  if (closed_) return;
  const std::int64_t sequence = message.sequence();
  const bool inOrder = sequence > lastQueuedSequence_ && sequence > lastAcceptedSequence_();
  // Moves do not raise this mark, so a later message is judged against queued non-moves and the
  // last accepted sequence.
  if (!isMove(message) && inOrder) lastQueuedSequence_ = sequence;

  // A superseded move vanishes without an acknowledgement, as moves get none. Removing it also
  // frees its place, so the newer move cannot find the queue full.
  if (lastEntryOpen() && canReplace(queue_.back().message, message)) {
    if (queue_.back().message.sequence() >= sequence) return;
    queue_.pop_back();
  }

  if (inOrder && lastEntryOpen()) {
    Entry& last = queue_.back();
    const ValueMap& before = last.message.payload();
    const ValueMap& after = message.payload();
    if (last.canCombineScroll && last.message.type() == ControlType::scroll && message.type() == ControlType::scroll &&
        last.message.sequence() < sequence && last.message.geometryVersion() == message.geometryVersion() &&
        samePosition(before.find("x"), after.find("x")) && samePosition(before.find("y"), after.find("y")) &&
        last.sequences.size() < kMaximumMergedScrolls && before.get("deltaX").isNumber() &&
        before.get("deltaY").isNumber() && after.get("deltaX").isNumber() && after.get("deltaY").isNumber()) {
      const auto deltaX = mergedDelta(before.get("deltaX"), after.get("deltaX"));
      const auto deltaY = mergedDelta(before.get("deltaY"), after.get("deltaY"));
      // Both axes must merge. With deltaX 4 and 6 but deltaY 3 and -2, the new scroll is queued on
      // its own.
      if (deltaX && deltaY) {
        ValueMap payload = after;
        payload.set("deltaX", Value(*deltaX));
        payload.set("deltaY", Value(*deltaY));
        std::vector<std::int64_t> sequences = last.sequences;
        sequences.push_back(sequence);
        // Scrolls 5 and 6 become one message numbered 6 that still lists both sequences, so each
        // gets its acknowledgement. before refers into last and must not be read after this
        // assignment.
        last = Entry{ControlMessage(sequence, message.geometryVersion(), ControlType::scroll, std::move(payload)),
                     std::move(sequences), true, {}};
        return;
      }
    }
  }

  if (queue_.size() >= kMaximumQueuedControls) {
    overflow(message);
    return;
  }
  queue_.push_back(Entry{message, {sequence}, inOrder, {}});
  if (!draining_) {
    // Set before the loop starts, so an add made from within the handler does not start a second
    // loop.
    draining_ = true;
    drain_ = drainLoop(shared_from_this());
  }
}

// An entry with overflow attached takes no more merges; otherwise a newer message would overtake
// the answers owed behind it.
bool ControlMessageProcessor::lastEntryOpen() const { return !queue_.empty() && queue_.back().overflow.empty(); }

void ControlMessageProcessor::overflow(const ControlMessage& message) {
  if (isMove(message)) return;
  // The debt hangs on the newest entry so that it is settled after everything queued before it.
  // This needs a non-empty queue.
  ControlOverflow& owed = queue_.back().overflow;
  const auto target = releaseTarget(message);
  if (!target) {
    owed.reject(message.sequence());
    return;
  }
  // Releases are kept aside and carried out later instead of being refused outright, since a
  // dropped one could leave a key or button held.
  waitingReleases_.add(*target, message);
  owed.release(message.sequence(), *target);
}

void ControlMessageProcessor::close() {
  closed_ = true;
  queue_.clear();
  waitingReleases_.clear();
}

// self keeps the processor alive across the awaits, even if its owner lets go meanwhile.
Future<void> ControlMessageProcessor::drainLoop(std::shared_ptr<ControlMessageProcessor> self) {
  try {
    while (!self->closed_ && !self->queue_.empty()) {
      // Taken out of the queue before the await, so add can neither merge into nor replace an
      // entry that is already being carried out.
      Entry entry = std::move(self->queue_.front());
      self->queue_.pop_front();
      co_await process(self, std::move(entry));
    }
  } catch (...) {
    // Without this reset a later add would see a running loop and never start a new one.
    self->draining_ = false;
    throw;
  }
  self->draining_ = false;
}

Future<void> ControlMessageProcessor::process(std::shared_ptr<ControlMessageProcessor> self, Entry entry) {
  if (self->closed_) co_return;
  auto carrying = carryOut(self, entry.message);
  const ControlAcknowledgement outcome = co_await carrying;
  if (!isMove(entry.message)) {
    // The handler ran once for the merged message; its outcome answers each sequence that went
    // into it.
    for (std::int64_t sequence : entry.sequences) {
      if (self->closed_) co_return;
      auto sending = acknowledge(self, ControlAcknowledgement(sequence, outcome.disposition(), outcome.reason()));
      co_await sending;
    }
  }
  while (!self->closed_ && !entry.overflow.empty()) {
    const ControlOverflow::Owed owed = entry.overflow.take();
    // What found the queue full is rejected, unless it lets go of something
    // and was not given up while it waited.
    ControlAcknowledgement answer = processingFailed(owed.sequence);
    std::optional<ControlMessage> release;
    // take yields nothing when this release is no longer waiting, and the answer then stays
    // processing-failed.
    if (owed.releaseOf) release = self->waitingReleases_.take(*owed.releaseOf, owed.sequence);
    if (release) {
      auto releasing = carryOut(self, std::move(*release));
      const ControlAcknowledgement released = co_await releasing;
      if (self->closed_) co_return;
      answer = ControlAcknowledgement(owed.sequence, released.disposition(), released.reason());
    }
    auto sending = acknowledge(self, answer);
    co_await sending;
  }
}

Future<ControlAcknowledgement> ControlMessageProcessor::carryOut(std::shared_ptr<ControlMessageProcessor> self,
                                                                 ControlMessage message) {
  std::exception_ptr failure;
  try {
    co_return co_await self->handler_(message);
  } catch (...) {
    // A throwing handler becomes a processing-failed answer, so the drain loop goes on with the
    // next entry.
    failure = std::current_exception();
  }
  if (self->onError_) self->onError_(failure);
  co_return processingFailed(message.sequence());
}

Future<void> ControlMessageProcessor::acknowledge(std::shared_ptr<ControlMessageProcessor> self,
                                                  ControlAcknowledgement acknowledgement) {
  try {
    co_await self->sendAcknowledgement_(acknowledgement);
  } catch (...) {
    // A lost acknowledgement does not hold back the others.
  }
}

}  // namespace orvane::host
