/*
 * Runs the binding and its client against each other over an in-process messenger pair, with a
 * fake loop driving the futures. The tests install handlers as an extension would, send requests
 * from the client's end and compare the results with the binding's tables. Further cases cover
 * tracks over a given source and a renderer fed from a registered stream.
 */
#include "rtc/rtc_binding.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "rtc/video_renderer.h"

namespace orvane::rtc {
namespace {

class RtcBindingTest : public ::testing::Test {
 protected:
  RtcBindingTest() {
    // One pair has two ends: the client calls on the first, and the binding answers on the second.
    auto [library, native] = Messenger::createPair();
    libraryEndpoint = library;
    nativeEndpoint = native;
    binding = RtcBinding::create(nativeEndpoint);
    client = std::make_unique<RtcBindingClient>(libraryEndpoint, binding);
  }

  // What the shell installs: answers "pldSourceType" requests with a new
  // registered stream and passes everything else on.
  void interceptDisplayMedia() {
    // Must be read before the replacement is installed; looked up inside the lambda it would be
    // the lambda itself, and the fallback would recurse without end.
    auto own = binding->displayMediaHandler();
    binding->setDisplayMediaHandler([this, own](const ValueMap& constraints) -> Future<Value> {
      const auto* video = constraints.get("video").ifMap();
      // A missing "video", one that is no map, such as true, and a source type that is no text all
      // go to the earlier handler.
      if (!video || !video->get("pldSourceType").isString()) return own(constraints);
      // Registered before the reply is made, because the client looks "S1" up as soon as the reply
      // arrives.
      auto stream = binding->createLocalStream("S1");
      stream->addTrack(binding->createLocalVideoTrack("T1"));
      binding->setTrackStopHandler("T1", [this](std::function<void()> done) {
        ++stops;
        // Called within the handler, yet the stop completes only when the loop runs the posted
        // step.
        done();
      });
      return makeReadyFuture(Value(displayMediaReply(*stream)));
    });
  }

  // Declared first, so it is built before the endpoints, binding and client and destroyed after
  // them.
  FakeLoop loop;
  std::shared_ptr<Messenger> libraryEndpoint;
  std::shared_ptr<Messenger> nativeEndpoint;
  std::shared_ptr<RtcBinding> binding;
  std::unique_ptr<RtcBindingClient> client;
  int stops = 0;
};

TEST_F(RtcBindingTest, DisplayMediaRequestsReachTheInterceptionAndResolveToTheRegisteredStream) {
  interceptDisplayMedia();
  ValueMap constraints{{"audio", false},
                       {"video", ValueMap{{"deviceId", ValueMap{{"exact", "pld-window-standby"}}},
                                          {"pldSourceType", "window-standby"},
                                          {"mandatory", ValueMap{{"frameRate", 30.0}}}}}};
  auto stream = loop.resultOf(client->getDisplayMedia(constraints));
  // Compares pointers: the client must hand out the registered object itself.
  ASSERT_EQ(stream, binding->localStream("S1"));
  ASSERT_EQ(stream->videoTracks().size(), 1u);
  auto track = stream->videoTracks()[0];
  EXPECT_EQ(track->readyState(), "live");

  loop.resultOf(track->stop());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(track->readyState(), "ended");
  EXPECT_EQ(binding->localTrack("T1"), nullptr);
  // Ending the track left the stream in its table; it takes the dispose to remove it.
  loop.resultOf(stream->dispose());
  EXPECT_EQ(binding->localStream("S1"), nullptr);
}

TEST_F(RtcBindingTest, ATrackOverAnExistingSourceCarriesThatSourcesFrames) {
  auto source = std::make_shared<VideoTrackSource>();
  EXPECT_EQ(binding->localTrack("T"), nullptr);
  auto track = binding->createLocalVideoTrack("T", source);
  EXPECT_EQ(binding->localTrack("T"), track);
  EXPECT_EQ(track->source(), source);
  EXPECT_THROW(binding->createLocalVideoTrack("U", nullptr), ArgumentError);
  // The null source was refused before the table was written, so no entry for "U" exists.
  EXPECT_EQ(binding->localTrack("U"), nullptr);
}

TEST_F(RtcBindingTest, RequestsWithoutSourceTypeReachTheBindingsOwnHandler) {
  interceptDisplayMedia();
  // Caught by hand rather than with EXPECT_THROW, since the error code is checked as well as the
  // type.
  try {
    loop.resultOf(client->getDisplayMedia(ValueMap{{"video", true}}));
    FAIL();
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "getDisplayMediaFailed");
  }
}

TEST_F(RtcBindingTest, ExtendedMethodsPassUnknownCallsOn) {
  auto own = binding->methodCallHandler();
  binding->setMethodCallHandler([own](const MethodCall& call) -> Future<Value> {
    if (call.method == "pldPauseWindowCapture") return makeReadyFuture(Value(false));
    return own(call);
  });
  EXPECT_EQ(loop.resultOf(client->invokeMethod("pldPauseWindowCapture")), Value(false));
  // The lambda passes this on to the binding's own handler, whose exception reaches the caller
  // through the channel with its type kept.
  EXPECT_THROW(loop.resultOf(client->invokeMethod("somethingElse")), MissingPluginException);
}

TEST_F(RtcBindingTest, MalformedRepliesAreFormatErrors) {
  // Fails on kinds: the stream id is a number and both track lists are absent.
  binding->setDisplayMediaHandler([](const ValueMap&) { return makeReadyFuture(Value(ValueMap{{"streamId", 1}})); });
  EXPECT_THROW(loop.resultOf(client->getDisplayMedia({})), FormatException);
  // This reply has the right shape, so it passes the kind checks and fails only at the table
  // lookup, as no stream "nope" was registered.
  binding->setDisplayMediaHandler([](const ValueMap&) {
    return makeReadyFuture(
        Value(ValueMap{{"streamId", "nope"}, {"audioTracks", ValueList{}}, {"videoTracks", ValueList{}}}));
  });
  EXPECT_THROW(loop.resultOf(client->getDisplayMedia({})), FormatException);
}

TEST_F(RtcBindingTest, ThePreviewShowsFramesOfTheStreamsVideoTrack) {
  auto stream = binding->createLocalStream("S");
  auto track = binding->createLocalVideoTrack("T");
  stream->addTrack(track);
  VideoRenderer renderer;
  // A renderer refuses a stream until it has been initialized.
  EXPECT_THROW(renderer.setSrcObject(stream), StateError);
  loop.resultOf(renderer.initialize());
  renderer.setSrcObject(stream);
  track->source()->pushFrame(makeBlackFrame(PixelFormat::i420, 4, 2, 1));
  // Both pixel formats reach the renderer, which gives the count of 2 below.
  track->source()->pushFrame(makeBlackFrame(PixelFormat::nv12, 4, 2, 2));
  ASSERT_TRUE(renderer.latestFrame().has_value());
  EXPECT_EQ(renderer.framesReceived(), 2u);
  // Detaching also drops the last frame, so no stale picture remains.
  renderer.setSrcObject(nullptr);
  EXPECT_FALSE(renderer.latestFrame().has_value());
  // A 4 by 2 I420 picture needs 8 luma and 2 + 2 chroma bytes, 12 in all. This frame has 3, so the
  // source does not count it and the total stays at 2.
  track->source()->pushFrame(VideoFrame{PixelFormat::i420, 4, 2, 3, std::make_shared<Bytes>(3)});
  EXPECT_EQ(track->source()->framesPushed(), 2u);
}

}  // namespace
}  // namespace orvane::rtc
