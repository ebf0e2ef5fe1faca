// The show as the exporter sees it: celshow's timing, its frames through the
// player's decoder, and what celinfo counts of a file.
#include <algorithm>
#include "export/show.h"

#include <gtest/gtest.h>

#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using anim::Bytes;

std::vector<uint8_t> V(const Bytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Every picture of a playback, with the periods it stays.
struct Played {
  std::vector<cel::Picture> pictures;
  std::vector<int64_t> periods;
};
Played Play(const Bytes& file, int64_t speed, int64_t passes, cel::Playback** keep = nullptr) {
  static std::vector<uint8_t> data;
  data = V(file);
  static std::unique_ptr<cel::Playback> play;
  play = std::make_unique<cel::Playback>(data, speed, passes);
  Played p;
  cel::Picture picture;
  int64_t periods;
  while (play->Next(&picture, &periods)) {
    p.pictures.push_back(picture);
    p.periods.push_back(periods);
  }
  if (keep) *keep = play.get();
  return p;
}

TEST(Playback, ShowsEachFrameAsTheDecoderDrawsIt) {
  const Bytes first = anim::Pattern(1);
  const Bytes file = anim::Cat({anim::Full(first), anim::EndFrame(), anim::Word(0, 8, 12), anim::EndFrame(),
                                anim::Run(31998, 2, {4, 4, 252, 248}), anim::EndFrame(), anim::End()});
  const Played p = Play(file, 40, 1);
  ASSERT_EQ(p.pictures.size(), 3u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), p.pictures[0].index.begin()));
  Bytes second = first;
  second[0] = 8, second[1] = 12;
  EXPECT_TRUE(std::equal(second.begin(), second.end(), p.pictures[1].index.begin()));
  Bytes third = second;
  third[63996] = 4, third[63997] = 4, third[63998] = 252, third[63999] = 248;
  EXPECT_TRUE(std::equal(third.begin(), third.end(), p.pictures[2].index.begin()));
  // the grey palette widened as the display does it: index 252 is level 63, 255
  EXPECT_EQ(p.pictures[2].Colour(318, 199)[0], 255);
  EXPECT_EQ(p.pictures[2].Colour(319, 199)[0], 251);  // index 248: level 62, (62 << 2) | (62 >> 4)
  EXPECT_EQ(p.pictures[2].Colour(0, 0)[1], 8);        // index 8: level 2
  EXPECT_EQ(p.periods, (std::vector<int64_t>{3, 3, 3}));
}

TEST(Playback, MergesFramesThatChangeNothingAndAddsAPeriodBetweenPasses) {
  const Bytes file = anim::Cat({anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::EndFrame(), anim::Word(5, 0, 0),
                                anim::EndFrame(), anim::End()});
  // one pass: the empty second frame keeps the first picture on screen one frame longer
  Played p = Play(file, 0, 1);
  ASSERT_EQ(p.pictures.size(), 2u);
  EXPECT_EQ(p.periods, (std::vector<int64_t>{2, 1}));
  // three passes: the decoder waits one more retrace before it meets the end record
  cel::Playback* play = nullptr;
  p = Play(file, 20, 3, &play);
  ASSERT_EQ(p.pictures.size(), 6u);
  EXPECT_EQ(p.periods, (std::vector<int64_t>{4, 2 + 1, 4, 2 + 1, 4, 2}));
  // each pass's first frame comes after the one before and that period
  std::vector<int64_t> starts;
  for (const cel::Playback::PassStart& s : play->PassStarts()) starts.push_back(s.period);
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 7, 14}));
}

TEST(Playback, PaletteRecordsChangeTheColoursShown) {
  Bytes table(pc::kPaletteBytes);
  for (int i = 0; i < 256; ++i) table[3 * i] = 63, table[3 * i + 1] = 32, table[3 * i + 2] = 1;
  const Bytes file =
      anim::Cat({anim::Full(anim::Pattern(3)), anim::EndFrame(), anim::Palette(table), anim::EndFrame(), anim::End()});
  const Played p = Play(file, 0, 1);
  ASSERT_EQ(p.pictures.size(), 2u);
  const uint8_t* c = p.pictures[1].Colour(10, 10);
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[1], 130);  // (32 << 2) | (32 >> 4)
  EXPECT_EQ(c[2], 4);
}

