#include "platform/display/x_watch.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace display {
namespace {

// One window at a time, and one thread: the device's.
::Window g_window = 0;
std::atomic<bool> g_destroyed{false};
std::atomic<bool> g_connection_lost{false};
std::atomic<int> g_event_waits{0};
bool g_said_error = false;

// In a wait of SDL for an event of a window that is gone: Xlib's call would
// never return. The device ends here, with nothing more done: its lock goes
// with it, and the program on the screen takes that as the end of its show.
void EndIfWaitingForEvent() {
  if (g_event_waits.load() == 0) return;
  static const char kSay[] = "celdisplay: the window went while waiting for the display; ending\n";
  (void)!write(STDERR_FILENO, kSay, sizeof kSay - 1);
  _exit(1);
}

int OnXError(Display*, XErrorEvent* e) {
  // Requests that still went to a window another client destroyed come back
  // as errors that name it.
  if (g_window != 0 && e->resourceid == g_window && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
    g_destroyed.store(true);
    EndIfWaitingForEvent();
    return 0;
  }
  if (!g_said_error) {
    g_said_error = true;
    std::fprintf(stderr, "celdisplay: X error %d on request %d.%d ignored\n", e->error_code, e->request_code,
                 e->minor_code);
  }
  return 0;
}

int OnXIOError(Display*) {
  g_connection_lost.store(true);
  std::fprintf(stderr, "celdisplay: the connection to the display was lost\n");
  return 0;
}

// Called after OnXIOError instead of exit: Xlib carries on with a dead
// connection, each call returning at once, except a wait for an event.
void OnXIOErrorExit(Display*, void*) {
  g_connection_lost.store(true);
  EndIfWaitingForEvent();
}

}  // namespace

void CatchXErrors() {
  // Set before SDL opens the display, so that SDL's own handler (which puts
  // back a changed video mode first) hands the errors on to ours.
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
}

void WatchXWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  g_window = info.info.x11.window;
  g_destroyed.store(false);
  XSetIOErrorExitHandler(info.info.x11.display, OnXIOErrorExit, nullptr);
  // the destruction of the window comes as an event of X, which SDL passes on only when asked
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void NoteXEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type == DestroyNotify && g_window != 0 && x.xdestroywindow.window == g_window) g_destroyed.store(true);
}

bool XWindowGone() { return g_destroyed.load() || g_connection_lost.load(); }

XEventWait::XEventWait() { g_event_waits.fetch_add(1); }
XEventWait::~XEventWait() { g_event_waits.fetch_sub(1); }

}  // namespace display
