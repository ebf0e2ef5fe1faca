// The DAC's sequence count: a reader in one thread never takes half of one
// palette and half of the next that a writer in another is loading.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/pc/block.h"
#include "platform/pc/dac.h"

namespace {

TEST(Dac, ACopyIsAlwaysOnePaletteWhole) {
  auto h = std::make_unique<pc::BlockHeader>();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0; n < 20000; ++n) {
      pc::DacChange change(*h);
      // register by register, as the video BIOS loads a table
      const uint8_t v = static_cast<uint8_t>(n & 0x3F);
      for (size_t i = 0; i < sizeof h->dac; ++i) reinterpret_cast<volatile uint8_t*>(h->dac)[i] = v;
    }
    done.store(true);
  });
  uint8_t copy[pc::kPaletteBytes];
  int mixed = 0;
  while (!done.load()) {
    pc::CopyDac(*h, copy);
    for (uint8_t b : copy) {
      if (b != copy[0]) {
        ++mixed;
        break;
      }
    }
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "copies that held two palettes";
}

TEST(Dac, AChangeThatNeverEndsStillGivesACopy) {
  // the count of a writer that died in the middle of a change stays odd
  auto h = std::make_unique<pc::BlockHeader>();
  for (size_t i = 0; i < sizeof h->dac; ++i) h->dac[i] = static_cast<uint8_t>(i & 0x3F);
  h->dac_serial.store(7);
  uint8_t copy[pc::kPaletteBytes];
  pc::CopyDac(*h, copy);
  EXPECT_EQ(std::memcmp(copy, h->dac, sizeof copy), 0);
}

TEST(Dac, EachChangeLeavesTheCountEvenAndMoved) {
  auto h = std::make_unique<pc::BlockHeader>();
  for (int i = 1; i <= 3; ++i) {
    {
      pc::DacChange change(*h);
      EXPECT_EQ(h->dac_serial.load() & 1, 1u) << "odd while the registers change";
    }
    EXPECT_EQ(h->dac_serial.load(), 2u * i);
  }
}

}  // namespace
