// The changes per frame that celinfo's pictures draw: the series that the
// census fills (exact up to its bins, then each bin the peak of its frames)
// and the line of block characters made of it.
#include "export/glance.h"

#include <gtest/gtest.h>

#include "tests/support/anim_builder.h"

namespace {

TEST(ChangeSeries, TheCensusCountsEachFrameAndALongShowMergesBinsKeepingPeaks) {
  // frame 1 over the black screen, then one pair, then two pairs of which one changes nothing
  const anim::Bytes show =
      anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::Word(5, 1, 1), anim::EndFrame(),
                 anim::Word(5, 1, 1), anim::Word(9, 2, 2), anim::EndFrame(), anim::End()});
  cel::CensusTaker taker;
  cel::ChangeSeries changes;
  taker.KeepChanges(&changes);
  taker.Feed(show.data(), show.size());
  const cel::Census census = taker.Finish();
  ASSERT_EQ(changes.frames(), 3);
  EXPECT_EQ(changes.most()[0], census.changed_max);
  EXPECT_EQ(changes.most()[1], 1);
  EXPECT_EQ(changes.most()[2], 1);

  // 10000 frames, frame i changing i pairs: bins of 1, then 2, then 4 frames
  cel::ChangeSeries longer;
  for (int64_t i = 0; i < 10000; ++i) longer.Add(i);
  EXPECT_EQ(longer.frames(), 10000);
  EXPECT_EQ(longer.per_bin(), 4);
  ASSERT_EQ(longer.most().size(), 2500u);
  for (size_t b = 0; b < longer.most().size(); ++b) ASSERT_EQ(longer.most()[b], int64_t(4 * b + 3)) << b;
  EXPECT_EQ(longer.Peak(), 9999);
  EXPECT_EQ(longer.MostIn(5, 6), 7) << "to a bin's precision";
  EXPECT_EQ(longer.MostIn(0, 10000), 9999);
  EXPECT_LE(longer.most().capacity(), cel::ChangeSeries::kBins * 2) << "a show of any length costs the same";
}

TEST(Sparkline, EightHeightsOfThePeakAndBlankForNoChange) {
  const struct {
    std::vector<int64_t> frames;
    int columns;
    const char* line;
  } cases[] = {
      {{}, 4, ""},
      {{0, 0}, 4, "    "},
      {{8, 1, 0, 4}, 4, "\u2588\u2581 \u2584"},
      {{8, 4}, 4, "\u2588\u2588\u2584\u2584"},   // a short show: each frame its share of the line
      {{1, 8, 2, 2, 0, 0}, 3, "\u2588\u2582 "},  // a column: the most of its frames
  };
  for (const auto& c : cases) {
    cel::ChangeSeries s;
    for (int64_t v : c.frames) s.Add(v);
    EXPECT_EQ(cel::Sparkline(s, c.columns), c.line) << c.frames.size();
  }
}

}  // namespace
