// Draws an element tree into the current ImGui window: every render widget
// kind has its look here. Edits of the focused text field go through its
// filters as they are typed; other actions are queued for after the frame.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>

#include "native/shell/renderer/font_set.h"
#include "native/shell/renderer/qr_matrix.h"
#include "native/shell/renderer/texture_cache.h"
#include "ui/element.h"
#include "ui/route.h"
#include "ui/widgets/text.h"

namespace orvane::shell {

class Painter {
 public:
  Painter(const FontSet& fonts, TextureCache& textures) : fonts_(fonts), textures_(textures) {}

  struct Frame {
    double seconds = 0;
    // The target under the pointer, for the hover highlight.
    const ui::Element* hovered = nullptr;
    // The text line that has focus, and whether ImGui's editor for it was
    // active in the previous frame.
    const ui::Element* focusedLine = nullptr;
    bool editorWasActive = false;
    // The control other than a text line that has keyboard focus.
    const ui::Element* keyFocused = nullptr;
  };

  void beginFrame(const Frame& frame);
  // Paints a route, with a scrim under dialogs.
  void paintRoute(const ui::Route& route);

  // What the frame asked for.
  bool animating() const { return animating_; }
  bool editorActive() const { return editorActive_; }
  std::vector<std::function<void()>> takeActions() { return std::move(actions_); }

 private:
  void paint(const ui::Element& element);
  void paintText(const ui::Element& element);
  void paintIcon(const ui::Element& element);
  void paintSwitch(const ui::Element& element);
  void paintProgress(const ui::Element& element);
  void paintQr(const ui::Element& element);
  void paintImage(const ui::Element& element);
  void paintLine(const ui::Element& element);
  void paintFocusRing(const ui::Element& element);
  void drawString(const std::string& text, const ui::TextStyle& style, ImVec2 origin, float width,
                  ui::TextAlign align, int maxLines, bool wrap, float clipBottom);

  const FontSet& fonts_;
  TextureCache& textures_;
  std::map<std::string, QrMatrix> qrCodes_;
  ImDrawList* draw_ = nullptr;
  Frame frame_;
  bool animating_ = false;
  bool editorActive_ = false;
  std::vector<std::function<void()>> actions_;
};

}  // namespace orvane::shell
