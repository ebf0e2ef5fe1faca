// The frame difference encoder against hand-built records and against a plain
// replay of the records onto the previous screen.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "compiler/encode.h"
#include "compiler/output.h"
#include "tests/support/anim_builder.h"
#include "tests/support/cells.h"

namespace {

using testutil::Bytes;
// Pixel count of one 320 x 200 cell, one grey byte per pixel.
constexpr size_t kCell = 64000;
// The encoder works on pairs of neighbouring pixels, so a cell has half as many pairs; pair i
// covers bytes 2i and 2i+1, e.g. pair 10 is bytes 20 and 21.
constexpr size_t kWords = 32000;

// Copies the grey bytes to the start of a fresh 320 x 200 image's pixel data; every caller here
// passes exactly kCell bytes.
ImagePtr GreyImage(const Bytes& grey) {
  ImagePtr image = CreateImage(320, 200);
  std::copy(grey.begin(), grey.end(), image->Data.get());
  return image;
}

// The bytes that EncodeCell writes for the pair of screens.
Bytes Encode(const Bytes& previous, const Bytes& current, unsigned diffmin) {
  // The records go into an anonymous in-memory file, so nothing is left on disk.
  int fd = memfd_create("encode", 0);
  EXPECT_GE(fd, 0);
  ImagePtr p = GreyImage(previous);
  ImagePtr n = GreyImage(current);
  EncodeCell(fd, p.get(), n.get(), kCell, kWords, diffmin);
  EndCell(fd);
  // After EncodeCell and EndCell the end offset is the number of bytes written; pread then reads
  // from offset 0 whatever file position lseek has just left.
  off_t size = lseek(fd, 0, SEEK_END);
  Bytes out(static_cast<size_t>(size));
  EXPECT_EQ(pread(fd, out.data(), out.size(), 0), size);
  close(fd);
  return out;
}

// A previous screen with some texture, so that unchanged pixels are not all 0.
Bytes Base() {
  Bytes b(kCell);
  // Grey levels are multiples of 4 from 0 to 248, repeating every 63 pixels (pixel 63 is 252 % 252
  // = 0), so changes of 4 or 8 stay on that grid.
  for (size_t i = 0; i < kCell; ++i) b[i] = static_cast<uint8_t>((i * 4) % 252);
  return b;
}

struct Change {
  size_t offset;
  int delta;  // added to the grey level (kept within 0..252)
};

// Changes apply in order to a copy; a pixel named twice takes both deltas, each step clamped to
// 0..252.
Bytes Apply(Bytes screen, const std::vector<Change>& changes) {
  for (const Change& c : changes)
    screen[c.offset] = static_cast<uint8_t>(std::clamp(int(screen[c.offset]) + c.delta, 0, 252));
  return screen;
}

// One table row: the changes made to Base(), the minimum difference passed to the encoder and the
// bytes it must write.
struct EncodeCase {
  const char* what;
  std::vector<Change> changes;
  unsigned diffmin;
  // the expected records, built from the previous and new screens
  std::function<Bytes(const Bytes& n)> expected;
};

class EncodeCellTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCellTest, WritesTheRecordsOfTheChangedPairs) {
  const EncodeCase& c = GetParam();
  Bytes p = Base();
  Bytes n = Apply(p, c.changes);
  // The expected bytes are built from the new screen, since the records carry the new grey levels
  // of each written pair.
  EXPECT_EQ(Encode(p, n, c.diffmin), c.expected(n)) << c.what;
}

