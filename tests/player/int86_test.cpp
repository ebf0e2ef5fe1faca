// The real-mode interrupt bridge, checked against a real-mode handler that
// reports what it was given and answers with registers of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "player/int86.h"
#include "tests/support/pc_env.h"

namespace {

// The fixture installs its handler on this vector. The tests check that int86 passes it through in
// BL with BH cleared.
constexpr int kTestInterrupt = 0x60;

// Every field the handler is given is recorded in seen_, and every general and segment register it
// returns is fixed and distinct. That lets each test tell exactly what went in from what came
// back.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this, so it must be removed in TearDown before the fixture is destroyed.
    pc::SetRealModeHandler(kTestInterrupt, [this](pc::RealModeCall& r) {
      seen_ = r;
      ++calls_;
      r.eax = 0xA1A2A3A4, r.ebx = 0xB1B2B3B4, r.ecx = 0xC1C2C3C4;
      r.edx = 0xD1D2D3D4, r.esi = 0x51525354, r.edi = 0xE1E2E3E4;
      r.es = 0x1111, r.ds = 0x2222, r.fs = 0x3333, r.gs = 0x4444;
      // With carry set here, the tests can check that RegisterSet::carry reports the DPMI call and
      // not this flag.
      r.flags |= pc::kCarryFlag;  // the real-mode service failed
    });
  }
  void TearDown() override { pc::SetRealModeHandler(kTestInterrupt, nullptr); }

  static void ExpectAnswer(const RegisterSet& r) {
    EXPECT_EQ(r.eax, 0xA1A2A3A4u);
    EXPECT_EQ(r.ebx, 0xB1B2B3B4u);
    EXPECT_EQ(r.ecx, 0xC1C2C3C4u);
    EXPECT_EQ(r.edx, 0xD1D2D3D4u);
    EXPECT_EQ(r.esi, 0x51525354u);
    EXPECT_EQ(r.edi, 0xE1E2E3E4u);
    EXPECT_EQ(r.carry, 0u) << "carry tells of the DPMI call, not of the real-mode service";
  }

  // seen_ starts zeroed, so a test in which the handler never runs compares against zeros.
  pc::RealModeCall seen_{};
  int calls_ = 0;
};

// Each register gets a distinct value so that a swap, a lost upper half or a clobbered register
// shows. carry is 7, so a 0 after the call proves it was written.
RegisterSet Given() {
  RegisterSet r{};
  r.eax = 0x12345678, r.ebx = 0x9ABCDEF0, r.ecx = 0x0F1E2D3C;
  r.edx = 0x4B5A6978, r.esi = 0x8796A5B4, r.edi = 0xC3D2E1F0;
  r.carry = 7;
  return r;
}

TEST_F(Bridge, Int86WithOneRecordForInAndOut) {
  RegisterSet r = Given();
  // With the same record for input and output, every input must be read before any answer is
  // written back.
  int86(kTestInterrupt, &r, &r);
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(seen_.eax, 0x12345678u);
  EXPECT_EQ(seen_.ebx, 0x9ABCDEF0u);
  EXPECT_EQ(seen_.ecx, 0x0F1E2D3Cu);
  EXPECT_EQ(seen_.edx, 0x4B5A6978u);
  EXPECT_EQ(seen_.esi, 0x8796A5B4u);
  EXPECT_EQ(seen_.edi, 0xC3D2E1F0u);
  // everything else of the structure goes in clear: the host gives the stack
  EXPECT_EQ(seen_.ebp, 0u);
  EXPECT_EQ(seen_.flags, 0u);
  EXPECT_EQ(seen_.es | seen_.ds | seen_.fs | seen_.gs, 0u);
  EXPECT_EQ(seen_.cs | seen_.ip | seen_.ss | seen_.sp, 0u);
  ExpectAnswer(r);
}

// The input record keeps the registers used for the DPMI call. With Given's values, eax becomes
// 0x12340300, ebx becomes 0x9ABC0060 and ecx becomes 0x0F1E0000. edx and esi pass through
// untouched.
TEST_F(Bridge, Int86LeavesTheDpmiCallInTheInRecord) {
  RegisterSet in = Given(), out{};
  int86(kTestInterrupt, &in, &out);
  ExpectAnswer(out);
  EXPECT_EQ(in.eax, 0x12340300u) << "AX = 0x0300, the upper half kept";
  EXPECT_EQ(in.ebx, 0x9ABC0000u | kTestInterrupt) << "BL = interrupt, BH = 0";
  EXPECT_EQ(in.ecx, 0x0F1E0000u) << "CX = 0";
  EXPECT_GE(in.edi, pc::kProgramData) << "EDI = the structure, in the program's data";
  // The whole structure, kRealModeCallSize bytes from EDI, must lie in mapped memory.
  EXPECT_NE(pc::Linear(in.edi, pc::kRealModeCallSize), nullptr);
  EXPECT_EQ(in.edx, 0x4B5A6978u);
  EXPECT_EQ(in.esi, 0x8796A5B4u);
}

