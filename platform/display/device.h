// celdisplay, the display device: keeps the emulated PC's screen alive across
// programs, shows it at each retrace (on a presenter: a window, or nothing),
// records it when asked, and feeds keys into the keyboard buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/presenter.h"

namespace display {

// A key given in advance, for the PC time (milliseconds since the device
// started) on the virtual clock at which it reaches the keyboard buffer.
struct KeyAt {
  int64_t ms;
  uint8_t scan;
  uint8_t ch;
};

struct DeviceOptions {
  int pc = 0;                  // which PC of the private folder (pc::BlockName)
  bool headless = false;       // never open a window
  bool auto_started = false;   // started by the BIOS: ends when text mode is set
  std::string record;          // folder to record the screens into; empty for none
  int ready_fd = -1;           // closed once the device holds the block
  bool virtual_clock = false;  // run the PC on a clock of its own (see platform/shared/clock.h)
  std::vector<KeyAt> keys_at;  // in the order of their times
  // Opens the window; OpenWindow when empty (tests put a presenter of their own).
  std::function<std::unique_ptr<Presenter>(std::string* why_not)> open_window;
};

// Runs the device until it is stopped (or, when auto-started, until text mode
// is set). Returns the exit status.
int RunDevice(const DeviceOptions& options);

// Says something on standard error as celdisplay does: "celdisplay: ", the
// format with what in it, a line feed.
void Say(const char* format, const std::string& what);

}  // namespace display
