#include "host/dispatch/control_message_processor.h"

#include <cmath>
#include <optional>

#include "core/async/spawn.h"
#include "host/dispatch/control_ack_reasons.h"

namespace orvane::host {
namespace {

using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;

bool isMove(const ControlMessage& message) { return message.type() == ControlType::pointerMove; }

std::int64_t buttonOf(const ValueMap& payload) {
  const std::int64_t* button = payload.get("button").ifInt();
  return button != nullptr ? *button : 0;
}

bool draggingOf(const ValueMap& payload) {
  const bool* dragging = payload.get("dragging").ifBool();
  return dragging != nullptr && *dragging;
}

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

std::optional<double> mergedDelta(const Value& queued, const Value& incoming) {
  const double a = queued.asNumber();
  const double b = incoming.asNumber();
  if (a != 0 && b != 0 && std::signbit(a) != std::signbit(b)) return std::nullopt;
  const double sum = a + b;
  if (!std::isfinite(sum) || std::fabs(sum) > kMaximumScrollDelta) return std::nullopt;
  return sum;
}

}  // namespace

std::shared_ptr<ControlMessageProcessor> ControlMessageProcessor::create(Handler handler,
                                                                         SendAcknowledgement sendAcknowledgement,
                                                                         ErrorSink onError,
                                                                         SequenceSupplier lastAcceptedSequence) {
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
  if (!isMove(message) && inOrder) lastQueuedSequence_ = sequence;

  if (!queue_.empty() && canReplace(queue_.back().message, message)) {
    if (queue_.back().message.sequence() >= sequence) return;
    queue_.pop_back();
  }

  if (inOrder && !queue_.empty()) {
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
      if (deltaX && deltaY) {
        ValueMap payload = after;
        payload.set("deltaX", Value(*deltaX));
        payload.set("deltaY", Value(*deltaY));
        std::vector<std::int64_t> sequences = last.sequences;
        sequences.push_back(sequence);
        last = Entry{ControlMessage(sequence, message.geometryVersion(), ControlType::scroll, std::move(payload)),
                     std::move(sequences), true};
        return;
      }
    }
  }

  if (queue_.size() >= kMaximumQueuedControls) {
    if (isMove(message)) return;
    // A lost acknowledgement does not matter more than a queued one's.
    try {
      spawn(sendAcknowledgement_(
                ControlAcknowledgement(sequence, ControlAckDisposition::rejected, ack_reason::kProcessingFailed)),
            [](std::exception_ptr) {});
    } catch (...) {
    }
    return;
  }
  queue_.push_back(Entry{message, {sequence}, inOrder});
  if (!draining_) {
    draining_ = true;
    drain_ = drainLoop(shared_from_this());
  }
}

void ControlMessageProcessor::close() {
  closed_ = true;
  queue_.clear();
}

Future<void> ControlMessageProcessor::drainLoop(std::shared_ptr<ControlMessageProcessor> self) {
  try {
    while (!self->closed_ && !self->queue_.empty()) {
      Entry entry = std::move(self->queue_.front());
      self->queue_.pop_front();
      co_await process(self, std::move(entry));
    }
  } catch (...) {
    self->draining_ = false;
    throw;
  }
  self->draining_ = false;
}

Future<void> ControlMessageProcessor::process(std::shared_ptr<ControlMessageProcessor> self, Entry entry) {
  if (self->closed_) co_return;
  std::optional<ControlAcknowledgement> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await self->handler_(entry.message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self->onError_) self->onError_(failure);
    outcome = ControlAcknowledgement(entry.message.sequence(), ControlAckDisposition::rejected,
                                     ack_reason::kProcessingFailed);
  }
  if (self->closed_ || isMove(entry.message)) co_return;
  for (std::int64_t sequence : entry.sequences) {
    if (self->closed_) co_return;
    try {
      co_await self->sendAcknowledgement_(ControlAcknowledgement(sequence, outcome->disposition(), outcome->reason()));
    } catch (...) {
      // A lost acknowledgement does not hold back the others.
    }
  }
}

}  // namespace orvane::host
