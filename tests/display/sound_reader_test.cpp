// The sound reader against ffmpeg's own decoding of the same Ogg Opus stream:
// read on in the pieces the speakers ask for, it gives ffmpeg's samples; read
// at places out of order (a jump ahead, back a little, back far), every beep
// is where it is in the stream; past the end there is nothing.
#include "platform/display/sound_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/support/flash_beep.h"
#include "tests/support/testutil.h"

namespace {

constexpr int kRate = display::kSoundRate;

struct Stream {
  std::string path;
  display::SoundBytes bytes;
};

Stream Beeps(const testutil::TempDir& dir, double seconds, int channels) {
  Stream s{dir / "beeps.ogg", nullptr};
  EXPECT_EQ(testutil::Shell(testsound::BeepsCommand(s.path, seconds, channels)).status, 0);
  s.bytes = std::make_shared<const std::vector<uint8_t>>(testutil::ReadFile(s.path));
  return s;
}

TEST(SoundReader, ReadOnInPiecesItGivesFfmpegsSamples) {
  testutil::TempDir dir;
  for (int channels : {1, 2}) {
    const Stream s = Beeps(dir, 3, channels);
    const std::vector<int16_t> want = testsound::DecodeSound(s.path);
    ASSERT_GT(want.size(), 0u);
    display::SoundReader reader(s.bytes);
    std::vector<int16_t> got;
    std::vector<int16_t> piece(2 * 512);
    int64_t at = 0;
    while (reader.Read(at, piece.data(), 512)) {
      for (size_t i = 0; i < 512; ++i) got.push_back(static_cast<int16_t>((piece[2 * i] + piece[2 * i + 1]) / 2));
      at += 512;
    }
    ASSERT_GE(got.size(), want.size());
    ASSERT_LT(got.size(), want.size() + 512) << "silence past the end, and no more";
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LE(worst, 2) << channels << " channels: the same samples, at the same places, but for rounding";
  }
}

TEST(SoundReader, ReadAtPlacesOutOfOrderEveryBeepIsWhereItIs) {
  testutil::TempDir dir;
  const Stream s = Beeps(dir, 12, 2);
  display::SoundReader reader(s.bytes);
  // ahead far, back a little, back far, ahead again, the start
  for (int k : {5, 2, 9, 8, 3, 11, 0, 6}) {
    const int64_t flash = std::llround(testsound::FlashTime(k) * kRate);
    const int64_t from = flash - kRate / 10;
    std::vector<int16_t> window(2 * kRate / 5);
    ASSERT_TRUE(reader.Read(from, window.data(), kRate / 5)) << k;
    std::vector<int16_t> left(kRate / 5);
    for (size_t i = 0; i < left.size(); ++i) left[i] = window[2 * i];
    const std::vector<double> onsets = testsound::Onsets(left);
    ASSERT_EQ(onsets.size(), 1u) << "beep " << k;
    EXPECT_NEAR(from + onsets[0] * kRate, flash, kRate * 3 / 1000) << "beep " << k;
  }
  std::vector<int16_t> after(2 * 480);
  EXPECT_FALSE(reader.Read(13 * kRate, after.data(), 480)) << "past the end";
  EXPECT_TRUE(reader.Read(kRate, after.data(), 480)) << "and back into it";
}

TEST(SoundReader, WhatIsNoOggOpusStreamIsSilence) {
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{'O', 'g', 'g', 'S', 0, 2}, std::vector<uint8_t>(4096, 0x55)}) {
    display::SoundReader reader(std::make_shared<const std::vector<uint8_t>>(bytes));
    std::vector<int16_t> out(2 * 100, 7);
    EXPECT_FALSE(reader.Read(0, out.data(), 100));
    EXPECT_EQ(out, std::vector<int16_t>(200, 0));
  }
}

}  // namespace
