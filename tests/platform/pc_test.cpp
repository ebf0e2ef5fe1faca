// The emulated PC: linear memory, the retrace port, the DPMI host and the video BIOS.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/shared/block.h"
#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "platform/dos/time.h"
#include "platform/shared/clock.h"
#include "tests/support/pc_env.h"
#include "tests/support/virtual_clock.h"

namespace {

using testpc::WaitForRetrace;

TEST(Retrace, EachWaitEndsAtTheNextRetrace) {
  testpc::VirtualClock clock;
  WaitForRetrace();
  const int64_t first = clock.Now();
  // The first wait lands on a retrace boundary, a whole number of periods from clock zero.
  EXPECT_EQ(first % pc::kRetracePeriodNs, 0);
  for (int i = 1; i <= 30; ++i) {
    // right after the wait the same retrace is still on: a read sleeps to its
    // end (64 us), not to the next retrace
    EXPECT_EQ(pc::inp(0x3DA) & 0x08, 0);
    // For i = 1 this is first + kRetraceLengthNs. The read moved the clock only to the end of the
    // retrace already on, not on to another period.
    EXPECT_EQ(clock.Now(), first + (i - 1) * pc::kRetracePeriodNs + pc::kRetraceLengthNs);
    WaitForRetrace();
    // Each wait lands exactly one period after the last, so no retrace is skipped and none is
    // counted twice.
    EXPECT_EQ(clock.Now(), first + i * pc::kRetracePeriodNs) << i << ": one retrace each, none seen twice";
  }
}

TEST(Retrace, AProgramThatComesBackLaterSeesThatMoment) {
  testpc::VirtualClock clock;
  WaitForRetrace();
  const int64_t t0 = clock.Now();
  // three and a half periods of delay: the state of that moment, at once
  dos::delay(50);
  // delay moves the virtual clock by exactly 50 ms, which leaves it between two retrace
  // boundaries.
  EXPECT_EQ(clock.Now(), t0 + 50000000);
  EXPECT_EQ(pc::inp(0x3DA) & 0x08, 0);
  // Outside a retrace, the port read costs no time.
  EXPECT_EQ(clock.Now(), t0 + 50000000) << "a changed state is returned without a wait";
  WaitForRetrace();
  // The next wait goes to the fourth boundary after t0, the first one past the three and a half
  // periods already spent.
  EXPECT_EQ(clock.Now(), t0 + 4 * pc::kRetracePeriodNs);
}

// A port other than the retrace status reads 0xFF.
TEST(Retrace, OtherPortsReadAsUnwired) { EXPECT_EQ(pc::inp(0x3C8), 0xFF); }

TEST(LinearMemory, BoundsOfTheAddressSpace) {
  struct Case {
    uint32_t address;
    size_t count;
    bool inside;
  };
  // A range is inside only if every byte from address up to address+count lies below kLinearEnd.
  // For example, kLinearEnd-16 with 16 bytes ends exactly at the limit, while 17 bytes goes one
  // past it. A sum that overflows 32 bits and a zero count are both refused.
  const Case cases[] = {
      {0, 1, true},
      {pc::kDisplayMemory, pc::kScreenBytes, true},
      {pc::kLinearEnd - 1, 1, true},
      {pc::kLinearEnd - 16, 16, true},
      {pc::kLinearEnd - 16, 17, false},
      {pc::kLinearEnd, 1, false},
      {0xFFFFFFF0u, 0x20, false},  // wraps past 4 GiB
      {0x1000, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::Linear(c.address, c.count) != nullptr, c.inside) << std::hex << c.address << " " << c.count;
  }
  // one flat space: conventional memory runs straight into display memory
  EXPECT_EQ(pc::Linear(pc::kDisplayMemory) - pc::Linear(0), static_cast<ptrdiff_t>(pc::kDisplayMemory));
}

// Bytes written through the linear view of display memory show up in Screen().vram, so both reach
// the same memory at either end of the screen.
TEST(LinearMemory, DisplayMemoryIsTheSharedScreen) {
  uint8_t* vram = pc::Linear(pc::kDisplayMemory, pc::kScreenBytes);
  ASSERT_NE(vram, nullptr);
  vram[0] = 0x5A;
  vram[63999] = 0xA5;
  EXPECT_EQ(pc::Screen().vram[0], 0x5A);
  EXPECT_EQ(pc::Screen().vram[63999], 0xA5);
}

TEST(LinearMemory, ProgramDataLiesAboveOneMegabyte) {
  // Two 50-byte requests must not overlap, so b starts at least 50 bytes after a.
  uint32_t a = pc::ProgramData(50);
  uint32_t b = pc::ProgramData(50);
  ASSERT_NE(a, 0u);
  EXPECT_GE(a, 0x100000u);
  EXPECT_GE(b, a + 50);
  EXPECT_NE(pc::Linear(a, 50), nullptr);
  // A request as large as the whole space cannot be met and returns 0.
  EXPECT_EQ(pc::ProgramData(pc::kLinearEnd), 0u);
}

class Dpmi : public ::testing::Test {
 protected:
  // Conventional memory is reset before and after each test, so every allocation starts from the
  // same free memory.
  void SetUp() override { pc::ResetConventionalMemory(); }
  void TearDown() override { pc::ResetConventionalMemory(); }

