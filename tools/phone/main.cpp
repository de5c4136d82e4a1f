// orvane-phone: the phone simulator. It reads commands on standard input,
// one a line, and writes what happens on standard output as JSON lines (see
// README.md): JSON lines as PhonePeer and PhoneClient read them, or, typed at
// a terminal, short word commands ("pair LINK", "click 0.5 0.5").
// Options: --local-address IP (repeatable) limits ICE to those addresses;
// --ice-server URL (repeatable) with --username and --credential gives ICE
// servers; --relay-only gathers relay candidates only; --device-name NAME is
// the name the host shows for the phone; --report-colours writes a "colour"
// line each time the decoded picture's centre changes colour; --ack-timeout
// SECONDS is how long a control message waits for its acknowledgement.
#include <charconv>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/async/asio_loop.h"
#include "core/errors.h"
#include "core/json.h"
#include "phone_client.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/websocket_client.h"
#include "rtc/gst/gst_engine.h"
#include "session/transport/platform_signaling_socket.h"
#include "terminal_commands.h"

namespace {

std::string newDeviceId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "phone-";
  for (auto byte : orvane::platform::secureRandomBytes(8)) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0f]);
  }
  return id;
}

// The JSON lines of one typed line; a line starting with "{" is one already.
std::vector<std::string> commandLines(const std::string& line) {
  const auto start = line.find_first_not_of(" \t");
  if (start != std::string::npos && line[start] == '{') return {line};
  return orvane::phone::terminalCommandLines(line);
}

// A whole number of seconds from 1 to a day; none for anything else.
std::optional<int> seconds(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 86'400) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  rtc::gst::EngineOptions engineOptions;
  std::string deviceName = "Phone simulator";
  ValueList urls;
  ValueMap server;
  ValueMap configuration;
  bool reportColours = false;
  int ackTimeoutSeconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--local-address" && i + 1 < argc) {
      engineOptions.localAddresses.push_back(argv[++i]);
    } else if (argument == "--ice-server" && i + 1 < argc) {
      urls.push_back(Value(argv[++i]));
    } else if (argument == "--username" && i + 1 < argc) {
      server.set("username", argv[++i]);
    } else if (argument == "--credential" && i + 1 < argc) {
      server.set("credential", argv[++i]);
    } else if (argument == "--relay-only") {
      configuration.set("iceTransportPolicy", "relay");
    } else if (argument == "--device-name" && i + 1 < argc) {
      deviceName = argv[++i];
    } else if (argument == "--report-colours") {
      reportColours = true;
    } else if (argument == "--ack-timeout" && i + 1 < argc && seconds(argv[i + 1])) {
      ackTimeoutSeconds = *seconds(argv[++i]);
    } else {
      std::cerr << "usage: orvane-phone [--local-address IP]... [--ice-server URL]... [--username NAME]"
                   " [--credential SECRET] [--relay-only] [--device-name NAME] [--report-colours]"
                   " [--ack-timeout SECONDS]\n";
      return 2;
    }
  }
  if (!urls.empty()) {
    server.set("urls", std::move(urls));
    configuration.set("iceServers", ValueList{Value(std::move(server))});
  }
  AsioLoop loop;
  auto engine = rtc::gst::GstWebRtcEngine::create(loop, engineOptions);
  loop.runUntilComplete(engine->initialize());
  const phone::PhoneClient::Output output = [](const ValueMap& line) {
    std::cout << toJson(Value(line)) << std::endl;
  };
  phone::PhoneClient::Options options;
  options.engine = engine;
  options.http = platform::BeastHttpClient::create();
  options.sockets = std::make_shared<session::PlatformSignalingSocketConnector>(
      std::make_shared<platform::BeastWebSocketConnector>());
  options.identity = std::make_shared<const session::DeviceIdentity>(
      loop.runUntilComplete(session::DeviceIdentity::generate()));
  options.deviceId = newDeviceId();
  options.deviceName = deviceName;
  // A phone that disappears: no goodbye, no closed connection.
  options.vanish = [] { std::_Exit(0); };
  options.peerConfiguration = std::move(configuration);
  options.reportColours = reportColours;
  options.acknowledgementTimeout = std::chrono::seconds(ackTimeoutSeconds);
  auto client = phone::PhoneClient::create(std::move(options), output);
  std::thread input([&loop, &output, client] {
    std::string typed;
    bool more = true;
    while (more && std::getline(std::cin, typed)) {
      std::vector<std::string> lines;
      try {
        lines = commandLines(typed);
      } catch (const std::exception&) {
        const ValueMap error{{"type", "error"}, {"message", errorTextOf(std::current_exception())}};
        loop.post([&output, error] { output(error); });
      }
      for (const auto& line : lines) {
        loop.post([&] { more = client->handleLine(line); });
        // Wait for the loop to take the line before reading the next one.
        std::promise<void> taken;
        loop.post([&taken] { taken.set_value(); });
        taken.get_future().wait();
        if (!more) break;
      }
    }
    loop.post([&loop, client] {
      auto closing = client->close();
      closing.onComplete([&loop] { loop.stop(); });
    });
  });
  loop.run();
  input.join();
  return 0;
}