TEST(Playback, EndsAtDamageWithWhatTheDecoderDrewOfThatFrame) {
  const Bytes whole =
      anim::Cat({anim::Full(anim::Pattern(4)), anim::EndFrame(), anim::Word(1, 4, 4), anim::EndFrame()});
  const Bytes file = anim::Cat({whole, anim::Word(2, 8, 8), anim::Tag(0x6000), anim::EndFrame(), anim::End()});
  cel::Playback* play = nullptr;
  const Played p = Play(file, 0, 5, &play);
  ASSERT_EQ(p.pictures.size(), 3u);
  EXPECT_EQ(p.pictures[2].index[4], 8);  // the word before the damage is drawn
  EXPECT_EQ(p.periods.back(), 1);
  EXPECT_TRUE(play->Damaged());
  EXPECT_EQ(play->DamageFrame(), 3);
  EXPECT_EQ(play->DamageFrameOffset(), whole.size());
  EXPECT_EQ(play->FramesSeen(), 2);
}

TEST(Playback, AFileWithoutAWholeFirstFrameGivesNothing) {
  Bytes cut = anim::Full(anim::Pattern(5));
  cut.resize(cut.size() - 10);
  for (const Bytes& file : {Bytes{}, anim::End(), anim::Cat({anim::Word(0, 4, 4), anim::Tag(0x7000)}), cut,
                            Bytes{'G', 'I', 'F', '8', '9', 'a'}}) {
    cel::Playback* play = nullptr;
    EXPECT_TRUE(Play(file, 0, 1, &play).pictures.empty());
    EXPECT_EQ(play->FramesSeen(), 0);
  }
}

TEST(Playback, KeepsEveryFrameWhenAskedNotToMerge) {
  const Bytes file = anim::Cat({anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::EndFrame(), anim::Word(5, 0, 0),
                                anim::EndFrame(), anim::End()});
  std::vector<uint8_t> data = V(file);
  cel::Playback play(data, 20, 1, false);
  cel::Picture picture;
  int64_t periods;
  std::vector<int64_t> all;
  while (play.Next(&picture, &periods)) all.push_back(periods);
  EXPECT_EQ(all, (std::vector<int64_t>{2, 2, 2}));
}

TEST(Playback, SegmentsDrawOnWhatTheOneBeforeLeftAndADamagedOneEndsEarly) {
  const Bytes screen = anim::Pattern(9);
  const std::vector<uint8_t> first = V(anim::Cat({anim::Full(screen), anim::EndFrame(), anim::End()}));
  // a damaged middle: its first frame whole, the second cut by an unknown tag after one word
  const std::vector<uint8_t> middle = V(anim::Cat({anim::Word(0, 8, 8), anim::EndFrame(), anim::Word(1, 12, 12),
                                                   anim::Tag(0x6000), anim::EndFrame(), anim::End()}));
  const std::vector<uint8_t> empty = V(anim::End());
  const std::vector<uint8_t> last = V(anim::Cat({anim::Word(2, 16, 16), anim::EndFrame(), anim::End()}));
  cel::Playback play({&first, &middle, &empty, &last}, 0);
  std::vector<cel::Picture> pictures;
  std::vector<int64_t> periods;
  cel::Picture p;
  int64_t n;
  while (play.Next(&p, &n)) {
    pictures.push_back(p);
    periods.push_back(n);
  }
  ASSERT_EQ(pictures.size(), 4u);
  // one period more at each change of segment; the damaged frame's drawing stays one
  EXPECT_EQ(periods, (std::vector<int64_t>{1 + 1, 1, 1 + 1, 1}));
  EXPECT_TRUE(std::equal(screen.begin() + 6, screen.end(), pictures[3].index.begin() + 6));
  EXPECT_EQ(pictures[1].index[0], 8);
  EXPECT_EQ(pictures[2].index[2], 12);  // the word before the damage
  EXPECT_EQ(pictures[3].index[0], 8);   // the last segment draws on what the others left
  EXPECT_EQ(pictures[3].index[2], 12);
  EXPECT_EQ(pictures[3].index[4], 16);
  ASSERT_EQ(play.Damages().size(), 1u);
  EXPECT_EQ(play.Damages()[0].segment, 1u);
  EXPECT_EQ(play.Damages()[0].frame, 2);
  EXPECT_EQ(play.FramesSeen(), 3);
  // where each segment's first frame is shown; the empty one has none
  std::vector<std::pair<size_t, int64_t>> starts;
  for (const cel::Playback::PassStart& s : play.PassStarts()) starts.emplace_back(s.segment, s.period);
  EXPECT_EQ(starts, (std::vector<std::pair<size_t, int64_t>>{{0, 0}, {1, 2}, {3, 5}}));
}

