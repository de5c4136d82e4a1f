/*
 * Walks an element tree depth first and turns it into ImGui draw commands, parents before
 * children, so later shapes cover earlier ones. A frame starts with beginFrame, which must run
 * inside an ImGui window because it takes that window's draw list; routes are then painted from
 * the bottom up by the order of the calls. Painting also reports back: it sets the animating and
 * editor flags and queues submit actions, which the caller reads afterwards. Only the focused,
 * editable text line becomes a live ImGui widget; other text is drawn as plain strings.
 */
#include "native/shell/renderer/painter.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "native/shell/renderer/icon_glyphs.h"
#include "ui/interaction.h"
#include "ui/route_frame.h"
#include "ui/theme.h"
#include "ui/widgets/animated_size.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/media.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text.h"
#include "ui/widgets/text_field.h"

namespace orvane::shell {
namespace {

ImU32 colorOf(ui::Color c) { return IM_COL32(c.red(), c.green(), c.blue(), c.alpha()); }
ImVec2 topLeft(const ui::Rect& r) { return {static_cast<float>(r.left), static_cast<float>(r.top)}; }
ImVec2 bottomRight(const ui::Rect& r) { return {static_cast<float>(r.right()), static_cast<float>(r.bottom())}; }

// Encodes up to three bytes, enough for code points through 0xFFFF. For example 0xE5CD becomes EE
// 97 8D: the top four bits, then two groups of six.
std::string utf8Of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Keeps ImGui's edit buffer equal to the field's text: edits go through the
// field's filters, and changes made elsewhere (a cleared field) replace it.
struct EditSync {
  // Borrowed from the widget's properties, so it has to outlive the InputText call that uses it.
  const std::function<std::string(const std::string&)>* edit;
  std::string expected;
};

// Runs inside InputText. On an edit event the typed text goes through the field's filter and the
// result becomes the expected text. On other events the expected text is still the field's own, so
// a change made outside the editor shows up as a difference.
int syncEdit(ImGuiInputTextCallbackData* data) {
  auto* sync = static_cast<EditSync*>(data->UserData);
  std::string current(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) sync->expected = (*sync->edit)(current);
  if (current != sync->expected) {
    // Rewriting the buffer puts the caret at the end, so it happens only when the texts differ. If
    // a filter drops spaces, typing "12 3" leads here and leaves "123".
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, sync->expected.c_str());
  }
  return 0;
}

}  // namespace

// Clears the per-frame results but not the queued actions, which stay until takeActions moves them
// out.
void Painter::beginFrame(const Frame& frame) {
  frame_ = frame;
  draw_ = ImGui::GetWindowDrawList();
  animating_ = false;
  editorActive_ = false;
}

void Painter::paintRoute(const ui::Route& route) {
  const ui::Element* root = route.rootElement();
  if (!root) return;
  if (route.kind() == ui::RouteKind::dialog) {
    // The scrim covers the root's whole rect and is drawn first, so the dialog lies on top of it.
    // Alpha 82 of 255 is about a third black.
    draw_->AddRectFilled(topLeft(root->rect()), bottomRight(root->rect()), IM_COL32(0, 0, 0, 82));
  }
  paint(*root);
}

