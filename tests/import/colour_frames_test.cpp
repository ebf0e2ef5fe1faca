// A colour show's frames made in one pass: the palette of each scene, the
// 6-bit registers, still parts kept still, and grey told from colour.
#include "import/colour_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "import/palette.h"
#include "import/picture.h"
#include "platform/pc/vga.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kW = 320, kH = 200;

// A picture of one scene: a gradient between two colours and a box that moves with k.
Bytes Scene(int k, std::array<int, 3> from, std::array<int, 3> to) {
  Bytes rgba(size_t{4} * kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &rgba[4 * size_t(y * kW + x)];
      const bool box = x >= 4 * k && x < 4 * k + 30 && y >= 60 && y < 100;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(box ? 255 - from[c] : from[c] + (to[c] - from[c]) * x / (kW - 1));
      p[3] = 255;
    }
  return rgba;
}

struct Made {
  std::vector<Bytes> indices;
  std::vector<Bytes> registers;  // empty where no palette came before the frame
};

// The frames of a ColourFrames, with the palette record before each.
Made Make(const std::vector<Bytes>& pictures, importer::Dither dither) {
  Made made;
  importer::ColourFrames frames(dither, [&](const uint8_t* indices, const uint8_t* registers) {
    made.indices.emplace_back(indices, indices + importer::kScreenPixels);
    made.registers.push_back(registers ? Bytes(registers, registers + 768) : Bytes());
  });
  std::string why;
  for (const Bytes& p : pictures) EXPECT_TRUE(frames.Add(p.data(), &why)) << why;
  EXPECT_TRUE(frames.Finish(&why)) << why;
  return made;
}

// PSNR of the screen (indices through 6-bit registers as the screen widens
// them) against the picture's red, green and blue.
double Psnr(const Bytes& indices, const Bytes& registers, const Bytes& rgba) {
  double sum = 0;
  for (size_t i = 0; i < indices.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = pc::Widen6(registers[3 * size_t{indices[i]} + c]) - rgba[4 * i + c];
      sum += d * d;
    }
  const double mse = sum / (3.0 * static_cast<double>(indices.size()));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ColourFrames, EachRegisterIsTheNearestOnceWidened) {
  for (int level = 0; level < 256; ++level) {
    const int got = pc::Widen6(importer::NearestRegister(level));
    for (int v = 0; v < 64; ++v)
      ASSERT_LE(std::abs(got - level), std::abs(pc::Widen6(static_cast<uint8_t>(v)) - level)) << level;
  }
  // the screen's own levels come back as they are
  for (int v = 0; v < 64; ++v) EXPECT_EQ(importer::NearestRegister(pc::Widen6(static_cast<uint8_t>(v))), v);
}

// Two scenes of other colours: the second begins with a palette of its own,
// at its first frame, and every frame is near its picture through the
// palette in force.
TEST(ColourFrames, ACutToOtherColoursBeginsAPalette) {
  std::vector<Bytes> pictures;
  for (int k = 0; k < 40; ++k) pictures.push_back(Scene(k, {200, 30, 10}, {250, 220, 40}));
  for (int k = 0; k < 40; ++k) pictures.push_back(Scene(k, {10, 40, 200}, {40, 240, 230}));
  for (importer::Dither dither : {importer::Dither::kNone, importer::Dither::kDiffuse}) {
    SCOPED_TRACE(static_cast<int>(dither));
    const Made made = Make(pictures, dither);
    ASSERT_EQ(made.indices.size(), pictures.size());
    Bytes registers;
    for (size_t k = 0; k < pictures.size(); ++k) {
      EXPECT_EQ(!made.registers[k].empty(), k == 0 || k == 40) << "frame " << k;
      if (!made.registers[k].empty()) registers = made.registers[k];
      EXPECT_GE(Psnr(made.indices[k], registers, pictures[k]), 36) << "frame " << k;
    }
  }
}

// A picture repeated gives the same indices; with error diffusion, the
// pixels whose colour did not change keep theirs while the box moves.
TEST(ColourFrames, StillPartsKeepTheirIndices) {
  std::vector<Bytes> pictures;
  for (int k = 0; k < 6; ++k) pictures.push_back(Scene(k, {90, 30, 10}, {250, 200, 140}));
  pictures.push_back(pictures.back());
  for (importer::Dither dither : {importer::Dither::kNone, importer::Dither::kDiffuse}) {
    const Made made = Make(pictures, dither);
    ASSERT_EQ(made.indices.size(), pictures.size());
    EXPECT_EQ(made.indices[6], made.indices[5]);
    for (size_t k = 1; k < 6; ++k) {
      int moved = 0;
      for (size_t i = 0; i < made.indices[k].size(); ++i) {
        const bool same = std::equal(&pictures[k][4 * i], &pictures[k][4 * i] + 3, &pictures[k - 1][4 * i]);
        if (same) {
          ASSERT_EQ(made.indices[k][i], made.indices[k - 1][i]) << "frame " << k << " pixel " << i;
        }
        moved += !same;
      }
      EXPECT_GT(moved, 0);
    }
  }
}