// A show read from its file as it plays, through a window far smaller than a
// frame, plays as the whole file in memory does: frames that the window cuts
// (full screens, a palette, a long run) are read again from a larger one, a
// damaged frame and a cut record are still found, and passes start over.
TEST(Playback, AFileReadAsItPlaysThroughASmallWindowPlaysAsTheWholeFile) {
  testutil::TempDir dir;
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i % 64);
  std::vector<uint8_t> run(2 * 3000);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 7);
  Bytes cut = anim::Cat({anim::Full(anim::Pattern(3)), anim::EndFrame(), anim::Full(anim::Pattern(4))});
  cut.resize(cut.size() - 100);
  const Bytes shows[] = {
      anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::Word(3, 8, 12), anim::EndFrame(),
                 anim::Palette(palette), anim::Run(100, 3000, run), anim::EndFrame(), anim::Full(anim::Pattern(2)),
                 anim::EndFrame(), anim::End()}),
      anim::Cat({anim::Full(anim::Pattern(5)), anim::EndFrame(), anim::Word(2, 8, 8), anim::Tag(0x6000),
                 anim::EndFrame(), anim::End()}),
      cut,
  };
  for (size_t n = 0; n < std::size(shows); ++n) {
    SCOPED_TRACE(n);
    const std::string path = dir / ("show" + std::to_string(n) + ".anm");
    testutil::WriteFile(path, shows[n]);
    cel::Playback* whole_play = nullptr;
    const Played whole = Play(shows[n], 20, 2, &whole_play);
    const bool whole_damaged = whole_play->Damaged();
    const size_t whole_offset = whole_play->DamageFrameOffset();
    cel::ShowBytes file;
    std::string why;
    ASSERT_TRUE(file.Open(path, &why)) << why;
    file.SetWindow(100);
    cel::Playback play(&file, 20, 2);
    Played read;
    cel::Picture picture;
    int64_t periods;
    while (play.Next(&picture, &periods)) {
      read.pictures.push_back(picture);
      read.periods.push_back(periods);
    }
    EXPECT_EQ(read.periods, whole.periods);
    ASSERT_EQ(read.pictures.size(), whole.pictures.size());
    for (size_t i = 0; i < read.pictures.size(); ++i) EXPECT_TRUE(read.pictures[i].SameAs(whole.pictures[i])) << i;
    EXPECT_EQ(play.Damaged(), whole_damaged);
    EXPECT_EQ(play.DamageFrameOffset(), whole_offset);
  }
}

