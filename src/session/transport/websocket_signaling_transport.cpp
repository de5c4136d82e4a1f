/*
 * Keeps one signaling WebSocket usable across drops, refreshes and shutdown. An attempt runs in
 * openChannel, which hands a fresh socket to adopt or, when it has been overtaken, to retire. From
 * then on frames flow through receive to the message stream, and the socket's end leads through
 * handleSocketEnd to a delayed reconnect or to the loss of authorisation. The generation number,
 * the current socket and the in-flight markers are shared by all these paths, so each coroutine
 * checks them again after it resumes.
 */
#include "session/transport/websocket_signaling_transport.h"

#include <algorithm>
#include <utility>

#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "session/transport/utf8_limits.h"

namespace orvane::session {

namespace {

constexpr const char* kClosedText = "The signaling transport is closed";
constexpr const char* kAuthorizationLostText = "The signaling authorization is no longer valid";
constexpr const char* kNotConnectedText = "Signaling is not connected";
constexpr const char* kTooLargeText = "WebSocket signaling payload exceeds 64 KiB";

using SocketPtr = std::shared_ptr<SignalingSocket>;

// The socket once it is open, or a StateError as soon as the canceller fires.
Future<SocketPtr> firstOf(Future<SocketPtr> connecting, Future<void> cancelled) {
  Completer<SocketPtr> result;
  // Both callbacks hold the same completer, so whichever runs first decides the result and the
  // other returns at its check.
  connecting.onComplete([result, connecting] {
    if (result.isCompleted()) return;
    if (connecting.hasError()) {
      result.completeError(connecting.error());
    } else {
      result.complete(connecting.get());
    }
  });
  cancelled.onComplete([result] {
    if (result.isCompleted()) return;
    result.completeError(StateError("The signaling connection attempt was cancelled"));
  });
  return result.future();
}

// Sends the close frame first, so that the server learns why the socket
// goes, and drops the connection only afterwards (or when the server does
// not answer in time). Never fails.
Task<void> closeThenForceClose(SocketPtr socket, platform::CancellationToken client,
                               std::optional<int> code, std::string reason) {
  try {
    Future<void> closing = timeout(socket->close(code, std::move(reason)),
                                   WebSocketSignalingTransport::kRetireStepTimeout,
                                   "Closing a retired signaling socket timed out");
    co_await closing;
  } catch (...) {
    // A retired socket that fails to close is dropped below all the same.
  }
  // Reached after success, failure and time-out alike, so a server that never answers holds the
  // socket for about two seconds at most.
  client.cancel();
}

template <typename E>
Future<void> failWith(E error) {
  return makeFailedFuture<void>(std::make_exception_ptr(std::move(error)));
}

}  // namespace

protocol::ProtocolEnvelope decodeSignalingFrame(const SignalingFrame& frame) {
  constexpr std::size_t limit = WebSocketSignalingTransport::kMaxFrameBytes;
  if (frame.oversized) throw ProtocolFormatException(kTooLargeText);
  if (frame.binary) {
    // The limit is inclusive: 65,536 bytes pass, 65,537 do not. Size is checked before parsing, so
    // an oversized frame never reaches the JSON parser.
    if (frame.data.size() > limit) throw ProtocolFormatException(kTooLargeText);
    if (!isValidUtf8(frame.data))
      throw FormatException("WebSocket signaling bytes are not valid UTF-8");
  } else if (exceedsUtf8ByteLimit(frame.data, limit)) {
    throw ProtocolFormatException(kTooLargeText);
  }
  const Value json = parseJson(frame.data);
  // Valid JSON that is no object, such as [1], gives null here and is refused below.
  const ValueMap* object = json.ifMap();
  if (object == nullptr)
    throw ProtocolFormatException("WebSocket signaling payload must be a JSON object");
  return protocol::ProtocolEnvelope::fromJson(*object);
}

std::shared_ptr<WebSocketSignalingTransport> WebSocketSignalingTransport::create(
    std::string socketUri, HeaderFields headers,
    std::shared_ptr<SignalingSocketConnector> connector) {
  // The constructor is private, so make_shared cannot call it. The object must be owned by a
  // shared_ptr because its coroutines call shared_from_this.
  return std::shared_ptr<WebSocketSignalingTransport>(new WebSocketSignalingTransport(
      std::move(socketUri), std::move(headers), std::move(connector)));
}

WebSocketSignalingTransport::WebSocketSignalingTransport(
    std::string socketUri, HeaderFields headers,
    std::shared_ptr<SignalingSocketConnector> connector)
    : socketUri_(std::move(socketUri)),
      headers_(std::move(headers)),
      connector_(std::move(connector)) {}

WebSocketSignalingTransport::~WebSocketSignalingTransport() = default;

Future<void> WebSocketSignalingTransport::connect() {
  if (closed_) return failWith(StateError(kClosedText));
  if (authorizationLost_) return failWith(StateError(kAuthorizationLostText));
  if (current_) return makeReadyFuture();
  const std::uint64_t generation = generation_;
  // Callers that arrive during an attempt share it, but each waits in its own coroutine. A new
  // attempt gets 12 seconds before the first success and 4 seconds afterwards.
  if (!attemptInFlight_) {
    attemptInFlight_ =
        startAttempt(generation, hasConnected_ ? kReconnectTimeout : kFirstConnectTimeout);
  }
  return connectAndForget(attemptInFlight_->id, attemptInFlight_->future, generation);
}

WebSocketSignalingTransport::InFlight WebSocketSignalingTransport::startAttempt(
    std::uint64_t generation, Duration limit) {
  const std::uint64_t id = nextId_++;
  return InFlight{id, openChannel(generation, limit)};
}

Task<void> WebSocketSignalingTransport::connectAndForget(std::uint64_t attemptId,
                                                         Future<void> attempt,
                                                         std::uint64_t generation) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> connecting = awaitCurrentConnection(std::move(attempt), generation);
    co_await connecting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Several callers may wait for the same attempt, and a refresh may have put another in its
  // place; the id lets a waiter clear only the attempt it joined. Clearing comes before the
  // rethrow, since scheduleReconnect does nothing while an attempt is marked.
  if (attemptInFlight_ && attemptInFlight_->id == attemptId) attemptInFlight_.reset();
  if (failure) std::rethrow_exception(failure);
}

