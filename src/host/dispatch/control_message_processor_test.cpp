/*
 * Drives ControlMessageProcessor on a fake loop and checks which messages reach the handler, in
 * what order, and which acknowledgements leave. ProcessorRig answers through a real sequence gate,
 * while FullQueue can hold each message until the test finishes it, which keeps the queue at its
 * bound. Most tests add their messages first and run the loop afterwards, because replacing and
 * merging need entries that still wait behind the one being carried out. The recorded messages and
 * acknowledgements are then compared with the expected ones. The last test exercises the gate
 * alone.
 */
#include "host/dispatch/control_message_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/dispatch/control_sequence_gate.h"

namespace orvane::host {
namespace {

using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;

// The point is the same for every move, so apart from the sequence only button and dragging can
// make two of them differ.
ControlMessage move(std::int64_t sequence, std::int64_t button = 0, bool dragging = false) {
  return ControlMessage(sequence, 1, ControlType::pointerMove,
                        ValueMap{{"x", Value(0.5)}, {"y", Value(0.5)}, {"button", Value(button)},
                                 {"dragging", Value(dragging)}});
}

// y is set only along with x, so a scroll carries a whole position or none at all.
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

// Modifiers that are not given are left out of the payload, which the tests tell apart from 0:
// "key.up 1005 1" against "key.up 1006 1 modifiers 0".
ControlMessage keyUp(std::int64_t sequence, std::int64_t geometryVersion = 1,
                     std::optional<std::int64_t> modifiers = std::nullopt, std::int64_t keyCode = 12) {
  ValueMap payload{{"keyCode", Value(keyCode)}};
  if (modifiers) payload.set("modifiers", Value(*modifiers));
  return ControlMessage(sequence, geometryVersion, ControlType::keyUp, std::move(payload));
}

ControlMessage pointerUp(std::int64_t sequence, std::int64_t button, double x = 0.5) {
  return ControlMessage(sequence, 1, ControlType::pointerUp,
                        ValueMap{{"x", Value(x)}, {"y", Value(0.5)}, {"button", Value(button)}});
}

ControlMessage pointerDown(std::int64_t sequence, double x) {
  return ControlMessage(sequence, 1, ControlType::pointerDown,
                        ValueMap{{"x", Value(x)}, {"y", Value(0.5)}, {"button", Value(0)}});
}

// A processor whose handler waits for the test and whose gate is the real one.
struct ProcessorRig {
  FakeLoop loop;
  // Shared by the handler, which raises its marks, and the sequence supplier, which reads the
  // non-move mark back.
  ControlSequenceGate gate;
  std::vector<ControlMessage> handled;
  std::vector<Completer<ControlAcknowledgement>> pending;
  std::vector<ControlAcknowledgement> sent;
  std::vector<std::string> errors;
  bool holdHandler = true;
  bool failHandler = false;
  std::optional<std::int64_t> failSendOf;
  // Declared last, so it is made after the members its callbacks reach. Those callbacks hold this,
  // so a rig must stay where it was built.
  std::shared_ptr<ControlMessageProcessor> processor;