// A palette chosen from a picture of many colours: noise over a gradient.
Bytes Noisy(uint32_t seed) {
  std::mt19937 random(seed);
  Bytes rgba = Scene(5, {20, 60, 200}, {240, 180, 30});
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<uint8_t>(std::clamp<int>(rgba[i + c] + int(random() % 61) - 30, 0, 255));
  return rgba;
}

std::unique_ptr<importer::Palette> Chosen(const Bytes& rgba) {
  auto palette = std::make_unique<importer::Palette>();
  std::string why;
  EXPECT_TRUE(palette->Add(rgba.data(), &why)) << why;
  EXPECT_TRUE(palette->Choose(&why)) << why;
  return palette;
}

// Every 6-bit colour maps to the entry nearest to the middle of its cell as
// the screen shows the entries (the first of those equally near), whichever
// colours were met before it.
TEST(Palette, NearestIsTheNearestEntryInAnyOrder) {
  const Bytes picture = Noisy(7);
  auto ascending = Chosen(picture);
  auto scattered = Chosen(picture);
  const std::array<uint8_t, 768>& shown = ascending->Shown();
  ASSERT_EQ(shown, scattered->Shown());
  std::vector<int> keys(64 * 64 * 64);
  for (size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<int>(k);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  std::vector<uint8_t> met(keys.size());
  for (int key : keys)
    met[size_t(key)] = scattered->Nearest(4 * (key >> 12) + 1, 4 * (key >> 6 & 63) + 2, 4 * (key & 63) + 3);
  // the cell's middle, in quarters of a level, against each entry's colour
  for (int key = 0; key < 64 * 64 * 64; key += 7) {
    const int middle[3] = {16 * (key >> 12) + 6, 16 * (key >> 6 & 63) + 6, 16 * (key & 63) + 6};
    int best = 0, bestDistance = INT32_MAX;
    for (int e = 0; e < 256; ++e) {
      int distance = 0;
      for (int c = 0; c < 3; ++c) distance += (4 * shown[3 * e + c] - middle[c]) * (4 * shown[3 * e + c] - middle[c]);
      if (distance < bestDistance) best = e, bestDistance = distance;
    }
    const uint8_t got = ascending->Nearest(4 * (key >> 12), 4 * (key >> 6 & 63), 4 * (key & 63) + 3);
    ASSERT_EQ(got, best) << "cell " << key;
    ASSERT_EQ(met[size_t(key)], best) << "cell " << key;
  }
}

// Mapping against the picture before gives the indices of mapping anew, and
// leaves before a copy of the picture, through runs that changed wholly,
// partly (only the low bits, or the alpha), or not at all.
TEST(Palette, MapNearestAgainstBeforeIsMappingAnew) {
  auto palette = Chosen(Noisy(11));
  Bytes before = Noisy(11);
  Bytes indices(importer::kScreenPixels);
  palette->MapNearest(before.data(), nullptr, indices.data());
  std::mt19937 random(5);
  for (int frame = 0; frame < 4; ++frame) {
    Bytes now = before;
    for (size_t i = 0; i < now.size(); i += 4) {
      const unsigned roll = random() % 100;
      if (roll < 20)
        now[i + roll % 3] = static_cast<uint8_t>(random());  // a new colour
      else if (roll < 30)
        now[i + roll % 3] ^= 3;  // the low bits alone
      else if (roll < 32)
        now[i + 3] ^= 1;                                            // the alpha alone
      if (i / 4 % 4096 < 512) std::copy_n(&before[i], 4, &now[i]);  // long runs kept
    }
    Bytes anew(importer::kScreenPixels);
    palette->MapNearest(now.data(), nullptr, anew.data());
    palette->MapNearest(now.data(), before.data(), indices.data());
    ASSERT_EQ(indices, anew) << "frame " << frame;
    ASSERT_EQ(before, now) << "frame " << frame;
  }
}

TEST(ColourFrames, GreyIsToldFromColour) {
  Bytes grey = Scene(3, {10, 10, 10}, {240, 240, 240});
  EXPECT_TRUE(importer::LooksGrey(grey.data(), importer::ColourFrames::kGreyTolerance));
  // a little off grey, as a lossy video leaves it, is still grey
  for (size_t i = 0; i < grey.size(); i += 4) grey[i] = static_cast<uint8_t>(grey[i] > 2 ? grey[i] - 2 : grey[i] + 2);
  EXPECT_TRUE(importer::LooksGrey(grey.data(), importer::ColourFrames::kGreyTolerance));
  const Bytes colour = Scene(3, {10, 10, 10}, {240, 200, 240});
  EXPECT_FALSE(importer::LooksGrey(colour.data(), importer::ColourFrames::kGreyTolerance));

  importer::ColourFrames frames(importer::Dither::kNone, [](const uint8_t*, const uint8_t*) {});
  std::string why;
  EXPECT_TRUE(frames.AllGrey());
  ASSERT_TRUE(frames.Add(grey.data(), &why));
  EXPECT_TRUE(frames.AllGrey());
  ASSERT_TRUE(frames.Add(colour.data(), &why));
  EXPECT_FALSE(frames.AllGrey());
}

}  // namespace
