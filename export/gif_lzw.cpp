#include "export/gif_lzw.h"

#include <algorithm>

namespace cel::gif {

namespace {

// How far ahead the coder looks when a pixel may be either of two values
// that both continue the string (or both start a new one). Looking further
// makes files no smaller (the strings it compares differ only in what the
// table learns next) and costs time.
constexpr int kLookahead = 2;
// When both go as far: an unchanged pixel in a run of at least this many
// leans to the transparent index (long runs of it code well), a shorter run
// to its colour (a few pixels left among changed ones continue their colours).
constexpr size_t kLongRun = 8;
// A full table is judged every this many codes (FullTable::kClearSlowly,
// kClearQuickly).
constexpr int kSlowWindow = 128, kQuickWindow = 64;

}  // namespace

int MinCodeBits(int colours) {
  int bits = 2;
  while ((1 << bits) < colours) ++bits;
  return bits;
}

LzwCoder::LzwCoder() : hash_(size_t{1} << kHashBits, kEmpty) {}

void LzwCoder::Reset() {
  std::fill(hash_.begin(), hash_.end(), kEmpty);
  next_ = clear_ + 2;
  width_ = min_bits_ + 1;
  written_ = 0;
}

int LzwCoder::Find(int prefix, int pixel) const {
  const uint32_t key = uint32_t(prefix) << 8 | uint32_t(pixel);
  const uint32_t mask = (1u << kHashBits) - 1;
  for (uint32_t at = (key * 2654435761u) >> (32 - kHashBits);; at = (at + 1) & mask) {
    const uint32_t e = hash_[at];
    if (e == kEmpty) return -1;
    if (e >> 12 == key) return int(e & 0xFFF);
  }
}

void LzwCoder::Add(int prefix, int pixel) {
  const uint32_t key = uint32_t(prefix) << 8 | uint32_t(pixel);
  const uint32_t mask = (1u << kHashBits) - 1;
  uint32_t at = (key * 2654435761u) >> (32 - kHashBits);
  while (hash_[at] != kEmpty) at = (at + 1) & mask;
  hash_[at] = key << 12 | uint32_t(next_);
  // the decoder adds each entry one code later, so a wider code is due once
  // the entry just added no longer fits the width
  if (++next_ > (1 << width_) && width_ < 12) ++width_;
}

void LzwCoder::Put(int code) {
  bits_ |= uint64_t(code) << nbits_;
  nbits_ += width_;
  written_ += uint64_t(width_);
  std::vector<uint8_t>& out = *out_;
  while (nbits_ >= 8) {
    if (out.size() - block_ == 256) {  // the sub-block is full: 255 bytes after its length
      block_ = out.size();
      out.push_back(0);
    }
    out.push_back(uint8_t(bits_));
    ++out[block_];
    bits_ >>= 8;
    nbits_ -= 8;
  }
}

// The string of `code` one pixel further, through pixel i: -1 where the
// table has no such string.
int LzwCoder::Step(int code, size_t i) const {
  int child = -1;
  if (keep_ && keep_[i] && transparent_ >= 0) child = Find(code, transparent_);
  if (child < 0) child = Find(code, pixels_[i]);
  return child;
}

// Which of the strings of a and b goes on through more of the pixels from
// i on, looking at most kLookahead ahead: > 0 a, < 0 b, 0 as far. The two
// are walked side by side and the walk ends where one stops.
int LzwCoder::Further(int a, int b, size_t i) const {
  for (int n = 0; i < count_ && n < kLookahead; ++i, ++n) {
    a = Step(a, i);
    b = Step(b, i);
    if (a < 0 || b < 0) return (a >= 0) - (b >= 0);
  }
  return 0;
}

void LzwCoder::Code(std::span<const uint8_t> pixels, std::span<const uint8_t> keep, int transparent, int min_bits,
                    FullTable full, std::vector<uint8_t>* out) {
  const bool keep_full = full == FullTable::kKeep;
  const int window = full == FullTable::kClearQuickly ? kQuickWindow : kSlowWindow;
  pixels_ = pixels.data();
  count_ = pixels.size();
  keep_ = keep.empty() ? nullptr : keep.data();
  transparent_ = transparent;
  min_bits_ = min_bits;
  clear_ = 1 << min_bits;
  out_ = out;
  filled_ = false;
  bits_ = 0;
  nbits_ = 0;
  block_ = out->size();
  out->push_back(0);
  Reset();
  Put(clear_);
  if (count_ == 0) {
    Put(clear_ + 1);
  } else {
    const auto free = [&](size_t i) { return keep_ && keep_[i] && transparent_ >= 0 && pixels_[i] != transparent_; };
    size_t run_end = 0;  // the end of the run of unchanged pixels last looked at
    bool long_run = false;
    const auto lean_transparent = [&](size_t i) {
      if (i >= run_end) {
        size_t e = i, b = i;
        while (e < count_ && keep_[e]) ++e;
        while (b > 0 && keep_[b - 1]) --b;
        run_end = e;
        long_run = e - b >= kLongRun;
      }
      return long_run;
    };
    // The value a new string starts with at pixel i.
    const auto start = [&](size_t i) -> int {
      if (!free(i)) return pixels_[i];
      const int further = Further(transparent_, pixels_[i], i + 1);
      return (further > 0 || (further == 0 && lean_transparent(i))) ? transparent_ : pixels_[i];
    };
    // Once the table is full: the cost of the cycle that filled it, and of
    // the codes since, in bits and pixels.
    uint64_t cycle_bits = 0, cycle_pixels = 0, window_start_bits = 0;
    size_t cycle_start = 0, window_start = 0;
    int window_codes = 0;
    int cur = start(0);
    for (size_t i = 1; i < count_; ++i) {
      int child = Find(cur, pixels_[i]);
      if (free(i)) {
        const int other = Find(cur, transparent_);
        if (other >= 0) {
          if (child < 0)
            child = other;
          else {
            const int further = Further(other, child, i + 1);
            if (further > 0 || (further == 0 && lean_transparent(i))) child = other;
          }
        }
      }
      if (child >= 0) {
        cur = child;
        continue;
      }
      Put(cur);
      const int v = start(i);
      if (next_ < kMaxCode) {
        Add(cur, v);
        if (next_ == kMaxCode) {
          filled_ = true;
          cycle_bits = written_;
          cycle_pixels = i - cycle_start;
          window_start = i;
          window_start_bits = written_;
          window_codes = 0;
        }
      } else if (!keep_full && ++window_codes == window) {
        // A fresh table would code about as the last cycle did: clear when
        // the full one has become dearer per pixel.
        const uint64_t bits = written_ - window_start_bits, pixels = i - window_start;
        if (bits * cycle_pixels > cycle_bits * pixels) {
          Put(clear_);
          Reset();
          cycle_start = i;
        } else {
          window_start = i;
          window_start_bits = written_;
          window_codes = 0;
        }
      }
      cur = v;
    }
    Put(cur);
    Put(clear_ + 1);
  }
  if (nbits_ > 0) {
    width_ = 8 - nbits_;  // pad the last byte with zero bits
    Put(0);
  }
  if (out->size() - block_ == 1) out->pop_back();  // an empty last sub-block
}

}  // namespace cel::gif
