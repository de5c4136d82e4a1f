/*
 * Builds the dashboard's permissions card from one reading of the controller's state.
 * permissionsCard makes both rows through permissionRow, then hands them to a layout builder that
 * sets them side by side or stacked by the width it gets. A press goes back to the controller as a
 * request. The card keeps no state of its own, so a changed permission shows when the card is
 * built again.
 */
#include "host/screens/permissions_card.h"

#include "core/async/spawn.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/text.h"

namespace orvane::host {

namespace {

// The label does three jobs: the visible text, the spoken name of the button and the row's key.
// Rows shown together therefore need different labels.
ui::WidgetPtr permissionRow(ui::IconKind icon, const std::string& label, HostPermissionState state,
                            std::function<Future<void>()> onRequest) {
  // Any state but granted gets the button. A press handler has no caller to await the request, so
  // the future is handed to spawn.
  ui::WidgetPtr trailing =
      state == HostPermissionState::granted
          ? ui::icon(ui::IconKind::check, {.semanticLabel = "Allowed"})
          : ui::outlinedButton({.onPressed = [onRequest = std::move(onRequest)] { spawn(onRequest()); },
                                .label = "Allow",
                                .semanticLabel = "Allow " + label});
  return ui::row({.key = "permission-row:" + label,
                  .spacing = 12,
                  .children = {ui::icon(icon), ui::expanded(ui::text(label)), std::move(trailing)}});
}

}  // namespace

ui::WidgetPtr permissionsCard(std::shared_ptr<HostDashboardController> controller) {
  const HostPermissionSnapshot permissions = controller->state().permissions;
  // The callback holds the controller by shared pointer, so the controller lives as long as a
  // button that can call it.
  auto screenRecording = permissionRow(ui::IconKind::desktop, "Screen Capture", permissions.screenRecording,
                                       [controller] { return controller->requestScreenRecording(); });
  auto remoteControl = permissionRow(ui::IconKind::devices, "Remote Control", permissions.accessibility,
                                     [controller] { return controller->requestAccessibility(); });
  return ui::make<ui::LayoutBuilder>(
      [screenRecording, remoteControl](ui::BuildContext& context, const ui::Constraints& constraints) -> ui::WidgetPtr {
        const auto& theme = ui::Theme::of(context);
        // The limit itself counts as wide: 600 gives the row, 599 the column. Both rows were built
        // outside this function, so a new width rearranges them without reading the permissions
        // again.
        ui::WidgetPtr rows =
            constraints.maxWidth >= kPermissionsSideBySideWidth
                ? ui::row({.spacing = 24,
                           .children = {ui::expanded(screenRecording), ui::expanded(remoteControl)}})
                : ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                              .mainAxisSize = ui::MainAxisSize::min,
                              .spacing = 12,
                              .children = {screenRecording, remoteControl}});
        return ui::card({.padding = ui::EdgeInsets::all(16),
                         .child = ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                              .mainAxisSize = ui::MainAxisSize::min,
                                              .spacing = 12,
                                              .children = {ui::text("Permissions",
                                                                    {.style = theme.textTheme.titleMedium}),
                                                           std::move(rows)}})});
      },
      "permissions-card");
}

}  // namespace orvane::host
