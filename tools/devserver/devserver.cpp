/*
 * Joins the API handlers, the relay and a STUN responder around one store and serves them through
 * one HTTPS listener. A plain request is offered to the sign-in, account, control-plane and phone
 * handlers in that order, and the first to return an answer settles it; an upgrade goes straight
 * to the relay. The listener has to run before its port is known, so the constructor sets the
 * socket origin, the STUN URL and the expiry timer afterwards, on the server thread where the
 * handlers use the same state.
 */
#include "devserver.h"

#include <fstream>
#include <iostream>

#include "account_api.h"
#include "control_plane_api.h"
#include "https_server.h"
#include "phone_api.h"
#include "relay.h"
#include "stun_responder.h"

namespace orvane::devserver {

// C++ builds members in the order they are declared, so each one stands below those it is given:
// store, directory, rooms, then relay. Moving one above its dependency would pass on an object not
// yet built.
struct DevServer::State {
  explicit State(DevServerOptions& options)
      : store(options.databasePath),
        directory(store),
        signIn(directory, signatures, std::move(options.emailCodes), options.emailCodesPerAddressHour),
        accounts(directory, signatures),
        rooms(directory, options.unconfirmedJoinLifetime.count()),
        controlPlane(rooms, signatures, std::move(options.pairingCodes)),
        phone(rooms, accounts, signatures),
        relay(rooms),
        badGatewayFile(options.badGatewayFile) {
    directory.setAccessEvents(&rooms);
    rooms.setTurn(options.turn);
    // The relay is constructed from the rooms, so the rooms can learn of the relay only here, once
    // both exist.
    rooms.setCloser(&relay);
  }

  ServerAnswer answer(const ServerRequest& request) {
    if (auto page = badGateway(request)) return *page;
    try {
      const Route route = Route::of(request.target);
      if (auto answer = signIn.handle(request, route)) return *answer;
      if (auto answer = accounts.handle(request, route)) return *answer;
      if (auto answer = controlPlane.handle(request, route)) return *answer;
      if (auto answer = phone.handle(request, route)) return *answer;
      return refusalAnswer(Refusal{404, "not_found", "There is no " + request.method + " endpoint at this path."});
    } catch (const Refusal& refusal) {
      return refusalAnswer(refusal);
    } catch (const std::exception& error) {
      std::cerr << "devserver: " << request.method << " " << request.target << " failed: " << error.what() << "\n";
      return refusalAnswer(Refusal{500, "internal_error", "The server failed; see its console."});
    }
  }

  UpgradeDecision upgrade(const ServerRequest& request) {
    try {
      return relay.upgrade(request);
    } catch (const std::exception& error) {
      std::cerr << "devserver: upgrade " << request.target << " failed: " << error.what() << "\n";
      // The listener may be null because the connection looks at the refusal first and then never
      // uses it.
      return UpgradeDecision{refusalAnswer(Refusal{500, "internal_error", "The server failed; see its console."}), nullptr};
    }
  }

  // The page a failing proxy answers with, when one is asked for and the
  // request falls under the prefix asked.
  std::optional<ServerAnswer> badGateway(const ServerRequest& request) {
    if (!badGatewayFile) return std::nullopt;
    std::ifstream in(*badGatewayFile);
    std::string prefix;
    // A request outside the prefix leaves the file in place for a later one. With "/v1/dev" in the
    // file, "/v1/devices" matches and "/v1/account" does not.
    if (!in || !std::getline(in, prefix) || prefix.empty() || !request.target.starts_with(prefix)) {
      return std::nullopt;
    }
    std::error_code ignored;
    // Removing the file makes the failure happen once. The error-code overload keeps a failed
    // removal from throwing.
    std::filesystem::remove(*badGatewayFile, ignored);
    std::cout << "Answered " << request.method << " " << request.target << " with a proxy's 502 page" << std::endl;
    return ServerAnswer{502,
                        "<html><head><title>502 Bad Gateway</title></head>\n"
                        "<body><center><h1>502 Bad Gateway</h1></center></body></html>\n",
                        "text/html"};
  }

  Store store;
  SignatureChecker signatures;
  Directory directory;
  SignInApi signIn;
  AccountApi accounts;
  Rooms rooms;
  ControlPlaneApi controlPlane;
  PhoneApi phone;
  Relay relay;
  std::optional<std::filesystem::path> badGatewayFile;
  std::unique_ptr<HttpsServer> server;
  std::unique_ptr<StunResponder> stun;
};

DevServer::DevServer(DevServerOptions options) : state_(std::make_unique<State>(options)) {
  // The callbacks hold this raw pointer. It stays valid because the State lives on the heap and
  // outlasts the server thread.
  State* state = state_.get();
  state_->server = std::make_unique<HttpsServer>(
      options.certificates, options.port,
      ServerHandlers{[state](const ServerRequest& request) { return state->answer(request); },
                     [state](const ServerRequest& request) { return state->upgrade(request); }},
      options.connections);
  const std::string socketOrigin = "wss://127.0.0.1:" + std::to_string(port());
  state_->server->runOnServerThread([state, socketOrigin] { state->rooms.setSocketOrigin(socketOrigin); });
  if (!options.turn) {
    // UDP beside the HTTPS listener's TCP port when it is free.
    try {
      state_->stun = std::make_unique<StunResponder>(port());
    } catch (const std::runtime_error&) {
      // Port 0 leaves the choice open, so the URL below takes the port from the responder, not
      // from the listener.
      state_->stun = std::make_unique<StunResponder>(0);
    }
    const std::string stunUrl = "stun:127.0.0.1:" + std::to_string(state_->stun->port());
    state_->server->runOnServerThread([state, stunUrl] { state->rooms.setStun(stunUrl); });
  }
  state_->server->every(std::chrono::seconds(5), [state] { state->relay.closeExpired(nowMs()); });
}

// Destroying the server joins its thread, so no handler can still be using the store, rooms or
// relay when they are destroyed next.
DevServer::~DevServer() { state_->server.reset(); }

std::uint16_t DevServer::port() const { return state_->server->port(); }

std::string DevServer::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

void DevServer::wait() { state_->server->wait(); }

void DevServer::stop() { state_->server->stop(); }

}  // namespace orvane::devserver
