// The device's window: the emulated screen at 4:3 with black borders, and the
// keys pressed in it.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/frame_pixels.h"
#include "platform/display/keymap.h"
#include "platform/display/presenter.h"
#include "platform/display/x_watch.h"

namespace display {
namespace {

constexpr const char* kTitle = "Celshow";

bool HasValue(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The picture is scaled into the window's own surface, which the X server
// shows through shared memory where it can: a frame that changed a little
// costs the scaling and the sending of that little, whatever the window's size.
class Window : public Presenter {
 public:
  explicit Window(SDL_Window* window)
      : window_(window),
        pixels_(pc::kScreenBytes, 0xFF000000u),
        screen_(SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), pc::kScreenWidth, pc::kScreenHeight, 32,
                                                   pc::kScreenWidth * sizeof(uint32_t), SDL_PIXELFORMAT_ARGB8888)) {}

  ~Window() override {
    SDL_FreeSurface(screen_);
    // a window that the server took away is left to SDL, which would wait
    // for ever for the server to say it is gone
    if (!XWindowGone()) {
      XEventWait wait;
      SDL_DestroyWindow(window_);
    }
    // SDL's video stays up for the rest of the process: unloading the GL
    // driver gains nothing, and a later window of the same process reuses it.
  }

  bool ok() const { return screen_ != nullptr; }

  void Show(const Frame& frame, const pc::ScreenRect& changed) override {
    if (Gone()) return;
    if (frame.mode != 0x13) {
      // The screen went back to the console: nothing to show until the
      // next graphics mode, which also brings back a window the user closed.
      closed_ = false;
      if (visible_) {
        XEventWait wait;
        SDL_HideWindow(window_);
        visible_ = false;
      }
      return;
    }
    // only what changed is converted, scaled and sent
    if (!changed.empty()) FramePixels(frame, PixelFormat::kArgb8888, pixels_.data(), changed);
    if (!visible_ && !closed_) {
      {
        XEventWait wait;
        SDL_ShowWindow(window_);
      }
      visible_ = true;
      Render();
    } else if (visible_ && !changed.empty()) {
      Update(changed);
    }
  }

