#include "native/shell/renderer/renderer.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/timer.h"
#include "core/errors.h"
#include "native/shell/renderer/font_set.h"
#include "native/shell/renderer/painter.h"
#include "native/shell/renderer/texture_cache.h"
#include "ui/element.h"
#include "ui/interaction.h"
#include "ui/theme.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text_field.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

PlatformException sdlFailure(const char* what) {
  return PlatformException("renderer_unavailable", std::string(what) + ": " + SDL_GetError());
}

// The route that receives pointer input: the topmost one.
const ui::Route& inputRoute(ui::ViewRoot& root) { return root.topRoute(); }

}  // namespace

struct Renderer::Impl {
  AsioLoop& loop;
  ui::ViewRoot& root;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext* imgui = nullptr;
  GLuint glyphTexture = 0;
  std::unique_ptr<FontSet> fonts;
  std::unique_ptr<TextureCache> textures;
  std::unique_ptr<Painter> painter;
  std::shared_ptr<CursorSetter> cursors;
  std::unique_ptr<boost::asio::posix::stream_descriptor> xEvents;
  std::function<void()> onClose;
  std::function<void(std::uint64_t)> frameObserver;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  bool framePending = false;
  bool editorWasActive = false;
  ImVec2 pressAt{-1, -1};
  // The control Tab moved to when it is not a text line (lines hold focus
  // through the focus manager). Compared by address with the targets on
  // screen, never followed before it is found among them.
  ui::Element* keyFocus = nullptr;
  // Keys pressed or released since the last frame, and the next event of
  // such a key, held back until a frame has seen the change: the backend
  // keeps no latch, so a press and release read together would never show
  // as pressed (nor a release and the next press).
  std::vector<SDL_Scancode> keysChanged;
  std::optional<SDL_Event> heldKey;
  std::uint64_t frames = 0;
  Timer animation;
  Timer tooltipTimer;
  const ui::Element* lastHovered = nullptr;
  std::chrono::steady_clock::time_point hoverSince;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  Impl(AsioLoop& l, ui::ViewRoot& r) : loop(l), root(r) {}

  void open(const RendererOptions& options) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Closing the window is the program's decision, never an implicit quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw sdlFailure("SDL_Init");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                              options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) throw sdlFailure("SDL_CreateWindow");
    gl = SDL_GL_CreateContext(window);
    if (!gl) throw sdlFailure("SDL_GL_CreateContext");
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(0);

    IMGUI_CHECKVERSION();
    imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The cursor is the hovered control's, set in the frame that finds it
    // (the backend would show it a frame late, and frames are drawn only on
    // demand).
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    cursors = options.cursors ? options.cursors : std::make_shared<SdlCursorSetter>();
    fonts = std::make_unique<FontSet>();
    textures = std::make_unique<TextureCache>();
    painter = std::make_unique<Painter>(*fonts, *textures);
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 130");
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    uploadGlyphAtlas();
    // The glyph atlas lives on in the GL texture; its pixel copies in memory
    // are not needed once it is uploaded.
    io.Fonts->ClearTexData();

