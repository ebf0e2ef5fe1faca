// The keyboard buffer of the emulated PC and getch/kbhit over it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/dos/keyboard.h"
#include "platform/shared/block.h"
#include "platform/pc/pc.h"
#include "platform/shared/clock.h"
#include "tests/support/pc_env.h"
#include "tests/support/virtual_clock.h"

namespace {

// A ring in memory of its own, as it lies in a fresh block.
struct FreshRing {
  FreshRing() {
    for (int i = 0; i < pc::kRingSize; ++i) ring.seq[i].store(static_cast<uint32_t>(i));
  }
  pc::KeyRing ring{};
};

TEST(KeyRing, KeepsOrderAndDropsWhenFull) {
  FreshRing r;
  for (int i = 1; i <= pc::kRingSize; ++i) EXPECT_TRUE(pc::RingPush(r.ring, 0, static_cast<uint8_t>(i)));
  EXPECT_FALSE(pc::RingPush(r.ring, 0, 99)) << "a full buffer drops the key";
  uint8_t scan, ch;
  for (int i = 1; i <= pc::kRingSize; ++i) {
    ASSERT_TRUE(pc::RingPop(r.ring, &scan, &ch));
    EXPECT_EQ(ch, i);
  }
  EXPECT_FALSE(pc::RingPop(r.ring, &scan, &ch));
  EXPECT_TRUE(pc::RingEmpty(r.ring));
  // and it goes on working round the end of the buffer
  for (int round = 0; round < 3 * pc::kRingSize; ++round) {
    ASSERT_TRUE(pc::RingPush(r.ring, 72, 0));
    ASSERT_TRUE(pc::RingPop(r.ring, &scan, &ch));
    EXPECT_EQ(scan, 72);
    EXPECT_EQ(ch, 0);
  }
}

TEST(KeyRing, SeveralWritersLoseAndRepeatNothing) {
  FreshRing r;
  constexpr int kPerWriter = 2000;
  std::atomic<bool> go{false};
  auto writer = [&](uint8_t scan) {
    while (!go) {
    }
    for (int i = 0; i < kPerWriter; ++i) {
      while (!pc::RingPush(r.ring, scan, static_cast<uint8_t>(i % 255 + 1))) std::this_thread::yield();
    }
  };
  std::thread a(writer, 1), b(writer, 2);
  go = true;
  std::vector<int> next(3, 0);
  for (int got = 0; got < 2 * kPerWriter;) {
    uint8_t scan, ch;
    if (!pc::RingPop(r.ring, &scan, &ch)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_TRUE(scan == 1 || scan == 2);
    ASSERT_EQ(ch, next[scan] % 255 + 1) << "writer " << int(scan) << " key " << next[scan];
    ++next[scan];
    ++got;
  }
  a.join();
  b.join();
  EXPECT_EQ(next[1], kPerWriter);
  EXPECT_EQ(next[2], kPerWriter);
}

TEST(KeyRing, WaitEndsWhenAKeyArrives) {
  FreshRing r;
  std::thread writer([&] { pc::RingPush(r.ring, 0, 'x'); });
  while (pc::RingEmpty(r.ring)) pc::RingWait(r.ring, 5000);
  uint8_t scan = 1, ch = 0;
  ASSERT_TRUE(pc::RingPop(r.ring, &scan, &ch));
  EXPECT_EQ(scan, 0);
  EXPECT_EQ(ch, 'x');
  writer.join();
}

// getch and kbhit over the PC's own buffer.
class Getch : public ::testing::Test {
 protected:
  void SetUp() override { Drain(); }
  void TearDown() override { Drain(); }
  static void Drain() {
    while (dos::kbhit()) dos::getch();
  }
  static pc::KeyRing& Ring() {
    // the block of this test program's PC, opened a second time as another program would
    static pc::Block block;
    if (!block.header) {
      std::string why;
      pc::Folder folder = pc::PrivateFolder(&why);
      EXPECT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kExisting, &block, &why)) << why;
      pc::CloseFolder(&folder);
    }
    return block.header->ring;
  }
};

TEST_F(Getch, KeysAsTheRuntimeReturnsThem) {
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> pushed;  // scan, character
    std::vector<int> got;
  };
  const Case cases[] = {
      {{{0x01, 27}}, {27}},
      {{{0x1C, 13}, {0x39, ' '}}, {13, ' '}},
      {{{0x48, 0}}, {0, 0x48}},  // Up: 0, then the scan code
      {{{0x3B, 0}, {0x1E, 'a'}}, {0, 0x3B, 'a'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::kbhit(), 0);
    for (auto [scan, ch] : c.pushed) ASSERT_TRUE(pc::RingPush(Ring(), scan, ch));
    for (int want : c.got) {
      EXPECT_NE(dos::kbhit(), 0) << "kbhit takes nothing";
      EXPECT_NE(dos::kbhit(), 0);
      EXPECT_EQ(dos::getch(), want);
    }
    EXPECT_EQ(dos::kbhit(), 0);
  }
}

TEST_F(Getch, WaitsForAKeyFromAnotherProgram) {
  testpc::VirtualClock clock;
  ASSERT_EQ(clock.Now(), 0);
  std::thread other([&] {
    // The key comes once this program waits for it and the clock has gone as
    // far as it goes without a key: to the retrace that latches the screen.
    const pc::BlockHeader& h = *clock.block().header;
    for (;;) {
      bool waiting = false;
      for (const pc::ProgramSlot& p : h.programs) {
        waiting |= p.pid.load() == getpid() && p.state.load() == pc::kProgramWaitingForKey;
      }
      if (waiting && clock.Now() == pc::kRetracePeriodNs) break;
      std::this_thread::yield();
    }
    pc::RingPush(Ring(), 0x1E, 'a');
  });
  EXPECT_EQ(dos::getch(), 'a');
  other.join();
  EXPECT_EQ(clock.Now(), pc::kRetracePeriodNs) << "the clock stood while the program waited for the key";
}

}  // namespace
