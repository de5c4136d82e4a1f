// orvane-phone: an answering WebRTC peer that stands in for the phone.
// Signaling runs over standard input and output as JSON lines (see
// phone_peer.h). Options: --local-address IP (repeatable) limits ICE to
// those addresses.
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
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--local-address" && i + 1 < argc) {
      options.localAddresses.push_back(argv[++i]);
    } else {
      std::cerr << "usage: orvane-phone [--local-address IP]...\n";
      return 2;
    }
  }
  AsioLoop loop;
  auto engine = rtc::gst::GstWebRtcEngine::create(loop, options);
  loop.runUntilComplete(engine->initialize());
  auto peer = std::make_shared<phone::PhonePeer>(engine, [](const ValueMap& line) {
    std::cout << toJson(Value(line)) << std::endl;
  });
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
