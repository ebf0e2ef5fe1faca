/*
 * A watching thread owns one X connection that selects SubstructureNotify on the root window and
 * turns create, map, unmap, destroy and WM_NAME events into the list in seen_, under m_, waking
 * waiters on changed_ after each event. The eventfd carries two requests: stop, and a round trip,
 * in which Now takes a ticket and the thread answers with an XSync, drains the queue, then marks
 * the ticket done. Every connection opened here is registered so that its X errors are swallowed,
 * while errors on other connections reach the handler that was there before.
 */
#include "tests/support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace testutil {
namespace {

// Errors on the test's own connections are expected (a window destroyed
// before its name was asked for); Xlib's default would end the test program.
std::mutex g_ours_lock;
// Read by OnError, which may run on either thread, hence the lock.
std::set<Display*> g_ours;
XErrorHandler g_previous = nullptr;

// Returning 0 lets Xlib carry on; errors on foreign connections go to the earlier handler, or are
// dropped when there was none.
int OnError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard<std::mutex> g(g_ours_lock);
    if (g_ours.count(d)) return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

Display* OpenOurs(const std::string& display) {
  // the watching thread and the test's own thread each have a connection
  XInitThreads();
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  std::lock_guard<std::mutex> g(g_ours_lock);
  // When the set empties and refills, XSetErrorHandler returns OnError itself; the check keeps
  // g_previous from pointing back at OnError, which would make it call itself.
  if (g_ours.empty()) {
    XErrorHandler previous = XSetErrorHandler(OnError);
    if (previous != OnError) g_previous = previous;
  }
  g_ours.insert(d);
  return d;
}

void CloseOurs(Display* d) {
  // Closed before erasing, so errors raised while closing still count as ours.
  XCloseDisplay(d);
  std::lock_guard<std::mutex> g(g_ours_lock);
  g_ours.erase(d);
}

}  // namespace

std::vector<XWindows::Window> XWindows::Seen::EverMapped() const {
  std::vector<Window> out;
  for (const Window& w : windows) {
    if (w.maps > 0) out.push_back(w);
  }
  return out;
}

const XWindows::Window* XWindows::Seen::Find(unsigned long id) const {
  for (const Window& w : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

XWindows::XWindows(const std::string& display) : display_(display) {
  Display* d = OpenOurs(display);
  if (!d) return;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    CloseOurs(d);
    return;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // from here on every window the server creates is reported
  XSync(d, False);
  // Set before the thread starts, so the thread reads dpy_ without the lock.
  dpy_ = d;
  ok_ = true;
  thread_ = std::thread([this] { Run(); });
}

XWindows::~XWindows() {
  if (!ok_) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  thread_.join();
  CloseOurs(static_cast<Display*>(dpy_));
  close(stop_fd_);
}

void XWindows::Run() {
  Display* d = static_cast<Display*>(dpy_);
  auto handle_queued = [&] {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      std::lock_guard<std::mutex> g(m_);
      Handle(&e);
      Count();
      changed_.notify_all();
    }
  };
  for (;;) {
    handle_queued();
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(p, 2, -1) < 0) continue;
    if (!(p[1].revents & POLLIN)) continue;
    uint64_t count;
    (void)!read(stop_fd_, &count, sizeof count);
    unsigned long asked;
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_) return;
      asked = round_trips_asked_;
    }
    // the events of everything the server did before this request are read with its reply
    XSync(d, False);
    handle_queued();
    std::lock_guard<std::mutex> g(m_);
    round_trips_done_ = asked;
    changed_.notify_all();
  }
}

void XWindows::LearnName(Window& w) {
  Display* d = static_cast<Display*>(dpy_);
  char* name = nullptr;
  // a window destroyed meanwhile answers with an error, which is ours to ignore
  if (XFetchName(d, w.id, &name) && name) {
    w.name = name;
    XFree(name);
  }
}

void XWindows::Handle(const void* event) {
  const XEvent& e = *static_cast<const XEvent*>(event);
  Display* d = static_cast<Display*>(dpy_);
  auto find = [this](unsigned long id) -> Window* {
    for (Window& w : seen_.windows) {
      if (w.id == id) return &w;
    }
    return nullptr;
  };
  switch (e.type) {
    case CreateNotify: {
      Window w;
      w.id = e.xcreatewindow.window;
      // the name may come after the window: it is followed from now on
      XSelectInput(d, w.id, PropertyChangeMask);
      LearnName(w);
      seen_.windows.push_back(w);
      break;
    }
    case MapNotify:
      if (Window* w = find(e.xmap.window)) {
        w->mapped = true;
        ++w->maps;
        // Asked again at map time, in case the name was set before PropertyChangeMask took effect.
        if (w->name.empty()) LearnName(*w);
      }
      break;
    case UnmapNotify:
      if (Window* w = find(e.xunmap.window)) w->mapped = false;
      break;
    case DestroyNotify:
      if (Window* w = find(e.xdestroywindow.window)) {
        w->mapped = false;
        w->destroyed = true;
      }
      break;
    case PropertyNotify:
      if (e.xproperty.atom == XA_WM_NAME) {
        if (Window* w = find(e.xproperty.window)) LearnName(*w);
      }
      break;
    default: break;
  }
}

// Called after every single event, so even a moment when two windows overlapped raises the
// maximum.
void XWindows::Count() {
  const int now = static_cast<int>(
      std::count_if(seen_.windows.begin(), seen_.windows.end(), [](const Window& w) { return w.mapped; }));
  seen_.most_mapped_at_once = std::max(seen_.most_mapped_at_once, now);
}

XWindows::Seen XWindows::WaitUntil(const std::function<bool(const Seen&)>& done) {
  std::unique_lock<std::mutex> g(m_);
  // done runs with m_ held, once at the start and after each notify.
  changed_.wait(g, [&] { return done(seen_); });
  return seen_;
}

XWindows::Seen XWindows::Now() {
  unsigned long ticket;
  {
    std::lock_guard<std::mutex> g(m_);
    ticket = ++round_trips_asked_;
  }
  const uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  std::unique_lock<std::mutex> g(m_);
  changed_.wait(g, [&] { return round_trips_done_ >= ticket; });
  return seen_;
}

unsigned long XWindows::WaitForMapped(const std::string& name) {
  unsigned long id = 0;
  WaitUntil([&](const Seen& s) {
    for (const Window& w : s.windows) {
      if (w.mapped && w.name == name) {
        id = w.id;
        return true;
      }
    }
    return false;
  });
  return id;
}

void XWindows::WaitForDestroyed(unsigned long id) {
  // An id that was never seen created is never found, so the wait goes on until the test runner
  // stops it.
  WaitUntil([id](const Seen& s) {
    const Window* w = s.Find(id);
    return w && w->destroyed;
  });
}

bool XWindows::Destroy(unsigned long id) const {
  // A short-lived connection of its own, registered so that an error for a window already gone is
  // ignored; the XSync makes the request reach the server before closing, and true is returned
  // whether or not the window still existed.
  Display* d = OpenOurs(display_);
  if (!d) return false;
  XDestroyWindow(d, id);
  XSync(d, False);
  CloseOurs(d);
  return true;
}

}  // namespace testutil
