// Keys of the window as getch codes: SDL scan codes and modifiers in, BIOS buffer entries out.
#include "platform/display/keymap.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

namespace {

// One row of the table: an SDL scan code and modifier bits go in, and out come whether KeyFromSdl
// stores a BIOS buffer entry and, if it does, the scan byte and character expected. The name also
// names the test.
struct Case {
  const char* name;
  SDL_Scancode sdl;
  uint16_t mod;
  // False for keys that put nothing in the buffer, such as a shift or Caps Lock pressed alone,
  // volume keys and F13; scan and ch of such rows are then never compared.
  bool stores;
  uint8_t scan;
  uint8_t ch;
};

class KeymapTest : public testing::TestWithParam<Case> {};

TEST_P(KeymapTest, MapsByScanCode) {
  const Case& c = GetParam();
  // Both bytes start as 0xEE, a value no row expects, so a stored entry with a byte left unwritten
  // fails the comparison.
  dos::BiosKey key{0xEE, 0xEE};
  // The return value is checked first; for a row with stores false nothing else is looked at,
  // whatever the call did to key.
  ASSERT_EQ(display::KeyFromSdl(c.sdl, c.mod, &key), c.stores);
  if (c.stores) {
    EXPECT_EQ(key.scan, c.scan);
    EXPECT_EQ(key.ch, c.ch);
  }
}

// Keys without a character, like the arrows, Home or F1, are stored with ch 0 and their scan code,
// which getch returns as 0 and then the scan code. The keypad digits give the cursor keys' entries
// with NumLock off, and the digit with its own scan code with it on, e.g. KP_8 gives 72 and 0,
// then 0x48 and '8'.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeymapTest,
    testing::Values(
        Case{"Escape", SDL_SCANCODE_ESCAPE, KMOD_NONE, true, 1, 27},
        Case{"Return", SDL_SCANCODE_RETURN, KMOD_NONE, true, 28, 13},
        Case{"Backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, true, 14, 8},
        Case{"Tab", SDL_SCANCODE_TAB, KMOD_NONE, true, 15, 9},
        Case{"Space", SDL_SCANCODE_SPACE, KMOD_NONE, true, 57, ' '},
        Case{"Q", SDL_SCANCODE_Q, KMOD_NONE, true, 0x10, 'q'}, Case{"M", SDL_SCANCODE_M, KMOD_NONE, true, 0x32, 'm'},
        Case{"ShiftZ", SDL_SCANCODE_Z, KMOD_LSHIFT, true, 0x2C, 'Z'},
        Case{"RightShiftZ", SDL_SCANCODE_Z, KMOD_RSHIFT, true, 0x2C, 'Z'},
        Case{"CapsLockZ", SDL_SCANCODE_Z, KMOD_CAPS, true, 0x2C, 'Z'},
        Case{"CtrlC", SDL_SCANCODE_C, KMOD_LCTRL, true, 0x2E, 3}, Case{"One", SDL_SCANCODE_1, KMOD_NONE, true, 2, '1'},
        Case{"Zero", SDL_SCANCODE_0, KMOD_NONE, true, 11, '0'},
        Case{"ShiftNine", SDL_SCANCODE_9, KMOD_SHIFT, true, 10, '('},
        Case{"ShiftMinus", SDL_SCANCODE_MINUS, KMOD_SHIFT, true, 12, '_'},
        Case{"Grave", SDL_SCANCODE_GRAVE, KMOD_NONE, true, 0x29, '`'},
        Case{"ShiftBackslash", SDL_SCANCODE_BACKSLASH, KMOD_SHIFT, true, 0x2B, '|'},
        Case{"Up", SDL_SCANCODE_UP, KMOD_NONE, true, 72, 0}, Case{"Down", SDL_SCANCODE_DOWN, KMOD_NONE, true, 80, 0},
        Case{"Left", SDL_SCANCODE_LEFT, KMOD_NONE, true, 75, 0},
        Case{"Right", SDL_SCANCODE_RIGHT, KMOD_NONE, true, 77, 0},
        Case{"UpWithNumLock", SDL_SCANCODE_UP, KMOD_NUM, true, 72, 0},
        Case{"Home", SDL_SCANCODE_HOME, KMOD_NONE, true, 71, 0}, Case{"End", SDL_SCANCODE_END, KMOD_NONE, true, 79, 0},
        Case{"PageUp", SDL_SCANCODE_PAGEUP, KMOD_NONE, true, 73, 0},
        Case{"PageDown", SDL_SCANCODE_PAGEDOWN, KMOD_NONE, true, 81, 0},
        Case{"Insert", SDL_SCANCODE_INSERT, KMOD_NONE, true, 82, 0},
        Case{"Delete", SDL_SCANCODE_DELETE, KMOD_NONE, true, 83, 0},
        Case{"F1", SDL_SCANCODE_F1, KMOD_NONE, true, 59, 0}, Case{"F5", SDL_SCANCODE_F5, KMOD_NONE, true, 63, 0},
        Case{"F10", SDL_SCANCODE_F10, KMOD_NONE, true, 68, 0},
        Case{"ShiftF2", SDL_SCANCODE_F2, KMOD_SHIFT, true, 85, 0},
        Case{"F11", SDL_SCANCODE_F11, KMOD_NONE, true, 0x85, 0},
        Case{"Keypad8NumLockOff", SDL_SCANCODE_KP_8, KMOD_NONE, true, 72, 0},
        Case{"Keypad8NumLockOn", SDL_SCANCODE_KP_8, KMOD_NUM, true, 0x48, '8'},
        Case{"Keypad0NumLockOff", SDL_SCANCODE_KP_0, KMOD_NONE, true, 82, 0},
        Case{"Keypad0NumLockOn", SDL_SCANCODE_KP_0, KMOD_NUM, true, 0x52, '0'},
        Case{"KeypadPeriodNumLockOn", SDL_SCANCODE_KP_PERIOD, KMOD_NUM, true, 0x53, '.'},
        Case{"Keypad5NumLockOff", SDL_SCANCODE_KP_5, KMOD_NONE, true, 0x4C, 0},
        Case{"KeypadEnter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, true, 28, 13},
        Case{"KeypadDivideNumLockOff", SDL_SCANCODE_KP_DIVIDE, KMOD_NONE, true, 0x35, '/'},
        Case{"KeypadPlus", SDL_SCANCODE_KP_PLUS, KMOD_NONE, true, 0x4E, '+'},
        Case{"LeftShiftAlone", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, false, 0, 0},
        Case{"CapsLockAlone", SDL_SCANCODE_CAPSLOCK, KMOD_NONE, false, 0, 0},
        Case{"VolumeUp", SDL_SCANCODE_VOLUMEUP, KMOD_NONE, false, 0, 0},
        Case{"F13", SDL_SCANCODE_F13, KMOD_NONE, false, 0, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Walks SDL_SCANCODE_A + i for i from 0 to 25, relying on SDL numbering the letter scan codes A to
// Z in a row.
TEST(KeymapLetters, EveryLetterTypesItself) {
  // Catches a letter table in alphabetical rather than keyboard order.
  for (int i = 0; i < 26; ++i) {
    dos::BiosKey key;
    // The call must succeed before ch is read, since key starts unset here.
    ASSERT_TRUE(display::KeyFromSdl(SDL_SCANCODE_A + i, KMOD_NONE, &key));
    EXPECT_EQ(key.ch, 'a' + i);
    // With shift held the same scan code must give the capital, 'A' + i.
    ASSERT_TRUE(display::KeyFromSdl(SDL_SCANCODE_A + i, KMOD_SHIFT, &key));
    EXPECT_EQ(key.ch, 'A' + i);
  }
}

}  // namespace
