// The keys typed in a terminal, decoded from the bytes it sends: characters,
// and the escape sequences of the common terminals for the keys of a PC
// keyboard. Pure: it reads no terminal and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/scancodes.h"

namespace dos {

// One key decoded from the start of bytes read from a terminal.
struct TerminalKey {
  size_t used = 0;       // bytes taken; 0: the bytes begin a sequence that is not complete yet
  bool has_key = false;  // false for bytes that stand for no PC key (they are skipped)
  BiosKey key;
};

// Decodes the key at the start of `bytes` (count > 0): characters, Backspace
// (DEL or ^H), Enter (CR or LF), and the escape sequences of the cursor keys,
// Home, End, PgUp, PgDn, Ins, Del and F1-F12 of the common terminals, with
// their Shift, Ctrl and Alt variants. When `final` is true no more bytes are
// coming for now, so an Esc that starts no complete sequence is the Esc key.
TerminalKey DecodeTerminalKey(const uint8_t* bytes, size_t count, bool final);

}  // namespace dos
