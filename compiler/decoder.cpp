#include "compiler/decoder.h"

#include <array>
#include <cstring>

#include "compiler/codes.h"
#include "platform/dos/memory.h"

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeSize = 12;

uint16_t CurrentCodeSize;
uint16_t ClearCode;
uint16_t EndingCode;
uint16_t NewCodes;
uint16_t Slot;
uint16_t TopSlot;

// Cleared at the start of every decode; the stack holds nothing between codes.
std::array<uint16_t, kMaxCodes> prefix;
std::array<uint8_t, kMaxCodes> suffix;
std::array<uint8_t, kMaxCodes> stack;

std::array<uint8_t, 257> CurrentBlock;
int PointerToNextByteInBlock;  // index into CurrentBlock
int16_t BytesLeftInBlock;
uint8_t CurrentByte;
uint16_t BitsLeftInCurrentByte;

constexpr std::array<uint32_t, kMaxCodeSize + 1> code_mask = {
    0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F, 0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF,
};

// The bit reader, worked in local variables while a decode runs (the line
// buffer's byte stores would otherwise make the compiler reload module state
// after every pixel) and kept in the module state between calls. acc holds
// the bits of CurrentByte not yet used, lowest first.
struct BitReader {
  ReaderInput* in;
  int pos;
  int left;
  uint32_t acc;
  int bits;
  int size;

  static BitReader Load(ReaderInput& in) {
    int bits = BitsLeftInCurrentByte;
    return {&in,  PointerToNextByteInBlock, BytesLeftInBlock, bits ? uint32_t{CurrentByte} >> (8 - bits) : 0u,
            bits, CurrentCodeSize};
  }
  void Save() const {
    PointerToNextByteInBlock = pos;
    BytesLeftInBlock = static_cast<int16_t>(left);
    // After a read that failed part-way more than a byte's worth may be
    // pending; the stream has ended then, and only the last byte's bits are kept.
    int kept = bits < 8 ? bits : 8;
    BitsLeftInCurrentByte = static_cast<uint16_t>(kept);
    CurrentByte = static_cast<uint8_t>(kept < 8 ? acc << (8 - kept) : acc >> (bits - 8));
    CurrentCodeSize = static_cast<uint16_t>(size);
  }

  // The next data byte of the sub-blocks, or -1 at the end of the file. A
  // sub-block of count 0 (the terminator) gives the byte left at the start
  // of the block buffer; a well-formed stream ends with its end-of-information
  // code before that, and the buffer is never read past what it holds.
  int TakeByte() {
    if (left <= 0) {
      pos = 0;
      int count = in->Get8();
      if (count < 0) return -1;
      left = count;
      if (count > 0 && in->Read(CurrentBlock.data(), static_cast<size_t>(count)) != static_cast<size_t>(count))
        return -1;
    }
    --left;
    return CurrentBlock[static_cast<size_t>(pos++)];
  }

  // The next code of size bits, or -1 when the file ends before it is whole.
  // Bytes are taken only as the code needs them.
  int Next() {
    while (bits < size) {
      int byte = TakeByte();
      if (byte < 0) return -1;
      acc |= static_cast<uint32_t>(byte) << bits;
      bits += 8;
    }
    int code = static_cast<int>(acc & code_mask[static_cast<size_t>(size)]);
    acc >>= size;
    bits -= size;
    return code;
  }
};

// Hands a line to the sink: the row is the running byte offset over the
// bytes of one row. Returns the new offset. The sink always gets a whole
// line: positions past the decoded values keep what the line before left there.
[[gnu::noinline]] int64_t Deliver(const uint8_t* line, uint16_t width, uint8_t* destination, uint16_t length,
                                  LineSink sink, int64_t offset) {
  int64_t row = offset / (int64_t{3} * length);
  return offset + sink(line, width, destination, length, static_cast<uint16_t>(row));
}

}  // namespace

int InitDecoder(int size) {
  CurrentCodeSize = static_cast<uint16_t>(size + 1);
  ClearCode = static_cast<uint16_t>(1 << size);
  EndingCode = static_cast<uint16_t>(ClearCode + 1);
  NewCodes = static_cast<uint16_t>(ClearCode + 2);
  Slot = NewCodes;
  TopSlot = static_cast<uint16_t>(1 << (size + 1));
  BitsLeftInCurrentByte = 0;
  BytesLeftInBlock = 0;
  return 0;
}

int GetNextCode(ReaderInput& in) {
  BitReader reader = BitReader::Load(in);
  int code = reader.Next();
  reader.Save();
  return code;
}