  // Fills eax, ebx, ecx, edi and es, issues interrupt 0x31, and returns the output registers. A
  // nonzero carry means the host refused.
  static pc::Registers Call(uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edi = 0, uint16_t es = 0) {
    pc::Registers r{};
    r.eax = eax, r.ebx = ebx, r.ecx = ecx, r.edi = edi;
    pc::SegmentRegisters s{};
    s.es = es;
    pc::int386x(0x31, &r, &r, &s);
    return r;
  }
};

// Function 0x0100 takes a size in paragraphs of 16 bytes in BX. It returns a segment in AX and a
// selector in DX. The 49-paragraph block follows the 4-paragraph one directly, at seg_a + 4.
TEST_F(Dpmi, AllocatesDosMemoryByParagraphsBelowOneMegabyte) {
  pc::Registers a = Call(0x0100, 4);
  pc::Registers b = Call(0x0100, 49);
  ASSERT_EQ(a.carry, 0u);
  ASSERT_EQ(b.carry, 0u);
  uint32_t seg_a = a.eax & 0xFFFF, seg_b = b.eax & 0xFFFF;
  EXPECT_EQ(seg_b - seg_a, 4u);
  // The second block's end, (seg_b + 49) * 16, must stay within conventional memory.
  EXPECT_LT((seg_b + 49) * 16, pc::kConventionalEnd + 1);
  EXPECT_NE(a.edx & 0xFFFF, b.edx & 0xFFFF) << "each block has a selector of its own";
  // the block is ordinary memory of the flat space
  EXPECT_NE(pc::Linear(seg_b * 16, 49 * 16), nullptr);
}

// A request for 0xFFFF paragraphs fails, with 8 in AX and the size of the largest free block in
// BX. Taking exactly that size succeeds and leaves nothing, and a request for zero paragraphs is
// refused as well.
TEST_F(Dpmi, RefusedAllocationReportsTheLargestBlock) {
  pc::Registers big = Call(0x0100, 0xFFFF);
  EXPECT_NE(big.carry, 0u);
  EXPECT_EQ(big.eax & 0xFFFF, 8u);
  const uint32_t largest = big.ebx & 0xFFFF;
  EXPECT_GT(largest, 0u);
  EXPECT_EQ(Call(0x0100, largest).carry, 0u) << "the largest block can be had";
  EXPECT_NE(Call(0x0100, 1).carry, 0u) << "and then nothing more";
  EXPECT_NE(Call(0x0100, 0).carry, 0u);
}

// Each case must set carry. The unknown case uses function 0x0501. The others use 0x0300 with
// stack words requested, with an ES of 0 that does not reach the structure, or with a structure
// starting 10 bytes before the end, so its 50 bytes run past memory.
TEST_F(Dpmi, RefusesWhatItCannotDo) {
  const uint32_t rmi = pc::ProgramData(pc::kRealModeCallSize);
  struct Case {
    const char* what;
    uint32_t eax, ecx, edi;
    uint16_t es;
  };
  const Case cases[] = {
      {"unknown function", 0x0501, 0, rmi, pc::DataSelector()},
      {"stack words to copy", 0x0300, 2, rmi, pc::DataSelector()},
      {"structure not reached by ES", 0x0300, 0, rmi, 0},
      {"structure outside memory", 0x0300, 0, pc::kLinearEnd - 10, pc::DataSelector()},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Call(c.eax, 0x10, c.ecx, c.edi, c.es).carry, 0u) << c.what;
  }
  // Interrupt 0x21 is not served.
  pc::Registers r{};
  pc::SegmentRegisters s{};
  pc::int386x(0x21, &r, &r, &s);
  EXPECT_NE(r.carry, 0u) << "only the DPMI host answers";
}