  ProcessorRig() {
    processor = ControlMessageProcessor::create(
        [this](const ControlMessage& message) -> Future<ControlAcknowledgement> {
          // Recorded before the throw and the gate, so handled also shows messages that fail or
          // are refused.
          handled.push_back(message);
          // The throw comes before gate.accept, so a failed message leaves the gate's marks as
          // they were.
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
          // Recorded before the failure below, so a sequence whose send throws still appears in
          // sent.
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

// Inheriting the rig gives each TEST_F its own loop, gate and processor, so sequences can start at
// 1 again.
struct Processor : ::testing::Test, ProcessorRig {};

TEST_F(Processor, QueuedMovesAreReplacedAndNeverAcknowledged) {
  processor->add(key(1));  // being processed while the moves arrive
  processor->add(move(2));
  processor->add(move(3));
  processor->add(move(3));     // not above the queued move: dropped
  processor->add(move(4, 1));  // another button: queued behind
  loop.runUntilIdle();
  // Key 1, move 3 in place of move 2, and move 4, whose button 1 differs from the queued 0.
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
  // Each pair waits behind key 1. 6000 + 5000 is 11000, above the kMaximumScrollDelta of 10000,
  // and 5 and -2 differ in sign; a deltaX of 0 beside -1 is no conflict, so that pair merges.
  const Case cases[] = {
      {"same sign", {scroll(2, 0, 3), scroll(3, 0, 4)}, 1},
      {"opposite signs", {scroll(2, 0, 5), scroll(3, 0, -2)}, 2},
      {"sum beyond the range", {scroll(2, 0, 6000), scroll(3, 0, 5000)}, 2},
      {"other position", {scroll(2, 0, 1, 0.2), scroll(3, 0, 1, 0.3)}, 2},
      {"position on one only", {scroll(2, 0, 1, 0.2), scroll(3, 0, 1)}, 2},
      {"zero next to a sign", {scroll(2, 0, 1), scroll(3, -1, 1)}, 1},
  };
  for (const auto& c : cases) {
    // The cases reuse sequences 2 and 3, which a gate that had already accepted them would refuse
    // as duplicates.
    ProcessorRig fresh;
    fresh.processor->add(key(1));
    for (const auto& message : c.scrolls) fresh.processor->add(message);
    fresh.loop.runUntilIdle();
    EXPECT_EQ(fresh.handled.size() - 1, c.injections) << c.name;
    // Merging saves injections, not answers: the key and two scrolls give three acknowledgements
    // even when only one scroll is injected.
    EXPECT_EQ(fresh.sent.size(), 1 + c.scrolls.size()) << c.name;
  }

  processor->add(key(1));
  processor->add(scroll(2, 0, 3));
  processor->add(scroll(3, 0, 4));
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 2u);
  // The merged message carries the newer sequence and the sum 3 + 4. The gate sees only 3, yet 2
  // is answered applied too, from the same result.
  EXPECT_EQ(handled[1].sequence(), 3);
  EXPECT_EQ(handled[1].payload().get("deltaY"), Value(7.0));
  EXPECT_EQ(sentSequences(), (std::vector<std::int64_t>{1, 2, 3}));
  for (const auto& ack : sent) EXPECT_EQ(ack.disposition(), ControlAckDisposition::applied);
}

// A queue filled to its bound behind a first message, all held until the
// test lets them finish one at a time; every message is answered applied.
struct FullQueue {
  // Sequence 1 is being carried out and 2 to 1001 take the 1000 places, so the first message to
  // find the queue full is 1002.
  static constexpr std::int64_t kLastQueued = 1 + static_cast<std::int64_t>(kMaximumQueuedControls);

  FakeLoop loop;
  bool holding = true;
  std::deque<std::pair<Completer<ControlAcknowledgement>, ControlAcknowledgement>> held;
  std::vector<ControlMessage> carriedOut;
  std::vector<ControlAcknowledgement> sent;
  std::shared_ptr<ControlMessageProcessor> processor;

  FullQueue() {
    processor = ControlMessageProcessor::create(
        [this](const ControlMessage& message) -> Future<ControlAcknowledgement> {
          carriedOut.push_back(message);
          ControlAcknowledgement ack(message.sequence(), ControlAckDisposition::applied);
          if (!holding) return makeReadyFuture(ack);
          // The answer is fixed here but delivered only by finishOne, so the processor stays on
          // this message and the entries behind it do not move.
          held.emplace_back(Completer<ControlAcknowledgement>(), ack);
          return held.back().first.future();
        },
        [this](const ControlAcknowledgement& ack) -> Future<void> {
          sent.push_back(ack);
          return makeReadyFuture();
        },
        [](std::exception_ptr) {}, [] { return std::int64_t{-1}; });
    processor->add(key(1));
    // Lets key 1 reach the handler before the others are added, so that it does not count among
    // the 1000 waiting.
    loop.runUntilIdle();
    // Keys neither replace nor merge, so each takes a place of its own.
    for (std::int64_t sequence = 2; sequence <= kLastQueued; ++sequence) processor->add(key(sequence));
    loop.runUntilIdle();
  }

  void finishOne() {
    // Copied out and popped before completing, because running the loop carries out the next
    // entry, whose handler call may append to held.
    auto [completer, ack] = held.front();
    held.pop_front();
    completer.complete(ack);
    loop.runUntilIdle();
  }

  void finishAll() {
    // From here the handler answers at once, so finishing the held message lets the rest of the
    // queue run through without refilling held.
    holding = false;
    while (!held.empty()) finishOne();
  }

  // What was carried out after the queue filled, each as "type sequence
  // geometry-version" and the button, point and modifiers it carried.
  std::vector<std::string> carriedOutSinceFull() const {
    std::vector<std::string> described;
    for (const auto& message : carriedOut) {
      // Leaves out the keys that filled the queue, 1 to 1001.
      if (message.sequence() <= kLastQueued) continue;
      std::string text = std::string(toWire(message.type())) + " " + std::to_string(message.sequence()) + " " +
                         std::to_string(message.geometryVersion());
      // A field missing from the payload adds nothing to the text, so a lost or added one makes
      // the comparison fail.
      for (const char* field : {"button", "x", "modifiers"}) {
        if (const Value* value = message.payload().find(field)) {
          text += std::string(" ") + field + " " + value->describe();
        }
      }
      described.push_back(std::move(text));
    }
    return described;
  }

  // The answers, checked to leave in the order the messages came (from 1,
  // moves aside) and to be applied but for those rejected.
  void expectAnswered(std::int64_t lastArrived, const std::vector<std::int64_t>& moves,
                      const std::vector<std::int64_t>& rejected, const std::string& name) const {
    // Relies on the tests numbering their messages from 1 without gaps, in the order they add
    // them.
    std::vector<std::int64_t> arrived;
    for (std::int64_t sequence = 1; sequence <= lastArrived; ++sequence) {
      if (std::count(moves.begin(), moves.end(), sequence) == 0) arrived.push_back(sequence);
    }
    std::vector<std::int64_t> answered;
    for (const auto& ack : sent) {
      answered.push_back(ack.sequence());
      const bool isRejected = std::count(rejected.begin(), rejected.end(), ack.sequence()) != 0;
      EXPECT_EQ(ack.disposition(), isRejected ? ControlAckDisposition::rejected : ControlAckDisposition::applied)
          << name << ": " << ack.sequence();
      if (isRejected) {
        EXPECT_EQ(ack.reason(), std::optional<std::string>("processing-failed")) << name;
      }
    }
    // Comparing whole lists catches an answer that is missing, doubled, out of place or given to a
    // move.
    EXPECT_EQ(answered, arrived) << name;
  }
};

TEST(ProcessorBound, ReleasesBehindAFullQueueAreCarriedOutWithTheirOwnMessagesAndAnswersLeaveInArrivalOrder) {
  constexpr std::int64_t q = FullQueue::kLastQueued;
  // A message to add, or none to let the oldest held message finish.
  using Step = std::optional<ControlMessage>;
  // A key or scroll that finds no place is expected in rejected, a release in carriedOut, and a
  // dropped move in neither.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::int64_t> rejected;
    std::vector<std::string> carriedOut;
  };
  // With q = 1001 the first added message is 1002. An empty step finishes one message, so the next
  // entry leaves the queue and a place opens. In the click case release 1002 overflows at x 0.1,
  // down 1003 takes the freed place and release 1004 overflows at 0.9; each keeps its own point.
  // In the scroll case 1002 takes a freed place and key 1003 overflows behind it; scroll 1004 may
  // not join 1002, as its answer would then leave ahead of the one for 1003.
  const Case cases[] = {
      {"a key and a button let go behind scrolls",
       {scroll(q + 1, 0, 1, 0.1), scroll(q + 2, 0, 1, 0.2), scroll(q + 3, 0, 1, 0.3), keyUp(q + 4),
        pointerUp(q + 5, 1)},
       {q + 1, q + 2, q + 3},
       {"key.up 1005 1", "pointer.up 1006 1 button 1 x 0.5"}},
      {"a rejection waits for what was queued before it", {key(q + 1)}, {q + 1}, {}},
      {"a move is dropped unanswered", {move(q + 1), key(q + 2)}, {q + 2}, {}},
      {"the buttons are each let go with their own",
       {pointerUp(q + 1, 2), key(q + 2), pointerUp(q + 3, 0)},
       {q + 2},
       {"pointer.up 1002 1 button 2 x 0.5", "pointer.up 1004 1 button 0 x 0.5"}},
      {"a click, a place freed, a click elsewhere: each let go at its own point",
       {pointerUp(q + 1, 0, 0.1), std::nullopt, pointerDown(q + 2, 0.9), pointerUp(q + 3, 0, 0.9)},
       {},
       {"pointer.up 1002 1 button 0 x 0.1", "pointer.down 1003 1 button 0 x 0.9",
        "pointer.up 1004 1 button 0 x 0.9"}},
      {"one button let go at three points in one overflow",
       {pointerUp(q + 1, 0, 0.1), pointerUp(q + 2, 0, 0.9), pointerUp(q + 3, 0, 0.1)},
       {},
       {"pointer.up 1002 1 button 0 x 0.1", "pointer.up 1003 1 button 0 x 0.9", "pointer.up 1004 1 button 0 x 0.1"}},
      {"one key let go with other modifiers, alike ones in a row",
       {keyUp(q + 1, 1, 1), keyUp(q + 2, 1, 2), keyUp(q + 3, 1, 2), keyUp(q + 4), keyUp(q + 5, 1, 0)},
       {},
       {"key.up 1002 1 modifiers 1", "key.up 1003 1 modifiers 2", "key.up 1004 1 modifiers 2", "key.up 1005 1",
        "key.up 1006 1 modifiers 0"}},
      {"one key let go with other modifiers across a freed place",
       {keyUp(q + 1, 1, 3), std::nullopt, key(q + 2), keyUp(q + 3, 1, 0)},
       {},
       {"key.up 1002 1 modifiers 3", "key.down 1003 1", "key.up 1004 1 modifiers 0"}},
      {"keys and a button let go in turns, each with its own",
       {keyUp(q + 1, 1, 1), pointerUp(q + 2, 0, 0.2), keyUp(q + 3, 1, 8, 13), keyUp(q + 4, 1, 4),
        pointerUp(q + 5, 0, 0.7)},
       {},
       {"key.up 1002 1 modifiers 1", "pointer.up 1003 1 button 0 x 0.2", "key.up 1004 1 modifiers 8",
        "key.up 1005 1 modifiers 4", "pointer.up 1006 1 button 0 x 0.7"}},
      {"one key let go again, each with its own geometry",
       {keyUp(q + 1, 1), key(q + 2), keyUp(q + 3, 2)},
       {q + 2},
       {"key.up 1002 1", "key.up 1004 2"}},
      {"a freed place is taken behind what overflowed",
       {key(q + 1), std::nullopt, key(q + 2), keyUp(q + 3)},
       {q + 1},
       {"key.down 1003 1", "key.up 1004 1"}},
      {"a scroll does not merge ahead of what overflowed",
       {std::nullopt, scroll(q + 1, 0, 1), key(q + 2), scroll(q + 3, 0, 1)},
       {q + 2, q + 3},
       {"pointer.scroll 1002 1"}},
      {"a move does not overtake a release that overflowed",
       {std::nullopt, move(q + 1), keyUp(q + 2), move(q + 3)},
       {},
       {"pointer.move 1002 1 button 0 x 0.5", "key.up 1003 1"}},
  };
  for (const auto& c : cases) {
    FullQueue queue;
    std::vector<std::int64_t> moves;
    std::int64_t lastArrived = q;
    for (const auto& step : c.steps) {
      if (!step) {
        queue.finishOne();
        continue;
      }
      // Moves get no acknowledgement, whether carried out or dropped, so they are taken out of the
      // expected answers.
      if (step->type() == ControlType::pointerMove) moves.push_back(step->sequence());
      lastArrived = std::max(lastArrived, step->sequence());
      queue.processor->add(*step);
      // Running the loop frees no place while the handler holds its message; only an empty step
      // does.
      queue.loop.runUntilIdle();
    }
    queue.finishAll();
    queue.expectAnswered(lastArrived, moves, c.rejected, c.name);
    EXPECT_EQ(queue.carriedOutSinceFull(), c.carriedOut) << c.name;
  }
}

// A phone that lets go of one button at ever new points while the queue
// stays full: past the bound an earlier release is rejected, never carried
// out at another's point, and the latest of each key and button still is.
TEST(ProcessorBound, EarlierReleasesPastTheirBoundAreRejectedAndTheLatestOfEachIsCarriedOut) {
  constexpr std::int64_t q = FullQueue::kLastQueued;
  // Three more than the bound: kMaximumEarlierReleases earlier ones are kept, two go past it, and
  // the last is the latest of its button.
  constexpr std::int64_t kReleases = static_cast<std::int64_t>(kMaximumEarlierReleases) + 3;
  FullQueue queue;
  std::vector<std::string> expected;
  // Gives each release its own point strictly between 0 and 1, so that no two are alike.
  auto pointAt = [](std::int64_t i) { return static_cast<double>(i + 1) / static_cast<double>(kReleases + 1); };
  for (std::int64_t i = 0; i < kReleases; ++i) {
    queue.processor->add(pointerUp(q + 1 + i, 0, pointAt(i)));
    queue.loop.runUntilIdle();
    // A release becomes an earlier one when the next for its button arrives. The first kReleases -
    // 3 fit the bound, the two after them do not, and the last has none behind it.
    if (i < kReleases - 3 || i == kReleases - 1) {
      expected.push_back("pointer.up " + std::to_string(q + 1 + i) + " 1 button 0 x " + Value(pointAt(i)).describe());
    }
  }
  const std::int64_t keyFirst = q + 1 + kReleases;
  // The button's releases have used up the bound, so the first key release is rejected once one
  // with other modifiers follows, while the second stays as the latest of its key.
  queue.processor->add(keyUp(keyFirst, 1, 1));
  queue.processor->add(keyUp(keyFirst + 1, 1, 2));
  queue.loop.runUntilIdle();
  expected.push_back("key.up " + std::to_string(keyFirst + 1) + " 1 modifiers 2");
  queue.finishAll();

  // Index i has sequence q + 1 + i, so i = kReleases - 3 and kReleases - 2 give the two rejected
  // button releases.
  queue.expectAnswered(keyFirst + 1, {}, {q + kReleases - 2, q + kReleases - 1, keyFirst}, "past the bound");
  EXPECT_EQ(queue.carriedOutSinceFull(), expected);
}

TEST_F(Processor, TheHundredTwentyNinthScrollStartsANewEntry) {
  processor->add(key(1));
  // Sequences 2 to 130. The first 128, up to 129, fill one entry to kMaximumMergedScrolls and sum
  // to 128; 130 is carried out separately.
  for (int i = 0; i < 129; ++i) processor->add(scroll(2 + i, 0, 1));
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[1].payload().get("deltaY"), Value(128.0));
  EXPECT_EQ(sent.size(), 130u);
  // The answers of the merged entry must leave oldest first, and ahead of the one for 130.
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1].sequence(), sent[i].sequence());
}

TEST_F(Processor, AnOlderMessageIsQueuedAloneAndAnsweredDuplicate) {
  processor->add(key(5));
  processor->add(scroll(3, 0, 1));  // not above the queued 5
  // If 6 joined 3, the entry would reach the gate as 6 and be accepted, and the old 3 would be
  // answered applied with it.
  processor->add(scroll(6, 0, 1));  // in order, but the entry before it may not combine
  loop.runUntilIdle();
  ASSERT_EQ(handled.size(), 3u);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].sequence(), 3);
  // Key 5 has raised the gate's non-move mark to 5, so 3 is refused.
  EXPECT_EQ(sent[1].disposition(), ControlAckDisposition::ignored);
  EXPECT_EQ(sent[1].reason(), "duplicate");
  EXPECT_EQ(sent[2].disposition(), ControlAckDisposition::applied);
}

