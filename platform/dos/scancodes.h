// The keyboard as the PC BIOS sees it: make codes (scan code set 1) and the
// scan code and character that the BIOS stores for a key in its buffer.
#pragma once

#include <cstdint>

namespace dos {

// One entry of the BIOS keyboard buffer. A character of 0 marks an extended
// key: getch returns 0 and then the scan code.
struct BiosKey {
  uint8_t scan = 0;
  uint8_t ch = 0;
  bool operator==(const BiosKey&) const = default;
};

// The shift state at the moment a key goes down.
enum ShiftState : unsigned {
  kShift = 1,
  kCtrl = 2,
  kAlt = 4,
  kCapsLock = 8,
  kNumLock = 16,
};

// Make codes of the keys that have no character of their own.
enum ScanCode : uint8_t {
  kScanEsc = 0x01,
  kScanBackspace = 0x0E,
  kScanTab = 0x0F,
  kScanEnter = 0x1C,
  kScanF1 = 0x3B,  // F1..F10 are 0x3B..0x44
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPgUp = 0x49,
  kScanLeft = 0x4B,
  kScanCentre = 0x4C,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPgDn = 0x51,
  kScanIns = 0x52,
  kScanDel = 0x53,
  kScanF11 = 0x57,
  kScanF12 = 0x58,
};

// What the BIOS stores when the key with make code `scan` goes down in shift
// state `shifts` (ShiftState bits). `grey` is true for the keys of the
// separate cursor block (sent with an 0xE0 prefix), which NumLock does not
// change. Returns false when the BIOS stores nothing (a shift key, an unknown
// code, a combination without a meaning).
bool BiosKeyFor(uint8_t scan, bool grey, unsigned shifts, BiosKey* key);

// The key that types character `ch` (0 to 127) on a US keyboard, with the
// scan code the BIOS would store with it; false for a character no key types.
bool BiosKeyForChar(uint8_t ch, BiosKey* key);

}  // namespace dos