// A real-mode interrupt run through function 0x0300 with a structure in memory.
class VideoBios : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::ResetConventionalMemory();
    // rmi_ holds program data big enough for one real-mode call structure, reused by every Int10
    // call.
    rmi_ = pc::ProgramData(pc::kRealModeCallSize);
  }
  // Packs the register values into the structure at rmi_. It then runs DPMI function 0x0300 with
  // the interrupt number 0x10 in BX and ES:EDI pointing at the structure through DataSelector, and
  // asserts the host accepted.
  void Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0) {
    pc::RealModeCall call{};
    call.eax = ax, call.ebx = bx, call.ecx = cx, call.edx = dx, call.es = es;
    pc::PackRealModeCall(call, pc::Linear(rmi_, pc::kRealModeCallSize));
    pc::Registers r{};
    r.eax = 0x0300, r.ebx = 0x10, r.edi = rmi_;
    pc::SegmentRegisters s{};
    s.es = pc::DataSelector();
    pc::int386x(0x31, &r, &r, &s);
    ASSERT_EQ(r.carry, 0u);
  }
  // Allocates paragraphs with function 0x0100 and turns the returned segment into a linear address
  // by multiplying it by 16.
  uint32_t DosBlock(uint16_t paragraphs) {
    pc::Registers r{};
    r.eax = 0x0100, r.ebx = paragraphs;
    pc::SegmentRegisters s{};
    pc::int386x(0x31, &r, &r, &s);
    return (r.eax & 0xFFFF) * 16;
  }
  uint32_t rmi_ = 0;
};

TEST_F(VideoBios, ModeSetClearsMemoryUnlessAsked) {
  struct Case {
    uint16_t ax;
    uint8_t mode;
    bool cleared;
  };
  // AH = 0 sets the mode given in AL. 0x0093 is mode 0x13 with bit 7 set, which keeps display
  // memory. Both other modes clear it.
  const Case cases[] = {{0x0013, 0x13, true}, {0x0093, 0x13, false}, {0x0003, 0x03, true}};
  for (const Case& c : cases) {
    uint8_t* vram = pc::Linear(pc::kDisplayMemory, pc::kScreenBytes);
    std::memset(vram, 0x77, pc::kScreenBytes);
    Int10(c.ax);
    pc::ScreenState s = pc::Screen();
    EXPECT_EQ(s.mode, c.mode) << std::hex << c.ax;
    EXPECT_EQ(s.vram[0] == 0 && s.vram[63999] == 0, c.cleared) << std::hex << c.ax;
    EXPECT_EQ(s.vram[0] == 0x77, !c.cleared) << std::hex << c.ax;
  }
}

TEST_F(VideoBios, ModeSetLoadsTheStandardPalette) {
  Int10(0x0013);
  const uint8_t* dac = pc::Screen().dac;
  struct Entry {
    int index;
    uint8_t r, g, b;
  };
  // the colours every VGA BIOS loads: CGA colours, the grey ramp, the colour wheel, black
  const Entry entries[] = {{0, 0, 0, 0},    {1, 0, 0, 42},    {6, 42, 21, 0}, {15, 63, 63, 63},
                           {16, 0, 0, 0},   {31, 63, 63, 63}, {32, 0, 0, 63}, {40, 63, 0, 0},
                           {104, 0, 0, 28}, {248, 0, 0, 0},   {255, 0, 0, 0}};
  // Each register takes three consecutive bytes, r, g, b, so register 104 sits at bytes 312 to
  // 314.
  for (const Entry& e : entries) {
    EXPECT_EQ(dac[3 * e.index], e.r) << e.index;
    EXPECT_EQ(dac[3 * e.index + 1], e.g) << e.index;
    EXPECT_EQ(dac[3 * e.index + 2], e.b) << e.index;
  }
}

TEST_F(VideoBios, DacBlockReadsTheTableAtEsDxAndKeepsSixBits) {
  Int10(0x0013);
  const uint32_t table = DosBlock(49);
  ASSERT_NE(table, 0u);
  uint8_t* t = pc::Linear(table, pc::kPaletteBytes);
  // Values i*7 often exceed 63, so the six-bit mask is tested. Byte 10 is 70 and must be stored as
  // 6.
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) t[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    uint16_t first, count;
    uint16_t offset;  // DX: the table need not start on a paragraph
  };
  // Case {250, 20} asks for registers past 255. Only 250 to 255 are loaded, and registers 0 to 13
  // must stay as before, so nothing wraps around.
  const Case cases[] = {{0, 256, 0}, {10, 5, 3}, {250, 20, 0}};
  for (const Case& c : cases) {
    // Each case first reloads the standard palette, so before is the same starting point every
    // time.
    Int10(0x0013);
    std::vector<uint8_t> before(pc::Screen().dac, pc::Screen().dac + pc::kPaletteBytes);
    Int10(0x1012, c.first, c.count, c.offset, static_cast<uint16_t>(table / 16));
    const uint8_t* dac = pc::Screen().dac;
    for (int reg = 0; reg < 256; ++reg) {
      const bool loaded = reg >= c.first && reg < c.first + c.count;
      for (int k = 0; k < 3; ++k) {
        const int i = 3 * reg + k;
        // For case {10, 5, 3}, register 12's red comes from t[3 + 6] = t[9] = 63.
        const uint8_t want = loaded ? (t[c.offset + 3 * (reg - c.first) + k] & 0x3F) : before[i];
        ASSERT_EQ(dac[i], want) << "register " << reg << " first " << c.first << " count " << c.count;
      }
    }
  }
}

