// What the display device shows the emulated screen on: a window, or nothing
// (headless). The device loop owns the shared block; a presenter only shows
// frames and hands over the keys that the user pressed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/display/frame_pixels.h"

namespace display {

// Puts a key into the keyboard ring as the BIOS stores it: scan code and
// character (character 0 for an extended key, which getch returns as 0, scan).
using KeySink = std::function<void(uint8_t scan, uint8_t ch)>;

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Shows the screen as it is now; called at most once a retrace, when
  // something changed. changed holds every pixel that differs from the frame
  // shown before (the whole screen for the first, or after a change of mode
  // or DAC), so that a screen can redraw only that.
  virtual void Show(const Frame& frame, const pc::ScreenRect& changed) = 0;
  // Waits up to timeout_ms for input and hands every key to sink.
  // Returns false once the user has closed the window (the caller then puts Esc into the ring).
  virtual bool Wait(int timeout_ms, const KeySink& sink) = 0;
  // True once the screen was taken away (its window destroyed by another
  // client, its connection to the display lost): Wait has said so as a
  // close, and the caller drops the presenter without another call.
  virtual bool Gone() const { return false; }
};

// Opens a window on the desktop; null, with the reason in *why_not, when no
// display can be reached.
std::unique_ptr<Presenter> OpenWindow(std::string* why_not);

}  // namespace display