Task<void> WebSocketSignalingTransport::awaitCurrentConnection(Future<void> attempt,
                                                               std::uint64_t generation) {
  auto self = shared_from_this();
  while (true) {
    try {
      co_await attempt;
    } catch (...) {
      // A superseded attempt's failure is not the caller's: it follows the
      // replacement below.
      if (closed_ || generation == generation_) throw;
    }
    if (closed_) throw StateError(kClosedText);
    if (generation == generation_) co_return;
    // A refresh overtook the awaited attempt. A caller waiting on generation 0 when the refresh
    // moves to 1 switches to the new attempt and loops, so its future reports how the replacement
    // ends.
    if (attemptInFlight_) {
      attempt = attemptInFlight_->future;
      generation = generation_;
      continue;
    }
    // The replacement has already finished, so only the presence of a current socket tells whether
    // it succeeded.
    if (!current_) throw StateError("The replacement signaling connection did not connect");
    co_return;
  }
}

Task<void> WebSocketSignalingTransport::openChannel(std::uint64_t generation, Duration limit) {
  auto self = shared_from_this();
  emitState(SignalingConnectionState::connecting);
  const std::uint64_t id = nextId_++;
  Completer<void> canceller;
  // Canceller and token are registered under one id before the connect starts, so that replace and
  // close can reach an attempt that is still pending.
  attemptCancellers_.emplace(id, canceller);
  platform::CancellationToken client;
  socketClients_.emplace(id, client);

  // The limit goes to the connector and again around the race, so the wait ends even if the
  // connector overruns it.
  SocketPtr socket;
  std::exception_ptr failure;
  try {
    // Futures are named before they are awaited: GCC 12 mishandles
    // temporaries inside co_await expressions.
    Future<SocketPtr> opening = timeout(
        firstOf(connector_->connect(socketUri_, headers_, limit, client), canceller.future()),
        limit, "The signaling connection attempt timed out");
    socket = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  attemptCancellers_.erase(id);

  if (failure) {
    socketClients_.erase(id);
    // After a time-out or a cancellation the connect itself may still be pending; the token drops
    // it.
    client.cancel();
    // An overtaken attempt stays silent, because the state now belongs to its replacement.
    if (!closed_ && generation == generation_) {
      emitState(hasConnected_ ? SignalingConnectionState::disconnected
                              : SignalingConnectionState::failed);
    }
    std::rethrow_exception(failure);
  }
  OpenSocket opened{std::move(socket), id, client};
  if (!closed_ && generation == generation_) {
    adopt(std::move(opened), generation);
  } else {
    // The attempt still completes without an error here; awaitCurrentConnection sees the changed
    // generation or the closed flag and decides what its caller gets.
    retire(std::move(opened), std::nullopt, {});
  }
}

void WebSocketSignalingTransport::adopt(OpenSocket opened, std::uint64_t generation) {
  const std::uint64_t clientId = opened.clientId;
  // Weak, so that the subscription, which the transport itself owns, does not keep the transport
  // alive.
  std::weak_ptr<WebSocketSignalingTransport> weak = weak_from_this();
  currentSubscription_ = opened.socket->frames().listen(
      [weak, clientId, generation](const SignalingFrame& frame) {
        if (auto self = weak.lock()) self->receive(clientId, generation, frame);
      },
      [weak, clientId](std::exception_ptr) {
        if (auto self = weak.lock()) self->handleSocketEnd(clientId);
      },
      [weak, clientId] {
        if (auto self = weak.lock()) self->handleSocketEnd(clientId);
      });
  // Set before the queue is flushed, as flushPending sends only through current_.
  current_ = std::move(opened);
  hasConnected_ = true;
  // The next drop starts again at the shortest delay.
  reconnectAttempts_ = 0;
  emitState(SignalingConnectionState::connected);
  flushPending();
}

void WebSocketSignalingTransport::receive(std::uint64_t clientId, std::uint64_t generation,
                                          const SignalingFrame& frame) {
  if (closed_ || generation != generation_ || !current_ || current_->clientId != clientId) return;
  try {
    // An unreadable frame becomes an error event and leaves the socket open.
    messages_.add(decodeSignalingFrame(frame));
  } catch (...) {
    messages_.addError(std::current_exception());
  }
}

void WebSocketSignalingTransport::handleSocketEnd(std::uint64_t clientId) {
  // An error event is often followed by the end of the stream; the second call finds no matching
  // socket and returns, so one end is reported once.
  if (!current_ || current_->clientId != clientId) return;
  OpenSocket ended = std::move(*current_);
  // Moving out of an optional leaves it engaged, so isConnected would stay true without the reset.
  current_.reset();
  socketClients_.erase(ended.clientId);
  ended.client.cancel();
  currentSubscription_.cancel();
  if (closed_) return;

  SignalingCloseEvent event{ended.socket->closeCode(), ended.socket->closeReason()};
  closeEvents_.add(event);
  if (!event.authorizationTermination()) {
    emitState(SignalingConnectionState::disconnected);
    scheduleReconnect();
    return;
  }
  // Nothing sets this back: connect, refreshConnection and scheduleReconnect all refuse from now
  // on, so queued envelopes could never be sent and are dropped.
  authorizationLost_ = true;
  clearPending();
  reconnectTimer_.cancel();
  emitState(SignalingConnectionState::authorizationLost);
}

Future<void> WebSocketSignalingTransport::send(const protocol::ProtocolEnvelope& envelope) {
  try {
    std::string text = toJson(Value(envelope.toJson()));
    const auto byteLength = static_cast<std::int64_t>(utf8ByteLength(text));
    if (byteLength > static_cast<std::int64_t>(kMaxFrameBytes))
      throw ProtocolFormatException(kTooLargeText);
    if (current_) {
      current_->socket->sendText(std::move(text));
      return makeReadyFuture();
    }
    // Queuing needs an earlier successful connection; before that, send fails instead of holding
    // the envelope.
    if (closed_ || authorizationLost_ || !hasConnected_) throw StateError(kNotConnectedText);
    // The newest envelope is never the one dropped.
    while (!pendingSends_.empty() && (pendingSends_.size() >= kMaxPendingSends ||
                                      pendingBytes_ + byteLength > kMaxPendingBytes)) {
      // With 500,000 bytes queued, a 30,000-byte envelope would make 530,000, above 524,288.
      // Dropping a 65,536-byte front entry leaves 434,464, and the new one fits.
      pendingBytes_ -= pendingSends_.front().byteLength;
      pendingSends_.pop_front();
    }
    pendingSends_.push_back(PendingSend{byteLength, std::move(text)});
    pendingBytes_ += byteLength;
    // Ready here means queued, not sent; the envelope may still be dropped later.
    return makeReadyFuture();
  } catch (...) {
    return makeFailedFuture<void>(std::current_exception());
  }
}

void WebSocketSignalingTransport::flushPending() {
  while (!pendingSends_.empty() && current_) {
    try {
      // Sends a copy and removes the entry only after the call returns, so an envelope refused by
      // an exception stays at the front and the order holds.
      current_->socket->sendText(pendingSends_.front().text);
    } catch (...) {
      // The socket is already ending; what is left waits for the next one.
      return;
    }
    pendingBytes_ -= pendingSends_.front().byteLength;
    pendingSends_.pop_front();
  }
}

void WebSocketSignalingTransport::clearPending() {
  pendingSends_.clear();
  pendingBytes_ = 0;
}

void WebSocketSignalingTransport::scheduleReconnect() {
  if (closed_ || authorizationLost_ || !hasConnected_ || reconnectTimer_.isActive() || current_ ||
      attemptInFlight_ || refreshInFlight_) {
    return;
  }
  // Attempts 0 to 3 wait 500, 1000, 2000 and 4000 ms; attempt 4 would give 8000 and is cut to
  // 5000. The cap of 6 keeps the shift small however long the outage lasts.
  const int n = std::clamp(reconnectAttempts_, 0, 6);
  const Duration delay =
      std::clamp<Duration>(kBaseReconnectDelay * (1 << n), kBaseReconnectDelay, kMaxReconnectDelay);
  ++reconnectAttempts_;
  std::weak_ptr<WebSocketSignalingTransport> weak = weak_from_this();
  reconnectTimer_ = Timer::oneShot(delay, [weak] {
    if (auto self = weak.lock()) self->reconnectNow();
  });
}

void WebSocketSignalingTransport::reconnectNow() {
  reconnectTimer_.cancel();
  if (closed_ || authorizationLost_) return;
  std::weak_ptr<WebSocketSignalingTransport> weak = weak_from_this();
  // Only a failure gets here, and it schedules the next try with a longer delay, which forms the
  // retry loop.
  spawn(connect(), [weak](std::exception_ptr) {
    if (auto self = weak.lock()) self->scheduleReconnect();
  });
}

Future<void> WebSocketSignalingTransport::refreshConnection() {
  if (closed_) return failWith(StateError(kClosedText));
  if (authorizationLost_) return failWith(StateError(kAuthorizationLostText));
  if (refreshInFlight_) return refreshInFlight_->future;
  const std::uint64_t id = nextId_++;
  // Marked before it starts, so that nothing it triggers schedules a
  // reconnect of its own.
  refreshInFlight_ = InFlight{id, Future<void>()};
  Future<void> refresh = runRefresh(id);
  // If runRefresh has already ended and cleared the marker, the check keeps it cleared.
  if (refreshInFlight_ && refreshInFlight_->id == id) refreshInFlight_->future = refresh;
  return refresh;
}

Task<void> WebSocketSignalingTransport::runRefresh(std::uint64_t refreshId) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> replacing = replace();
    co_await replacing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Must come before scheduleReconnect, which returns at once while a refresh is marked.
  if (refreshInFlight_ && refreshInFlight_->id == refreshId) refreshInFlight_.reset();
  if (!current_) scheduleReconnect();
  if (failure) std::rethrow_exception(failure);
}

