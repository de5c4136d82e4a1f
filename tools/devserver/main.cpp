// orvane-devserver: the local control server for trying Orvane on one
// machine and for end-to-end tests.
//
//   orvane-devserver [--state DIR] [--port N] [--memory]
//                    [--turn URL --turn-secret-file FILE]
//                    [--max-connections N] [--unconfirmed-join-seconds N]
//                    [--bad-gateway-file FILE]
//
// State (SQLite database and the throwaway CA) lives in DIR, by default the
// user's XDG data folder; --memory keeps the accounts in memory only.
// E-mail codes and each standby room's pairing link are printed here, on
// the console. With --turn, tickets offer
// that TURN server with credentials made from the shared secret in FILE.
// --max-connections caps the open connections; --unconfirmed-join-seconds is
// how long a phone that joined a standby room has to confirm it.
// --bad-gateway-file makes it act as a failing proxy once: while FILE exists
// it holds a path prefix, and the next request under it gets an HTML 502
// page (tests of the clients).
#include <signal.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "certificate_folder.h"
#include "devserver.h"
#include "platform/xdg_directories.h"

namespace {

// In the user's data folder; without one, under the working folder.
std::filesystem::path defaultStateFolder() {
  return orvane::platform::XdgDirectories().dataHome().value_or(".local/share") / "orvane-devserver";
}

int usage() {
  std::cerr << "usage: orvane-devserver [--state DIR] [--port N] [--memory] [--turn URL --turn-secret-file FILE]\n"
               "                        [--max-connections N] [--unconfirmed-join-seconds N] [--bad-gateway-file FILE]\n";
  return 2;
}

// A whole decimal number from 1 to the type's largest; none otherwise.
template <typename Number>
std::optional<Number> positiveNumber(const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// The secret's first line; the file keeps it off the command line.
std::string readSecret(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string secret;
  if (!in || !std::getline(in, secret) || secret.empty() || secret.size() > 1024) {
    throw std::runtime_error("cannot read a TURN secret from " + file.string());
  }
  return secret;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path state = defaultStateFolder();
  std::uint16_t port = 8443;
  bool memory = false;
  std::optional<std::string> turnUrl;
  std::optional<std::filesystem::path> turnSecretFile;
  orvane::devserver::DevServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--memory") {
      memory = true;
    } else if (argument == "--state" && i + 1 < argc) {
      state = argv[++i];
    } else if (argument == "--turn" && i + 1 < argc) {
      turnUrl = argv[++i];
    } else if (argument == "--turn-secret-file" && i + 1 < argc) {
      turnSecretFile = argv[++i];
    } else if (argument == "--port" && i + 1 < argc) {
      const std::string text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (error != std::errc() || end != text.data() + text.size()) return usage();
    } else if (argument == "--max-connections" && i + 1 < argc) {
      const auto cap = positiveNumber<std::size_t>(argv[++i]);
      if (!cap) return usage();
      options.connections.maxConnections = *cap;
    } else if (argument == "--unconfirmed-join-seconds" && i + 1 < argc) {
      const auto seconds = positiveNumber<std::int32_t>(argv[++i]);
      if (!seconds) return usage();
      options.unconfirmedJoinLifetime = std::chrono::seconds(*seconds);
    } else if (argument == "--bad-gateway-file" && i + 1 < argc) {
      options.badGatewayFile = argv[++i];
    } else {
      return usage();
    }
  }
  if (turnUrl.has_value() != turnSecretFile.has_value()) return usage();

  // The state folder holds keys and session digests: nobody else reads it.
  ::umask(077);

  // Signals are taken by this thread alone, with sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    options.certificates = orvane::devserver::loadOrCreateCertificates(state);
    options.databasePath = memory ? ":memory:" : (state / "devserver.sqlite").string();
    options.port = port;
    if (turnUrl) options.turn = orvane::devserver::TurnSettings{*turnUrl, readSecret(*turnSecretFile)};
    options.emailCodes = [](const std::string& email, const std::string& code) {
      std::cout << "E-mail code for " << email << ": " << code << std::endl;
    };
    // The link the host would show, so that the phone simulator can pair
    // from it as it would from the host's code.
    std::string origin;
    options.pairingCodes = [&origin](const std::string& hostName, const std::string& code, const std::string& hostKey) {
      std::cout << "Pairing link for " << hostName << ": pellidor://pair?code=" << code << "&server=" << origin
                << "&version=1&hostKey=" << hostKey << std::endl;
    };
    orvane::devserver::DevServer server(std::move(options));
    origin = server.origin();
    std::cout << "orvane-devserver listening on " << server.origin() << "\n"
              << "Trust its CA with: SSL_CERT_FILE=" << (state / orvane::devserver::kCaFileName).string() << "\n"
              << "Point Orvane at it with: ORVANE_SERVER_ORIGIN=" << server.origin() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "orvane-devserver: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
