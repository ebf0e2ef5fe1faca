#include "platform/dos/scancodes.h"

#include <array>
#include <cstddef>

namespace dos {
namespace {

// A column of the BIOS translation table: -1 stores nothing, 0..255 stores
// that character with the key's own scan code, Ext(s) stores an extended key
// (character 0) with scan code s.
constexpr int kNone = -1;
constexpr int Ext(int scan) { return 0x100 | scan; }

struct Row {
  int normal, shift, ctrl, alt;
  bool letter = false;  // CapsLock swaps its normal and shifted meaning
  bool keypad = false;  // NumLock (or Shift) selects its shifted meaning
};

// Rows by make code, as the AT BIOS translates them.
constexpr std::array<Row, 0x59> BuildTable() {
  std::array<Row, 0x59> t{};
  for (auto& r : t) r = {kNone, kNone, kNone, kNone};
  auto key = [&t](int scan, int normal, int shift, int ctrl, int alt) { t[scan] = {normal, shift, ctrl, alt}; };
  auto letter = [&t](int scan, char lower) { t[scan] = {lower, lower - 0x20, lower - 0x60, Ext(scan), true}; };
  auto pad = [&t](int scan, int digit, int ctrl) { t[scan] = {Ext(scan), digit, ctrl, kNone, false, true}; };
  key(0x01, 27, 27, 27, Ext(0x01));
  const char* digits = "1234567890";
  const char* shifted = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) key(0x02 + i, digits[i], shifted[i], kNone, Ext(0x78 + i));
  t[0x03].ctrl = Ext(0x03);  // Ctrl+2 is NUL
  t[0x07].ctrl = 0x1E;       // Ctrl+6 is RS
  key(0x0C, '-', '_', 0x1F, Ext(0x82));
  key(0x0D, '=', '+', kNone, Ext(0x83));
  key(0x0E, 8, 8, 0x7F, Ext(0x0E));
  key(0x0F, 9, Ext(0x0F), Ext(0x94), Ext(0xA5));
  const char* row1 = "qwertyuiop";
  for (int i = 0; i < 10; ++i) letter(0x10 + i, row1[i]);
  key(0x1A, '[', '{', 0x1B, Ext(0x1A));
  key(0x1B, ']', '}', 0x1D, Ext(0x1B));
  key(0x1C, 13, 13, 10, Ext(0x1C));
  const char* row2 = "asdfghjkl";
  for (int i = 0; i < 9; ++i) letter(0x1E + i, row2[i]);
  key(0x27, ';', ':', kNone, Ext(0x27));
  key(0x28, '\'', '"', kNone, Ext(0x28));
  key(0x29, '`', '~', kNone, Ext(0x29));
  key(0x2B, '\\', '|', 0x1C, Ext(0x2B));
  const char* row3 = "zxcvbnm";
  for (int i = 0; i < 7; ++i) letter(0x2C + i, row3[i]);
  key(0x33, ',', '<', kNone, Ext(0x33));
  key(0x34, '.', '>', kNone, Ext(0x34));
  key(0x35, '/', '?', kNone, Ext(0x35));
  key(0x37, '*', '*', Ext(0x96), Ext(0x37));
  key(0x39, ' ', ' ', ' ', ' ');
  for (int i = 0; i < 10; ++i) key(0x3B + i, Ext(0x3B + i), Ext(0x54 + i), Ext(0x5E + i), Ext(0x68 + i));
  pad(0x47, '7', Ext(0x77));
  pad(0x48, '8', Ext(0x8D));
  pad(0x49, '9', Ext(0x84));
  key(0x4A, '-', '-', Ext(0x8E), Ext(0x4A));
  pad(0x4B, '4', Ext(0x73));
  pad(0x4C, '5', Ext(0x8F));
  pad(0x4D, '6', Ext(0x74));
  key(0x4E, '+', '+', Ext(0x90), Ext(0x4E));
  pad(0x4F, '1', Ext(0x75));
  pad(0x50, '2', Ext(0x91));
  pad(0x51, '3', Ext(0x76));
  pad(0x52, '0', Ext(0x92));
  pad(0x53, '.', Ext(0x93));
  key(0x56, '\\', '|', kNone, kNone);  // the extra key of 102-key boards
  key(0x57, Ext(0x85), Ext(0x87), Ext(0x89), Ext(0x8B));
  key(0x58, Ext(0x86), Ext(0x88), Ext(0x8A), Ext(0x8C));
  return t;
}

constexpr std::array<Row, 0x59> kTable = BuildTable();

// Alt with a key of the cursor block, which the keypad keys lack.
int GreyAlt(uint8_t scan) {
  switch (scan) {
    case kScanHome: return Ext(0x97);
    case kScanUp: return Ext(0x98);
    case kScanPgUp: return Ext(0x99);
    case kScanLeft: return Ext(0x9B);
    case kScanRight: return Ext(0x9D);
    case kScanEnd: return Ext(0x9F);
    case kScanDown: return Ext(0xA0);
    case kScanPgDn: return Ext(0xA1);
    case kScanIns: return Ext(0xA2);
    case kScanDel: return Ext(0xA3);
    default: return kNone;
  }
}

bool Store(uint8_t scan, int code, BiosKey* key) {
  if (code == kNone) return false;
  if (code & 0x100) {
    *key = {static_cast<uint8_t>(code & 0xFF), 0};
  } else {
    *key = {scan, static_cast<uint8_t>(code)};
  }
  return true;
}

}  // namespace

bool BiosKeyFor(uint8_t scan, bool grey, unsigned shifts, BiosKey* key) {
  if (scan >= kTable.size()) return false;
  const Row& row = kTable[scan];
  if (grey) {
    // The cursor block, keypad Enter and keypad slash: the same codes as
    // their keypad twins, but never digits.
    if (row.keypad && scan != kScanCentre) {
      if (shifts & kAlt) return Store(scan, GreyAlt(scan), key);
      if (shifts & kCtrl) return Store(scan, row.ctrl, key);
      return Store(scan, row.normal, key);
    }
    if (scan == kScanEnter || scan == 0x35) {
      if (shifts & kAlt) return false;
      return Store(scan, scan == kScanEnter ? (shifts & kCtrl ? 10 : 13) : '/', key);
    }
    return false;
  }
  if (shifts & kAlt) return Store(scan, row.alt, key);
  if (shifts & kCtrl) return Store(scan, row.ctrl, key);
  bool shifted = (shifts & kShift) != 0;
  if (row.letter && (shifts & kCapsLock)) shifted = !shifted;
  if (row.keypad && (shifts & kNumLock)) shifted = !shifted;
  return Store(scan, shifted ? row.shift : row.normal, key);
}

bool BiosKeyForChar(uint8_t ch, BiosKey* key) {
  if (ch > 127) return false;
  // Prefer the plain key, then Shift, then Ctrl, and the main block over the keypad.
  for (int column = 0; column < 3; ++column) {
    for (std::size_t scan = 0; scan < kTable.size(); ++scan) {
      const Row& row = kTable[scan];
      if (row.keypad) continue;
      int code = column == 0 ? row.normal : column == 1 ? row.shift : row.ctrl;
      if (code == ch) {
        *key = {static_cast<uint8_t>(scan), ch};
        return true;
      }
    }
  }
  return false;
}

}  // namespace dos