Task<void> WebSocketSignalingTransport::replace() {
  auto self = shared_from_this();
  reconnectTimer_.cancel();
  if (closed_) throw StateError(kClosedText);

  // With current_ empty, frames and the end of the old socket are ignored, and envelopes sent
  // meanwhile are queued for the replacement.
  std::optional<OpenSocket> old = std::exchange(current_, std::nullopt);
  StreamSubscription oldSubscription = std::move(currentSubscription_);
  // Copied before the new attempt registers its own canceller, which would otherwise be fired with
  // the older ones.
  const auto olderAttempts = attemptCancellers_;
  ++generation_;
  emitState(SignalingConnectionState::disconnected);

  const InFlight attempt = startAttempt(generation_, kReconnectTimeout);
  attemptInFlight_ = attempt;
  // Fired only once attemptInFlight_ names the replacement, so that callers woken from an older
  // attempt find the one to follow.
  for (const auto& [id, canceller] : olderAttempts) {
    if (!canceller.isCompleted()) canceller.complete();
  }

  std::exception_ptr failure;
  try {
    co_await attempt.future;
  } catch (...) {
    failure = std::current_exception();
  }
  if (attemptInFlight_ && attemptInFlight_->id == attempt.id) attemptInFlight_.reset();
  oldSubscription.cancel();
  // The old socket goes even when the replacement failed; runRefresh then schedules a reconnect.
  if (old) retire(std::move(*old), kReplacedCloseCode, "Replaced by a newer connection");
  if (failure) std::rethrow_exception(failure);
}

