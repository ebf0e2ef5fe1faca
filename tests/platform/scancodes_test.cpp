// The BIOS translation of make codes and shift states into buffer entries.
#include "platform/dos/scancodes.h"

#include <gtest/gtest.h>

namespace {

using dos::BiosKey;

// One key event and what the BIOS makes of it: its make code, its grey flag, its shift state, and
// whether an entry is stored at all. When an entry is stored, it is compared with expected.
struct Case {
  const char* name;
  uint8_t scan;
  // This is set for keys whose make code another key also sends: in these rows, the cursor block,
  // keypad Enter and keypad slash.
  bool grey;
  // The shift state is an OR of the flags aliased on the line of S, C, A, CL and NL.
  unsigned shifts;
  // This is false where nothing goes into the buffer: a shift key alone, Ctrl with a digit, Alt
  // with a keypad key, a code past the table, and a break code.
  bool stores;
  BiosKey expected;
};

// These short aliases let the rows below fit, combined with |, as in CL | S.
constexpr unsigned S = dos::kShift, C = dos::kCtrl, A = dos::kAlt, CL = dos::kCapsLock, NL = dos::kNumLock;

class BiosKeyTest : public testing::TestWithParam<Case> {};

// The rows show these rules: Caps Lock turns letters to capitals but leaves digits alone, and
// together with Shift it gives lowercase again. On the keypad, Shift reverses Num Lock. Function
// and cursor keys store ch 0, while Alt with a digit or an arrow stores a different scan code.
TEST_P(BiosKeyTest, StoresWhatTheBiosStores) {
  const Case& c = GetParam();
  // The entry starts as 0xEE so that one left unwritten cannot pass for an expected 0, as with
  // AltX.
  BiosKey key{0xEE, 0xEE};
  // This is an ASSERT, so a wrong stored-or-not answer stops the row before an entry that was
  // never meant to be written is read.
  ASSERT_EQ(dos::BiosKeyFor(c.scan, c.grey, c.shifts, &key), c.stores);
  if (c.stores) {
    EXPECT_EQ(key.scan, c.expected.scan);
    EXPECT_EQ(key.ch, c.expected.ch);
  }
}

// Codes of the IBM AT BIOS keyboard tables.
INSTANTIATE_TEST_SUITE_P(
    Keys, BiosKeyTest,
    testing::Values(
        Case{"Esc", 0x01, false, 0, true, {0x01, 27}}, Case{"Enter", 0x1C, false, 0, true, {0x1C, 13}},
        Case{"CtrlEnter", 0x1C, false, C, true, {0x1C, 10}}, Case{"Backspace", 0x0E, false, 0, true, {0x0E, 8}},
        Case{"Tab", 0x0F, false, 0, true, {0x0F, 9}}, Case{"ShiftTab", 0x0F, false, S, true, {0x0F, 0}},
        Case{"Space", 0x39, false, 0, true, {0x39, ' '}}, Case{"a", 0x1E, false, 0, true, {0x1E, 'a'}},
        Case{"ShiftA", 0x1E, false, S, true, {0x1E, 'A'}}, Case{"CapsA", 0x1E, false, CL, true, {0x1E, 'A'}},
        Case{"CapsShiftA", 0x1E, false, CL | S, true, {0x1E, 'a'}}, Case{"CtrlC", 0x2E, false, C, true, {0x2E, 3}},
        Case{"AltX", 0x2D, false, A, true, {0x2D, 0}}, Case{"Digit1", 0x02, false, 0, true, {0x02, '1'}},
        Case{"ShiftDigit2", 0x03, false, S, true, {0x03, '@'}},
        Case{"CapsDoesNotShiftDigits", 0x03, false, CL, true, {0x03, '2'}},
        Case{"Alt1", 0x02, false, A, true, {0x78, 0}}, Case{"ShiftSlash", 0x35, false, S, true, {0x35, '?'}},
        Case{"ShiftQuote", 0x28, false, S, true, {0x28, '"'}}, Case{"F1", 0x3B, false, 0, true, {59, 0}},
        Case{"F10", 0x44, false, 0, true, {68, 0}}, Case{"ShiftF1", 0x3B, false, S, true, {84, 0}},
        Case{"CtrlF1", 0x3B, false, C, true, {94, 0}}, Case{"AltF10", 0x44, false, A, true, {113, 0}},
        Case{"F11", 0x57, false, 0, true, {0x85, 0}}, Case{"F12", 0x58, false, 0, true, {0x86, 0}},
        Case{"GreyUp", 0x48, true, 0, true, {72, 0}}, Case{"GreyDown", 0x50, true, 0, true, {80, 0}},
        Case{"GreyLeft", 0x4B, true, 0, true, {75, 0}}, Case{"GreyRight", 0x4D, true, 0, true, {77, 0}},
        Case{"GreyHome", 0x47, true, 0, true, {71, 0}}, Case{"GreyEnd", 0x4F, true, 0, true, {79, 0}},
        Case{"GreyPgUp", 0x49, true, 0, true, {73, 0}}, Case{"GreyPgDn", 0x51, true, 0, true, {81, 0}},
        Case{"GreyIns", 0x52, true, 0, true, {82, 0}}, Case{"GreyDel", 0x53, true, 0, true, {83, 0}},
        Case{"GreyUpIgnoresNumLock", 0x48, true, NL, true, {72, 0}}, Case{"CtrlLeft", 0x4B, true, C, true, {115, 0}},
        Case{"CtrlRight", 0x4D, true, C, true, {116, 0}}, Case{"AltGreyUp", 0x48, true, A, true, {0x98, 0}},
        Case{"Keypad8", 0x48, false, 0, true, {72, 0}}, Case{"Keypad8NumLock", 0x48, false, NL, true, {0x48, '8'}},
        Case{"Keypad8NumLockShift", 0x48, false, NL | S, true, {72, 0}},
        Case{"Keypad8Shift", 0x48, false, S, true, {0x48, '8'}},
        Case{"KeypadDotNumLock", 0x53, false, NL, true, {0x53, '.'}}, Case{"KeypadDot", 0x53, false, 0, true, {83, 0}},
        Case{"KeypadMinus", 0x4A, false, 0, true, {0x4A, '-'}}, Case{"KeypadStar", 0x37, false, 0, true, {0x37, '*'}},
        Case{"KeypadEnter", 0x1C, true, 0, true, {0x1C, 13}}, Case{"KeypadSlash", 0x35, true, S, true, {0x35, '/'}},
        Case{"LeftShiftAlone", 0x2A, false, 0, false, {}}, Case{"CtrlAlone", 0x1D, false, C, false, {}},
        Case{"CtrlDigit1", 0x02, false, C, false, {}}, Case{"AltKeypad7", 0x47, false, A, false, {}},
        Case{"BeyondTheTable", 0x7F, false, 0, false, {}}, Case{"Break", 0xC8, false, 0, false, {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Each printable ASCII character is looked up, and the key found must type it back, either plain
// or with Shift alone. That means no printable character is reached only through Ctrl, Alt or Caps
// Lock.
TEST(BiosKeyForChar, FindsTheKeyOfEveryPrintableCharacter) {
  // Every printable character has a key, and that key with its shift state types it back.
  for (int ch = 0x20; ch < 0x7F; ++ch) {
    BiosKey key;
    ASSERT_TRUE(dos::BiosKeyForChar(static_cast<uint8_t>(ch), &key)) << ch;
    EXPECT_EQ(key.ch, ch);
    BiosKey plain, shifted;
    // Only the non-grey meaning of the scan code is tried, with Caps Lock and Num Lock off.
    bool has_plain = dos::BiosKeyFor(key.scan, false, 0, &plain);
    bool has_shifted = dos::BiosKeyFor(key.scan, false, dos::kShift, &shifted);
    EXPECT_TRUE((has_plain && plain.ch == ch) || (has_shifted && shifted.ch == ch))
        << "scan " << int(key.scan) << " does not type " << char(ch);
  }
}

// Control characters resolve to the key that types them. Ctrl codes 1 and 26 land on the A and Z
// keys, while key.ch keeps the control value. Uppercase 'Z' shares the Z key. Bytes 0, 0x80 and
// 0xFF have no key.
TEST(BiosKeyForChar, ControlCharactersAndTheirKeys) {
  struct {
    uint8_t ch;
    bool found;
    uint8_t scan;
  } cases[] = {{27, true, 0x01}, {13, true, 0x1C}, {8, true, 0x0E},   {9, true, 0x0F},   {3, true, 0x2E},
               {1, true, 0x1E},  {26, true, 0x2C}, {'a', true, 0x1E}, {'Z', true, 0x2C}, {'0', true, 0x0B},
               {0, false, 0},    {0x80, false, 0}, {0xFF, false, 0}};
  for (const auto& c : cases) {
    BiosKey key;
    // The entry is read only when the lookup reports a key, so an unexpected result stops that row
    // first.
    ASSERT_EQ(dos::BiosKeyForChar(c.ch, &key), c.found) << int(c.ch);
    if (c.found) {
      EXPECT_EQ(key.scan, c.scan) << int(c.ch);
      EXPECT_EQ(key.ch, c.ch);
    }
  }
}

}  // namespace
