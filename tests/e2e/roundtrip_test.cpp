// An animation compiled by celpress and played by celshow against a recording
// headless display device on the virtual clock shows every cell's grey image, in order.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/pc/vga.h"
#include "tests/e2e/show_device.h"
#include "tests/support/cells.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

// A grey byte as the recorder shows it: DAC level g / 4, widened to 8 bits.
uint8_t Shown(uint8_t grey) { return pc::Widen6(static_cast<uint8_t>(grey >> 2)); }

Bytes ShownRGB(const Bytes& grey) {
  Bytes rgb;
  rgb.reserve(grey.size() * 3);
  for (uint8_t g : grey) rgb.insert(rgb.end(), 3, Shown(g));
  return rgb;
}

TEST(RoundTripTest, EveryCellShowsInOrder) {
  testutil::TempDir dir;
  const int kCells = 12;
  std::vector<Bytes> shown;
  for (int i = 0; i < kCells; ++i) {
    Bytes rgb = cells::DrawCell(i * 4);
    char name[16];
    std::snprintf(name, sizeof name, "R%02d.IPI", i);
    cells::WriteIPI(dir / name, cells::kWidth, cells::kHeight, rgb);
    shown.push_back(ShownRGB(cells::GreyOf(rgb)));
  }
  testutil::RunOptions here;
  here.cwd = dir.path();
  auto compiled = testutil::Run({testutil::BinPath("celpress"), "/D0", "R*.IPI", "SHOW.ANM"}, here);
  ASSERT_EQ(compiled.status, 0) << compiled.out;

  // on the virtual clock every frame is latched at its own retrace: the
  // recording is the mode switch's black screen (if any) and then exactly the
  // cells, one picture each, in the list's order, and text mode at the end
  e2e::RecordingPc pc;
  ASSERT_TRUE(pc.ready()) << "the recording device did not come up";
  auto played = pc.Celshow({dir / "SHOW.ANM", "50", "1"});
  EXPECT_EQ(played.status, 0) << played.out << played.err;
  ASSERT_EQ(pc.Stop(), 0);

  const std::vector<Bytes> got = e2e::FramesShown(pc.Screens());
  ASSERT_EQ(got.size(), shown.size()) << "one picture a cell";
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(got[i] == shown[i]) << "cell " << i;
  EXPECT_EQ(pc.Modes().back(), 'T') << "text mode restored at the end";
}

}  // namespace
