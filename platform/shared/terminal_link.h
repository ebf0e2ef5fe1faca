// The terminal as a screen of the emulated PC: a program hands the device the
// terminal it runs in (by path, with what tells the terminal's kind), the
// device covers it with the picture while the graphics mode is on, and the
// program's console text waits until the terminal is back. Both sides, and the
// clean-up after a device that died, use what is here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/shared/block.h"

namespace pc {

// The values that CELSHOW_SCREEN and CELSHOW_TERMINAL take.
inline constexpr const char* kScreens[] = {"window", "terminal", "none"};
inline constexpr const char* kProtocols[] = {"kitty", "sixel", "iterm", "symbols"};

// What a program asks of the screen, from its environment: the forced screen
// and protocol (empty when not forced), and its terminal (empty when standard
// output is no terminal or TERM is unset or "dumb"). An unknown value of either
// variable is told once on standard error, naming the values it takes, and is
// not used.
struct TerminalRequest {
  std::string screen;
  std::string protocol;
  std::string path;
  std::vector<std::string> env;  // NAME=value of the variables that tell the terminal's kind
  int session = 0;               // the session whose controlling terminal path is (0 when it is not the program's own)
};
TerminalRequest RequestFromEnvironment(const char* program);

// Writes the request into the page. A device that already shows a terminal
// keeps it when a request has none (a segment whose output goes to a file does
// not take the picture away from the terminal that shows it).
void HandOver(TerminalPage& page, const TerminalRequest& request);

// The request as the device reads it, whole: read again when a program wrote
// meanwhile, and under the program's lock when one is writing.
TerminalRequest ReadRequest(TerminalPage& page, uint32_t* serial);

// Opens a terminal by path for writing the picture: not as a controlling
// terminal, and only when it is a terminal that belongs to this user. -1 (the
// reason in *why) otherwise.
int OpenTerminal(const std::string& path, bool nonblocking, std::string* why);

// What covers a terminal with the picture (alternate screen, no cursor, no
// wrapping at the right edge) and what gives it back as it was, undoing the
// leave flags' kinds of what was put on it besides.
inline constexpr uint32_t kLeaveKittyImages = 1;      // images of the kitty protocol may be on it
inline constexpr uint32_t kLeaveSharedRegisters = 2;  // xterm shares its sixel colour registers (saved before)
std::string CoverSequence();
std::string UncoverSequence(uint32_t leave);

// Console text held while the picture covers the terminal; bounded: when it
// overflows, the oldest text goes and a note says how much.
void HoldText(TerminalPage& page, const char* bytes, size_t count);
std::string TakeHeldText(TerminalPage& page);

// Writes everything, waiting for a terminal that is not ready; false when it
// fails for good.
bool WriteAllTo(int fd, const std::string& bytes);

// Whether the terminal with device number `device` is still the controlling
// terminal of `session`. A terminal's number is used again once it closes: a
// terminal opened by path later may be another one, of somebody else's
// session, and nothing must be written to it or changed in it. Holding the
// terminal open while asking makes the answer hold as long as it stays open.
bool SessionHoldsTerminal(int session, uint64_t device);

// Keeps the settings that the terminal on fd (the program's controlling
// terminal) had before a program made it raw.
void SaveSettings(TerminalPage& page, int fd, const termios& settings);
// Puts the terminal on fd back to the saved settings when it is that terminal,
// of the same session, and was left raw (no line editing, no echo) by a
// program that was killed. Returns true when it did.
bool RestoreSettingsLeftRaw(TerminalPage& page, int fd);

// After a device that ended without giving the terminal back (killed):
// uncovers the terminal, writes the held text there and marks it given back.
// Only when no device runs, and only to the terminal that was covered (of the
// same session): one that took its number since is left alone. Returns true
// when there was something to do.
bool UncoverAfterDeadDevice(Block& block);

}  // namespace pc
