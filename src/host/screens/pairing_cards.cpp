/*
 * Builds the cards for pairing a phone from the controller's state. pairingStatus chooses between
 * the code, the approval request, a warning and nothing, while savedPairingCard is called
 * separately for a phone already paired. The code and approval cards are builders that keep the
 * controller alive and query it when they are built. The choice itself and the saved card use the
 * state at the moment of the call, so the caller has to call again after a change.
 */
#include "host/screens/pairing_cards.h"

#include "core/async/spawn.h"
#include "host/screens/device_card.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/media.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/text.h"

namespace orvane::host {

namespace {

using session::PairingPhase;

// False when no pairing is pending; that check must come first, since the phase is read through
// the pointer-like value.
bool pendingIn(const HostControllerState& state, PairingPhase phase) {
  return state.pendingPairing && state.pendingPairing->phase() == phase;
}

// Runs a controller operation from a button, unless a busy operation runs.
std::function<void()> whenIdle(const HostControllerState& state, std::function<Future<void>()> operation) {
  // An empty function leaves the button without a handler. busy is read when the card is built,
  // not when the button is pressed, so the card must be rebuilt for the button to change.
  if (state.busy) return {};
  // A button handler cannot await, so the operation's future is handed to spawn.
  return [operation = std::move(operation)] { spawn(operation()); };
}

ui::WidgetPtr pairingCode(std::shared_ptr<HostDashboardController> controller, const session::RoomTicket& ticket) {
  // The code is copied out because the builder runs later, when the ticket reference may no longer
  // be valid. The URI, in contrast, is asked for at each build.
  return ui::builder([controller, code = ticket.pairingCode()](ui::BuildContext& context) {
    const auto& theme = ui::Theme::of(context);
    const std::optional<std::string> uri = controller->pairingUri();
    // Without a URI a null child takes the place of the QR code, and the typed code and its hint
    // still appear. The QR code sits on a fixed white ground instead of a theme colour, so a dark
    // theme does not change its background.
    return ui::card(
        {.padding = ui::EdgeInsets::all(16),
         .child = ui::column(
             {.mainAxisSize = ui::MainAxisSize::min,
              .spacing = 12,
              .children = {uri ? ui::container({.padding = ui::EdgeInsets::all(8),
                                                .decoration = {.color = ui::Color{0xFFFFFFFF}, .radius = 12},
                                                .child = ui::qrView(*uri, 164, ui::Key("pairing-qr"))})
                               : nullptr,
                           ui::text(code, {.style = theme.textTheme.headlineSmall.withWeight(ui::FontWeight::bold)
                                                        .withLetterSpacing(4),
                                           .align = ui::TextAlign::center}),
                           ui::text("Scan or enter this code on your phone",
                                    {.style = theme.textTheme.bodyMedium, .align = ui::TextAlign::center})}})});
  });
}

}  // namespace

ui::WidgetPtr pairingStatus(std::shared_ptr<HostDashboardController> controller, const session::RoomTicket& ticket) {
  const HostControllerState& state = controller->state();
  // state refers into the controller, but nothing reads it after the move on this path, and the
  // card receives the ownership.
  if (pendingIn(state, PairingPhase::waitingForPhone)) return pairingCode(std::move(controller), ticket);
  if (pendingIn(state, PairingPhase::pendingConfirmation)) return pendingApprovalCard(std::move(controller));
  // Reached when the pending pairing is absent or in another phase. With pairing false there is no
  // code to offer, so the warning explains how to get a new one.
  if (!state.pairing) {
    return deviceCard({.icon = ui::IconKind::warning,
                       .title = "Pairing unavailable",
                       .subtitle = "Stop remote access, then start again to get a new code."});
  }
  // Pairing is under way but neither phase applies, so there is no card to show; callers must
  // accept null.
  return nullptr;
}

ui::WidgetPtr pendingApprovalCard(std::shared_ptr<HostDashboardController> controller) {
  return ui::builder([controller](ui::BuildContext& context) {
    const auto& theme = ui::Theme::of(context);
    const HostControllerState& state = controller->state();
    std::vector<ui::WidgetPtr> lines{
        ui::row({.spacing = 12,
                 .children = {ui::icon(ui::IconKind::phoneLock),
                              ui::expanded(ui::text("Approve " + controller->pairedClientName() + "?",
                                                    {.style = theme.textTheme.titleMedium}))}})};
    // With a safety code the user compares two codes before approving. Without one, the only
    // guidance is to approve the phone just paired, and no code line is added.
    if (state.pairingSafetyCode) {
      lines.push_back(ui::text("Confirm this code matches the one on your phone.", {.style = theme.textTheme.bodyMedium}));
      lines.push_back(ui::text(*state.pairingSafetyCode,
                               {.key = ui::Key("pairing-safety-code"),
                                .style = theme.textTheme.titleLarge.withWeight(ui::FontWeight::bold),
                                .selectable = true}));
      lines.push_back(ui::text("Reject the request if either code is different.", {.style = theme.textTheme.bodyMedium}));
    } else {
      lines.push_back(ui::text("Only approve the phone you just paired.", {.style = theme.textTheme.bodyMedium}));
    }
    // Both buttons use the same busy value, so they lose their handlers together. Each operation
    // holds its own copy of the controller, since a press comes after this builder has returned.
    lines.push_back(ui::row(
        {.mainAxisAlignment = ui::MainAxisAlignment::start,
         .spacing = 8,
         .children = {ui::filledButton({.onPressed = whenIdle(state, [controller] { return controller->confirmPendingPairing(); }),
                                        .label = "Approve phone"}),
                      ui::textButton({.onPressed = whenIdle(state, [controller] { return controller->rejectPendingPairing(); }),
                                      .label = "Reject"})}}));
    return ui::card({.padding = ui::EdgeInsets::all(16),
                     .child = ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::start,
                                          .mainAxisSize = ui::MainAxisSize::min,
                                          .spacing = 8,
                                          .children = std::move(lines)})});
  });
}

// Does not check that a phone is paired; the caller decides when this card belongs on screen.
ui::WidgetPtr savedPairingCard(std::shared_ptr<HostDashboardController> controller) {
  const HostControllerState& state = controller->state();
  // While the controller is busy this is empty, so "Forget" does nothing until the caller builds
  // the card again in an idle state.
  auto forget = whenIdle(state, [controller] { return controller->forgetPairedClient(); });
  return deviceCard({.icon = ui::IconKind::phone,
                     .title = controller->pairedClientLabel(),
                     .subtitle = "Paired phone",
                     .action = ui::textButton({.onPressed = std::move(forget), .label = "Forget"})});
}

}  // namespace orvane::host
