// The keyboard as the DOS runtime offers it: kbhit and getch over the BIOS
// keyboard buffer of the emulated PC.
#pragma once

#include <cstdint>

namespace dos {

// Nonzero when a key is waiting (it stays waiting).
int kbhit();
// Takes one key without echo, waiting for one if none is there. An extended
// key (character 0 in the buffer) comes as 0, then its scan code on the next call.
int getch();

// Where the keys come from: the PC's keyboard buffer, plugged in by the
// emulated PC when it is linked into the program.
struct KeyboardController {
  bool (*take)(uint8_t* scan, uint8_t* ch);  // one key from the buffer, false when empty
  bool (*waiting)();                         // true when a key is in the buffer
  void (*wait)(int timeout_ms);              // sleeps until a key may be there
};
void SetKeyboardController(const KeyboardController* controller);

}  // namespace dos
