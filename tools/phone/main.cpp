// orvane-phone: an answering WebRTC peer that stands in for the phone.
// Signaling runs over standard input and output as JSON lines (see
// phone_peer.h). Options: --local-address IP (repeatable) limits ICE to
// those addresses; --ice-server URL (repeatable) with --username and
// --credential gives ICE servers; --relay-only gathers relay candidates only.
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "core/async/asio_loop.h"
#include "core/json.h"
#include "phone_peer.h"
#include "rtc/gst/gst_engine.h"

int main(int argc, char** argv) {
  using namespace orvane;
  rtc::gst::EngineOptions options;
  ValueList urls;
  ValueMap server;
  ValueMap configuration;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--local-address" && i + 1 < argc) {
      options.localAddresses.push_back(argv[++i]);
    } else if (argument == "--ice-server" && i + 1 < argc) {
      urls.push_back(Value(argv[++i]));
    } else if (argument == "--username" && i + 1 < argc) {
      server.set("username", argv[++i]);
    } else if (argument == "--credential" && i + 1 < argc) {
      server.set("credential", argv[++i]);
    } else if (argument == "--relay-only") {
      configuration.set("iceTransportPolicy", "relay");
    } else {
      std::cerr << "usage: orvane-phone [--local-address IP]... [--ice-server URL]... [--username NAME]"
                   " [--credential SECRET] [--relay-only]\n";
      return 2;
    }
  }
  if (!urls.empty()) {
    server.set("urls", std::move(urls));
    configuration.set("iceServers", ValueList{Value(std::move(server))});
  }
  AsioLoop loop;
  auto engine = rtc::gst::GstWebRtcEngine::create(loop, options);
  loop.runUntilComplete(engine->initialize());
  auto peer = std::make_shared<phone::PhonePeer>(
      engine, [](const ValueMap& line) { std::cout << toJson(Value(line)) << std::endl; },
      // A phone that disappears: no goodbye, no closed connection.
      [] { std::_Exit(0); }, std::move(configuration));
  std::thread input([&loop, peer] {
    std::string line;
    while (std::getline(std::cin, line)) {
      bool more = true;
      loop.post([&] { more = peer->handleLine(line); });
      // Wait for the loop to take the line before reading the next one.
      std::promise<void> taken;
      loop.post([&taken] { taken.set_value(); });
      taken.get_future().wait();
      if (!more) break;
    }
    loop.post([&loop] { loop.stop(); });
  });
  loop.run();
  input.join();
  return 0;
}