std::vector<Change> Offsets(std::initializer_list<size_t> offsets, int delta = 8) {
  std::vector<Change> v;
  // Even offsets brighten and odd ones darken, so both signs are tried; e.g. Offsets({21}) takes
  // pixel 21 from 84 to 76.
  for (size_t o : offsets) v.push_back({o, o % 2 ? -delta : delta});
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeCellTest,
    ::testing::Values(
        EncodeCase{"identical", {}, 0, [](const Bytes&) { return Bytes{}; }},
        EncodeCase{"pixel (0,0) alone", Offsets({0}), 0, [](const Bytes& n) { return anim::Word(0, n[0], n[1]); }},
        EncodeCase{"right pixel of pair 10 alone: the low byte is the unchanged left pixel", Offsets({21}), 0,
                   [](const Bytes& n) { return anim::Word(10, n[20], n[21]); }},
        EncodeCase{"pairs 0 and 1", Offsets({0, 3}), 0, [](const Bytes& n) { return anim::RunOf(0, n, 2); }},
        EncodeCase{"pairs 0, 1, 2", Offsets({1, 2, 4}), 0, [](const Bytes& n) { return anim::RunOf(0, n, 3); }},
        EncodeCase{"pairs 5 and 7 around an unchanged 6", Offsets({10, 15}), 0,
                   [](const Bytes& n) {
                     // Pair 6 between them is unchanged, so two separate words come out rather
                     // than one run of three.
                     return anim::Cat({anim::Word(5, n[10], n[11]), anim::Word(7, n[14], n[15])});
                   }},
        EncodeCase{"pixels (319,0) and (0,1): one run across the rows", Offsets({319, 320}), 0,
                   [](const Bytes& n) { return anim::RunOf(159, n, 2); }},
        EncodeCase{"the last pixel", Offsets({63999}), 0,
                   [](const Bytes& n) { return anim::Word(31999, n[63998], n[63999]); }},
        EncodeCase{"the last two pairs", Offsets({63996, 63999}), 0,
                   [](const Bytes& n) { return anim::RunOf(31998, n, 2); }},
        EncodeCase{"a run that ends at the last pair, then nothing", Offsets({63990, 63992, 63994, 63996, 63998}), 0,
                   [](const Bytes& n) { return anim::RunOf(31995, n, 5); }},
        EncodeCase{"a run, a gap of one pair, a word", Offsets({100, 102, 104, 108}), 0,
                   [](const Bytes& n) {
                     // Pairs 50 to 52 change, 53 does not, 54 does: a single unchanged pair ends
                     // the run, and the lone pair after it is a word.
                     return anim::Cat({anim::RunOf(50, n, 3), anim::Word(54, n[108], n[109])});
                   }},
        EncodeCase{"a difference equal to the minimum does not count", Offsets({0, 500}, 4), 4,
                   [](const Bytes&) { return Bytes{}; }},
        EncodeCase{"darker and brighter by 8 both count over a minimum of 4", Offsets({0, 501}, 8), 4,
                   [](const Bytes& n) {
                     // Offset 0 goes from 0 to 8 and offset 501 from 240 to 232; each differs by
                     // 8, more than 4, so pairs 0 and 250 are each written as a word.
                     return anim::Cat({anim::Word(0, n[0], n[1]), anim::Word(250, n[500], n[501])});
                   }},
        EncodeCase{"darker and brighter by 8 are both ignored with a minimum of 8", Offsets({0, 501}, 8), 8,
                   [](const Bytes&) { return Bytes{}; }},
        EncodeCase{"a small change rides along with its pair's big one",
                   {{40, 4}, {41, 12}},
                   4,
                   [](const Bytes& n) { return anim::Word(20, n[40], n[41]); }}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return "case" + std::to_string(info.index); });

TEST(EncodeCellTest, EveryPairChangedIsOneRunOfThemAll) {
  // Every pixel goes from 0 to 252; the expected size is the 64000 pixel bytes of one run plus 6
  // more bytes.
  Bytes p(kCell, 0), n(kCell, 252);
  Bytes out = Encode(p, n, 0);
  ASSERT_EQ(out.size(), 64006u);
  EXPECT_EQ(out, anim::RunOf(0, n, 32000));
}

