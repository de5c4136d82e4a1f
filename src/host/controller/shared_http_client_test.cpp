/*
 * Places wrappers over one fake client whose responses never complete by themselves, so a finished
 * request can only mean that its token fired. The tests cancel from either side, by closing a
 * wrapper or through the caller's token, and run the loop to see which requests fail.
 */
#include "host/controller/shared_http_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/async/fake/fake_loop.h"
#include "platform/fake/fake_http_client.h"

namespace orvane::host {
namespace {

using platform::ConnectionAbortedException;
using platform::HttpRequest;
using platform::HttpRequestOptions;
using platform::HttpResponse;
using Response = std::shared_ptr<HttpResponse>;

// A shared client whose requests stay open until their token fires, as the
// real client's do while the server takes its time.
struct SharedClient : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<platform::testing::FakeHttpClient> shared = std::make_shared<platform::testing::FakeHttpClient>();

  SharedClient() {
    shared->setHandler([](const HttpRequest&, const HttpRequestOptions& options) {
      Completer<Response> response;
      // The completer is captured by value, and completing that copy settles the future returned
      // below.
      options.cancellation.onCancel([response] {
        response.completeError(std::make_exception_ptr(ConnectionAbortedException("Request aborted")));
      });
      return response.future();
    });
  }

  static HttpRequest get() { return HttpRequest{"GET", "https://control.example/v1/rooms", {}, {}}; }
};

TEST_F(SharedClient, ClosingOneWrapperAbortsOnlyItsOwnRequests) {
  SharedHttpClient first(shared);
  SharedHttpClient second(shared);
  auto firstRequest = first.send(get());
  auto secondRequest = second.send(get());

  first.close();
  loop.runUntilIdle();
  ASSERT_TRUE(firstRequest.isDone());
  EXPECT_THROW(firstRequest.get(), ConnectionAbortedException);
  // Both wrappers share one client, so this fails if closing the first cancels anything beyond its
  // own token.
  EXPECT_FALSE(secondRequest.isDone());
  EXPECT_FALSE(shared->isClosed());

  EXPECT_THROW(loop.resultOf(first.send(get())), StateError);
  // Still the two earlier requests: the one sent after close was refused before it reached the
  // shared client.
  EXPECT_EQ(shared->requests().size(), 2u);
  second.close();
  EXPECT_THROW(loop.resultOf(secondRequest), ConnectionAbortedException);
}

TEST_F(SharedClient, TheCallersOwnCancellationStillAbortsTheRequest) {
  SharedHttpClient client(shared);
  HttpRequestOptions options;
  auto request = client.send(get(), options);
  // Cancelled after send() took its copy of the options, so this works only because copies of a
  // token share their state.
  options.cancellation.cancel();
  EXPECT_THROW(loop.resultOf(request), ConnectionAbortedException);
}

}  // namespace
}  // namespace orvane::host
