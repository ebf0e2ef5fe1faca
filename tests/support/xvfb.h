// An X server of the test's own (Xvfb on a display number it picks itself),
// with the few things a test does to a window on it: find it, look at it,
// type into it, close it as a window manager's close button does.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testutil.h"

namespace testutil {

class Xvfb {
 public:
  // With a window manager (openbox) when asked: full screen and the like need one.
  explicit Xvfb(int width = 1280, int height = 1024, bool window_manager = false) {
    if (!HaveTool("Xvfb")) {
      why_not_ = "no Xvfb (scripts/setup installs it)";
      return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why_not_ = "pipe failed";
      return;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const int out = fcntl(fds[1], F_DUPFD, 3);  // without close-on-exec, for -displayfd
    server_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(out), "-screen",
                                                               "0", screen, "-nolisten", "tcp", "-noreset"});
    close(out);
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      why_not_ = "Xvfb did not start";
      Stop();
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    if (window_manager) StartWindowManager();
  }

  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  bool has_window_manager() const { return wm_ != nullptr; }
  const std::string& why_not() const { return why_not_; }
  const std::string& display() const { return display_; }
  // The environment a program needs to reach this server and no other display.
  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}};
  }

  RunResult Tool(const std::string& command) const {
    RunOptions options;
    options.env = Env();
    options.timeout_ms = 20000;
    return Shell(command, options);
  }

  // The id of a mapped window with exactly this name, or 0 when none appears in time.
  unsigned long FindWindow(const std::string& name, int timeout_ms = 10000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      auto r = Tool("xdotool search --onlyvisible --name '^" + name + "$'");
      if (r.status == 0 && !r.out.empty()) return std::stoul(r.out);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
  }

  // Number of mapped windows with this name.
  int CountWindows(const std::string& name) const {
    auto r = Tool("xdotool search --onlyvisible --name '^" + name + "$'");
    int n = 0;
    for (char c : r.out) n += c == '\n';
    return n;
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // Where the window's inside is on the screen.
  bool WindowGeometry(unsigned long window, Geometry* g) const {
    auto r = Tool("xwininfo -id " + std::to_string(window));
    if (r.status != 0) return false;
    auto field = [&r](const std::string& key) {
      auto at = r.out.find(key);
      return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + key.size()));
    };
    g->x = field("Absolute upper-left X:");
    g->y = field("Absolute upper-left Y:");
    g->width = field("Width:");
    g->height = field("Height:");
    return g->width > 0 && g->height > 0;
  }

  // The whole screen as ImageMagick sees it.
  Picture Screenshot(const std::string& ppm_path) const {
    auto r = Tool("import -window root -depth 8 ppm:'" + ppm_path + "'");
    if (r.status != 0) return {};
    return ReadPNM(ppm_path);
  }

  // Gives the window the keyboard and types keys (xdotool key names, as "Escape" or "shift+a").
  bool Keys(unsigned long window, const std::string& keys) const {
    std::string id = std::to_string(window);
    return Tool("xdotool windowfocus --sync " + id + " && xdotool key --delay 30 " + keys).status == 0;
  }

  // Asks the window to close, as a window manager does when its close button is pressed.
  bool Close(unsigned long window) const {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    using OpenFn = void* (*)(const char*);
    using AtomFn = unsigned long (*)(void*, const char*, int);
    using SendFn = int (*)(void*, unsigned long, int, long, void*);
    using SyncFn = int (*)(void*, int);
    using CloseFn = int (*)(void*);
    auto open_display = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<AtomFn>(dlsym(x11, "XInternAtom"));
    auto send = reinterpret_cast<SendFn>(dlsym(x11, "XSendEvent"));
    auto sync = reinterpret_cast<SyncFn>(dlsym(x11, "XSync"));
    auto close_display = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
    bool sent = false;
    if (open_display && intern && send && sync && close_display) {
      if (void* dpy = open_display(display_.c_str())) {
        // XClientMessageEvent, laid out as Xlib has it on LP64.
        struct {
          int type;
          unsigned long serial;
          int send_event;
          void* display;
          unsigned long window;
          unsigned long message_type;
          int format;
          long data[5];
        } event{};
        event.type = 33;  // ClientMessage
        event.display = dpy;
        event.window = window;
        event.message_type = intern(dpy, "WM_PROTOCOLS", 0);
        event.format = 32;
        event.data[0] = static_cast<long>(intern(dpy, "WM_DELETE_WINDOW", 0));
        event.data[1] = 0;               // CurrentTime
        unsigned char padded[192] = {};  // an XEvent is 192 bytes
        static_assert(sizeof(event) <= sizeof(padded));
        std::memcpy(padded, &event, sizeof(event));
        sent = send(dpy, window, 0, 0, padded) != 0;
        sync(dpy, 0);
        close_display(dpy);
      }
    }
    dlclose(x11);
    return sent;
  }

 private:
  // Openbox puts its name on the root window early in its start, then looks
  // at the windows already there, and only then waits for events. A map
  // request that comes in between can be taken off the connection while it
  // looks, and is then left unanswered until some other event wakes it: a
  // window shown in that gap never appears, and SDL waits for it for ever.
  // So the window manager counts as up only once it runs its start-up
  // command, which it does after that look, right before it waits for events;
  // the command writes a line to openbox's standard output, a pipe read here.
  void StartWindowManager() {
    if (!HaveTool("openbox")) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    SpawnOptions o;
    o.env["DISPLAY"] = display_;
    o.out = fds[1];
    wm_ = std::make_unique<Child>(
        std::vector<std::string>{"openbox", "--sm-disable", "--startup", "echo window manager up"}, o);
    close(fds[1]);
    // the line, or the end of the pipe when openbox ended without getting there
    static constexpr const char* kUp = "window manager up\n";
    std::string said;
    char buf[64];
    ssize_t n;
    while (said.find(kUp) == std::string::npos &&
           ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) said.append(buf, static_cast<size_t>(n));
    }
    // kept open while openbox runs: a write to its output must not kill it
    wm_out_ = fds[0];
    if (said.find(kUp) == std::string::npos) End(wm_);
  }

  static void End(std::unique_ptr<Child>& child) {
    if (child) child->Stop(2000);
    child.reset();
  }

  void Stop() {
    End(wm_);
    if (wm_out_ >= 0) close(wm_out_);
    wm_out_ = -1;
    End(server_);
  }

  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> wm_;
  int wm_out_ = -1;  // the reading end of openbox's standard output
  std::string display_;
  std::string why_not_;
};

}  // namespace testutil