TEST_F(VideoBios, RealModeRegistersComeBackInTheStructure) {
  Int10(0x0013);
  // Function 0x0F returns the mode in AL and the column count in AH. The host writes output
  // registers back into the structure, so the test unpacks rmi_ instead of reading r.
  Int10(0x0F00);  // get video mode
  const uint32_t eax = pc::UnpackRealModeCall(pc::Linear(rmi_, pc::kRealModeCallSize)).eax;
  EXPECT_EQ(eax & 0xFF, 0x13u);
  EXPECT_EQ((eax >> 8) & 0xFF, 40u) << "columns";
}

// The structure as the DPMI host documents it: every register at its offset,
// little-endian, and nothing else in the 50 bytes.
TEST(RealModeCallLayout, EachRegisterAtItsOffset) {
  // Every byte value from 0x01 to 0x32 appears once across the fields, so any misplaced or swapped
  // byte shows.
  pc::RealModeCall call{};
  call.edi = 0x01020304, call.esi = 0x05060708, call.ebp = 0x090A0B0C, call.reserved = 0x0D0E0F10;
  call.ebx = 0x11121314, call.edx = 0x15161718, call.ecx = 0x191A1B1C, call.eax = 0x1D1E1F20;
  call.flags = 0x2122, call.es = 0x2324, call.ds = 0x2526, call.fs = 0x2728, call.gs = 0x292A;
  call.ip = 0x2B2C, call.cs = 0x2D2E, call.sp = 0x2F30, call.ss = 0x3132;
  struct Field {
    const char* name;
    size_t offset, size;
    uint32_t value;
  };
  const Field fields[] = {
      {"edi", 0, 4, call.edi},      {"esi", 4, 4, call.esi},
      {"ebp", 8, 4, call.ebp},      {"reserved", 12, 4, call.reserved},
      {"ebx", 16, 4, call.ebx},     {"edx", 20, 4, call.edx},
      {"ecx", 24, 4, call.ecx},     {"eax", 28, 4, call.eax},
      {"flags", 32, 2, call.flags}, {"es", 34, 2, call.es},
      {"ds", 36, 2, call.ds},       {"fs", 38, 2, call.fs},
      {"gs", 40, 2, call.gs},       {"ip", 42, 2, call.ip},
      {"cs", 44, 2, call.cs},       {"sp", 46, 2, call.sp},
      {"ss", 48, 2, call.ss},
  };
  // One extra byte, filled with 0xEE, catches a write past the 50-byte structure.
  uint8_t bytes[pc::kRealModeCallSize + 1];
  std::memset(bytes, 0xEE, sizeof bytes);
  pc::PackRealModeCall(call, bytes);
  size_t covered = 0;
  for (const Field& f : fields) {
    uint32_t value = 0;
    // Rebuilds a little-endian value by shifting the byte at offset + i left by 8*i. edi's bytes
    // 04 03 02 01 give 0x01020304.
    for (size_t i = 0; i < f.size; ++i) value |= uint32_t{bytes[f.offset + i]} << (8 * i);
    EXPECT_EQ(value, f.value) << f.name;
    covered += f.size;
  }
  // Eight 4-byte fields plus nine 2-byte fields come to 50, so with the listed offsets the fields
  // cover the structure without gaps.
  EXPECT_EQ(covered, pc::kRealModeCallSize);
  EXPECT_EQ(bytes[pc::kRealModeCallSize], 0xEE) << "nothing written past the structure";
  uint8_t again[pc::kRealModeCallSize];
  // Packing the unpacked bytes must reproduce them exactly.
  pc::PackRealModeCall(pc::UnpackRealModeCall(bytes), again);
  EXPECT_EQ(std::memcmp(again, bytes, sizeof again), 0) << "unpacked as packed";
}

}  // namespace
