#include "platform/dos/terminal_key_decoder.h"

#include <algorithm>

namespace dos {
namespace {

constexpr uint8_t kEsc = 0x1B;
// A control sequence longer than this is no key of ours: dropped.
constexpr size_t kLongestSequence = 32;

TerminalKey Key(size_t used, BiosKey key) { return {used, true, key}; }
TerminalKey Skip(size_t used) { return {used, false, {}}; }
TerminalKey NeedMore() { return {0, false, {}}; }

TerminalKey CharKey(uint8_t ch) {
  switch (ch) {
    case 0x7F:
    case 0x08: return Key(1, {kScanBackspace, 8});
    case '\r':
    case '\n': return Key(1, {kScanEnter, 13});
    default: break;
  }
  BiosKey key;
  if (BiosKeyForChar(ch, &key)) return Key(1, key);
  return Skip(1);
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
unsigned ShiftsFromParam(int param) {
  if (param < 2) return 0;
  unsigned bits = static_cast<unsigned>(param - 1);
  unsigned shifts = 0;
  if (bits & 1) shifts |= kShift;
  if (bits & 2) shifts |= kAlt;
  if (bits & 4) shifts |= kCtrl;
  return shifts;
}

TerminalKey PcKey(size_t used, uint8_t scan, bool grey, unsigned shifts) {
  BiosKey key;
  if (BiosKeyFor(scan, grey, shifts, &key)) return Key(used, key);
  if (shifts && BiosKeyFor(scan, grey, 0, &key)) return Key(used, key);
  return Skip(used);
}

TerminalKey FunctionKey(size_t used, int number, unsigned shifts) {
  if (number >= 1 && number <= 10) {
    return PcKey(used, static_cast<uint8_t>(kScanF1 + number - 1), false, shifts);
  }
  if (number == 11 || number == 12) {
    return PcKey(used, number == 11 ? kScanF11 : kScanF12, false, shifts);
  }
  return Skip(used);
}

// The key of a final letter: cursor keys, Home, End, F1-F4.
TerminalKey LetterKey(size_t used, uint8_t final_byte, unsigned shifts) {
  switch (final_byte) {
    case 'A': return PcKey(used, kScanUp, true, shifts);
    case 'B': return PcKey(used, kScanDown, true, shifts);
    case 'C': return PcKey(used, kScanRight, true, shifts);
    case 'D': return PcKey(used, kScanLeft, true, shifts);
    case 'H': return PcKey(used, kScanHome, true, shifts);
    case 'F': return PcKey(used, kScanEnd, true, shifts);
    case 'E': return PcKey(used, kScanCentre, false, shifts | kNumLock);
    case 'P': return FunctionKey(used, 1, shifts);
    case 'Q': return FunctionKey(used, 2, shifts);
    case 'R': return FunctionKey(used, 3, shifts);
    case 'S': return FunctionKey(used, 4, shifts);
    case 'M': return Key(used, {kScanEnter, 13});  // keypad Enter in application mode
    default: return Skip(used);
  }
}

// ESC [ n ~ and ESC [ n ; m ~ of the VT220 editing and function keys.
TerminalKey TildeKey(size_t used, int n, unsigned shifts) {
  switch (n) {
    case 1:
    case 7: return PcKey(used, kScanHome, true, shifts);
    case 2: return PcKey(used, kScanIns, true, shifts);
    case 3: return PcKey(used, kScanDel, true, shifts);
    case 4:
    case 8: return PcKey(used, kScanEnd, true, shifts);
    case 5: return PcKey(used, kScanPgUp, true, shifts);
    case 6: return PcKey(used, kScanPgDn, true, shifts);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return FunctionKey(used, n - 10, shifts);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return FunctionKey(used, n - 11, shifts);
    case 23:
    case 24: return FunctionKey(used, n - 12, shifts);
    default: return Skip(used);
  }
}

TerminalKey DecodeCsi(const uint8_t* b, size_t count, bool final) {
  // b[0] is Esc, b[1] is '['.
  if (count >= 3 && b[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (count < 4) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
    if (b[3] >= 'A' && b[3] <= 'E') return FunctionKey(4, b[3] - 'A' + 1, 0);
    return Skip(4);
  }
  int params[2] = {0, 0};
  int nparams = 0;
  bool digits = false;
  for (size_t i = 2; i < count; ++i) {
    uint8_t c = b[i];
    if (i >= kLongestSequence) return Skip(i);
    if (c >= '0' && c <= '9') {
      if (nparams < 2) params[nparams] = std::min(params[nparams] * 10 + (c - '0'), 9999);
      digits = true;
    } else if (c == ';') {
      ++nparams;
      digits = false;
    } else if (c >= 0x20 && c <= 0x3F) {
      // other parameter and intermediate bytes: no key of ours, but read to the end
      params[0] = -1;
    } else if (c >= 0x40 && c <= 0x7E) {
      size_t used = i + 1;
      if (digits || nparams > 0) ++nparams;
      if (params[0] < 0) return Skip(used);
      unsigned shifts = nparams >= 2 ? ShiftsFromParam(params[1]) : 0;
      if (c == '~') return TildeKey(used, params[0], shifts);
      if (c == 'Z') return PcKey(used, kScanTab, false, kShift);
      if (nparams >= 1 && params[0] > 1) return Skip(used);
      return LetterKey(used, c, shifts);
    } else {
      // a byte that cannot be inside a sequence: the Esc was a key after all
      return Key(1, {kScanEsc, 27});
    }
  }
  return final ? Key(1, {kScanEsc, 27}) : NeedMore();
}

}  // namespace

TerminalKey DecodeTerminalKey(const uint8_t* b, size_t count, bool final) {
  if (count == 0) return NeedMore();
  uint8_t c = b[0];
  if (c >= 0x80) {
    // A character beyond ASCII (UTF-8): a PC keyboard has no key for it.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t have = 1;
    while (have < length && have < count && (b[have] & 0xC0) == 0x80) ++have;
    if (have < length && have == count && !final) return NeedMore();
    return Skip(have);
  }
  if (c != kEsc) return CharKey(c);
  if (count == 1) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
  if (b[1] == '[') return DecodeCsi(b, count, final);
  if (b[1] == 'O') {
    if (count == 2) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
    unsigned shifts = 0;
    size_t at = 2;
    // ESC O 5 P: some terminals put the modifier here
    if (b[2] >= '2' && b[2] <= '9') {
      if (count == 3) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
      shifts = ShiftsFromParam(b[2] - '0');
      at = 3;
    }
    return LetterKey(at + 1, b[at], shifts);
  }
  // Esc followed by anything else is the Esc key; the rest is decoded on its own.
  return Key(1, {kScanEsc, 27});
}

}  // namespace dos
