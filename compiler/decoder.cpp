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

// Kept from one decode to the next; nothing relies on their contents at the start.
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

// The next data byte of the sub-blocks, or -1 at the end of the file. A
// sub-block of count 0 (the terminator) gives the byte left at the start of
// the block buffer; a well-formed stream ends with its end-of-information
// code before that, and the buffer is never read past what it holds.
inline int TakeByte(FILE* file) {
  if (BytesLeftInBlock <= 0) {
    PointerToNextByteInBlock = 0;
    int count = getc_unlocked(file);
    if (count == EOF) return -1;
    BytesLeftInBlock = static_cast<int16_t>(count);
    if (count > 0 && std::fread(CurrentBlock.data(), 1, static_cast<size_t>(count), file) !=
                         static_cast<size_t>(count))
      return -1;
  }
  --BytesLeftInBlock;
  return CurrentBlock[PointerToNextByteInBlock++];
}

inline int NextCode(FILE* file) {
  if (BitsLeftInCurrentByte == 0) {
    int byte = TakeByte(file);
    if (byte < 0) return -1;
    CurrentByte = static_cast<uint8_t>(byte);
    BitsLeftInCurrentByte = 8;
  }
  uint32_t code = CurrentByte >> (8 - BitsLeftInCurrentByte);
  while (CurrentCodeSize > BitsLeftInCurrentByte) {
    int byte = TakeByte(file);
    if (byte < 0) return -1;
    CurrentByte = static_cast<uint8_t>(byte);
    code |= uint32_t{CurrentByte} << BitsLeftInCurrentByte;
    BitsLeftInCurrentByte += 8;
  }
  BitsLeftInCurrentByte -= CurrentCodeSize;
  return static_cast<int>(code & code_mask[CurrentCodeSize]);
}

// The line being filled and the rows delivered so far.
class Line {
 public:
  Line(uint16_t width, uint8_t* destination, uint16_t length, LineSink sink)
      : width_(width), destination_(destination), length_(length), sink_(sink) {}

  // The buffer is cleared, so a first line that the stream leaves incomplete
  // is padded with pixel value 0 rather than with whatever memory held.
  bool Allocate() {
    buffer_ = dos::MallocBlock(static_cast<size_t>(length_) + 1);
    if (!buffer_) return false;
    std::memset(buffer_.get(), 0, static_cast<size_t>(length_) + 1);
    left_ = length_;
    return true;
  }

  void Put(uint8_t value) {
    buffer_[length_ - left_] = value;
    if (--left_ == 0) Deliver();
  }

  // Moves the values on stack[0..depth) into the line, last pushed first.
  void PopFrom(int depth) {
    while (depth > 0) {
      int n = depth < left_ ? depth : left_;
      uint8_t* out = buffer_.get() + (length_ - left_);
      const uint8_t* in = stack.data() + depth;
      for (int i = 0; i < n; ++i) out[i] = *--in;
      depth -= n;
      left_ -= n;
      if (left_ == 0) Deliver();
    }
  }

  bool Partial() const { return left_ != length_; }

  // The sink always gets a whole line: positions past the decoded values
  // keep what the line before left there.
  void Deliver() {
    int64_t row = offset_ / (int64_t{3} * length_);
    offset_ += sink_(buffer_.get(), width_, destination_, length_, static_cast<uint16_t>(row));
    left_ = length_;
  }

 private:
  uint16_t width_;
  uint8_t* destination_;
  int length_;
  LineSink sink_;
  dos::Block buffer_;
  int left_ = 0;
  int64_t offset_ = 0;  // sum of what the sink returned
};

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

int GetNextCode(FILE* file) { return NextCode(file); }

int decoder(FILE* file, uint16_t width, uint8_t* destination, uint16_t line_length, LineSink sink) {
  int size = getc_unlocked(file);
  if (size == EOF) return code::kCannotReadImage;
  if (size < 2 || size > 9) return code::kBadGifCode;
  InitDecoder(size);
  uint16_t old_code = 0;
  uint8_t first_char = 0;

  // A line of no values could never be delivered.
  if (line_length == 0) return code::kNoMemoryImage;
  Line line(width, destination, line_length, sink);
  if (!line.Allocate()) return code::kNoMemoryImage;

  // The start of the stream counts as a clear code: whether or not the
  // encoder wrote one first, the first code only stands for itself and adds
  // no entry (an entry made from it would shift every later code by one).
  bool after_clear = true;
  for (;;) {
    int c = NextCode(file);
    if (c == EndingCode) break;
    if (c < 0) return code::kCannotReadImage;

    // Several clear codes in a row act like one.
    if (c == ClearCode) {
      CurrentCodeSize = static_cast<uint16_t>(size + 1);
      Slot = NewCodes;
      TopSlot = static_cast<uint16_t>(1 << (size + 1));
      after_clear = true;
      continue;
    }
    if (after_clear) {
      after_clear = false;
      if (c >= Slot) c = 0;
      old_code = static_cast<uint16_t>(c);
      first_char = static_cast<uint8_t>(c);
      line.Put(static_cast<uint8_t>(c));
      continue;
    }

    // Build the string of c on the stack, last value first. A corrupt
    // stream can leave chains in prefix that loop or run longer than the
    // stack: such a stream is refused rather than overrun the stack.
    int depth = 0;
    int code = c;
    if (code >= Slot) {
      code = old_code;
      stack[depth++] = first_char;
    }
    while (code >= NewCodes) {
      if (depth >= kMaxCodes) return code::kBadGifCode;
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    if (depth >= kMaxCodes) return code::kBadGifCode;
    stack[depth++] = static_cast<uint8_t>(code);

    if (Slot < TopSlot) {
      first_char = static_cast<uint8_t>(code);
      suffix[Slot] = static_cast<uint8_t>(code);
      prefix[Slot] = old_code;
      ++Slot;
      old_code = static_cast<uint16_t>(c);
    }
    if (Slot >= TopSlot && CurrentCodeSize < kMaxCodeSize) {
      TopSlot = static_cast<uint16_t>(TopSlot << 1);
      ++CurrentCodeSize;
    }
    line.PopFrom(depth);
  }

  if (line.Partial()) line.Deliver();
  return code::kOk;
}
