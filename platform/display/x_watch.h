// What becomes of the window when the X server takes it away. Xlib's own
// answer to an error about a window that another client destroyed, and to a
// connection that was cut (the client killed by xdotool windowkill or a window
// manager, the server gone), is to end the process on the spot; SDL hands both
// to Xlib. The device instead takes either as the end of its window: the
// window is asked nothing more, the show gets an Esc, as when the window is
// closed, and the device ends. Nothing here on other video drivers.
#pragma once

#include <SDL.h>

namespace display {

// Before SDL opens the display: X errors and a lost connection no longer end
// the process (they are noted, and said on standard error).
void CatchXErrors();

// Once the window is made: which window is ours, and the connection's own
// handler for its loss. Its events of X (SDL_SYSWMEVENT) are turned on.
void WatchXWindow(SDL_Window* window);

// Notes an SDL_SYSWMEVENT that says the window was destroyed.
void NoteXEvent(const SDL_Event& event);

// True once the window was destroyed by another client or its connection
// was lost: nothing may be asked of SDL for it any more (a request for a
// window that is gone would wait for ever for its answer).
bool XWindowGone();

// Marks a call into SDL that waits for an event of the window (SDL shows or
// hides a window by waiting for the server to say it did): should the window
// or the connection go meanwhile, the wait would never end, so the device
// ends there instead, and the program on the screen ends its show as after
// any death of its device.
class XEventWait {
 public:
  XEventWait();
  ~XEventWait();
  XEventWait(const XEventWait&) = delete;
  XEventWait& operator=(const XEventWait&) = delete;
};

}  // namespace display