// Picks the look by widget type. Leaf kinds return early, while containers and unlisted kinds go
// on to paint their children and then any hover tint and focus ring over them.
void Painter::paint(const ui::Element& element) {
  const ui::Rect& r = element.rect();
  if (auto* box = element.widgetAs<ui::Container>()) {
    const ui::BoxDecoration& d = box->props().decoration;
    // A corner can't be rounder than half the short side: a radius of 999 on a 100 by 40 box
    // becomes 20.
    float radius = static_cast<float>(std::min(d.radius, std::min(r.width, r.height) / 2));
    // Fakes a soft shadow with three growing, fainter shapes. Elevation 2 gives spreads of 1, 2
    // and 3 with alphas 18, 9 and 6. They reach down by the full spread, sideways by half of it
    // and not upwards, as if lit from above.
    for (int layer = 1; d.elevation > 0 && layer <= 3; ++layer) {
      float spread = static_cast<float>(d.elevation) * static_cast<float>(layer) / 2;
      draw_->AddRectFilled({topLeft(r).x - spread / 2, topLeft(r).y}, {bottomRight(r).x + spread / 2, bottomRight(r).y + spread},
                           IM_COL32(0, 0, 0, 18 / layer), radius + spread);
    }
    if (d.color) draw_->AddRectFilled(topLeft(r), bottomRight(r), colorOf(*d.color), radius);
    if (d.borderColor) {
      // A stroke straddles its path, so moving the path in by half the width keeps the border
      // inside the box.
      float inset = static_cast<float>(d.borderWidth) / 2;
      draw_->AddRect({topLeft(r).x + inset, topLeft(r).y + inset}, {bottomRight(r).x - inset, bottomRight(r).y - inset},
                     colorOf(*d.borderColor), radius, 0, static_cast<float>(d.borderWidth));
    }
  } else if (element.widgetAs<ui::Text>()) {
    return paintText(element);
  } else if (element.widgetAs<ui::Icon>()) {
    return paintIcon(element);
  } else if (element.widgetAs<ui::Switch>()) {
    paintSwitch(element);
    return paintFocusRing(element);
  } else if (element.widgetAs<ui::ProgressIndicator>()) {
    return paintProgress(element);
  } else if (element.widgetAs<ui::QrView>()) {
    return paintQr(element);
  } else if (element.widgetAs<ui::Image>()) {
    return paintImage(element);
  } else if (element.widgetAs<ui::EditableLine>()) {
    return paintLine(element);
  } else if (element.widgetAs<ui::ScrollViewport>() || element.widgetAs<ui::AnimatedSizeBox>()) {
    // The last argument intersects this clip with the one in force, so a nested viewport can't
    // draw outside its parent. The pop must follow on the same path, or later elements would be
    // clipped too.
    draw_->PushClipRect(topLeft(r), bottomRight(r), true);
    for (const auto& child : element.children()) paint(*child);
    draw_->PopClipRect();
    return;
  }
  for (const auto& child : element.children()) paint(*child);
  if (auto* tap = element.widgetAs<ui::Tappable>(); tap && &element == frame_.hovered && tap->enabled()) {
    // Drawn after the children so the tint also covers the label and icon.
    ui::Color tint = ui::themeAt(element).colorScheme.onSurface.withOpacity(0.08);
    draw_->AddRectFilled(topLeft(r), bottomRight(r), colorOf(tint),
                         static_cast<float>(std::min(tap->props().radius, std::min(r.width, r.height) / 2)));
  }
  paintFocusRing(element);
}

void Painter::paintFocusRing(const ui::Element& element) {
  if (&element != frame_.keyFocused) return;
  const ui::Rect& r = element.rect();
  const float shortSide = static_cast<float>(std::min(r.width, r.height));
  ImVec2 a = topLeft(r), b = bottomRight(r);
  float radius = shortSide / 2;
  // With a stroke 2 thick, an inset of 1 puts the ring just inside the control's edge.
  float inset = 1;
  if (auto* tap = element.widgetAs<ui::Tappable>()) {
    radius = std::min(static_cast<float>(tap->props().radius), shortSide / 2);
  } else {
    // Round the switch's track, clear of it.
    inset = -3;
    // The corner grows by as much as the ring moves out, which keeps the two curves parallel.
    radius += 3;
  }
  draw_->AddRect({a.x + inset, a.y + inset}, {b.x - inset, b.y - inset},
                 colorOf(ui::themeAt(element).colorScheme.primary), radius, 0, 2);
}

