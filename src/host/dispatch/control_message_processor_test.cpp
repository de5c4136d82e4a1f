#include "host/dispatch/control_message_processor.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/dispatch/control_sequence_gate.h"

namespace orvane::host {
namespace {

using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;

ControlMessage move(std::int64_t sequence, std::int64_t button = 0, bool dragging = false) {
  return ControlMessage(sequence, 1, ControlType::pointerMove,
                        ValueMap{{"x", Value(0.5)}, {"y", Value(0.5)}, {"button", Value(button)},
                                 {"dragging", Value(dragging)}});
}

ControlMessage scroll(std::int64_t sequence, double deltaX, double deltaY, std::optional<double> x = std::nullopt) {
  ValueMap payload{{"deltaX", Value(deltaX)}, {"deltaY", Value(deltaY)}};
  if (x) {
    payload.set("x", Value(*x));
    payload.set("y", Value(0.5));
  }
  return ControlMessage(sequence, 1, ControlType::scroll, std::move(payload));
}

ControlMessage key(std::int64_t sequence) {
  return ControlMessage(sequence, 1, ControlType::keyDown, ValueMap{{"keyCode", Value(12)}});
}

// A processor whose handler waits for the test and whose gate is the real one.
struct ProcessorRig {
  FakeLoop loop;
  ControlSequenceGate gate;
  std::vector<ControlMessage> handled;
  std::vector<Completer<ControlAcknowledgement>> pending;
  std::vector<ControlAcknowledgement> sent;
  std::vector<std::string> errors;
  bool holdHandler = true;
  bool failHandler = false;
  std::optional<std::int64_t> failSendOf;
  std::shared_ptr<ControlMessageProcessor> processor;

  ProcessorRig() {
    processor = ControlMessageProcessor::create(
        [this](const ControlMessage& message) -> Future<ControlAcknowledgement> {
          handled.push_back(message);
          if (failHandler) throw StateError("handler broke");
          const bool accepted = gate.accept(message);
          ControlAcknowledgement ack(message.sequence(),
                                     accepted ? ControlAckDisposition::applied : ControlAckDisposition::ignored,
                                     accepted ? std::nullopt : std::optional<std::string>("duplicate"));
          if (!holdHandler) return makeReadyFuture(ack);
          Completer<ControlAcknowledgement> completer;
          pending.push_back(completer);
          completer.complete(ack);
          return completer.future();
        },
        [this](const ControlAcknowledgement& ack) -> Future<void> {
          sent.push_back(ack);
          if (failSendOf == ack.sequence()) throw StateError("The remote control channel is not ready");
          return makeReadyFuture();
        },
        [this](std::exception_ptr error) { errors.push_back(errorTextOf(error)); },
        [this] { return gate.lastOtherSequence(); });
  }

  std::vector<std::int64_t> sentSequences() const {
    std::vector<std::int64_t> sequences;
    for (const auto& ack : sent) sequences.push_back(ack.sequence());
    return sequences;
  }
};

struct Processor : ::testing::Test, ProcessorRig {};

TEST_F(Processor, QueuedMovesAreReplacedAndNeverAcknowledged) {
  processor->add(key(1));  // being processed while the moves arrive
  processor->add(move(2));
  processor->add(move(3));
  processor->add(move(3));     // not above the queued move: dropped
  processor->add(move(4, 1));  // another button: queued behind
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[1].sequence(), 3);
  EXPECT_EQ(handled[2].sequence(), 4);
  EXPECT_EQ(sentSequences(), std::vector<std::int64_t>{1});
}

TEST_F(Processor, ScrollsAtOnePositionMergeWithinTheLimits) {
  struct Case {
    const char* name;
    std::vector<ControlMessage> scrolls;
    std::size_t injections;
  };
  const Case cases[] = {
      {"same sign", {scroll(2, 0, 3), scroll(3, 0, 4)}, 1},
      {"opposite signs", {scroll(2, 0, 5), scroll(3, 0, -2)}, 2},
      {"sum beyond the range", {scroll(2, 0, 6000), scroll(3, 0, 5000)}, 2},
      {"other position", {scroll(2, 0, 1, 0.2), scroll(3, 0, 1, 0.3)}, 2},
      {"position on one only", {scroll(2, 0, 1, 0.2), scroll(3, 0, 1)}, 2},
      {"zero next to a sign", {scroll(2, 0, 1), scroll(3, -1, 1)}, 1},
  };
  for (const auto& c : cases) {
    ProcessorRig fresh;
    fresh.processor->add(key(1));
    for (const auto& message : c.scrolls) fresh.processor->add(message);
    fresh.loop.runUntilIdle();
    EXPECT_EQ(fresh.handled.size() - 1, c.injections) << c.name;
    EXPECT_EQ(fresh.sent.size(), 1 + c.scrolls.size()) << c.name;
  }

  processor->add(key(1));
  processor->add(scroll(2, 0, 3));
  processor->add(scroll(3, 0, 4));
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].sequence(), 3);
  EXPECT_EQ(handled[1].payload().get("deltaY"), Value(7.0));
  EXPECT_EQ(sentSequences(), (std::vector<std::int64_t>{1, 2, 3}));
  for (const auto& ack : sent) EXPECT_EQ(ack.disposition(), ControlAckDisposition::applied);
}