TEST(Census, CountsRecordsChangedPairsAndFindsTheFirstDamage) {
  const Bytes head = anim::Cat({anim::Full(anim::Pattern(6)), anim::EndFrame()});
  Bytes table(pc::kPaletteBytes, 10);
  struct Case {
    const char* name;
    Bytes file;
    int64_t frames, words, runs, fulls, palettes;
    bool intact;
    size_t offset;
    int64_t frame;
    std::string kind;
    std::vector<int64_t> changed;
  };
  const Bytes two = anim::Cat({head, anim::Word(7, 1, 1), anim::Run(100, 3, Bytes(6, 0)), anim::EndFrame()});
  const Case cases[] = {
      {"whole", anim::Cat({two, anim::End()}), 2, 1, 1, 1, 0, true, 0, 0, "", {0, 4}},
      {"unknown tag",
       anim::Cat({two, anim::Word(1, 0, 0), anim::Tag(0x1234), anim::End()}),
       2,
       2,
       1,
       1,
       0,
       false,
       two.size() + 6,
       3,
       "unknown tag 0x1234",
       {0, 4}},
      {"cut short",
       anim::Cat({two, anim::Run(0, 5, Bytes(4, 0))}),
       2,
       1,
       1,
       1,
       0,
       false,
       two.size(),
       3,
       "record cut short",
       {0, 4}},
      {"no end", two, 2, 1, 1, 1, 0, false, two.size(), 3, "no end record", {0, 4}},
      {"empty", Bytes{}, 0, 0, 0, 0, 0, false, 0, 1, "no end record", {}},
      {"palette",
       anim::Cat({head, anim::Palette(table), anim::EndFrame(), anim::End()}),
       2,
       0,
       0,
       1,
       1,
       true,
       0,
       0,
       "",
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cel::Census s = cel::TakeCensus(V(c.file));
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_EQ(s.words, c.words);
    EXPECT_EQ(s.runs, c.runs);
    EXPECT_EQ(s.fulls, c.fulls);
    EXPECT_EQ(s.palettes, c.palettes);
    EXPECT_EQ(s.intact, c.intact);
    if (!c.intact) {
      EXPECT_EQ(s.damage_offset, c.offset);
      EXPECT_EQ(s.damage_frame, c.frame);
      EXPECT_EQ(s.damage_kind, c.kind);
    }
    // the first frame against the black screen of the mode set
    std::vector<int64_t> changed = c.changed;
    if (!changed.empty()) {
      const Bytes p = anim::Pattern(6);
      int64_t first = 0;
      for (size_t i = 0; i < p.size(); i += 2) first += p[i] != 0 || p[i + 1] != 0;
      changed[0] = first;
    }
    std::sort(changed.begin(), changed.end());
    const int64_t n = static_cast<int64_t>(changed.size());
    EXPECT_EQ(s.changed_min, n ? changed.front() : 0);
    EXPECT_EQ(s.changed_max, n ? changed.back() : 0);
    EXPECT_EQ(s.changed_median, n ? (changed[(n - 1) / 2] + changed[n / 2]) / 2 : 0);
    // the same census when the file comes a few bytes at a time, as celinfo reads it
    for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
      cel::CensusTaker taker;
      for (size_t at = 0; at < c.file.size(); at += piece) {
        taker.Feed(c.file.data() + at, std::min(piece, c.file.size() - at));
      }
      const cel::Census t = taker.Finish();
      EXPECT_EQ(t.frames, s.frames) << piece;
      EXPECT_EQ(t.words + t.runs + t.fulls + t.palettes, s.words + s.runs + s.fulls + s.palettes) << piece;
      EXPECT_EQ(t.intact, s.intact) << piece;
      EXPECT_EQ(t.damage_offset, s.damage_offset) << piece;
      EXPECT_EQ(t.damage_kind, s.damage_kind) << piece;
      EXPECT_EQ(t.changed_median, s.changed_median) << piece;
    }
  }
}

// A pair is counted once however often a frame writes it, and not at all when
// it ends the frame as it began; pairs past the end of the screen are not there.
TEST(Census, ChangedPairsAreThoseThatDifferAtTheEndOfTheFrame) {
  const Bytes head = anim::Cat({anim::Full(Bytes(pc::kScreenBytes, 0)), anim::EndFrame()});
  const Bytes file =
      anim::Cat({head, anim::Word(10, 5, 5), anim::Word(10, 0, 0), anim::Word(11, 1, 1), anim::Word(11, 2, 2),
                 anim::Run(31998, 4, Bytes(8, 9)), anim::EndFrame(), anim::EndFrame(), anim::End()});
  const cel::Census s = cel::TakeCensus(V(file));
  EXPECT_EQ(s.frames, 3);
  EXPECT_EQ(s.changed_min, 0);  // the first frame over a black screen, and the empty third
  EXPECT_EQ(s.changed_max, 3);  // pair 11 and the two pairs of the run that are on the screen
  EXPECT_TRUE(s.intact);
}

}  // namespace
