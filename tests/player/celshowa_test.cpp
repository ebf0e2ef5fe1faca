// The frame decoder on well-formed and on hostile records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "platform/shared/block.h"
#include "platform/pc/pc.h"
#include "player/display_mode.h"
#include "player/celshowa.h"
#include "platform/shared/clock.h"
#include "tests/support/anim_builder.h"
#include "tests/support/pc_env.h"
#include "tests/support/virtual_clock.h"

// Most cases leave the last fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using anim::Bytes;
using namespace anim;

// Every screen byte that a case lists no store for must still hold this after the frame, so any
// stray write shows up.
constexpr uint8_t kBefore = 0x11;  // what the screen holds before the frame

// One record stream for the decoder, with what it must return and what the screen must hold
// afterwards. In the cases, result is the frame's length in two-byte words. For example, a run of
// three words counts 3 for its head, 3 for its words and 1 for the end of frame, giving 7. The
// value -1 marks data cut short or an unknown tag, and -2 the end of the animation. Stores made
// before a failure still count.
struct Case {
  const char* name;
  Bytes data;
  int32_t result;
  std::map<size_t, uint8_t> stores;  // screen offset -> byte, every other byte stays kBefore
  Bytes full;                        // when set: the whole screen after the frame
  size_t cut = 0;                    // bytes of data that the caller says are not loaded
};

