#include "native/host_bridge/x11/window_ping.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>

#include "native/host_bridge/x11/x11_connection.h"

namespace orvane::native::x11 {
namespace {

// How long a ping waits for its answer. A program that takes its turn
// reaches its events within tens of milliseconds even with the machine
// several times over-committed; one that needs a second is one the user
// sees stuck. The wait delays one change of the keyboard map: a program
// that does not answer in time has its next changes paced by time alone
// until it answers again, so that a text into a hung program goes on.
constexpr auto kAnswerWait = std::chrono::seconds(1);

}  // namespace

WindowPing::WindowPing(const char* displayName) : connection_(std::make_unique<X11Connection>(displayName)) {}

WindowPing::~WindowPing() = default;

bool WindowPing::awaitReading(unsigned long window, std::chrono::steady_clock::time_point paced) {
  std::lock_guard lock(mutex_);
  Display* d = connection_->display();
  const Atom ping = connection_->atom("_NET_WM_PING");
  const auto protocols = connection_->cardinals(window, "WM_PROTOCOLS", XA_ATOM);
  if (!protocols || std::find(protocols->begin(), protocols->end(), ping) == protocols->end()) return false;
  const auto deadline =
      unanswered_ == window ? paced : std::max(paced, std::chrono::steady_clock::now() + kAnswerWait);
  // The program answers on the root window, to its substructure's
  // listeners; this connection listens only while it waits.
  const Window root = connection_->root();
  XEvent question{};
  question.xclient.type = ClientMessage;
  question.xclient.window = window;
  question.xclient.message_type = connection_->atom("WM_PROTOCOLS");
  question.xclient.format = 32;
  question.xclient.data.l[0] = static_cast<long>(ping);
  question.xclient.data.l[1] = ++stamp_;
  question.xclient.data.l[2] = static_cast<long>(window);
  const bool sent = connection_->synced([&] {
    XSelectInput(d, root, SubstructureNotifyMask);
    XSendEvent(d, window, False, NoEventMask, &question);
  });
  bool answered = false;
  while (sent && !answered) {
    while (!answered && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      const XClientMessageEvent& answer = event.xclient;
      answered = event.type == ClientMessage && answer.window == root && answer.format == 32 &&
                 answer.data.l[0] == static_cast<long>(ping) && answer.data.l[1] == stamp_ &&
                 answer.data.l[2] == static_cast<long>(window);
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (answered || left <= 0) break;
    pollfd readable{ConnectionNumber(d), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left));
  }
  XSelectInput(d, root, NoEventMask);
  // What came meanwhile, and what the server sent before it took the
  // request above, is of no use.
  XSync(d, True);
  if (answered) {
    unanswered_.reset();
  } else if (sent) {
    unanswered_ = window;
  }
  return answered;
}

}  // namespace orvane::native::x11
