// Hand-made GIF fixtures for the decoder and reader tests: a code packer
// (codes of given widths, least significant bit first, cut into data
// sub-blocks), a plain LZW encoder that follows the usual encoders' rules,
// and a file builder for the header, colour tables and image descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/testutil.h"

namespace gifbuild {

using testutil::Bytes;

struct Code {
  int value;
  int width;  // bits
};

// The minimum code size byte, the codes packed into sub-blocks of at most
// block_size bytes, and the block terminator (unless terminate is false).
inline Bytes PackCodes(int min_size, const std::vector<Code>& codes, size_t block_size = 255, bool terminate = true) {
  Bytes packed;
  uint32_t acc = 0;
  int bits = 0;
  for (const Code& c : codes) {
    acc |= static_cast<uint32_t>(c.value) << bits;
    bits += c.width;
    while (bits >= 8) {
      packed.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) packed.push_back(static_cast<uint8_t>(acc));
  Bytes out{static_cast<uint8_t>(min_size)};
  for (size_t i = 0; i < packed.size(); i += block_size) {
    size_t n = std::min(block_size, packed.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
  }
  if (terminate) out.push_back(0);
  return out;
}

struct EncodeOptions {
  bool leading_clear = true;
  // true: a clear code as soon as the table is full (the usual encoders);
  // false: go on with 12-bit codes and a full table.
  bool clear_when_full = true;
  bool end_code = true;
};

// LZW-encodes pixel values (each below 2^min_size) as GIF encoders do: the
// code width grows once the next free entry no longer fits the current width.
inline std::vector<Code> LzwEncode(const Bytes& values, int min_size, EncodeOptions options = {}) {
  const int clear = 1 << min_size;
  const int end = clear + 1;
  int size = min_size + 1;
  int next = clear + 2;
  std::unordered_map<uint32_t, int> table;
  std::vector<Code> codes;
  auto reset = [&] {
    table.clear();
    size = min_size + 1;
    next = clear + 2;
  };
  if (options.leading_clear) codes.push_back({clear, size});
  if (values.empty()) {
    if (options.end_code) codes.push_back({end, size});
    return codes;
  }
  int current = values[0];
  for (size_t i = 1; i < values.size(); ++i) {
    uint32_t key = static_cast<uint32_t>(current) << 8 | values[i];
    auto found = table.find(key);
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    codes.push_back({current, size});
    if (next < 4096) {
      table[key] = next++;
      if (next > (1 << size) && size < 12) ++size;
    } else if (options.clear_when_full) {
      codes.push_back({clear, size});
      reset();
    }
    current = values[i];
  }
  codes.push_back({current, size});
  // The decoder adds an entry for the last code too before it reads the end code.
  if (next < 4096 && next + 1 > (1 << size) && size < 12) ++size;
  if (options.end_code) codes.push_back({end, size});
  return codes;
}

struct Rgb {
  uint8_t r, g, b;
};

struct GifFields {
  std::string signature = "GIF87a";
  uint16_t screen_width = 0;  // 0: the image's
  uint16_t screen_height = 0;
  std::vector<Rgb> global;  // empty: no global table; else 2^n entries
  Bytes before_image;       // extension blocks between the tables and the image
  uint8_t separator = 0x2C;
  uint16_t left = 0, top = 0;
  uint16_t width = 0, height = 0;
  std::vector<Rgb> local;  // empty: no local table
  bool interlaced = false;
  Bytes data;  // minimum code size and sub-blocks
  bool trailer = true;
};

inline int TableBits(size_t entries) {
  int n = 0;
  while ((size_t{2} << n) < entries) ++n;
  return n;
}

inline void PutTable(Bytes& out, const std::vector<Rgb>& table) {
  for (const Rgb& c : table) out.insert(out.end(), {c.r, c.g, c.b});
}

inline Bytes BuildGif(const GifFields& s) {
  Bytes out(s.signature.begin(), s.signature.end());
  testutil::PutLE16(out, s.screen_width ? s.screen_width : s.width);
  testutil::PutLE16(out, s.screen_height ? s.screen_height : s.height);
  out.push_back(s.global.empty() ? 0 : static_cast<uint8_t>(0x80 | 0x70 | TableBits(s.global.size())));
  out.push_back(0);  // background colour
  out.push_back(0);  // aspect ratio
  PutTable(out, s.global);
  out.insert(out.end(), s.before_image.begin(), s.before_image.end());
  out.push_back(s.separator);
  testutil::PutLE16(out, s.left);
  testutil::PutLE16(out, s.top);
  testutil::PutLE16(out, s.width);
  testutil::PutLE16(out, s.height);
  uint8_t flags = s.interlaced ? 0x40 : 0;
  if (!s.local.empty()) flags |= static_cast<uint8_t>(0x80 | TableBits(s.local.size()));
  out.push_back(flags);
  PutTable(out, s.local);
  out.insert(out.end(), s.data.begin(), s.data.end());
  if (s.trailer) out.push_back(0x3B);
  return out;
}

// A table of 2^bits distinct colours that depend on seed.
inline std::vector<Rgb> MakeTable(int entries, int seed) {
  std::vector<Rgb> table(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i)
    table[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 7 + seed), static_cast<uint8_t>(255 - i),
                                     static_cast<uint8_t>(i * 13 + seed * 3)};
  return table;
}

// The colours of the table for each value, red, green, blue.
inline Bytes Expand(const Bytes& values, const std::vector<Rgb>& table) {
  Bytes rgb;
  rgb.reserve(values.size() * 3);
  for (uint8_t v : values) rgb.insert(rgb.end(), {table[v].r, table[v].g, table[v].b});
  return rgb;
}

// The fields of a file of width x height with a global table, whose image data
// are the values LZW-coded at the minimum code size.
inline GifFields Coded(uint16_t width, uint16_t height, std::vector<Rgb> global, int min_size, const Bytes& values) {
  GifFields s;
  s.width = width;
  s.height = height;
  s.global = std::move(global);
  s.data = PackCodes(min_size, LzwEncode(values, min_size));
  return s;
}

}  // namespace gifbuild
