// celdisplay, the display device: keeps the emulated PC's screen alive across
// programs, shows it at each retrace (on a presenter: a window, or nothing),
// records it when asked, and feeds keys into the keyboard buffer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/display/presenter.h"

namespace display {

struct DeviceOptions {
  bool headless = false;      // never open a window
  bool auto_started = false;  // started by the BIOS: ends when text mode is set
  std::string record;         // folder to record the screens into; empty for none
  int ready_fd = -1;          // closed once the device holds the block
  // Opens the window; OpenWindow when empty (tests put a presenter of their own).
  std::function<std::unique_ptr<Presenter>(std::string* why_not)> open_window;
};

// Runs the device until it is stopped (or, when auto-started, until text mode
// is set). Returns the exit status.
int RunDevice(const DeviceOptions& options);

// The program: celdisplay [--headless] [--record DIR] | --stop | --key N | --key 0:S | --status
int Main(int argc, char* argv[]);

}  // namespace display