TEST(ProcessorBound, WhatFindsTheQueueFullIsAnsweredRejectedAtOnce) {
  FakeLoop loop;
  Completer<ControlAcknowledgement> first;
  std::vector<std::int64_t> handled;
  std::vector<ControlAcknowledgement> sent;
  auto processor = ControlMessageProcessor::create(
      [&](const ControlMessage& message) -> Future<ControlAcknowledgement> {
        handled.push_back(message.sequence());
        if (handled.size() == 1) return first.future();
        return makeReadyFuture(ControlAcknowledgement(message.sequence(), ControlAckDisposition::applied));
      },
      [&](const ControlAcknowledgement& ack) -> Future<void> {
        sent.push_back(ack);
        return makeReadyFuture();
      },
      [](std::exception_ptr) {}, [] { return std::int64_t{-1}; });
  // The first message is never answered while the phone floods the queue.
  processor->add(key(1));
  loop.runUntilIdle();
  const std::int64_t last = 1 + static_cast<std::int64_t>(kMaximumQueuedControls) + 3;
  for (std::int64_t sequence = 2; sequence <= last; ++sequence) processor->add(key(sequence));
  processor->add(move(last + 1));
  loop.runUntilIdle();
  EXPECT_EQ(handled.size(), 1u);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].sequence(), last - 2 + static_cast<std::int64_t>(i));
    EXPECT_EQ(sent[i].disposition(), ControlAckDisposition::rejected);
    EXPECT_EQ(sent[i].reason(), std::optional<std::string>("processing-failed"));
  }
  // What was queued is carried out and answered as usual.
  first.complete(ControlAcknowledgement(1, ControlAckDisposition::applied));
  loop.runUntilIdle();
  EXPECT_EQ(handled.size(), 1 + kMaximumQueuedControls);
  EXPECT_EQ(sent.size(), 3 + 1 + kMaximumQueuedControls);
}

TEST_F(Processor, TheHundredTwentyNinthScrollStartsANewEntry) {
  processor->add(key(1));
  for (int i = 0; i < 129; ++i) processor->add(scroll(2 + i, 0, 1));
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[1].payload().get("deltaY"), Value(128.0));
  EXPECT_EQ(sent.size(), 130u);
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1].sequence(), sent[i].sequence());
}

TEST_F(Processor, AnOlderMessageIsQueuedAloneAndAnsweredDuplicate) {
  processor->add(key(5));
  processor->add(scroll(3, 0, 1));  // not above the queued 5
  processor->add(scroll(6, 0, 1));  // in order, but the entry before it may not combine
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 3u);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].sequence(), 3);
  EXPECT_EQ(sent[1].disposition(), ControlAckDisposition::ignored);
  EXPECT_EQ(sent[1].reason(), "duplicate");
  EXPECT_EQ(sent[2].disposition(), ControlAckDisposition::applied);
}

TEST_F(Processor, HandlerFailuresAndLostSendsDoNotStopTheQueue) {
  failHandler = true;
  processor->add(key(1));
  loop.runUntilIdle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].reason(), "processing-failed");
  EXPECT_EQ(errors, std::vector<std::string>{"Bad state: handler broke"});

  failHandler = false;
  failSendOf = 2;
  processor->add(key(2));
  processor->add(key(3));
  loop.runUntilIdle();
  EXPECT_EQ(sentSequences(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(processor->drain().isDone());
}

TEST_F(Processor, NothingIsAcknowledgedAfterClose) {
  Completer<ControlAcknowledgement> stuck;
  auto blocked = ControlMessageProcessor::create(
      [&](const ControlMessage&) { return stuck.future(); },
      [this](const ControlAcknowledgement& ack) -> Future<void> {
        sent.push_back(ack);
        return makeReadyFuture();
      },
      {}, [] { return std::int64_t{-1}; });
  blocked->add(key(1));
  blocked->add(key(2));
  loop.runUntilIdle();
  blocked->close();
  stuck.complete(ControlAcknowledgement(1, ControlAckDisposition::applied));
  loop.runUntilIdle();
  blocked->add(key(3));
  loop.runUntilIdle();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(blocked->drain().isDone());
}

TEST(SequenceGate, MovesAreOrderedAgainstEverythingOthersOnlyAgainstOthers) {
  struct Step {
    ControlMessage message;
    bool accepted;
  };
  const Step steps[] = {
      {move(5), true},  {key(3), true},   // below an accepted move: still accepted
      {move(4), false}, {move(6), true},  // not above the move mark, then above both
      {key(3), false},  {key(4), true},   {move(5), false},  // below the other mark
  };
  ControlSequenceGate gate;
  for (const auto& step : steps) {
    EXPECT_EQ(gate.accept(step.message), step.accepted) << step.message.sequence();
  }
  gate.reset();
  EXPECT_TRUE(gate.accept(key(0)));
}

}  // namespace
}  // namespace orvane::host
