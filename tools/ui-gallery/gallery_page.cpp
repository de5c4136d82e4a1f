/*
 * Builds a page that shows the ui widgets twice side by side, in a light and a dark theme.
 * galleryPage wraps each GalleryPane in its own Theme, and the pane's state looks that theme up
 * again in build and hands it to the helpers that make the sections. Text controllers and the one
 * working switch live in the state, so the two panes change independently. Many callbacks are
 * empty because only the look matters; the dialogs, snack bars, first switch and text fields do
 * react.
 */
#include "gallery_page.h"

#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/list_tile.h"
#include "ui/widgets/media.h"
#include "ui/widgets/menu.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/scaffold.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/text.h"
#include "ui/widgets/text_field.h"

namespace orvane::gallery {
namespace {

using namespace ui;

// Holds just what a pane is configured with; whatever changes while the page is shown belongs to
// GalleryPaneState.
class GalleryPane final : public StatefulWidget {
 public:
  GalleryPane(Brightness brightness, std::string imagePath)
      : brightness(brightness), imagePath(std::move(imagePath)) {}
  std::shared_ptr<StateBase> createState() const override;
  // Needed besides the theme: it picks the pane's heading and decides which pane's dialog button
  // carries the key.
  Brightness brightness;
  std::string imagePath;
};

// One instance serves one pane, so nothing typed or switched in the light pane shows in the dark
// one.
class GalleryPaneState final : public State<GalleryPane> {
 public:
  // The controllers are made here and not in build, so a rebuild, such as the one the switch
  // causes, gives the fields the same controllers with what was typed so far.
  void initState() override {
    email_ = TextEditingController::create("me@example.com");
    code_ = TextEditingController::create("123456");
  }

  WidgetPtr build(BuildContext& context) override {
    const ThemeData& theme = Theme::of(context);
    const ColorScheme& cs = theme.colorScheme;
    const bool dark = widget().brightness == Brightness::dark;
    // The background is painted outside the scroll view, so it stays put while the content moves.
    // The column takes its minimum height, as a scrolled child has no fixed height to fill, and
    // stretches its sections to the pane's width. The image is shown twice from one path, the
    // second at half the size (60 by 36 against 120 by 72) and faded to 0.45.
    return container(
        {.decoration = {.color = theme.pageBackground},
         .child = scrollView(padding(
             EdgeInsets::all(16),
             column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                     .mainAxisSize = MainAxisSize::min,
                     .spacing = 12,
                     .children = {
                         text(dark ? "Widgets \u2013 dark" : "Widgets \u2013 light",
                              {.style = theme.textTheme.headlineSmall.withWeight(FontWeight::bold)}),
                         row({.crossAxisAlignment = CrossAxisAlignment::start,
                              .spacing = 16,
                              .children = {pairingCode(theme), expanded(buttons(context, theme, dark))}}),
                         fields(),
                         switches(),
                         progress(),
                         banner({.icon = IconKind::cloudOff,
                                 .text = "This computer is offline. Remote access will resume automatically when "
                                         "the network returns.",
                                 .actions = {textButton({.onPressed = [] {}, .label = "Check again"})}}),
                         card({.padding = EdgeInsets::symmetric(0, 4),
                               .child = listTile({.leading = icon(IconKind::laptop),
                                                  .title = text("Studio computer", {.maxLines = 1}),
                                                  .subtitle = text("Computer \u00b7 Orvane\u2019s host\u2026"),
                                                  .trailing = row({.mainAxisSize = MainAxisSize::min,
                                                                   .spacing = 8,
                                                                   .children = {chip({.label = "This device"}),
                                                                                textButton({.onPressed = [] {}, .label = "Remove"})}})})}),
                         row({.spacing = 12,
                              .children = {menuButton(), image(widget().imagePath, {.width = 120, .height = 72}),
                                           image(widget().imagePath, {.width = 60, .height = 36, .opacity = 0.45})}}),
                         icons(cs),
                     }}))),
        });
  }

 private:
  // The backing is white in both themes rather than taken from the colour scheme, because a QR
  // code needs dark modules on a light ground to scan well. The text below it is a fixed sample
  // and is not derived from kQrText.
  WidgetPtr pairingCode(const ThemeData& theme) {
    return column({.mainAxisSize = MainAxisSize::min,
                   .spacing = 8,
                   .children = {container({.padding = EdgeInsets::all(12),
                                           .decoration = {.color = Color{0xFFFFFFFF}, .radius = 12},
                                           .child = qrView(kQrText, 164)}),
                                text("ABCD-1234", {.style = theme.textTheme.headlineSmall.withWeight(FontWeight::bold).withLetterSpacing(4)}),
                                text("Scan or enter this code on your phone", {.style = theme.textTheme.bodySmall})}});
  }