// Splits the text, then draws it line by line. A maxLines of zero means no limit. Width is used
// for wrapping, for deciding what to shorten and for alignment.
void Painter::drawString(const std::string& text, const ui::TextStyle& style, ImVec2 origin, float width,
                         ui::TextAlign align, int maxLines, bool wrap, float clipBottom) {
  FontChoice choice = fonts_.choose(style);
  ImU32 color = colorOf(style.color.value_or(ui::Color{}));
  auto lines = fonts_.lines(text, style, width, wrap);
  const float lineHeight = fonts_.lineHeight(style);
  // Centres the glyphs in the line's height: a height of 20 and a size of 14 move them down by 3.
  const float baselineShift = (lineHeight - choice.size) / 2;
  std::size_t count = lines.size();
  bool cut = maxLines > 0 && count > static_cast<std::size_t>(maxLines);
  if (cut) count = static_cast<std::size_t>(maxLines);
  for (std::size_t i = 0; i < count; ++i) {
    float y = origin.y + lineHeight * static_cast<float>(i);
    // Only lines starting at or below the limit are dropped; one that starts above it is drawn
    // whole.
    if (y >= clipBottom) break;
    std::string line(lines[i].begin, lines[i].end);
    float lineWidth = lines[i].width;
    bool last = i + 1 == count;
    // The last line kept is shortened when lines after it were dropped, even if it fits by itself.
    // The half point allows for rounding in the measured width.
    if ((last && cut) || lineWidth > width + 0.5f) {
      // Cut with an ellipsis to fit.
      const std::string ellipsis = "\u2026";
      // Takes text off the end until the rest fits together with the ellipsis, never leaving part
      // of a UTF-8 sequence behind. If nothing fits, the ellipsis is drawn alone.
      while (!line.empty()) {
        std::string candidate = line + ellipsis;
        // Measured through the font set so that letter spacing counts as it does in layout.
        float w = fonts_.lines(candidate, style, FLT_MAX, false).front().width;
        if (w <= width) {
          lineWidth = w;
          break;
        }
        do line.pop_back();
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80);
        if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0xC0) line.pop_back();
      }
      line += ellipsis;
    }
    float x = origin.x;
    if (align == ui::TextAlign::center) x += (width - lineWidth) / 2;
    if (align == ui::TextAlign::end) x += width - lineWidth;
    // AddText has no letter spacing, so text without any goes out in one call and spaced text is
    // placed one code point at a time.
    if (style.letterSpacing == 0) {
      draw_->AddText(choice.font, choice.size, {x, y + baselineShift}, color, line.c_str());
      continue;
    }
    const char* p = line.c_str();
    while (*p) {
      // Bytes of the form 10xxxxxx continue a character, so next moves past them to the start of
      // the following one.
      const char* next = p + 1;
      while (*next && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;
      draw_->AddText(choice.font, choice.size, {x, y + baselineShift}, color, p, next);
      x += choice.font->CalcTextSizeA(choice.size, FLT_MAX, 0, p, next).x + static_cast<float>(style.letterSpacing);
      p = next;
    }
  }
}

void Painter::paintText(const ui::Element& element) {
  const auto& text = *element.widgetAs<ui::Text>();
  ui::TextStyle style = ui::resolveTextStyle(element, text.props().style);
  const ui::Rect& r = element.rect();
  drawString(text.text(), style, topLeft(r), static_cast<float>(r.width), text.props().align, text.props().maxLines,
             text.props().softWrap, static_cast<float>(r.bottom()));
}

void Painter::paintIcon(const ui::Element& element) {
  const auto& icon = *element.widgetAs<ui::Icon>();
  const ui::Rect& r = element.rect();
  ImU32 color = colorOf(icon.props().color.value_or(ui::foregroundColorAt(element)));
  // The shorter side sets the size, so the icon fits a box that isn't square.
  FontChoice choice = fonts_.chooseIcon(std::min(r.width, r.height));
  std::string glyph = utf8Of(iconCodePoint(icon.kind()));
  ImVec2 size = choice.font->CalcTextSizeA(choice.size, FLT_MAX, 0, glyph.c_str());
  const ImVec2 c{static_cast<float>(r.center().x), static_cast<float>(r.center().y)};
  // Centred by its measured size, since a glyph needn't be as wide as the box.
  draw_->AddText(choice.font, choice.size, {c.x - size.x / 2, c.y - size.y / 2}, color, glyph.c_str());
}

void Painter::paintSwitch(const ui::Element& element) {
  const auto& sw = *element.widgetAs<ui::Switch>();
  const ui::ColorScheme& cs = ui::themeAt(element).colorScheme;
  const ui::Rect& r = element.rect();
  const bool on = sw.value();
  const double opacity = sw.enabled() ? 1.0 : 0.38;
  ImVec2 a = topLeft(r), b = bottomRight(r);
  const float radius = static_cast<float>(r.height / 2);
  if (on) {
    draw_->AddRectFilled(a, b, colorOf(cs.primary.withOpacity(opacity)), radius);
  } else {
    draw_->AddRectFilled(a, b, colorOf(cs.surfaceContainerHighest.withOpacity(opacity)), radius);
    draw_->AddRect({a.x + 1, a.y + 1}, {b.x - 1, b.y - 1}, colorOf(cs.outline.withOpacity(opacity)), radius, 0, 2);
  }
  const float thumb = on ? 12 : 8;
  // The thumb's centre lies one end radius in from the edge, so it is concentric with the rounded
  // end. In a track 32 tall that is 16 points.
  const float x = on ? b.x - radius : a.x + radius;
  draw_->AddCircleFilled({x, a.y + radius}, thumb, colorOf((on ? cs.onPrimary : cs.outline).withOpacity(opacity)), 24);
  if (&element == frame_.hovered && sw.enabled()) {
    draw_->AddCircleFilled({x, a.y + radius}, 20, colorOf(cs.onSurface.withOpacity(0.08)), 24);
  }
}

