// The graphics mode with the grey palette, and back to text mode.
#include <gtest/gtest.h>

#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "player/display_mode.h"
#include "player/int86.h"
#include "tests/support/pc_env.h"

namespace {

TEST(DisplayMode, GraphicsModeWithSixtyFourGreys) {
  uint8_t* vram = pc::Linear(pc::kDisplayMemory, pc::kScreenBytes);
  vram[1234] = 77;
  SetGraphicsMode();
  const pc::ScreenState s = pc::Screen();
  EXPECT_EQ(s.mode, 0x13);
  EXPECT_EQ(s.vram[1234], 0) << "the mode set clears the screen";
  struct Entry {
    int index;
    uint8_t level;
  };
  for (Entry e : {Entry{0, 0}, {3, 0}, {4, 1}, {130, 32}, {252, 63}, {255, 63}}) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.dac[3 * e.index + c], e.level) << "index " << e.index;
  }
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.dac[3 * i + 1], i / 4) << i;
}

TEST(DisplayMode, TextModeAfterTheShow) {
  SetGraphicsMode();
  RestoreTextMode();
  EXPECT_EQ(pc::Screen().mode, 0x03);
}

// Without DOS memory for the table the mode is still set, the palette stays
// the BIOS's own and nothing is written through a bad address. In a process
// of its own, since the palette's block is kept once it was had.
TEST(DisplayModeDeathTest, WithoutDosMemoryTheDefaultColoursStay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pc::ResetConventionalMemory();
        while (DMalloc(60000) != 0) {
        }
        while (DMalloc(0) != 0) {
        }
        SetGraphicsMode();
        const pc::ScreenState s = pc::Screen();
        const bool default_colours = s.dac[3 * 1 + 2] == 42 && s.dac[3 * 4] == 42;  // blue, red
        std::exit(s.mode == 0x13 && default_colours ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
