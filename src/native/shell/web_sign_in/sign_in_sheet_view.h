// The sign-in sheet on the main window's screen tree: it says the sign-in
// goes on in the browser and offers Cancel, since the program cannot see a
// browser tab being closed.
#pragma once

#include <memory>

#include "native/shell/web_sign_in/browser_session.h"
#include "ui/view_root.h"

namespace orvane::shell {

inline constexpr const char* kSignInSheetTitle = "Continue in your browser";
inline constexpr const char* kSignInSheetText =
    "Sign-in continues in your web browser. Come back here when you have finished there.";

class ViewRootSignInSheet final : public SignInSheet {
 public:
  explicit ViewRootSignInSheet(ui::ViewRoot& root) : root_(root) {}
  ~ViewRootSignInSheet() override;
  void show(std::function<void()> onCancel) override;
  void dismiss() override;

 private:
  ui::ViewRoot& root_;
  const ui::Route* route_ = nullptr;
  std::shared_ptr<bool> closed_;
};

}  // namespace orvane::shell
