// The device's window: the emulated screen at 4:3 with black borders, and the
// keys pressed in it.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/frame_pixels.h"
#include "platform/display/keymap.h"
#include "platform/display/presenter.h"

namespace display {
namespace {

constexpr const char* kTitle = "Celshow";

bool HasValue(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

class Window : public Presenter {
 public:
  Window(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
      : window_(window), renderer_(renderer), texture_(texture),
        pixels_(pc::kScreenBytes, 0xFF000000u) {}

  ~Window() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    // SDL's video stays up for the rest of the process: unloading the GL
    // driver gains nothing, and a later window of the same process reuses it.
  }

  void Show(const Frame& frame, const pc::ScreenRect& changed) override {
    if (frame.mode != 0x13) {
      // The screen went back to the console: nothing to show until the
      // next graphics mode, which also brings back a window the user closed.
      closed_ = false;
      if (visible_) {
        SDL_HideWindow(window_);
        visible_ = false;
      }
      return;
    }
    // only what changed is converted and uploaded
    if (!changed.empty()) {
      FramePixels(frame, PixelFormat::kArgb8888, pixels_.data(), changed);
      const SDL_Rect rect{changed.x0, changed.y0, changed.x1 - changed.x0, changed.y1 - changed.y0};
      SDL_UpdateTexture(texture_, &rect, &pixels_[size_t{pc::kScreenWidth} * changed.y0 + changed.x0],
                        pc::kScreenWidth * sizeof(uint32_t));
    }
    if (!visible_ && !closed_) {
      SDL_ShowWindow(window_);
      visible_ = true;
    }
    Render();
  }

  bool Wait(int timeout_ms, const KeySink& sink) override {
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, timeout_ms < 0 ? 0 : timeout_ms)) return true;
    bool open = true;
    do {
      if (!Handle(event, sink)) open = false;
    } while (SDL_PollEvent(&event));
    return open;
  }

 private:
  void Render() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // 200 lines in the middle of 240: the monitor's taller pixels.
    SDL_Rect picture = {0, (pc::kAspectHeight - pc::kScreenHeight) / 2, pc::kScreenWidth, pc::kScreenHeight};
    SDL_RenderCopy(renderer_, texture_, nullptr, &picture);
    SDL_RenderPresent(renderer_);
  }

  // Returns false when the user closed the window.
  bool Handle(const SDL_Event& event, const KeySink& sink) {
    switch (event.type) {
      case SDL_QUIT:
        return Close();
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            return Close();
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
            if (visible_) Render();
            break;
          default:
            break;
        }
        return true;
      case SDL_KEYDOWN: {
        const SDL_Keysym& k = event.key.keysym;
        if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) &&
            (k.mod & KMOD_ALT)) {
          if (!event.key.repeat) ToggleFullScreen();
          return true;
        }
        dos::BiosKey key;
        if (KeyFromSdl(k.scancode, k.mod, &key)) sink(key.scan, key.ch);
        return true;
      }
      default:
        return true;
    }
  }

  bool Close() {
    if (closed_ || !visible_) return true;  // one close, one Esc
    closed_ = true;
    visible_ = false;
    SDL_HideWindow(window_);
    return false;
  }

  void ToggleFullScreen() {
    bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    Render();
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  std::vector<uint32_t> pixels_;
  bool visible_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Presenter> OpenWindow(std::string* why_not) {
  auto fail = [why_not](const std::string& reason) {
    if (why_not) *why_not = reason;
    return std::unique_ptr<Presenter>();
  };
  if (!HasValue("DISPLAY") && !HasValue("WAYLAND_DISPLAY")) {
    return fail("neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  // The device handles its own signals, and a closed window is a key, not the end.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(std::string("no video: ") + SDL_GetError());
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) {
    std::string reason = std::string("only the ") + (driver ? driver : "no") + " video driver";
    SDL_Quit();
    return fail(reason);
  }
  SDL_Rect usable = {0, 0, 3 * pc::kScreenWidth, 3 * pc::kAspectHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
    usable = {0, 0, 3 * pc::kScreenWidth, 3 * pc::kAspectHeight};
  }
  int scale = DefaultWindowScale(usable.w, usable.h);
  SDL_Window* window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        pc::kScreenWidth * scale, pc::kAspectHeight * scale,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!window) {
    std::string reason = std::string("no window: ") + SDL_GetError();
    SDL_Quit();
    return fail(reason);
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* texture = nullptr;
  if (renderer) {
    SDL_RenderSetLogicalSize(renderer, pc::kScreenWidth, pc::kAspectHeight);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                pc::kScreenWidth, pc::kScreenHeight);
  }
  if (!texture) {
    std::string reason = std::string("no renderer: ") + SDL_GetError();
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return fail(reason);
  }
  SDL_SetWindowMinimumSize(window, pc::kScreenWidth, pc::kAspectHeight);
  // One picture while still hidden, so that the renderer has done its first-time
  // work before the window appears and the first frames are not held up.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
  // Keys come as scan codes; no text input, no input method in the way.
  SDL_StopTextInput();
  return std::make_unique<Window>(window, renderer, texture);
}

}  // namespace display

#if defined(__SANITIZE_ADDRESS__)
// SDL talks to the desktop bus, whose library keeps one connection for the
// life of the process on purpose; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