int decoder(ReaderInput& in, uint16_t width, uint8_t* destination, uint16_t line_length, LineSink sink) {
  int size = in.Get8();
  if (size < 0) return code::kCannotReadImage;
  if (size < 2 || size > 9) return code::kBadGifCode;
  InitDecoder(size);
  // A corrupt stream can reach what no byte of it put there: a chain into
  // table entries that no code made (a code above Slot kept as OldCode), or
  // the byte that an empty first sub-block takes from the block buffer. They
  // read as 0, not as what the file before left, so a file decodes the same
  // whatever was read before it.
  std::memset(prefix.data(), 0, sizeof prefix);
  std::memset(suffix.data(), 0, sizeof suffix);
  std::memset(CurrentBlock.data(), 0, sizeof CurrentBlock);

  // A line of no values could never be delivered. The buffer is cleared, so
  // a first line that the stream leaves incomplete is padded with pixel
  // value 0 rather than with whatever the memory held.
  if (line_length == 0) return code::kNoMemoryImage;
  dos::Buffer buffer = dos::MallocBuffer(size_t{line_length} + 1);
  if (!buffer) return code::kNoMemoryImage;
  uint8_t* const line = buffer.get();
  std::memset(line, 0, size_t{line_length} + 1);
  const int length = line_length;
  int filled = 0;      // values in the line since it was last delivered
  int64_t offset = 0;  // sum of what the sink returned

  // The table's bounds in locals while the loop runs; back to the module
  // state on every way out.
  BitReader reader = BitReader::Load(in);
  const int clear_code = ClearCode;
  const int ending_code = EndingCode;
  const int new_codes = NewCodes;
  int slot = Slot;
  int top_slot = TopSlot;
  int old_code = 0;
  uint8_t first_char = 0;
  auto finish = [&](int status) {
    reader.Save();
    Slot = static_cast<uint16_t>(slot);
    TopSlot = static_cast<uint16_t>(top_slot);
    return status;
  };

  // The start of the stream counts as a clear code: whether or not the
  // encoder wrote one first, the first code only stands for itself and adds
  // no entry (an entry made from it would shift every later code by one).
  bool after_clear = true;
  for (;;) {
    int c = reader.Next();
    if (c == ending_code) break;
    if (c < 0) return finish(code::kCannotReadImage);

    // Several clear codes in a row act like one.
    if (c == clear_code) {
      reader.size = size + 1;
      slot = new_codes;
      top_slot = 1 << (size + 1);
      after_clear = true;
      continue;
    }
    if (after_clear) {
      after_clear = false;
      if (c >= slot) c = 0;
      old_code = c;
      first_char = static_cast<uint8_t>(c);
      line[filled] = static_cast<uint8_t>(c);
      if (++filled == length) {
        offset = Deliver(line, width, destination, line_length, sink, offset);
        filled = 0;
      }
      continue;
    }

    // Build the string of c on the stack, last value first. A corrupt
    // stream can leave chains in prefix that loop or run longer than the
    // stack: such a stream is refused rather than overrun the stack.
    int depth = 0;
    int code = c;
    if (code >= slot) {
      code = old_code;
      stack[static_cast<size_t>(depth++)] = first_char;
    }
    while (code >= new_codes) {
      if (depth >= kMaxCodes) return finish(code::kBadGifCode);
      stack[static_cast<size_t>(depth++)] = suffix[static_cast<size_t>(code)];
      code = prefix[static_cast<size_t>(code)];
    }
    if (depth >= kMaxCodes) return finish(code::kBadGifCode);
    stack[static_cast<size_t>(depth++)] = static_cast<uint8_t>(code);

    // Once the table is full no entry is added, and the code before and its
    // first value stay as they were until the next clear code.
    if (slot < top_slot) {
      first_char = static_cast<uint8_t>(code);
      suffix[static_cast<size_t>(slot)] = static_cast<uint8_t>(code);
      prefix[static_cast<size_t>(slot)] = static_cast<uint16_t>(old_code);
      ++slot;
      old_code = c;
    }
    if (slot >= top_slot && reader.size < kMaxCodeSize) {
      top_slot <<= 1;
      ++reader.size;
    }

    // Pop the string into the line, delivering each line as it fills. A
    // single value that leaves the line unfilled is the common case.
    if (depth == 1 && filled + 1 < length) {
      line[filled++] = stack[0];
      continue;
    }
    while (depth > 0) {
      int n = depth < length - filled ? depth : length - filled;
      uint8_t* __restrict out = line + filled;
      const uint8_t* __restrict in = stack.data() + depth;
      for (int i = 0; i < n; ++i) out[i] = in[-1 - i];
      depth -= n;
      filled += n;
      if (filled == length) {
        offset = Deliver(line, width, destination, line_length, sink, offset);
        filled = 0;
      }
    }
  }

  if (filled > 0) Deliver(line, width, destination, line_length, sink, offset);
  return finish(code::kOk);
}
