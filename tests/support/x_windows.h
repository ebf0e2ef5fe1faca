// The top-level windows of an X server as the server reports them: a client
// of the test's own selects SubstructureNotify on the root window and keeps,
// for every window created after it started, its name and whether it is
// mapped, in the order of the server's events. Nothing is sampled, so no
// window is missed however briefly it lives; a wait blocks on the connection
// until the server has said what is waited for (a hang is the test runner's
// to stop). The windows are followed as children of the root window, as they
// are on a server without a window manager (one puts them into frames of its
// own).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class XWindows {
 public:
  struct Window {
    unsigned long id = 0;
    std::string name;     // its WM_NAME, as soon as it has one
    bool mapped = false;  // now
    int maps = 0;         // times it was mapped
    bool destroyed = false;
  };
  // What was reported so far: the windows in the order they were created, and
  // how many of them were mapped at once, at most.
  struct Seen {
    std::vector<Window> windows;
    int most_mapped_at_once = 0;
    // the windows that were mapped at some time, whatever their names
    std::vector<Window> EverMapped() const;
    const Window* Find(unsigned long id) const;
  };

  explicit XWindows(const std::string& display);
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  bool ok() const { return ok_; }

  // Blocks until done holds for what the server has reported; returns it.
  Seen WaitUntil(const std::function<bool(const Seen&)>& done);
  // Everything the server did up to now, once it has all been reported (a
  // round trip through the server): for checks that something did not happen.
  Seen Now();

  // The id of a window of that name once it is mapped.
  unsigned long WaitForMapped(const std::string& name);
  // Once the window is destroyed (its client may have closed it, or died).
  void WaitForDestroyed(unsigned long id);

  // Destroys a window from another client, as a program that is no window
  // manager may. False when the request could not be made.
  bool Destroy(unsigned long id) const;

 private:
  void Run();
  void Handle(const void* event);
  void LearnName(Window& w);
  void Count();

  std::string display_;
  void* dpy_ = nullptr;  // Display*, used by the watching thread only once it runs
  int stop_fd_ = -1;     // an eventfd: stop, or make a round trip
  bool ok_ = false;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable changed_;
  Seen seen_;
  unsigned long round_trips_asked_ = 0, round_trips_done_ = 0;
  bool stopping_ = false;
};

}  // namespace testutil
