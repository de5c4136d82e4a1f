/*
 * Builds an alert inside the callback given to the navigator and turns the optional result of the
 * dialog into a plain yes or no. Both buttons pop a bool, and a close without a value counts as a
 * refusal.
 */
#include "account_ui/prompts/destructive_confirmation.h"

#include <optional>

#include "ui/navigator.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {
namespace {

Task<bool> chosen(Future<std::optional<bool>> shown) { co_return (co_await shown).value_or(false); }

}  // namespace

Future<bool> confirmDestructive(ui::BuildContext& context, std::string title, std::string message,
                                std::string action) {
  // The builder owns the strings, since it can run after this function has returned.
  auto shown = ui::Navigator::showDialog<bool>(
      context, [title = std::move(title), message = std::move(message),
                action = std::move(action)](ui::BuildContext& dialog) {
        const auto& theme = ui::Theme::of(dialog);
        return ui::alertDialog(
            {.title = title,
             .content = ui::text(message),
             .actions = {ui::textButton({.onPressed = [&dialog] { ui::Navigator::pop(dialog, false); },
                                         .label = "Cancel"}),
                         ui::filledButton({.onPressed = [&dialog] { ui::Navigator::pop(dialog, true); },
                                           .label = action,
                                           .backgroundColor = theme.colorScheme.error,
                                           .foregroundColor = theme.colorScheme.onError})}});
      });
  return chosen(std::move(shown));
}

}  // namespace orvane::account_ui
