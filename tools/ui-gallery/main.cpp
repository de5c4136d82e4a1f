// ui-gallery: every widget of the screen layer in the light and the dark
// theme, drawn by the renderer the application uses.
//
//   ui-gallery [--image PATH] [--ready-after-frames N]
//
// With --ready-after-frames it prints, once N frames are on screen, the
// window rectangle of the dialog button ("rect gallery-show-dialog X Y W H")
// and then "ready" on standard output (the screenshot test waits for it and
// clicks the button). SIGINT and SIGTERM close it.
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/async/asio_loop.h"
#include "core/errors.h"
#include "gallery_page.h"
#include "native/shell/renderer/graphics_driver_pin.h"
#include "native/shell/renderer/renderer.h"
#include "ui/element.h"
#include "ui/snack_bar.h"
#include "ui/view_root.h"

namespace {


struct Arguments {
  std::string image = ORVANE_GALLERY_ASSETS "/sample.png";
  std::uint64_t readyAfterFrames = 0;
};

orvane::ui::Element* findKey(orvane::ui::Element& element, const std::string& key) {
  if (element.widget().key() == key) return &element;
  for (const auto& child : element.children()) {
    if (auto* found = findKey(*child, key)) return found;
  }
  return nullptr;
}

void announceReady(orvane::ui::ViewRoot& root) {
  if (auto* button = findKey(*root.routes().front()->rootElement(), orvane::gallery::kShowDialogKey)) {
    const auto& r = button->rect();
    std::cout << "rect " << orvane::gallery::kShowDialogKey << " " << r.left << " " << r.top << " " << r.width << " "
              << r.height << "\n";
  }
  std::cout << "ready" << std::endl;
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) throw orvane::ArgumentError("Missing value for " + flag);
    std::string value = argv[++i];
    if (flag == "--image") {
      args.image = value;
    } else if (flag == "--ready-after-frames") {
      args.readyAfterFrames = std::stoull(value);
    } else {
      throw orvane::ArgumentError("Unknown option " + flag);
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  Arguments args;
  try {
    args = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ui-gallery: " << e.what() << "\n";
    return 2;
  }
  AsioLoop loop;
  loop.setErrorHook([](std::exception_ptr error) { std::cerr << "ui-gallery: " << errorTextOf(error) << "\n"; });
  ui::ViewRoot root(gallery::galleryPage(args.image), {.windowSize = {1280, 1000}});
  try {
    shell::Renderer renderer(loop, root, {.title = "Orvane UI gallery", .width = 1280, .height = 1000});
    shell::pinLoadedGraphicsDrivers();
    renderer.setCloseHandler([&loop] { loop.stop(); });
    bool announced = false;
    renderer.setFrameObserver([&](std::uint64_t frames) {
      if (announced || args.readyAfterFrames == 0 || frames < args.readyAfterFrames) return;
      announced = true;
      announceReady(root);
    });
    root.snackBars().show({.text = "Snack bars appear here.", .duration = std::chrono::hours(1)});
    boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
    signals.async_wait([&loop](const boost::system::error_code& error, int) {
      if (!error) loop.stop();
    });
    loop.run();
  } catch (const std::exception& e) {
    std::cerr << "ui-gallery: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