void Painter::paintProgress(const ui::Element& element) {
  const auto& progress = *element.widgetAs<ui::ProgressIndicator>();
  const ui::ColorScheme& cs = ui::themeAt(element).colorScheme;
  const ui::Rect& r = element.rect();
  ImU32 color = colorOf(progress.props().color.value_or(cs.primary));
  const auto& value = progress.props().value;
  // Without a value the look depends on the clock, so the caller is told that it is animating.
  if (!value) animating_ = true;
  const float t = static_cast<float>(frame_.seconds);
  const float pi = std::numbers::pi_v<float>;
  if (progress.shape() == ui::ProgressShape::circular) {
    const float stroke = static_cast<float>(progress.props().strokeWidth);
    // Half the stroke lies outside the path, so the radius gives that up to stay in the box: 40
    // points with a stroke of 4 gives 18.
    const float radius = static_cast<float>(std::min(r.width, r.height)) / 2 - stroke / 2;
    const ImVec2 c{static_cast<float>(r.center().x), static_cast<float>(r.center().y)};
    float start = -pi / 2;
    // A known value sweeps clockwise from the top, so 0.25 is a quarter turn. Otherwise the arc
    // breathes between 0.4 and 1.6 pi, or 72 and 288 degrees, while its start rotates.
    float sweep = value ? static_cast<float>(std::clamp(*value, 0.0, 1.0)) * 2 * pi : pi * (1.0f + 0.6f * std::sin(t * 2.0f));
    if (!value) start += t * 5.0f;
    if (value) {
      draw_->AddCircle(c, radius, colorOf(cs.secondaryContainer), 48, stroke);
    }
    draw_->PathArcTo(c, radius, start, start + sweep, 48);
    draw_->PathStroke(color, 0, stroke);
    return;
  }
  ImVec2 a = topLeft(r), b = bottomRight(r);
  draw_->AddRectFilled(a, b, colorOf(cs.secondaryContainer), 2);
  const float width = b.x - a.x;
  if (value) {
    draw_->AddRectFilled(a, {a.x + width * static_cast<float>(std::clamp(*value, 0.0, 1.0)), b.y}, color, 2);
    return;
  }
  // Repeats every 1.25 seconds. A segment 40% of the width slides across, and the clamps let it
  // enter and leave at the ends: at phase 0.5 it covers 30% to 70%.
  const float phase = std::fmod(t * 0.8f, 1.0f);
  const float x0 = a.x + width * std::max(0.0f, phase * 1.4f - 0.4f);
  const float x1 = a.x + width * std::min(1.0f, phase * 1.4f);
  draw_->AddRectFilled({x0, a.y}, {x1, b.y}, color, 2);
}

void Painter::paintQr(const ui::Element& element) {
  const auto& qr = *element.widgetAs<ui::QrView>();
  const ui::Rect& r = element.rect();
  draw_->AddRectFilled(topLeft(r), bottomRight(r), IM_COL32_WHITE);
  // Encoded matrices are kept by their data, so a code that stays on screen isn't encoded again on
  // every frame.
  auto it = qrCodes_.find(qr.data());
  if (it == qrCodes_.end()) {
    // Bounds the cache by emptying it when a new code arrives and 17 are held. Clearing must come
    // before the insert, since it would invalidate the new iterator.
    if (qrCodes_.size() > 16) qrCodes_.clear();
    it = qrCodes_.emplace(qr.data(), encodeQr(qr.data())).first;
  }
  const QrMatrix& m = it->second;
  // Four modules of quiet zone on each side.
  const double module = std::floor(std::min(r.width, r.height) / (m.width + 8));
  // Modules are whole points in size, and what rounding leaves over is shared between both sides.
  // A 200-point box with 25 modules gives 200 / 33, so 6 points each and an origin of 25.
  const double origin = (std::min(r.width, r.height) - module * m.width) / 2;
  for (int y = 0; y < m.width; ++y) {
    for (int x = 0; x < m.width; ++x) {
      if (!m.dark[static_cast<std::size_t>(y * m.width + x)]) continue;
      ImVec2 a{static_cast<float>(r.left + origin + x * module), static_cast<float>(r.top + origin + y * module)};
      draw_->AddRectFilled(a, {a.x + static_cast<float>(module), a.y + static_cast<float>(module)}, IM_COL32_BLACK);
    }
  }
}