  bool Wait(int timeout_ms, const KeySink& sink) override {
    if (Gone()) return false;
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, timeout_ms < 0 ? 0 : timeout_ms)) return !Gone();
    bool open = true;
    do {
      if (!Handle(event, sink)) open = false;
    } while (!Gone() && SDL_PollEvent(&event));
    return open && !Gone();
  }

  bool Gone() const override { return XWindowGone(); }

 private:
  // Where the 320x200 picture goes in a window of w x h pixels: the largest
  // 4:3 box that fits, centred on whole pixels, and in it the 200 lines in
  // the middle of 240 (the monitor's taller pixels); an edge that falls inside
  // a pixel takes the pixels whose centres it holds.
  static SDL_Rect PictureRect(int w, int h) {
    const double scale = std::min(w / double(pc::kScreenWidth), h / double(pc::kAspectHeight));
    const int box_w = static_cast<int>(std::floor(pc::kScreenWidth * scale));
    const int box_h = static_cast<int>(std::floor(pc::kAspectHeight * scale));
    const double left = (w - box_w) / 2;
    const double top = (h - box_h) / 2 + (pc::kAspectHeight - pc::kScreenHeight) / 2 * scale;
    auto first = [](double edge) { return static_cast<int>(std::ceil(edge - 0.5)); };
    return {first(left), first(top), static_cast<int>(std::lround(pc::kScreenWidth * scale)),
            static_cast<int>(std::lround(pc::kScreenHeight * scale))};
  }

  // The whole window: black borders around the picture.
  void Render() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    surface_w_ = surface->w;
    surface_h_ = surface->h;
    picture_ = PictureRect(surface->w, surface->h);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_BlitScaled(screen_, nullptr, surface, &picture_);
    SDL_UpdateWindowSurface(window_);
  }

  // What changed, and only that, once the window has been drawn whole at its size.
  void Update(const pc::ScreenRect& changed) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    if (surface->w != surface_w_ || surface->h != surface_h_) return Render();
    SDL_Rect src{changed.x0, changed.y0, changed.x1 - changed.x0, changed.y1 - changed.y0};
    const int scale = picture_.w / pc::kScreenWidth;
    SDL_Rect dst;
    if (scale * pc::kScreenWidth == picture_.w && scale * pc::kScreenHeight == picture_.h) {
      // a whole multiple: each pixel a block of its own, so the blocks of
      // the rectangle are the same pixels as in the picture scaled whole
      dst = {picture_.x + src.x * scale, picture_.y + src.y * scale, src.w * scale, src.h * scale};
      SDL_BlitScaled(screen_, &src, surface, &dst);
    } else {
      // the picture scaled whole, which places every pixel as a whole redraw
      // does; only the part that can have changed (a pixel more on each side,
      // for the rounding) is sent
      SDL_BlitScaled(screen_, nullptr, surface, &picture_);
      const int x0 = picture_.x + src.x * picture_.w / pc::kScreenWidth - 1;
      const int y0 = picture_.y + src.y * picture_.h / pc::kScreenHeight - 1;
      const int x1 = picture_.x + (changed.x1 * picture_.w + pc::kScreenWidth - 1) / pc::kScreenWidth + 1;
      const int y1 = picture_.y + (changed.y1 * picture_.h + pc::kScreenHeight - 1) / pc::kScreenHeight + 1;
      SDL_Rect wanted{x0, y0, x1 - x0, y1 - y0};
      if (!SDL_IntersectRect(&wanted, &picture_, &dst)) return;
    }
    SDL_UpdateWindowSurfaceRects(window_, &dst, 1);
  }

  // Returns false when the user closed the window.
  bool Handle(const SDL_Event& event, const KeySink& sink) {
    switch (event.type) {
      case SDL_QUIT: return Close();
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: return Close();
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
            if (visible_) Render();
            break;
          default: break;
        }
        return true;
      case SDL_SYSWMEVENT: NoteXEvent(event); return true;
      case SDL_KEYDOWN: {
        const SDL_Keysym& k = event.key.keysym;
        if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT)) {
          if (!event.key.repeat) ToggleFullScreen();
          return true;
        }
        dos::BiosKey key;
        if (KeyFromSdl(k.scancode, k.mod, &key)) sink(key.scan, key.ch);
        return true;
      }
      default: return true;
    }
  }

  bool Close() {
    if (closed_ || !visible_) return true;  // one close, one Esc
    closed_ = true;
    visible_ = false;
    XEventWait wait;
    SDL_HideWindow(window_);
    return false;
  }

  void ToggleFullScreen() {
    bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    {
      // without a window manager SDL maps the window again, and waits for it
      XEventWait wait;
      SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    Render();
  }

  SDL_Window* window_;
  std::vector<uint32_t> pixels_;  // the screen in the window's pixels, 320x200
  SDL_Surface* screen_;           // over pixels_
  SDL_Rect picture_{};            // where the picture is in the window
  int surface_w_ = 0, surface_h_ = 0;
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
  // nor is a window that the X server takes away
  CatchXErrors();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(std::string("no video: ") + SDL_GetError());
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) {
    std::string reason = std::string("only the ") + (driver ? driver : "no") + " video driver";
    SDL_Quit();
    return fail(reason);
  }
  // On X, the window's surface is an image in the X server's shared memory,
  // not a texture drawn whole at each frame. Other drivers (Wayland) have no
  // surface of their own without SDL's texture, so they keep it.
  if (std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Rect usable = {0, 0, 3 * pc::kScreenWidth, 3 * pc::kAspectHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
    usable = {0, 0, 3 * pc::kScreenWidth, 3 * pc::kAspectHeight};
  }
  int scale = DefaultWindowScale(usable.w, usable.h);
  SDL_Window* window =
      SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, pc::kScreenWidth * scale,
                       pc::kAspectHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!window) {
    std::string reason = std::string("no window: ") + SDL_GetError();
    SDL_Quit();
    return fail(reason);
  }
  SDL_SetWindowMinimumSize(window, pc::kScreenWidth, pc::kAspectHeight);
  WatchXWindow(window);
  auto presenter = std::make_unique<Window>(window);
  // The window's surface made while still hidden, so that its first-time
  // work is done before the window appears and the first frames are not held up.
  if (!presenter->ok() || !SDL_GetWindowSurface(window)) {
    std::string reason = std::string("no window surface: ") + SDL_GetError();
    presenter.reset();
    SDL_Quit();
    return fail(reason);
  }
  // Keys come as scan codes; no text input, no input method in the way.
  SDL_StopTextInput();
  return presenter;
}

}  // namespace display

#if defined(__SANITIZE_ADDRESS__)
// SDL talks to the desktop bus, whose library keeps one connection for the
// life of the process on purpose; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
