/*
 * Builds the cells and expected outputs that tests compare against. DrawCell and FlatCell make RGB
 * pictures, which IpiBytes and WriteIPI store as IPI files. GreyOf reduces them to grey screens,
 * and ExpectedAnimation turns a series of grey screens into the exact record stream a writer
 * should produce. PlayAnimation decodes such a stream back into one screen per frame, so a test
 * can check both the bytes and the pictures. PillowGrey gives a second grey conversion by running
 * Python's Pillow, for comparison.
 */
#include "tests/support/cells.h"

#include <algorithm>
#include <cstdlib>

#include "tests/support/anim_builder.h"

namespace cells {

using testutil::PutLE16;

// Width and height are cut to 16 bits and stored big-endian ahead of the RGB bytes.
Bytes IpiBytes(int width, int height, const Bytes& rgb) {
  Bytes out;
  testutil::PutBE16(out, static_cast<uint16_t>(width));
  testutil::PutBE16(out, static_cast<uint16_t>(height));
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

void WriteIPI(const std::string& path, int width, int height, const Bytes& rgb) {
  testutil::WriteFile(path, IpiBytes(width, height, rgb));
}

Bytes DrawCell(int index, int width, int height) {
  Bytes rgb(size_t(width) * height * 3);
  int side = 40;
  // The square's corner moves 9 pixels right and 5 down per index, wrapping at width - side. For
  // example, index 3 on 320x200 gives sx 27 and sy 15. std::max(1, ...) keeps the modulus positive
  // when the cell is no wider or taller than the square.
  int sx = (index * 9) % std::max(1, width - side);
  int sy = (index * 5) % std::max(1, height - side);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      bool square = x >= sx && x < sx + side && y >= sy && y < sy + side;
      if (square) {
        p[0] = 250;
        p[1] = 240;
        p[2] = static_cast<uint8_t>(30 + index);
      } else {
        p[0] = static_cast<uint8_t>(x * 200 / std::max(1, width));
        p[1] = static_cast<uint8_t>(y * 150 / std::max(1, height));
        p[2] = static_cast<uint8_t>((x + y) / 4);
      }
    }
  }
  return rgb;
}

Bytes FlatCell(uint8_t r, uint8_t g, uint8_t b, int width, int height) {
  Bytes rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return rgb;
}

// Takes the brightest of the three channels and clears its low two bits. The square's (250, 240,
// 30 + index) becomes 248, and (5, 3, 2) becomes 4.
Bytes GreyOf(const Bytes& rgb) {
  Bytes grey(rgb.size() / 3);
  for (size_t k = 0; k < grey.size(); ++k)
    grey[k] = static_cast<uint8_t>(std::max({rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]}) & 0xFC);
  return grey;
}

// A pair counts as changed only when a pixel moves by more than diffmin, so a change of exactly 4
// is dropped at diffmin 4. Each later screen is compared with the given screen before it, not with
// what the stream rebuilt.
Bytes ExpectedAnimation(const std::vector<Bytes>& greys, unsigned diffmin) {
  Bytes out;
  // An empty series gives an empty stream, without even the end record.
  if (greys.empty()) return out;
  anim::Append(out, anim::Full(greys[0]));
  anim::Append(out, anim::EndFrame());
  const size_t words = kScreen / 2;
  for (size_t c = 1; c < greys.size(); ++c) {
    const Bytes& p = greys[c - 1];
    const Bytes& n = greys[c];
    std::vector<bool> changed(words);
    for (size_t w = 0; w < words; ++w) {
      for (size_t b = 2 * w; b < 2 * w + 2; ++b)
        if (static_cast<unsigned>(std::abs(int(p[b]) - int(n[b]))) > diffmin) changed[w] = true;
    }
    size_t w = 0;
    while (w < words) {
      if (!changed[w]) {
        ++w;
        continue;
      }
      // Extends to the end of this stretch of changed pairs, so each maximal stretch becomes one
      // record.
      size_t end = w;
      while (end < words && changed[end]) ++end;
      const uint16_t at = static_cast<uint16_t>(w);
      if (end - w == 1)
        anim::Append(out, anim::Word(at, n[2 * w], n[2 * w + 1]));
      else
        anim::Append(out, anim::RunOf(at, n, static_cast<uint16_t>(end - w)));
      w = end;
    }
    anim::Append(out, anim::EndFrame());
  }
  anim::Append(out, anim::End());
  return out;
}

// Tags are read little-endian. Each 0x1000 record snapshots the screen, so frames and screens
// correspond one to one.
std::vector<Bytes> PlayAnimation(const Bytes& file, bool* complete) {
  std::vector<Bytes> screens;
  Bytes screen(kScreen, 0);
  size_t at = 0;
  auto word = [&](size_t pos) { return uint16_t(file[pos] | file[pos + 1] << 8); };
  bool ok = false;
  // At least two bytes are needed for a tag. A lone trailing byte stops the loop with at short of
  // the size, so the file counts as incomplete.
  while (at + 2 <= file.size()) {
    uint16_t tag = word(at);
    at += 2;
    if (tag == 0x0000) {
      ok = true;
      break;
    }
    if (tag == 0x1000) {
      screens.push_back(screen);
      continue;
    }
    if (tag == 0x2000) {
      if (at + 4 > file.size()) break;
      size_t pos = word(at);
      if (pos >= kScreen / 2) break;
      screen[2 * pos] = file[at + 2];
      screen[2 * pos + 1] = file[at + 3];
      at += 4;
    } else if (tag == 0x3000) {
      if (at + 4 > file.size()) break;
      size_t pos = word(at), count = word(at + 2);
      at += 4;
      // A run must fit within the 32000 pairs of the screen and within the file. Otherwise reading
      // stops without the end record.
      if (pos + count > kScreen / 2 || at + 2 * count > file.size()) break;
      std::copy(file.begin() + long(at), file.begin() + long(at + 2 * count), screen.begin() + long(2 * pos));
      at += 2 * count;
    } else if (tag == 0x4000) {
      if (at + kScreen > file.size()) break;
      std::copy(file.begin() + long(at), file.begin() + long(at + kScreen), screen.begin());
      at += kScreen;
    } else {
      // Any other tag ends reading as damaged, with ok still false.
      break;
    }
  }
  // Complete means the end record was reached and no bytes follow it.
  if (complete) *complete = ok && at == file.size();
  return screens;
}

// The grey image is written next to the PPM as .grey.pgm. A failing python3 or a missing PIL
// returns an empty buffer.
Bytes PillowGrey(const std::string& ppm_path) {
  std::string pgm = ppm_path + ".grey.pgm";
  testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c",
                                         "import sys\n"
                                         "from PIL import Image, ImageChops\n"
                                         "r, g, b = Image.open(sys.argv[1]).convert('RGB').split()\n"
                                         "m = ImageChops.lighter(ImageChops.lighter(r, g), b)\n"
                                         "m.point(lambda v: v & 0xFC).save(sys.argv[2])\n",
                                         ppm_path, pgm});
  if (r.status != 0) return {};
  return testutil::ReadPNM(pgm).pixels;
}

}  // namespace cells
