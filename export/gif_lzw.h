// The LZW coder of celexport's GIF: one pass over a frame's pixels into the
// image data sub-blocks that giflib puts into the file (EGifPutCode).
//
// Two things giflib's own coder cannot do, which make the files smaller:
//   - pixels that may be either their colour or the transparent index (an
//     unchanged pixel of a frame drawn over the one before): the coder takes
//     whichever of the two lets the current string grow, so runs of the
//     transparent index and runs of a colour both stay long;
//   - a full table is kept while it still codes well and cleared only when
//     the codes grow dearer than a fresh table's did, judged over a longer
//     or a shorter stretch of codes, or kept for good (giflib clears it the
//     moment it fills).
// A pure function of its input: the same bytes on every thread and build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cel::gif {

// What becomes of a full table: cleared once the codes of the latest
// stretch cost more a pixel than those of the table's first filling did,
// judged every 128 codes (steady, for pictures whose strings come back) or
// every 64 (quick to leave strings that no longer serve), or never cleared.
enum class FullTable : uint8_t { kClearSlowly, kClearQuickly, kKeep };

// The smallest LZW code size for the indices below `colours` (2 at least).
int MinCodeBits(int colours);

class LzwCoder {
 public:
  LzwCoder();
  // Appends the coded pixels to *out as sub-blocks: a length byte (1-255)
  // and that many bytes each, without the 0 that ends them. keep, when not
  // empty, marks (non-zero) the pixels that may be written as `transparent`
  // instead of their colour; transparent < 0 for none. Every index in pixels
  // and transparent (if used) must be below 1 << min_bits. full: what
  // becomes of a full table (some pictures code best with the strings they
  // learnt first, others with fresh ones; the writer tries each).
  void Code(std::span<const uint8_t> pixels, std::span<const uint8_t> keep, int transparent, int min_bits,
            FullTable full, std::vector<uint8_t>* out);
  // Whether the table filled in the last Code (else every FullTable codes alike).
  bool Filled() const { return filled_; }

 private:
  static constexpr int kMaxCode = 4096;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr int kHashBits = 14;

  void Reset();
  int Find(int prefix, int pixel) const;
  void Add(int prefix, int pixel);
  void Put(int code);
  int Step(int code, size_t i) const;
  int Further(int a, int b, size_t i) const;

  std::vector<uint32_t> hash_;  // (prefix << 8 | pixel) << 12 | code, open addressing
  int clear_ = 0, next_ = 0, width_ = 0, min_bits_ = 0;
  // the pixels being coded, and the transparent index
  const uint8_t* pixels_ = nullptr;
  const uint8_t* keep_ = nullptr;
  size_t count_ = 0;
  int transparent_ = -1;
  // bits not yet whole bytes, the sub-block being filled
  uint64_t bits_ = 0;
  int nbits_ = 0;
  std::vector<uint8_t>* out_ = nullptr;
  size_t block_ = 0;      // where the current sub-block's length byte is
  uint64_t written_ = 0;  // bits written since the table was last cleared
  bool filled_ = false;
};

}  // namespace cel::gif