void WebSocketSignalingTransport::retire(OpenSocket socket, std::optional<int> code,
                                         std::string reason) {
  // Takes the token out of close()'s reach, which would otherwise cut the connection before the
  // close frame is out.
  socketClients_.erase(socket.clientId);
  spawn(closeThenForceClose(std::move(socket.socket), socket.client, code, std::move(reason)));
}

Future<void> WebSocketSignalingTransport::close() {
  if (closed_) return makeReadyFuture();
  // Set first, so that attempts woken by the cancellers below neither adopt a socket nor report a
  // state.
  closed_ = true;
  // Emptied before firing, because an attempt that wakes erases its own entry and must not change
  // the map during the loop.
  auto cancellers = std::exchange(attemptCancellers_, {});
  for (const auto& [id, canceller] : cancellers) {
    if (!canceller.isCompleted()) canceller.complete();
  }
  reconnectTimer_.cancel();

  std::optional<OpenSocket> taken = std::exchange(current_, std::nullopt);
  currentSubscription_.cancel();
  clearPending();

  auto clients = std::exchange(socketClients_, {});
  for (const auto& [id, client] : clients) {
    // Pending connects are dropped at once; the current socket is spared so that retire can send
    // its close frame.
    if (!taken || id != taken->clientId) client.cancel();
  }
  if (taken) retire(std::move(*taken), std::nullopt, {});

  // The last state has to go out before its stream closes; emitState ignores anything later.
  states_.add(SignalingConnectionState::closed);
  messages_.close();
  states_.close();
  closeEvents_.close();
  // Does not wait for the retired socket, whose closing goes on in the background.
  return makeReadyFuture();
}

void WebSocketSignalingTransport::emitState(SignalingConnectionState state) {
  if (!states_.isClosed()) states_.add(state);
}

}  // namespace orvane::session