  WidgetPtr buttons(BuildContext& context, const ThemeData& theme, bool dark) {
    const ColorScheme& cs = theme.colorScheme;
    // The callbacks run long after this call has returned, so they keep the context's address; the
    // context must live as long as the buttons do.
    BuildContext* ctx = &context;
    // The page contains this column twice, so only the light pane's dialog button gets
    // kShowDialogKey; with the key on both, it would no longer name a single button. The buttons
    // labelled as busy have no onPressed, which shows them without an action, one of them with a
    // spinner in front of its label.
    return column({.crossAxisAlignment = CrossAxisAlignment::start,
                   .mainAxisSize = MainAxisSize::min,
                   .spacing = 8,
                   .children = {
                       row({.spacing = 8,
                            .children = {filledButton({.key = dark ? "" : kShowDialogKey,
                                                       .onPressed = [ctx] { showDialogs(*ctx); },
                                                       .label = "Show dialog"}),
                                         outlinedButton({.onPressed = [ctx] { showSnackBar(*ctx, {.text = "Snack bars appear here."}); },
                                                         .label = "Snack bar",
                                                         .icon = IconKind::refresh})}}),
                       row({.spacing = 8,
                            .children = {filledButton({.label = "Trying\u2026"}),
                                         filledButton({.onPressed = [] {},
                                                       .label = "Delete account",
                                                       .backgroundColor = cs.error,
                                                       .foregroundColor = cs.onError})}}),
                       row({.spacing = 8,
                            .children = {textButton({.onPressed = [] {}, .label = "Diagnostic report", .icon = IconKind::description}),
                                         iconButton({.onPressed = [] {}, .icon = IconKind::refresh, .tooltip = "Refresh"})}}),
                       filledButton({.label = "Preparing\u2026",
                                     .leading = circularProgress({.size = 16, .strokeWidth = 2})}),
                   }});
  }

  // The error text is fixed, so it stays whatever the email field contains. The code field takes
  // digits only and at most 6, which its initial "123456" fills exactly: a digit has to be removed
  // before another fits.
  WidgetPtr fields() {
    return row({.crossAxisAlignment = CrossAxisAlignment::start,
                .spacing = 12,
                .children = {expanded(textField({.controller = email_,
                                                 .label = "Email",
                                                 .hint = "name@example.com",
                                                 .errorText = "Enter a valid email address.",
                                                 .prefixIcon = IconKind::email})),
                             expanded(textField({.controller = code_,
                                                 .label = "Verification code",
                                                 .filters = {filters::digitsOnly(), filters::lengthLimit(6)},
                                                 .align = TextAlign::center,
                                                 .style = TextStyle{22}.withLetterSpacing(6)}))}});
  }