    root.setTextMeasurer(std::make_shared<ImGuiTextMeasurer>(*fonts));
    root.setWindowSize({static_cast<double>(options.width), static_cast<double>(options.height)});
    root.setFrameCallback([this] { requestFrame(); });
    watchDisplay();
    requestFrame();
  }

  // The backend uploads the glyph atlas as RGBA, while glyphs need only
  // their coverage: the atlas goes up again as one channel, a quarter of
  // the memory, which the texture reads back as white with that coverage as
  // alpha, as the backend's shader expects.
  void uploadGlyphAtlas() {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    glGenTextures(1, &glyphTexture);
    glBindTexture(GL_TEXTURE_2D, glyphTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(glyphTexture)));
  }

  void close() {
    root.setFrameCallback(nullptr);
    // The measurer reads the fonts that are about to go.
    root.setTextMeasurer(std::make_shared<ui::ApproximateTextMeasurer>());
    animation.cancel();
    tooltipTimer.cancel();
    if (xEvents) {
      boost::system::error_code ignored;
      xEvents->cancel(ignored);
      // The descriptor belongs to Xlib.
      xEvents->release();
      xEvents.reset();
    }
    if (glyphTexture) glDeleteTextures(1, &glyphTexture);
    if (imgui) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      painter.reset();
      textures.reset();
      fonts.reset();
      ImGui::DestroyContext(imgui);
    }
    cursors.reset();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }

  void watchDisplay() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
      throw PlatformException("renderer_unavailable", "The window is not on an X display");
    }
    int fd = ConnectionNumber(info.info.x11.display);
    xEvents = std::make_unique<boost::asio::posix::stream_descriptor>(loop.context(), fd);
    armDisplayWait();
  }

  void armDisplayWait() {
    xEvents->async_wait(boost::asio::posix::descriptor_base::wait_read,
                        [this, weak = std::weak_ptr<bool>(alive)](const boost::system::error_code& error) {
                          if (weak.expired() || error) return;
                          loop.runTurn([this] { pumpEvents(); });
                          armDisplayWait();
                        });
  }

  void pumpEvents() {
    SDL_Event event;
    bool any = false;
    // Once a key is held the rest waits too, so events keep their order;
    // the pass after the next frame reads them.
    while (!heldKey && SDL_PollEvent(&event)) {
      any = true;
      if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) &&
          std::ranges::find(keysChanged, event.key.keysym.scancode) != keysChanged.end()) {
        heldKey = event;
        break;
      }
      processEvent(event);
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (onClose) onClose();
      } else if (event.type == SDL_WINDOWEVENT) {
        handleWindowEvent(event.window);
      }
    }
    if (any) requestFrame();
  }

  void processEvent(const SDL_Event& event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
    keysChanged.push_back(event.key.keysym.scancode);
    // The backend reads the modifiers as they are now, which may be after
    // later events already queued (Shift released right after Shift+Tab).
    ImGuiIO& io = ImGui::GetIO();
    const Uint16 mod = event.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
  }

  // After a frame has seen the keys change: the held one may follow.
  void releaseSeenKeys() {
    keysChanged.clear();
    if (auto held = std::exchange(heldKey, std::nullopt)) processEvent(*held);
  }

  void handleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        root.setWindowSize({static_cast<double>(event.data1), static_cast<double>(event.data2)});
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
      case SDL_WINDOWEVENT_RESTORED:
        root.setLifecycleState(ui::AppLifecycleState::resumed);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        root.setLifecycleState(ui::AppLifecycleState::inactive);
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_HIDDEN:
        root.setLifecycleState(ui::AppLifecycleState::hidden);
        break;
      default:
        break;
    }
  }

  void requestFrame() {
    if (framePending) return;
    framePending = true;
    loop.postLater([this, weak = std::weak_ptr<bool>(alive)] {
      if (weak.expired()) return;
      framePending = false;
      drawFrame();
    });
  }

  ui::Element* targetAt(ImVec2 point) {
    const ui::Route& route = inputRoute(root);
    ui::Element* content = route.contentElement();
    if (!content) return nullptr;
    return ui::hitTest(*content, {point.x, point.y});
  }

  bool outsideModal(ImVec2 point) {
    const ui::Route& route = inputRoute(root);
    ui::Element* content = route.contentElement();
    return route.isModal() && content && !content->rect().contains({point.x, point.y});
  }

  // Pointer and keys, decided against the tree as laid out now; the actions
  // run after the frame is drawn.
  std::vector<std::function<void()>> readInput() {
    std::vector<std::function<void()>> actions;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 mouse = io.MousePos;
    if (io.MouseClicked[0]) {
      pressAt = mouse;
      keyFocus = nullptr;
    }
    if (io.MouseReleased[0] && pressAt.x >= 0) {
      ImVec2 press = std::exchange(pressAt, ImVec2{-1, -1});
      if (outsideModal(press) && outsideModal(mouse)) {
        actions.push_back([this] { root.tapBarrier(); });
      } else {
        ui::Element* target = targetAt(mouse);
        if (target && target == targetAt(press) && ui::isEnabledTarget(*target)) {
          // An edit earlier in the frame may have closed the target's route.
          actions.push_back([target] {
            if (target->mounted()) ui::activate(*target);
          });
        } else if (!target) {
          actions.push_back([this] { root.focus().clear(); });
        }
      }
    }
    if (io.MouseWheel != 0) {
      for (ui::Element* e = deepestAt(mouse); e; e = e->parent()) {
        if (auto* viewport = e->widgetAs<ui::ScrollViewport>()) {
          double delta = -io.MouseWheel * 48;
          actions.push_back([e, viewport, delta] {
            if (e->mounted()) viewport->scrollBy(delta);
          });
          break;
        }
      }
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) && !editorWasActive) {
      actions.push_back([this] { root.tapBarrier(); });
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) {
      actions.push_back([this, backward = io.KeyShift] { moveFocus(backward); });
    }
    if (keyFocus && !focusedLine()) {
      // Held keys do not repeat the action.
      const bool space = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false);
      const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
      if (space || (enter && keyFocus->widgetAs<ui::Tappable>())) {
        // An edit earlier in the frame may have taken the target away.
        actions.push_back([this, target = keyFocus] {
          if (isFocusable(target)) ui::activate(*target);
        });
      }
    }
    return actions;
  }

  // A tooltip appears after the pointer rests half a second on its target.
  void showTooltip(const ui::Element* hovered) {
    auto* tap = hovered ? hovered->widgetAs<ui::Tappable>() : nullptr;
    const std::string* tip = tap && !tap->props().tooltip.empty() ? &tap->props().tooltip : nullptr;
    auto now = std::chrono::steady_clock::now();
    if (hovered != lastHovered) {
      lastHovered = hovered;
      hoverSince = now;
      if (tip) tooltipTimer = Timer::oneShot(550ms, [this] { requestFrame(); });
    }
    if (!tip || now - hoverSince < 500ms) return;
    const ui::ColorScheme& cs = ui::themeAt(*hovered).colorScheme;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(cs.inverseSurface.red(), cs.inverseSurface.green(),
                                                     cs.inverseSurface.blue(), 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(cs.onInverseSurface.red(), cs.onInverseSurface.green(),
                                                  cs.onInverseSurface.blue(), 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    ImGui::SetTooltip("%s", tip->c_str());
    ImGui::PopStyleColor(3);
  }

  ui::Element* deepestAt(ImVec2 point) {
    ui::Element* content = inputRoute(root).contentElement();
    if (!content || !content->rect().contains({point.x, point.y})) return nullptr;
    ui::Element* found = content;
    for (bool descended = true; descended;) {
      descended = false;
      const auto& children = found->children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if ((*it)->rect().contains({point.x, point.y})) {
          found = it->get();
          descended = true;
          break;
        }
      }
    }
    return found;
  }

  // The Tab stops of the route that takes input, in drawing order.
  std::vector<ui::Element*> focusableTargets() {
    ui::Element* content = inputRoute(root).contentElement();
    return content ? ui::focusStops(*content) : std::vector<ui::Element*>{};
  }

  bool isFocusable(const ui::Element* element) {
    auto targets = focusableTargets();
    return std::ranges::find(targets, element) != targets.end();
  }

  // Tab and Shift+Tab: on to the next (previous) control, round the page.
  void moveFocus(bool backward) {
    auto targets = focusableTargets();
    if (targets.empty()) return;
    ui::Element* current = focusedLine();
    if (!current) current = keyFocus;
    auto it = std::ranges::find(targets, current);
    ui::Element* next = nullptr;
    if (it == targets.end()) {
      next = backward ? targets.back() : targets.front();
    } else if (backward) {
      next = it == targets.begin() ? targets.back() : *(it - 1);
    } else {
      next = it + 1 == targets.end() ? targets.front() : *(it + 1);
    }
    ui::revealInScrollViews(*next);
    if (next->widgetAs<ui::EditableLine>()) {
      keyFocus = nullptr;
      ui::activate(*next);
    } else {
      root.focus().clear();
      keyFocus = next;
    }
  }

  ui::Element* focusedLine() {
    ui::Element* field = root.focus().focusedElement();
    return field ? ui::editableLineIn(*field) : nullptr;
  }

  // The backend reads the pointer through SDL's global state, which SDL
  // refreshes only on raw input events, and a pointer moved by XTest (remote
  // input, the tests) sends none: while the pointer is over the window, the
  // position of the last motion event SDL read is the current one.
  void usePointerOfLastMotion() {
    if (SDL_GetMouseFocus() != window) return;
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }

  void drawFrame() {
    if (root.frameScheduled()) root.drawFrame();
    SDL_GL_MakeCurrent(window, gl);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    usePointerOfLastMotion();
    ImGui::NewFrame();
    if (keyFocus && !isFocusable(keyFocus)) keyFocus = nullptr;
    auto actions = readInput();

    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("orvane", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoScrollbar);
    ui::Element* hovered = targetAt(io.MousePos);
    cursors->setCursor(cursorFor(hovered));
    showTooltip(hovered);
    painter->beginFrame({.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         .hovered = hovered,
                         .focusedLine = focusedLine(),
                         .editorWasActive = editorWasActive,
                         .keyFocused = keyFocus});
    std::vector<const ui::Route*> routes;
    for (const auto& route : root.routes()) routes.push_back(route.get());
    if (const ui::Route* snack = root.snackBarLayer()) routes.push_back(snack);
    for (const ui::Route* route : routes) painter->paintRoute(*route);
    editorWasActive = painter->editorActive();
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::Render();

    // The page's theme, which may be on its way to a new one.
    const ui::Element* page = root.routes().front()->contentElement();
    const ui::Color background = (page ? ui::themeAt(*page) : root.theme()).pageBackground;
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(background.red() / 255.0f, background.green() / 255.0f, background.blue() / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    ++frames;

    for (auto& action : painter->takeActions()) actions.push_back(std::move(action));
    for (auto& action : actions) action();
    // Between frames, as ImGui expects key state to change.
    const bool keysHeld = heldKey.has_value();
    releaseSeenKeys();
    if (frameObserver) frameObserver(frames);
    // Swapping may have read events into Xlib's queue without waking the
    // descriptor; and ImGui settles hover and focus over a second frame.
    loop.postLater([this, weak = std::weak_ptr<bool>(alive)] {
      if (!weak.expired()) pumpEvents();
    });
    // A press is shown to this frame even when its release came in the same
    // read of events; the release only shows in the next frame, which no
    // further event may ever ask for.
    if (!actions.empty() || io.MouseClicked[0] || keysHeld) requestFrame();
    if (painter->animating() || editorWasActive) {
      animation = Timer::oneShot(painter->animating() ? 33ms : 500ms, [this] { requestFrame(); });
    }
  }
};

Renderer::Renderer(AsioLoop& loop, ui::ViewRoot& root, RendererOptions options)
    : impl_(std::make_unique<Impl>(loop, root)) {
  try {
    impl_->open(options);
  } catch (...) {
    impl_->close();
    throw;
  }
}

Renderer::~Renderer() { impl_->close(); }

void Renderer::setCloseHandler(std::function<void()> handler) { impl_->onClose = std::move(handler); }

void Renderer::setFrameObserver(std::function<void(std::uint64_t)> observer) {
  impl_->frameObserver = std::move(observer);
}

void Renderer::requestFrame() { impl_->requestFrame(); }

const ui::Element* Renderer::keyboardFocus() const {
  if (ui::Element* line = impl_->focusedLine()) return line;
  return impl_->keyFocus && impl_->isFocusable(impl_->keyFocus) ? impl_->keyFocus : nullptr;
}

void Renderer::setMinimumSize(int width, int height) { SDL_SetWindowMinimumSize(impl_->window, width, height); }

WindowRect Renderer::frame() const {
  WindowRect rect;
  SDL_GetWindowPosition(impl_->window, &rect.x, &rect.y);
  SDL_GetWindowSize(impl_->window, &rect.width, &rect.height);
  return rect;
}

void Renderer::setFrame(const WindowRect& frame) {
  SDL_SetWindowSize(impl_->window, frame.width, frame.height);
  SDL_SetWindowPosition(impl_->window, frame.x, frame.y);
  impl_->requestFrame();
}

std::optional<WindowRect> Renderer::usableArea() const {
  int display = SDL_GetWindowDisplayIndex(impl_->window);
  SDL_Rect bounds;
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
    return std::nullopt;
  }
  return WindowRect{bounds.x, bounds.y, bounds.w, bounds.h};
}

void Renderer::show() {
  SDL_ShowWindow(impl_->window);
  impl_->requestFrame();
}

void Renderer::hide() { SDL_HideWindow(impl_->window); }

void Renderer::minimize() { SDL_MinimizeWindow(impl_->window); }

void Renderer::activate(std::uint32_t timestamp) {
  SDL_ShowWindow(impl_->window);
  if (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(impl_->window);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(impl_->window, &info) && info.subsystem == SDL_SYSWM_X11) {
    // The window manager decides on focus; the request names the user
    // action's time so focus-stealing prevention lets it through.
    Display* display = info.info.x11.display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = info.info.x11.window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = static_cast<long>(timestamp);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display, info.info.x11.window);
    XFlush(display);
  } else {
    SDL_RaiseWindow(impl_->window);
  }
  impl_->requestFrame();
}

bool Renderer::isVisible() const {
  Uint32 flags = SDL_GetWindowFlags(impl_->window);
  return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

}  // namespace orvane::shell
