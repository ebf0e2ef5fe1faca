// Keys typed in the terminal that a program was started from: the same
// keyboard as the display device's window, read while a show runs (the bytes
// are decoded by terminal_key_decoder.h).
//
// This is process-wide policy. From the first TerminalKeysStart on, it owns,
// for the rest of the process:
//   - SIGINT, SIGTERM and SIGHUP, which it turns into Esc (see below);
//   - SIGTSTP while the terminal is raw: the terminal is restored before the
//     process stops, and made raw again when it continues;
//   - SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL, only to restore the
//     terminal before handing the signal on to whoever had it before;
//   - an atexit hook that restores the terminal.
// Nothing else in a program that uses it may install handlers for these. In
// the programs the shared PC (platform/shared/shared_pc.cpp) starts it, at the first look
// at the keyboard or the first graphics mode set; the display device never does.
#pragma once

#include <cstdint>
#include <functional>

#include <termios.h>

#include "platform/dos/scancodes.h"

namespace dos {

// Puts the terminal on file descriptor fd (standard input by default) into
// raw mode without echo, if it is a terminal, and makes SIGINT, SIGTERM and
// SIGHUP end the show as Esc does: the next poll hands over an Esc instead.
// A second such signal before that poll asks for the same end, and gets it:
// every wait of the program (its delay, a wait for a key) is cut short by a
// pending signal, so the program takes the Esc at once and ends as after Esc,
// text mode restored where Esc restores it. Only a third signal before that
// poll, from someone who finds the program not looking at all, ends the
// program where it stands. The terminal is restored by TerminalKeysStop, at
// exit, and before the program dies of a signal or stops on Ctrl-Z (raw mode
// returns when it continues).
// Returns true when raw mode is on.
bool TerminalKeysStart(int fd = 0);
void TerminalKeysStop();

// The settings the terminal had before raw mode (false when raw mode was never on).
bool TerminalKeysSavedSettings(termios* settings);

// Hands every key typed since the last poll to sink, and an Esc for each
// SIGINT, SIGTERM or SIGHUP. Never blocks.
void TerminalKeysPoll(const std::function<void(BiosKey)>& sink);

// True while such a signal has come that no poll has handed over yet.
bool TerminalKeysInterruptPending();
// True once such a signal has come at all: the program was asked to end.
bool TerminalKeysInterrupted();

// Called on Ctrl-Z (SIGTSTP), from the signal handler, so only what is safe
// there: stopping just before the process stops (after the terminal settings
// are restored), continued when it goes on again (before raw mode returns).
void SetStopHooks(void (*stopping)(), void (*continued)());

// Sleeps until the CLOCK_MONOTONIC time deadline_ns, or until such a signal
// is pending, whichever comes first; at once when one is pending already.
void SleepUnlessInterrupted(int64_t deadline_ns);

// Waits up to timeout_ms for terminal input or such a signal (returns at
// once when neither can come); true when a poll may have something.
bool TerminalKeysWait(int timeout_ms);

}  // namespace dos