  // The first switch writes its new value inside setState, which makes the pane build again with
  // it; assigning the field alone would leave the old position on screen. The second has a
  // constant value and no onChanged, so it stays off.
  WidgetPtr switches() {
    return card({.padding = EdgeInsets::symmetric(0, 4),
                 .child = column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                  .mainAxisSize = MainAxisSize::min,
                                  .children = {switchListTile({.title = "Remote access",
                                                               .subtitle = "Waiting for your phone",
                                                               .value = remoteAccess_,
                                                               .onChanged = [this](bool v) { setState([&] { remoteAccess_ = v; }); }}),
                                               divider({.extent = 1}),
                                               switchListTile({.title = "Launch Orvane at startup",
                                                               .subtitle = "Approval required",
                                                               .value = false})}})});
  }

  // Each shape appears without a value, for work of unknown length, and with one: 0.7 for the
  // circle and 0.4 for the bar. Only the linear ones are expanded, as they can use the width the
  // circles leave.
  static WidgetPtr progress() {
    return row({.spacing = 16,
                .children = {circularProgress(), circularProgress({.value = 0.7}),
                             circularProgress({.size = 16, .strokeWidth = 2}),
                             expanded(column({.mainAxisSize = MainAxisSize::min,
                                              .spacing = 12,
                                              .children = {linearProgress(), linearProgress({.value = 0.4})}}))}});
  }

  // Covers the kinds of entry a menu can hold: a disabled line serving as a heading, choices with
  // the values 1 to 3, and a divider. The chosen value is ignored, so picking an entry has no
  // effect on the page.
  static WidgetPtr menuButton() {
    return popupMenuButton({.entries = {{.child = text("Signed in as me@example.com"), .enabled = false},
                                        {.value = 1, .child = text("Diagnostic report")},
                                        {.value = 2, .child = text("Devices")},
                                        {.divider = true},
                                        {.value = 3, .child = text("Sign out")}},
                            .onSelected = [](int) {},
                            .tooltip = "Account",
                            .child = padding(EdgeInsets::all(8),
                                             row({.mainAxisSize = MainAxisSize::min,
                                                  .spacing = 8,
                                                  .children = {icon(IconKind::accountCircle), text("Account")}}))});
  }

  // Every icon, in rows that fit the pane.
  static WidgetPtr icons(const ColorScheme& cs) {
    // Has to be lowered if icons or their spacing grow, since the rows do not wrap by themselves.
    constexpr int kPerRow = 14;
    std::vector<WidgetPtr> rows;
    // Walks the icon kinds by number, which relies on their values running from 0 to kLastIconKind
    // without gaps. That last value is included, hence <= here and below.
    for (int first = 0; first <= static_cast<int>(kLastIconKind); first += kPerRow) {
      std::vector<WidgetPtr> icons;
      // The second condition cuts the last row short: were the last kind 16, the rows would hold 0
      // to 13 and 14 to 16.
      for (int kind = first; kind < first + kPerRow && kind <= static_cast<int>(kLastIconKind); ++kind) {
        icons.push_back(icon(static_cast<IconKind>(kind), {.color = cs.primary}));
      }
      rows.push_back(row({.spacing = 6, .children = std::move(icons)}));
    }
    return column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 6, .children = std::move(rows)});
  }

  // Opens the first dialog. Its buttons use the dialog's own context, not the page's: "Close" pops
  // through it, and "Another" opens the second dialog from it while the first stays open. Since
  // "Close" passes no value, the result is dropped.
  static void showDialogs(BuildContext& context) {
    auto result = Navigator::showDialog<int>(context, [](BuildContext& first) {
      return alertDialog({.title = "Diagnostic report",
                          .content = text("Save or share recent connection details to help investigate a problem."),
                          .actions = {textButton({.onPressed = [&first] { Navigator::pop(first); }, .label = "Close"}),
                                      filledButton({.onPressed = [&first] { openSecond(first); }, .label = "Another"})},
                          .contentWidth = 400});
    });
    (void)result;
  }

  // Shows how a dialog returns a value. "Cancel" pops without one and "Delete account" pops with
  // 7, so the snack bar then reads "The second dialog returned 7." A click outside does not
  // dismiss this dialog, so the choice has to be made on purpose.
  static void openSecond(BuildContext& first) {
    auto second = Navigator::showDialog<int>(
        first,
        [](BuildContext& dialog) {
          return alertDialog({.title = "Delete account?",
                              .content = text("This permanently removes your trusted devices and ends active remote sessions."),
                              .actions = {textButton({.onPressed = [&dialog] { Navigator::pop(dialog); }, .label = "Cancel"}),
                                          filledButton({.onPressed = [&dialog] { Navigator::pop(dialog, 7); },
                                                        .label = "Delete account"})}});
        },
        {.barrierDismissible = false});
    // Fetched now, while the first dialog's context is certainly valid; the completion callback
    // keeps the root instead of that context, which may be gone by then. The root itself must
    // outlive the dialog.
    ViewRoot* root = &first.root();
    // The callback holds its own copy of the result handle, because the local one ends with this
    // function. The value is optional and empty after a cancel, so it is tested before being read.
    second.onComplete([second, root] {
      auto value = second.get();
      root->snackBars().show({.text = value ? "The second dialog returned " + std::to_string(*value) + "."
                                             : "The second dialog was cancelled."});
    });
  }

  std::shared_ptr<TextEditingController> email_;
  std::shared_ptr<TextEditingController> code_;
  bool remoteAccess_ = true;
};

// Defined down here because make_shared needs the complete state class, which in turn names
// GalleryPane as its widget.
std::shared_ptr<StateBase> GalleryPane::createState() const { return std::make_shared<GalleryPaneState>(); }

}  // namespace

// Both panes start from one seed colour, so they differ only by what the brightness makes of it.
WidgetPtr galleryPage(std::string imagePath) {
  const Color seed{0xFF6C5CE7};
  // Called once per brightness, so imagePath is copied into each pane; moving it would leave the
  // second pane without a path.
  auto pane = [&](Brightness b) {
    ThemeData data = ThemeData::fromSeed(seed, b);
    data.cardRadius = 16;
    data.cardElevation = 0;
    data.inputFilled = true;
    // Derived from the scheme just generated, so each brightness gets a fill that suits it. The
    // adjustments must come before the Theme is made from data below.
    data.inputFillColor = data.colorScheme.surfaceContainerHighest.withOpacity(0.45);
    data.inputRadius = 12;
    data.inputOutlined = false;
    // The Theme has to be the pane's ancestor: Theme::of in the pane's build then finds this one
    // and not the other pane's.
    return make<Theme>(data, make<GalleryPane>(b, imagePath));
  };
  // Both panes are expanded, so they share the width equally, and stretching gives them the full
  // height whatever their content needs.
  return row({.crossAxisAlignment = CrossAxisAlignment::stretch,
              .children = {expanded(pane(Brightness::light)), expanded(pane(Brightness::dark))}});
}

}  // namespace orvane::gallery
