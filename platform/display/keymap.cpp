/*
 * Turns a key pressed in the window into the entry the PC BIOS would store for it. MakeCode maps
 * an SDL scan code to the PC make code plus a grey flag, ShiftsFromSdl maps SDL's modifier bits to
 * BIOS shift bits, and KeyFromSdl chains the two and leaves dos::BiosKeyFor to decide what entry,
 * if any, the key makes. Letters, digits and F1 to F10 come from arithmetic on SDL's contiguous
 * ranges; every other key comes from a linear search of one table.
 */
#include "platform/display/keymap.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>

namespace display {

bool MakeCode(int sdl_scancode, uint8_t* scan, bool* grey) {
  // grey separates keys that share a make code: RETURN and KP_ENTER are both 0x1C, and HOME and
  // KP_7 are both 0x47, so only grey tells BiosKeyFor which of the two was pressed.
  struct Entry {
    SDL_Scancode sdl;
    uint8_t make;
    bool grey;
  };
  static constexpr Entry kOthers[] = {
      {SDL_SCANCODE_ESCAPE, 0x01, false},
      {SDL_SCANCODE_MINUS, 0x0C, false},
      {SDL_SCANCODE_EQUALS, 0x0D, false},
      {SDL_SCANCODE_BACKSPACE, 0x0E, false},
      {SDL_SCANCODE_TAB, 0x0F, false},
      {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
      {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false},
      {SDL_SCANCODE_RETURN, 0x1C, false},
      {SDL_SCANCODE_SEMICOLON, 0x27, false},
      {SDL_SCANCODE_APOSTROPHE, 0x28, false},
      {SDL_SCANCODE_GRAVE, 0x29, false},
      {SDL_SCANCODE_BACKSLASH, 0x2B, false},
      {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
      {SDL_SCANCODE_COMMA, 0x33, false},
      {SDL_SCANCODE_PERIOD, 0x34, false},
      {SDL_SCANCODE_SLASH, 0x35, false},
      {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
      {SDL_SCANCODE_SPACE, 0x39, false},
      {SDL_SCANCODE_KP_7, 0x47, false},
      {SDL_SCANCODE_KP_8, 0x48, false},
      {SDL_SCANCODE_KP_9, 0x49, false},
      {SDL_SCANCODE_KP_MINUS, 0x4A, false},
      {SDL_SCANCODE_KP_4, 0x4B, false},
      {SDL_SCANCODE_KP_5, 0x4C, false},
      {SDL_SCANCODE_KP_6, 0x4D, false},
      {SDL_SCANCODE_KP_PLUS, 0x4E, false},
      {SDL_SCANCODE_KP_1, 0x4F, false},
      {SDL_SCANCODE_KP_2, 0x50, false},
      {SDL_SCANCODE_KP_3, 0x51, false},
      {SDL_SCANCODE_KP_0, 0x52, false},
      {SDL_SCANCODE_KP_PERIOD, 0x53, false},
      {SDL_SCANCODE_F11, 0x57, false},
      {SDL_SCANCODE_F12, 0x58, false},
      {SDL_SCANCODE_KP_ENTER, 0x1C, true},
      {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
      {SDL_SCANCODE_HOME, 0x47, true},
      {SDL_SCANCODE_UP, 0x48, true},
      {SDL_SCANCODE_PAGEUP, 0x49, true},
      {SDL_SCANCODE_LEFT, 0x4B, true},
      {SDL_SCANCODE_RIGHT, 0x4D, true},
      {SDL_SCANCODE_END, 0x4F, true},
      {SDL_SCANCODE_DOWN, 0x50, true},
      {SDL_SCANCODE_PAGEDOWN, 0x51, true},
      {SDL_SCANCODE_INSERT, 0x52, true},
      {SDL_SCANCODE_DELETE, 0x53, true},
  };
  // Letters by their place on the keyboard, not their order in the alphabet.
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  *grey = false;
  // SDL numbers A to Z contiguously, so the offset from A indexes kLetters, whose entries follow
  // the keyboard layout rather than the alphabet.
  if (sdl_scancode >= SDL_SCANCODE_A && sdl_scancode <= SDL_SCANCODE_Z) {
    *scan = kLetters[sdl_scancode - SDL_SCANCODE_A];
    return true;
  }
  // SDL orders the digits 1 to 9 and then 0, as the PC's top row does, so one offset covers them
  // all: 0 lies 9 past 1 and gets 0x02 + 9 = 0x0B.
  if (sdl_scancode >= SDL_SCANCODE_1 && sdl_scancode <= SDL_SCANCODE_0) {
    *scan = static_cast<uint8_t>(0x02 + (sdl_scancode - SDL_SCANCODE_1));
    return true;
  }
  // Only F1 to F10 run in an unbroken sequence from dos::kScanF1; F11 and F12 take codes that do
  // not follow on, so they live in kOthers.
  if (sdl_scancode >= SDL_SCANCODE_F1 && sdl_scancode <= SDL_SCANCODE_F10) {
    *scan = static_cast<uint8_t>(dos::kScanF1 + (sdl_scancode - SDL_SCANCODE_F1));
    return true;
  }
  // Each SDL code appears at most once in kOthers, so the first match is the only match.
  for (const Entry& e : kOthers) {
    if (e.sdl == sdl_scancode) {
      *scan = e.make;
      *grey = e.grey;
      return true;
    }
  }
  // The key is not on a PC keyboard; *scan is left unchanged and *grey stays false.
  return false;
}

// SDL's masks cover the left and right keys together, so either Shift, Ctrl or Alt sets the single
// BIOS bit.
unsigned ShiftsFromSdl(uint16_t sdl_mod) {
  unsigned shifts = 0;
  if (sdl_mod & KMOD_SHIFT) shifts |= dos::kShift;
  if (sdl_mod & KMOD_CTRL) shifts |= dos::kCtrl;
  if (sdl_mod & KMOD_ALT) shifts |= dos::kAlt;
  if (sdl_mod & KMOD_CAPS) shifts |= dos::kCapsLock;
  if (sdl_mod & KMOD_NUM) shifts |= dos::kNumLock;
  return shifts;
}

bool KeyFromSdl(int sdl_scancode, uint16_t sdl_mod, dos::BiosKey* key) {
  uint8_t scan = 0;
  bool grey = false;
  // A key without a PC make code stores nothing, whatever the modifiers are.
  if (!MakeCode(sdl_scancode, &scan, &grey)) return false;
  return dos::BiosKeyFor(scan, grey, ShiftsFromSdl(sdl_mod), key);
}

}  // namespace display
