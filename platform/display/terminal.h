// The device's terminal screen: the emulated screen drawn on the
// terminal that a program handed over.
#pragma once

#include <memory>
#include <string>

#include "platform/display/presenter.h"
#include "platform/shared/block.h"

namespace display {

// How pictures reach the terminal.
enum class Protocol { kKitty, kSixel, kIterm, kSymbols };
bool ProtocolFromName(const std::string& name, Protocol* protocol);
const char* ProtocolName(Protocol protocol);

// A terminal's size in cells and the size of a cell in pixels.
struct TerminalSize {
  int cols = 0, rows = 0;
  int cell_width = 0, cell_height = 0;
};
// Where the picture goes, in cells from the top left.
struct Placement {
  int x = 0, y = 0, cols = 0, rows = 0;
};
// The largest box of the monitor's 4:3 shape that the terminal holds, centred;
// pictures of pixels keep off the last line, where they would scroll.
Placement PlacePicture(const TerminalSize& size, Protocol protocol);

// Opens the screen on the terminal handed over in the page: null, with the
// reason in *why_not, when there is none or it can't be used.
std::unique_ptr<Presenter> OpenTerminalScreen(pc::TerminalPage& page, std::string* why_not);

}  // namespace display