TEST(EncodeCellTest, MinimumsZeroToThreeAreTheSameAndTheCapIgnoresEverything) {
  Bytes p = Base();
  std::mt19937 rng(7);
  Bytes n = p;
  // Both screens hold multiples of 4, so any pixel that differs does so by at least 4 and minimums
  // 1 to 3 keep the same pixels as 0.
  for (auto& b : n) b = static_cast<uint8_t>((rng() % 64) * 4);
  Bytes at0 = Encode(p, n, 0);
  for (unsigned t : {1u, 2u, 3u}) EXPECT_EQ(Encode(p, n, t), at0) << t;
  // The largest possible difference is 252 (0 against 252), which does not exceed a minimum of
  // 252, so nothing at all is written there or above.
  EXPECT_TRUE(Encode(p, n, 252).empty());
  EXPECT_TRUE(Encode(p, n, 255).empty());
}

// Random screens: the records replayed onto the previous screen give the new one
// exactly, stand in rising order, leave a gap between them, and match the plain
// model of maximal stretches.
TEST(EncodeCellTest, RandomScreensReplayExactly) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    Bytes p(kCell), n(kCell);
    for (auto& b : p) b = static_cast<uint8_t>((rng() % 64) * 4);
    n = p;
    // Between 1 and 60 percent of pixels get a new random level, which may equal the old one.
    unsigned density = 1 + rng() % 60;  // percent of pixels changed
    for (auto& b : n)
      if (rng() % 100 < density) b = static_cast<uint8_t>((rng() % 64) * 4);
    Bytes records = Encode(p, n, 0);

    // The file wraps the first screen and the records in the 16-bit little-endian words that
    // ExpectedAnimation writes for two screens, so the last check compares the records with that
    // model.
    Bytes file;
    testutil::PutLE16(file, 0x4000);
    file.insert(file.end(), p.begin(), p.end());
    testutil::PutLE16(file, 0x1000);
    file.insert(file.end(), records.begin(), records.end());
    testutil::PutLE16(file, 0x1000);
    testutil::PutLE16(file, 0x0000);
    bool complete = false;
    // One screen per cell comes back: the first screen, then that screen with the records replayed
    // on it.
    auto screens = cells::PlayAnimation(file, &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1], n) << "round " << round;
    EXPECT_EQ(file, cells::ExpectedAnimation({p, n}, 0)) << "round " << round;
  }
}

// With a minimum of 4 a pixel that brightens by 4 per cell while its neighbour
// stays is never rewritten: after ten cells the screen lags 40 levels behind.
TEST(EncodeCellTest, SmallStepsDriftUnwritten) {
  std::vector<Bytes> greys{Bytes(kCell, 100)};
  Bytes file;
  testutil::PutLE16(file, 0x4000);
  file.insert(file.end(), greys[0].begin(), greys[0].end());
  testutil::PutLE16(file, 0x1000);
  for (int step = 1; step <= 10; ++step) {
    Bytes next = greys.back();
    next[1000] = static_cast<uint8_t>(next[1000] + 4);
    // Each step is encoded against the intended previous screen, not the one the player shows, so
    // the difference stays 4 and never exceeds the minimum of 4.
    Bytes records = Encode(greys.back(), next, 4);
    file.insert(file.end(), records.begin(), records.end());
    testutil::PutLE16(file, 0x1000);
    greys.push_back(next);
  }
  testutil::PutLE16(file, 0x0000);
  auto screens = cells::PlayAnimation(file);
  ASSERT_EQ(screens.size(), 11u);
  EXPECT_EQ(greys.back()[1000], 140);
  // The intended pixel reached 100 + 10 x 4 = 140, but no record ever carried it, so the played
  // screen still shows 100.
  EXPECT_EQ(screens.back()[1000], 100);
  // a change beyond the minimum in the same pair brings the drifted pixel along
  Bytes jump = greys.back();
  jump[1001] = 200;
  Bytes records = Encode(greys.back(), jump, 4);
  // Pixel 1001 jumps from 100 to 200, so pair 500 (bytes 1000 and 1001) is written whole and
  // brings the drifted 140 along.
  EXPECT_EQ(records, anim::Word(500, 140, 200));
}

}  // namespace
