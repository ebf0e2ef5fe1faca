// The LZW decoder on hand-made code streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "compiler/codes.h"
#include "compiler/decoder.h"
#include "tests/compiler/gif_builder.h"
#include "tests/support/testutil.h"

namespace {

using gifbuild::Code;
using gifbuild::LzwEncode;
using gifbuild::PackCodes;
using testutil::Bytes;

struct SinkCall {
  uint16_t row;
  Bytes values;
};

// What the sink was given; a global because the sink is a plain function.
std::vector<SinkCall> g_calls;

int32_t RecordingSink(const uint8_t* line, uint16_t width, uint8_t*, uint16_t count, uint16_t row) {
  g_calls.push_back({row, Bytes(line, line + count)});
  return int32_t{width} * 3;
}

struct Decoded {
  int status = -1;
  std::vector<SinkCall> calls;
  // every value delivered, lines one after another
  Bytes Values() const {
    Bytes all;
    for (const SinkCall& c : calls) all.insert(all.end(), c.values.begin(), c.values.end());
    return all;
  }
};

// Runs decoder over the bytes (minimum code size byte first), read as the GIF reader reads them.
Decoded Decode(Bytes stream, uint16_t line_length) {
  ReaderInput in(stream, -1);
  g_calls.clear();
  Decoded result;
  result.status = decoder(in, line_length, nullptr, line_length, RecordingSink);
  result.calls = std::move(g_calls);
  return result;
}

// Hand-made streams with the values they stand for. With minimum code size 2
// the clear code is 4, the end code 5 and the first table entry 6.
struct StreamCase {
  const char* name;
  int min_size;
  std::vector<Code> codes;
  Bytes expected;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class HandMadeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HandMadeStream, DecodesToTheValues) {
  const StreamCase& c = GetParam();
  // one line per value, so every value shows up even when the stream is short
  Decoded d = Decode(PackCodes(c.min_size, c.codes), 1);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.Values(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, HandMadeStream,
    ::testing::Values(
        // 6 is the next free entry: the string of the code before plus its first value
        StreamCase{"CodeEqualToSlot", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}},
        StreamCase{"CodeAboveSlotActsAsSlot", 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, {1, 1, 1}},
        StreamCase{"EntryBuiltFromTwoCodes", 2, {{4, 3}, {2, 3}, {3, 3}, {6, 3}, {5, 4}}, {2, 3, 2, 3}},
        StreamCase{"RepeatedClearsActAsOne", 2, {{4, 3}, {4, 3}, {4, 3}, {2, 3}, {3, 3}, {5, 3}}, {2, 3}},
        StreamCase{"ClearThenEnd", 2, {{4, 3}, {5, 3}}, {}},
        StreamCase{"ClearThenNewCodeGivesZero", 2, {{4, 3}, {6, 3}, {5, 3}}, {0}},
        StreamCase{"ClearThenFarCodeGivesZero", 2, {{4, 3}, {7, 3}, {5, 3}}, {0}},
        // a clear in the middle forgets the table: 6 is then entry 6 of the new table
        StreamCase{"ClearInTheMiddle",
                   2,
                   {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {3, 3}, {6, 3}, {5, 4}},
                   {1, 2, 3, 3, 3, 3}},
        // entry 7 fills the 3-bit codes: the code after it is 4 bits wide
        StreamCase{"WidensWhenSlotReachesEight", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {7, 4}, {5, 4}}, {1, 2, 3, 2, 3}},
        // without a leading clear the first code adds no entry either
        StreamCase{"NoLeadingClear", 2, {{1, 3}, {2, 3}, {6, 3}, {5, 4}}, {1, 2, 1, 2}},
        // size 9: 10-bit codes, clear 512, end 513; a value code keeps its low eight bits
        StreamCase{"MinimumSizeNine", 9, {{512, 10}, {300, 10}, {65, 10}, {513, 10}}, {44, 65}},
        StreamCase{"MinimumSizeNineFirstEntry", 9, {{512, 10}, {1, 10}, {2, 10}, {514, 10}, {513, 10}}, {1, 2, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Corrupt streams that reach what no byte of theirs put there: they must decode
// the same whichever file the decoder read before them.
TEST(DecoderTest, WhatNoCodeMadeDoesNotDependOnTheFileBefore) {
  Bytes empty_first_block = PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}});
  empty_first_block.insert(empty_first_block.begin() + 1, 0);
  const Bytes streams[] = {
      // a clear, 1, then 7 (above Slot) leaves 7 as the code before; 7 again
      // (now Slot) starts its string from entry 7, which no code of it made
      PackCodes(2, {{4, 3}, {1, 3}, {7, 3}, {7, 3}, {5, 4}}),
      // an empty sub-block first: its byte is the one at the start of the block buffer
      empty_first_block,
  };
  // two streams that leave different strings in entry 7 and different first bytes
  const Bytes before[] = {PackCodes(2, {{4, 3}, {2, 3}, {3, 3}, {2, 3}, {5, 4}}),
                          PackCodes(2, {{4, 3}, {1, 3}, {0, 3}, {3, 3}, {5, 4}})};
  for (const Bytes& stream : streams) {
    std::vector<Decoded> decoded;
    for (const Bytes& first : before) {
      ASSERT_EQ(Decode(first, 1).status, 0);
      decoded.push_back(Decode(stream, 1));
    }
    EXPECT_EQ(decoded[0].status, decoded[1].status);
    EXPECT_EQ(decoded[0].Values(), decoded[1].Values());
  }
}

struct StatusCase {
  const char* name;
  Bytes stream;
  int status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StreamStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StreamStatus, ReturnsTheCode) { EXPECT_EQ(Decode(GetParam().stream, 4).status, GetParam().status); }

Bytes Truncated(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StreamStatus,
    ::testing::Values(StatusCase{"MinimumSizeZero", PackCodes(0, {{1, 1}, {3, 2}}), code::kBadGifCode},
                      StatusCase{"MinimumSizeOne", PackCodes(1, {{2, 2}, {3, 2}}), code::kBadGifCode},
                      StatusCase{"MinimumSizeTen", PackCodes(10, {{1024, 11}, {1025, 11}}), code::kBadGifCode},
                      StatusCase{"MinimumSizeTwoAccepted", PackCodes(2, {{4, 3}, {5, 3}}), code::kOk},
                      StatusCase{"MinimumSizeNineAccepted", PackCodes(9, {{512, 10}, {513, 10}}), code::kOk},
                      StatusCase{"EmptyFile", Bytes{}, code::kCannotReadImage},
                      StatusCase{"NoSubBlocks", Bytes{2}, code::kCannotReadImage},
                      // the sub-block announces 10 bytes, 3 follow
                      StatusCase{"EndsInsideSubBlock", Bytes{2, 10, 0x0C, 0x00, 0x00}, code::kCannotReadImage},
                      StatusCase{"EndsBeforeEndCode", Truncated(PackCodes(2, {{4, 3}, {1, 3}, {2, 3}}), 1),
                                 code::kCannotReadImage},
                      StatusCase{"EndsAfterClear", PackCodes(2, {{4, 3}}, 255, false), code::kCannotReadImage},
                      // A clear, 1, then 7 (above Slot) makes entry 6; 7 again (now Slot)
                      // makes entry 7 with 7 as its own prefix; 7 once more walks that loop.
                      StatusCase{"LoopingPrefixChain", PackCodes(2, {{4, 3}, {1, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}}),
                                 code::kBadGifCode}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  int min_size;
  size_t count;
  size_t block_size;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ByteCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(ByteCuts, EveryCutEndsWithReadFailure) {
  const CutCase& c = GetParam();
  Bytes values(c.count);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint8_t>((i * i + i / 3) % static_cast<size_t>(1 << c.min_size));
  Bytes whole = PackCodes(c.min_size, LzwEncode(values, c.min_size), c.block_size);
  ASSERT_EQ(Decode(whole, 25).status, 0);
  // Drop the terminator and more: every cut that takes away part of a code
  // or of the end code is a read failure, never a crash, whatever the code
  // width at the cut.
  for (size_t keep = 1; keep + 1 < whole.size(); ++keep)
    EXPECT_EQ(Decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(keep)), 25).status, code::kCannotReadImage)
        << "kept " << keep << " of " << whole.size();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ByteCuts,
    ::testing::Values(CutCase{"Size2", 2, 500, 16},
                      // codes of 9 to 12 bits, a sub-block per byte: a cut can fall anywhere in a code
                      CutCase{"Size8", 8, 2500, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Round trips through the test's own encoder, with the code width growth,
// a full table and sub-block boundaries inside codes.
struct RoundTripCase {
  const char* name;
  int min_size;
  size_t count;
  int pattern;  // 0 noise, 1 runs of one value, 2 slow ramp
  gifbuild::EncodeOptions options;
  size_t block_size;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

Bytes MakeValues(size_t count, int min_size, int pattern) {
  Bytes v(count);
  std::mt19937 rng(static_cast<unsigned>(count + min_size));
  int limit = std::min(1 << min_size, 256);
  for (size_t i = 0; i < count; ++i) {
    switch (pattern) {
      case 0: v[i] = static_cast<uint8_t>(rng() % limit); break;
      case 1: v[i] = 0; break;
      default: v[i] = static_cast<uint8_t>((i / 37 + (rng() % 3 == 0)) % limit); break;
    }
  }
  return v;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, GivesBackTheValues) {
  const RoundTripCase& c = GetParam();
  Bytes values = MakeValues(c.count, c.min_size, c.pattern);
  std::vector<Code> codes = LzwEncode(values, c.min_size, c.options);
  Decoded d = Decode(PackCodes(c.min_size, codes, c.block_size), 320);
  ASSERT_EQ(d.status, 0);
  Bytes got = d.Values();
  ASSERT_GE(got.size(), values.size());
  got.resize(values.size());
  EXPECT_EQ(got, values);
}

INSTANTIATE_TEST_SUITE_P(Streams, RoundTrip,
                         ::testing::Values(
                             // noise of 256 values fills the table: the codes grow to 10, 11 and 12 bits
                             RoundTripCase{"Size8NoiseClearsWhenFull", 8, 64000, 0, {}, 255},
                             // the table stays full for thousands of 12-bit codes
                             RoundTripCase{"Size8NoiseNoClearWhenFull", 8, 64000, 0, {true, false, true}, 255},
                             RoundTripCase{"Size8NoLeadingClear", 8, 64000, 0, {false, true, true}, 255},
                             RoundTripCase{"Size2Ramp", 2, 64000, 2, {}, 255},
                             RoundTripCase{"Size5RampTinyBlocks", 5, 20000, 2, {}, 1},
                             RoundTripCase{"Size7NoiseOddBlocks", 7, 30000, 0, {}, 7},
                             RoundTripCase{"Size9Noise", 9, 30000, 0, {}, 255},
                             // the longest strings a legal stream makes: run lengths 1, 2, 3, ... up
                             // to the full table, then the longest entry over and over
                             RoundTripCase{"Size2LongestChains", 2, 9000000, 1, {true, false, true}, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderTest, CodesWidenAtSlots512And1024And2048) {
  // With minimum size 8 the first codes after a clear are 9 bits. Distinct
  // pairs of values make every code add one entry; the widths the encoder
  // chose are checked against the slots here, so a decoder that widens one
  // code early or late reads garbage.
  Bytes values = MakeValues(20000, 8, 0);
  std::vector<Code> codes = LzwEncode(values, 8, {true, false, true});
  // codes[0] is the clear; codes[k] (k >= 1) is read after k - 1 entries were added
  for (size_t k = 1; k < codes.size(); ++k) {
    int slot_before = 258 + static_cast<int>(k) - 2;
    int expected = slot_before < 512 ? 9 : slot_before < 1024 ? 10 : slot_before < 2048 ? 11 : 12;
    ASSERT_EQ(codes[k].width, expected) << "code " << k;
  }
  Decoded d = Decode(PackCodes(8, codes), 320);
  ASSERT_EQ(d.status, 0);
  Bytes got = d.Values();
  got.resize(values.size());
  EXPECT_EQ(got, values);
}

TEST(DecoderTest, GetNextCodeReadsFixedWidthCodesAcrossSubBlocks) {
  struct Case {
    int size;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {2, {4, 1, 2, 3, 7, 0, 5, 6, 3}},
      {7, {128, 0, 255, 127, 1, 129}},
      {8, {256, 511, 0, 300, 257, 1}},
      {9, {512, 1023, 0, 700, 513}},
  };
  for (const Case& c : cases) {
    std::vector<Code> codes;
    for (int v : c.codes) codes.push_back({v, c.size + 1});
    // one byte per sub-block: every code that spans bytes also spans blocks
    Bytes stream = PackCodes(c.size, codes, 1, false);
    testutil::TempDir dir;
    testutil::WriteFile(dir / "s", Bytes(stream.begin() + 1, stream.end()));
    FILE* file = std::fopen((dir / "s").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ReaderInput in(file, -1);
    InitDecoder(c.size);
    for (int v : c.codes) EXPECT_EQ(GetNextCode(in), v) << "size " << c.size;
    // past the end of the data: the padding bits of the last byte, then nothing
    int extra = 0;
    while (GetNextCode(in) >= 0 && extra < 8) ++extra;
    EXPECT_LT(extra, 8);
    EXPECT_EQ(GetNextCode(in), -1);
    std::fclose(file);
  }
}

TEST(DecoderTest, FullPictureGivesOneCallPerRow) {
  Bytes values = MakeValues(320 * 200, 8, 2);
  Decoded d = Decode(PackCodes(8, LzwEncode(values, 8)), 320);
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.calls.size(), 200u);
  for (size_t r = 0; r < d.calls.size(); ++r) {
    EXPECT_EQ(d.calls[r].row, r);
    EXPECT_EQ(d.calls[r].values,
              Bytes(values.begin() + static_cast<long>(r * 320), values.begin() + static_cast<long>(r * 320 + 320)));
  }
}

TEST(DecoderTest, ShortLastLineIsDeliveredWholeWithTheLineBeforeInItsTail) {
  // one full line of 320 values, then 220: the last 100 of the second line
  // are what the first line left there
  Bytes values = MakeValues(540, 8, 0);
  Decoded d = Decode(PackCodes(8, LzwEncode(values, 8)), 320);
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[1].row, 1);
  Bytes expected(values.begin() + 320, values.end());
  expected.insert(expected.end(), values.begin() + 220, values.begin() + 320);
  EXPECT_EQ(d.calls[1].values, expected);
}

TEST(DecoderTest, ShortFirstLineIsPaddedWithZero) {
  Bytes values = {3, 1, 2};
  Decoded d = Decode(PackCodes(2, LzwEncode(values, 2)), 8);
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.calls.size(), 1u);
  EXPECT_EQ(d.calls[0].values, (Bytes{3, 1, 2, 0, 0, 0, 0, 0}));
}

}  // namespace
