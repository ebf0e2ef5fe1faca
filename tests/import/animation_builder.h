// Animations put together frame by frame, each frame placed, timed and
// disposed as a test asks: GIFs of frames LZW-coded by the GIF fixtures'
// encoder, and WebPs of frames that libwebp's encoder makes, in RIFF chunks
// laid out here (libwebp's muxer finds each frame's place by walking its
// list, too slow for tens of thousands of frames).
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/compiler/gif_builder.h"
#include "tests/support/testutil.h"

namespace animbuild {

using testutil::Bytes;

struct GifFrame {
  int left = 0, top = 0, width = 1, height = 1;
  int disposal = 0;      // 0 or 1 keep, 2 background, 3 the pixels before
  int delay = 10;        // hundredths of a second
  int transparent = -1;  // an index that leaves the canvas as it is
  Bytes values;          // width * height indices into the global table (empty: all 1)
  // Image data cut short: only the minimum code size and a clear code, as a
  // file does that claims a rectangle it never fills.
  bool empty = false;
};

// A GIF89a of the screen's size with a global table of 4 colours (black,
// white, red, blue), looping, and the frames.
inline Bytes Gif(int screenWidth, int screenHeight, const std::vector<GifFrame>& frames) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  testutil::PutLE16(out, static_cast<uint16_t>(screenWidth));
  testutil::PutLE16(out, static_cast<uint16_t>(screenHeight));
  out.insert(out.end(), {0xF1, 0, 0});  // a global table of 4, background index 0
  out.insert(out.end(), {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255});
  const std::string loop = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
  out.insert(out.end(), loop.begin(), loop.end());
  for (const GifFrame& f : frames) {
    const uint8_t flags = static_cast<uint8_t>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0));
    out.insert(out.end(), {0x21, 0xF9, 4, flags});
    testutil::PutLE16(out, static_cast<uint16_t>(f.delay));
    out.insert(out.end(), {static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0});
    out.push_back(0x2C);
    testutil::PutLE16(out, static_cast<uint16_t>(f.left));
    testutil::PutLE16(out, static_cast<uint16_t>(f.top));
    testutil::PutLE16(out, static_cast<uint16_t>(f.width));
    testutil::PutLE16(out, static_cast<uint16_t>(f.height));
    out.push_back(0);
    if (f.empty) {
      const Bytes data = gifbuild::PackCodes(2, {{4, 3}});
      out.insert(out.end(), data.begin(), data.end());
      continue;
    }
    const Bytes values = f.values.empty() ? Bytes(static_cast<size_t>(f.width) * f.height, 1) : f.values;
    const Bytes data = gifbuild::PackCodes(2, gifbuild::LzwEncode(values, 2));
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);
  return out;
}

// A lossless picture's chunks as libwebp's encoder makes them (its VP8L
// chunk, with the alpha in it), for width x height RGBA pixels.
inline Bytes Lossless(const Bytes& rgba, int width, int height) {
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, 4 * width, &encoded);
  Bytes chunks;
  if (size > 12) chunks.assign(encoded + 12, encoded + size);  // past "RIFF", its size, "WEBP"
  WebPFree(encoded);
  return chunks;
}

// A picture of one colour.
inline Bytes Plain(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Bytes rgba;
  for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
  return Lossless(rgba, width, height);
}

struct WebPFrame {
  int x = 0, y = 0;  // even
  int width = 1, height = 1;
  int duration = 100;  // ms
  bool blend = false, dispose = false;
  const Bytes* picture = nullptr;  // its chunks, as Lossless makes them, of width x height
};

inline void Put24(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }

inline void PutChunk(Bytes& out, const char* tag, const Bytes& data) {
  out.insert(out.end(), tag, tag + 4);
  testutil::PutLE32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

// An animated WebP of the canvas's size, looping, of the frames in order.
inline Bytes WebP(int canvasWidth, int canvasHeight, const std::vector<WebPFrame>& frames) {
  Bytes body{'W', 'E', 'B', 'P'};
  Bytes vp8x{0x12, 0, 0, 0};  // animation and alpha
  Put24(vp8x, static_cast<uint32_t>(canvasWidth - 1));
  Put24(vp8x, static_cast<uint32_t>(canvasHeight - 1));
  PutChunk(body, "VP8X", vp8x);
  PutChunk(body, "ANIM", Bytes{0, 0, 0, 0, 0, 0});
  for (const WebPFrame& f : frames) {
    Bytes anmf;
    Put24(anmf, static_cast<uint32_t>(f.x / 2));
    Put24(anmf, static_cast<uint32_t>(f.y / 2));
    Put24(anmf, static_cast<uint32_t>(f.width - 1));
    Put24(anmf, static_cast<uint32_t>(f.height - 1));
    Put24(anmf, static_cast<uint32_t>(f.duration));
    anmf.push_back(static_cast<uint8_t>((f.blend ? 0 : 2) | (f.dispose ? 1 : 0)));
    anmf.insert(anmf.end(), f.picture->begin(), f.picture->end());
    PutChunk(body, "ANMF", anmf);
  }
  Bytes out{'R', 'I', 'F', 'F'};
  testutil::PutLE32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace animbuild