TEST_F(Bridge, Int86xPassesAndReturnsTheSegmentRegisters) {
  RegisterSet in = Given(), out{};
  SegmentSet segs{0x0A0A, 0x0C0C, 0x0505, 0x0D0D, 0x0F0F, 0x0606};  // es, cs, ss, ds, fs, gs
  int86x(kTestInterrupt, &in, &out, &segs);
  EXPECT_EQ(seen_.es, 0x0A0A);
  EXPECT_EQ(seen_.ds, 0x0D0D);
  EXPECT_EQ(seen_.fs, 0x0F0F);
  EXPECT_EQ(seen_.gs, 0x0606);
  // Only es, ds, fs and gs travel into the structure. cs and ss coming back as written below shows
  // they are not written back either.
  EXPECT_EQ(seen_.cs | seen_.ss, 0) << "cs and ss are not passed";
  ExpectAnswer(out);
  EXPECT_EQ(segs.es, 0x1111);
  EXPECT_EQ(segs.ds, 0x2222);
  EXPECT_EQ(segs.fs, 0x3333);
  EXPECT_EQ(segs.gs, 0x4444);
  EXPECT_EQ(segs.cs, 0x0C0C) << "left as it was";
  EXPECT_EQ(segs.ss, 0x0505) << "left as it was";
}

// An int86x call that sets segments is followed by a plain int86 call. The second must see zero
// segments and flags, so the structure is cleared on every call rather than reused.
TEST_F(Bridge, EachCallStartsFromAClearStructure) {
  RegisterSet r = Given();
  SegmentSet segs{0x0A0A, 0, 0, 0x0D0D, 0x0F0F, 0x0606};
  int86x(kTestInterrupt, &r, &r, &segs);
  RegisterSet again = Given();
  int86(kTestInterrupt, &again, &again);
  EXPECT_EQ(seen_.es | seen_.ds | seen_.fs | seen_.gs, 0) << "nothing left over from the call before";
  EXPECT_EQ(seen_.flags, 0);
}

// Resetting before and after each test makes allocations start at the same place and keeps blocks
// from carrying over into the next test.
class DosMemory : public ::testing::Test {
 protected:
  void SetUp() override { pc::ResetConventionalMemory(); }
  void TearDown() override { pc::ResetConventionalMemory(); }
};

// Asks for size / 16 + 1 paragraphs: 15 bytes give 1, 16 give 2 and 768 give 49. The first pass
// only checks that each request succeeds. After a reset, the second pass measures the distance
// between neighbouring blocks.
TEST_F(DosMemory, AsksOneParagraphMoreThanSizeOverSixteen) {
  // consecutive blocks lie one after the other: their distance is what was asked
  struct Case {
    int size;
    uint32_t paragraphs;
  };
  const Case cases[] = {{0, 1}, {16, 2}, {768, 49}, {15, 1}, {17, 2}};
  uint32_t previous = DMalloc(0);
  ASSERT_NE(previous, 0u);
  // Blocks are paragraph-aligned and lie below the end of conventional memory.
  EXPECT_EQ(previous % 16, 0u);
  EXPECT_LT(previous, pc::kConventionalEnd);
  for (const Case& c : cases) {
    uint32_t block = DMalloc(c.size);
    ASSERT_NE(block, 0u);
    (void)block;
  }
  pc::ResetConventionalMemory();
  uint32_t at = DMalloc(cases[0].size);
  for (size_t i = 1; i < std::size(cases); ++i) {
    uint32_t next = DMalloc(cases[i].size);
    EXPECT_EQ((next - at) / 16, cases[i - 1].paragraphs) << "size " << cases[i - 1].size;
    at = next;
  }
}

TEST_F(DosMemory, FailureIsZeroNeverAnErrorCodeAsAnAddress) {
  // A negative size, 0x100000 bytes and INT_MAX must each yield 0 rather than a number that could
  // pass for an address.
  const int cases[] = {-1, 0x10000 * 16, 0x7FFFFFFF};
  for (int size : cases) EXPECT_EQ(DMalloc(size), 0u) << size;
  // Memory is used up in 60000-byte blocks and then in one-paragraph blocks, so afterwards even
  // the smallest request fails.
  while (DMalloc(60000) != 0) {
  }
  while (DMalloc(0) != 0) {
  }
  EXPECT_EQ(DMalloc(768), 0u) << "DOS memory is used up";
  EXPECT_EQ(DMalloc(0), 0u) << "DOS memory is used up";
}

}  // namespace