// Bytes counting up from first, wrapping past 255 through the cast; Seq(6, 1) gives 1 through 6.
Bytes Seq(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Expected stores for bytes laid down one after another from offset, as a run writes them.
std::map<size_t, uint8_t> Span(size_t offset, const Bytes& bytes) {
  std::map<size_t, uint8_t> m;
  for (size_t i = 0; i < bytes.size(); ++i) m[offset + i] = bytes[i];
  return m;
}

// Word offsets in the records become byte offsets doubled: Word(10, ...) lands at bytes 20 and 21,
// and word 31999 lands at bytes 63998 and 63999.
std::vector<Case> Cases() {
  const Bytes screen = Pattern(1);
  return {
      {"end of frame alone", EndFrame(), 1, {}},
      {"first frame of a one-cell file", Cat({Full(screen), EndFrame(), End()}), 32002, {}, screen},
      {"end of the animation", Cat({End(), Word(0, 1, 2), EndFrame()}), -2, {}},
      {"one word", Cat({Word(10, 0xA0, 0xB0), EndFrame()}), 4, {{20, 0xA0}, {21, 0xB0}}},
      {"a run of three", Cat({Run(100, 3, Seq(6, 1)), EndFrame()}), 7, Span(200, Seq(6, 1))},
      {"the last pair", Cat({Word(31999, 0xC4, 0xC8), EndFrame()}), 4, {{63998, 0xC4}, {63999, 0xC8}}},
      {"a run of none", Cat({Run(50, 0, {}), EndFrame()}), 4, {}},
      {"a palette", Cat({Palette(Bytes(pc::kPaletteBytes, 0)), EndFrame()}), 386, {}},
      {"a word, then an unknown tag", Cat({Word(0, 4, 8), Tag(0x6000), EndFrame()}), -1, {{0, 4}, {1, 8}}},
      {"a run across two rows", Cat({Run(159, 2, {1, 2, 3, 4}), EndFrame()}), 6 / 2 + 3, Span(318, {1, 2, 3, 4})},
      {"later records overwrite earlier ones", Cat({Word(5, 9, 9), Run(4, 2, {1, 2, 3, 4}), EndFrame()}), 3 + 5 + 1,
       Span(8, {1, 2, 3, 4})},
      {"a full screen in a later frame", Cat({Word(0, 1, 1), Full(screen), EndFrame()}), 3 + 32001 + 1, {}, screen},
      {"records after the end of the frame are the next frame's", Cat({EndFrame(), Word(0, 1, 1)}), 1, {}},
      // hostile records
      {"a word beyond the screen", Cat({Word(32000, 1, 2), Word(0xFFFF, 3, 4), EndFrame()}), 7, {}},
      {"a run that reaches beyond the screen", Cat({Run(31998, 5, Seq(10, 1)), EndFrame()}), 9, Span(63996, Seq(4, 1))},
      {"a run that starts beyond the screen", Cat({Run(40000, 2, Seq(4, 1)), EndFrame()}), 6, {}},
      {"a run of the whole screen plus one",
       Cat({Run(0, 32001, Bytes(64002, 0x40)), EndFrame()}),
       32005,
       {},
       Bytes(pc::kScreenBytes, 0x40)},
      {"the data ends without a tag", {}, -1, {}},
      {"the data ends inside a tag", Bytes{0x00}, -1, {}},
      {"the data ends after a record", Word(3, 1, 2), -1, {{6, 1}, {7, 2}}},
      {"the data ends inside a word", Cat({Word(1, 5, 6), Bytes{0x00, 0x20, 0x05}}), -1, {{2, 5}, {3, 6}}},
      {"a run longer than the data", Cat({Word(0, 7, 7), Run(10, 100, Seq(20, 1))}), -1, {{0, 7}, {1, 7}}},
      {"a run whose head is cut", Bytes{0x00, 0x30, 0x01, 0x00, 0x02}, -1, {}},
      {"a full screen cut short", Full(Bytes(1000, 0x80)), -1, {}},
      {"a palette cut short", Palette(Bytes(500, 0)), -1, {}},
      {"a record that lies beyond the loaded part", Cat({Word(0, 1, 2), EndFrame()}), -1, {}, {}, 3},
  };
}

class FrameDecoder : public ::testing::TestWithParam<Case> {};

TEST_P(FrameDecoder, DrawsAndMeasuresTheFrame) {
  const Case& c = GetParam();
  // The whole 64 KiB is filled, not just the screen, so a write past the screen's last byte is
  // caught by the second loop below.
  uint8_t* vram = pc::Linear(pc::kDisplayMemory, 0x10000);
  std::memset(vram, kBefore, 0x10000);
  // exactly as long as the loaded data, so that a read beyond it is caught
  std::vector<uint8_t> loaded(c.data);
  // The cut bytes at the tail are withheld from the decoder. In the last case, 3 of 8 bytes are
  // withheld, which cuts into the word record, so it returns -1 and stores nothing.
  const size_t remaining = loaded.size() - c.cut;
  EXPECT_EQ(AnimateFrame(loaded.data(), remaining), c.result);
  // A case with full set starts from that whole screen, then its stores are laid over it.
  Bytes want = c.full.empty() ? Bytes(pc::kScreenBytes, kBefore) : c.full;
  for (auto [offset, byte] : c.stores) want[offset] = byte;
  for (size_t i = 0; i < pc::kScreenBytes; ++i) ASSERT_EQ(vram[i], want[i]) << "screen offset " << i;
  for (size_t i = pc::kScreenBytes; i < 0x10000; ++i) ASSERT_EQ(vram[i], kBefore) << "beyond the screen, offset " << i;
  EXPECT_EQ(loaded, c.data) << "the loaded data is never written";
}

// Test names may hold only letters, digits and underscores, so every other character of a case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Records, FrameDecoder, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

// Setting graphics mode first gives the DAC a known start, and setting it again at the end leaves
// it as the mode sets it rather than holding this table.
TEST(FrameDecoderPalette, LoadsTheDacWithSixBitValues) {
  SetGraphicsMode();
  Bytes table(pc::kPaletteBytes);
  // Most values here exceed 63, so the check proves that only the low six bits reach the DAC; byte
  // 13, for example, is 66 and must arrive as 2.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 5 + 1);
  const Bytes data = Cat({Palette(table), EndFrame()});
  ASSERT_EQ(AnimateFrame(data.data(), data.size()), 386);
  const uint8_t* dac = pc::Screen().dac;
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) {
    ASSERT_EQ(dac[i], table[i] & 0x3F) << "DAC byte " << i << " from " << int(table[i]);
  }
  SetGraphicsMode();
}

TEST(FrameDecoderRetrace, EachFrameStartsAtItsOwnRetrace) {
  testpc::VirtualClock clock;
  const Bytes data = EndFrame();
  // The first frame is decoded before t0 is read, so t0 is already on a retrace boundary.
  AnimateFrame(data.data(), data.size());
  const int64_t t0 = clock.Now();
  EXPECT_EQ(t0 % pc::kRetracePeriodNs, 0) << "the first frame starts at a retrace";
  const int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(AnimateFrame(data.data(), data.size()), 1);
    // A frame with nothing but its end still takes exactly one retrace period on the virtual
    // clock.
    EXPECT_EQ(clock.Now(), t0 + (i + 1) * pc::kRetracePeriodNs) << "frame " << i;
  }
}

}  // namespace