TEST_F(Processor, HandlerFailuresAndLostSendsDoNotStopTheQueue) {
  failHandler = true;
  processor->add(key(1));
  loop.runUntilIdle();
  // The exception turns into an acknowledgement for 1 and also reaches the error sink.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].reason(), "processing-failed");
  EXPECT_EQ(errors, std::vector<std::string>{"Bad state: handler broke"});

  failHandler = false;
  failSendOf = 2;
  processor->add(key(2));
  processor->add(key(3));
  loop.runUntilIdle();
  // 2 is listed although its send threw; 3 behind it shows that the queue went on.
  EXPECT_EQ(sentSequences(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(processor->drain().isDone());
}

TEST_F(Processor, NothingIsAcknowledgedAfterClose) {
  // Completed only after close, so key 1 is still in progress and key 2 still waits when the
  // processor is closed.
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
  // The result of key 1 arrives after close: it must not be sent, but it lets the drain loop end.
  stuck.complete(ControlAcknowledgement(1, ControlAckDisposition::applied));
  loop.runUntilIdle();
  // stuck is complete by now, so if 3 were carried out its answer would come at once and show in
  // sent.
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
  // The marks go move 5, other 3, move 6, other 4. Key 3 first passes because keys are not held
  // against the move mark; the last move 5 is above the other mark 4 but not above the move mark
  // 6.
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
  // 0 passes only because reset puts the marks back to -1; the earlier mark of 4 would refuse it.
  EXPECT_TRUE(gate.accept(key(0)));
}

}  // namespace
}  // namespace orvane::host
