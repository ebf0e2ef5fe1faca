// Keys pressed in the window, turned into what the PC BIOS stores for them.
#pragma once

#include <cstdint>

#include "platform/dos/scancodes.h"

namespace display {

// The PC's make code for an SDL scan code, and whether the key belongs to the
// grey cursor block; false for keys a PC keyboard does not have.
bool MakeCode(int sdl_scancode, uint8_t* scan, bool* grey);

// The BIOS shift state (dos::ShiftState bits) for SDL's modifier state.
unsigned ShiftsFromSdl(uint16_t sdl_mod);

// The buffer entry that a key going down with the modifiers stores; false
// when it stores nothing (a shift key, a key the PC lacks, Alt with a digit of
// the keypad, ...). Auto-repeated presses are keys like any other, as the
// typematic repeat is.
bool KeyFromSdl(int sdl_scancode, uint16_t sdl_mod, dos::BiosKey* key);

}  // namespace display