void Painter::paintImage(const ui::Element& element) {
  const auto& image = *element.widgetAs<ui::Image>();
  const ui::Rect& r = element.rect();
  auto texture = textures_.get(image.path());
  if (!texture) {
    // With no texture, an outline holds the image's place.
    draw_->AddRect(topLeft(r), bottomRight(r), colorOf(ui::themeAt(element).colorScheme.outline));
    return;
  }
  // Clamped first so that the alpha stays within its byte; 0.5 gives 128.
  auto alpha = static_cast<int>(std::lround(std::clamp(image.props().opacity, 0.0, 1.0) * 255));
  draw_->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->id)), topLeft(r), bottomRight(r),
                  {0, 0}, {1, 1}, IM_COL32(255, 255, 255, alpha));
}

void Painter::paintLine(const ui::Element& element) {
  const auto& line = *element.widgetAs<ui::EditableLine>();
  const auto& p = line.props();
  const ui::Rect& r = element.rect();
  const ui::ColorScheme& cs = ui::themeAt(element).colorScheme;
  // A line that is unfocused, disabled or without an edit function is drawn as a plain string,
  // with the hint in place of empty text.
  if (&element != frame_.focusedLine || !p.enabled || !p.edit) {
    bool showHint = p.text.empty();
    std::string shown = showHint ? p.hint : p.text;
    if (!showHint && p.obscure) {
      shown.clear();
      for (char c : p.text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) shown += "\u2022";
      }
    }
    ui::TextStyle style = p.style;
    if (showHint) style.color = cs.onSurfaceVariant;
    drawString(shown, style, topLeft(r), static_cast<float>(r.width), p.align, 1, false, static_cast<float>(r.bottom()));
    return;
  }
  FontChoice choice = fonts_.choose(p.style);
  // The widget label is the same for every line, so the element's address keeps their ImGui states
  // apart.
  ImGui::PushID(&element);
  ImGui::SetCursorScreenPos(topLeft(r));
  ImGui::PushFont(choice.font);
  // Scales the loaded font to the wanted size: size 14 from a font loaded at 16 gives 0.875. It is
  // set back to 1 below because it applies to the whole window.
  ImGui::SetWindowFontScale(choice.size / choice.font->FontSize);
  // The same vertical shift as in drawString, so the text doesn't jump when the line gains focus.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, (fonts_.lineHeight(p.style) - choice.size) / 2});
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, colorOf(p.style.color.value_or(cs.onSurface)));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, colorOf(cs.primary.withOpacity(0.3)));
  ImGui::SetNextItemWidth(static_cast<float>(r.width));
  // Applies to the next widget, so it must precede InputText. It is skipped once the editor is
  // active, so that focus is requested only when needed.
  if (!frame_.editorWasActive) ImGui::SetKeyboardFocusHere();
  EditSync sync{&p.edit, p.text};
  // A working copy for this call. Typed text reaches the field only through the edit function in
  // the callback.
  std::string buffer = p.text;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit |
                              ImGuiInputTextFlags_CallbackAlways;
  if (p.obscure) flags |= ImGuiInputTextFlags_Password;
  if (ImGui::InputText("##line", &buffer, flags, syncEdit, &sync)) {
    // Enter was pressed. The submit function is copied into the queue, so running it after
    // painting doesn't depend on this element still existing.
    actions_.push_back([submit = p.submit] {
      if (submit) submit();
    });
  }
  // Refers to the last submitted widget, so it has to be read before another one is added. The
  // caller can feed it back as editorWasActive in the next frame.
  editorActive_ = ImGui::IsItemActive();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  ImGui::SetWindowFontScale(1);
  ImGui::PopFont();
  ImGui::PopID();
}

}  // namespace orvane::shell
