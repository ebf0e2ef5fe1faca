// Output names to formats, scaling, and the output file that appears whole or not at all.
#include "export/formats.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/output.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

// Each case shows how a name picks its format. Extensions match in any case, and the directory
// part plays no role ("a.b/show.apng" is accepted, "dir.gif/show" refused). Only the last
// extension counts ("show.gif.txt" is refused). A single %d, with or without a width, picks one
// PNG per frame only before .png; %s, two %d or a .gif ending is refused.
TEST(FormatFor, TheExtensionOrAFrameNumberChoosesTheFormat) {
  const struct {
    const char* name;
    const char* format;  // null: refused
  } cases[] = {
      {"show.gif", "GIF"},
      {"SHOW.GIF", "GIF"},
      {"a.b/show.apng", "animated PNG"},
      {"show.png", "animated PNG"},
      {"show.WebP", "animated WebP (lossless)"},
      {"show.mp4", "MP4 (H.264)"},
      {"show.webm", "WebM (VP9)"},
      {"show.mkv", "Matroska (FFV1, lossless)"},
      {"frames/%04d.png", "one PNG per frame"},
      {"f%d.PNG", "one PNG per frame"},
      {"f%04d.gif", nullptr},
      {"f%s.png", nullptr},
      {"f%d%d.png", nullptr},
      {"show.avi", nullptr},
      {"show", nullptr},
      {"dir.gif/show", nullptr},
      {"show.gif.txt", nullptr},
  };
  for (const auto& c : cases) {
    const cel::Format* f = cel::FormatFor(c.name);
    if (!c.format) {
      EXPECT_EQ(f, nullptr) << c.name;
    } else {
      ASSERT_NE(f, nullptr) << c.name;
      EXPECT_STREQ(f->name, c.format) << c.name;
    }
  }
  // The whole list must appear as one substring, in exactly this order and joined by ", ".
  EXPECT_NE(cel::SupportedExtensions().find(".gif, .apng, .png, .webp, .mp4, .webm, .mkv"), std::string::npos)
      << cel::SupportedExtensions();
}

TEST(ScaleFrame, BlocksOfPixelsAndTheMonitorsShape) {
  cel::Picture p;
  // Each index is its row number, so every output row can be traced back to the screen row it came
  // from. The palette is zeroed because only indices are checked.
  for (size_t i = 0; i < cel::kPixels; ++i) p.index[i] = static_cast<uint8_t>(i / cel::kWidth);  // the row number
  p.rgb.fill(0);
  cel::Frame f;
  cel::ExportSettings s;
  s.scale = 2;
  cel::ScaleFrame(p, s, &f);
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 400);
  // At scale 2 the last output pixel (639, 399) comes from row 399 / 2 = 199, and output row 3
  // from row 3 / 2 = 1.
  EXPECT_EQ(f.index[size_t(399) * 640 + 639], 199);
  EXPECT_EQ(f.index[size_t(3) * 640], 1);
  s.scale = 1;
  s.aspect = true;
  cel::ScaleFrame(p, s, &f);
  ASSERT_EQ(f.height, pc::kAspectHeight);
  // every 5 rows become 6: rows 0..5 of the output show rows 0, 0, 1, 2, 3, 4
  std::vector<int> rows;
  // Column 7 is sampled. Rows 6 and 7 both show row 5 (35 / 6 = 5), so the repeated row is the
  // first of each block of six.
  for (int y = 0; y < 12; ++y) rows.push_back(f.index[size_t(y) * cel::kWidth + 7]);
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9}));
  // The last output row, 239, shows 239 * 5 / 6 = 199, the screen's last row.
  EXPECT_EQ(f.index[size_t(239) * cel::kWidth], 199);
  // aspect is still true from above, so scale 3 gives 320 * 3 by the 4:3 height 240 * 3.
  s.scale = 3;
  cel::ScaleFrame(p, s, &f);
  EXPECT_EQ(f.width, 960);
  EXPECT_EQ(f.height, 720);
  EXPECT_EQ(f.index[size_t(719) * 960 + 959], 199);
}

// Lists every entry of the directory, so a temporary name left before or after commit would show
// up here.
std::vector<std::string> Names(const std::string& dir) { return testutil::FileNames(dir); }

TEST(OutputFile, AppearsWholeOnCommitAndNotAtAllOtherwise) {
  testutil::TempDir dir;
  std::string why;
  {
    cel::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "a.gif", false, &why)) << why;
    ASSERT_TRUE(out.Write("abc", 3));
    EXPECT_TRUE(Names(dir.path()).empty());  // no name until it is whole
    EXPECT_FALSE(testutil::FileExists(dir / "a.gif"));
  }
  EXPECT_TRUE(Names(dir.path()).empty());  // not committed: removed
  {
    cel::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "a.gif", false, &why));
    ASSERT_TRUE(out.Write("abc", 3));
    ASSERT_TRUE(out.Commit(&why)) << why;
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.gif"});
  struct stat st;
  ASSERT_EQ(stat((dir / "a.gif").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and restored at once. The
  // committed file must have the mode that a plain create with 0666 gives under that mask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, RefusesAnExistingNameUnlessToldAndNeverWritesThroughALink) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "old.gif", std::string("old"));
  testutil::WriteFile(dir / "target", std::string("target"));
  // link.gif points to a regular file and null.gif to a device. The first must be refused whether
  // or not overwriting is allowed, while the second is written through.
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.gif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null.gif").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.gif").c_str(), 0700), 0);
  std::string why;
  {
    cel::OutputFile out;
    EXPECT_FALSE(out.Open(dir / "old.gif", false, &why));
    // The refusal must mention -y, the option that allows overwriting.
    EXPECT_NE(why.find("-y"), std::string::npos) << why;
  }
  for (bool overwrite : {false, true}) {
    cel::OutputFile out;
    EXPECT_FALSE(out.Open(dir / "link.gif", overwrite, &why));
    EXPECT_NE(why.find("link"), std::string::npos) << why;
    cel::OutputFile folder;
    EXPECT_FALSE(folder.Open(dir / "folder.gif", overwrite, &why));
  }
  {
    cel::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "old.gif", true, &why)) << why;
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit(&why));
  }
  {
    cel::OutputFile out;  // a link to a device is written through
    ASSERT_TRUE(out.Open(dir / "null.gif", false, &why)) << why;
    // A device output reports itself as not seekable, so a writer cannot seek back in it.
    EXPECT_FALSE(out.seekable());
    EXPECT_TRUE(out.Write("x", 1));
    EXPECT_TRUE(out.Commit(&why));
  }
  // Overwriting replaced old.gif, the link's target is untouched, and no temporary names remain:
  // the directory holds exactly these five entries.
  EXPECT_EQ(testutil::ReadFile(dir / "old.gif"), (testutil::Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(testutil::ReadFile(dir / "target"), (testutil::Bytes{'t', 'a', 'r', 'g', 'e', 't'}));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder.gif", "link.gif", "null.gif", "old.gif", "target"}));
}

}  // namespace

namespace {

// Keeps what it is given.
class Recorder : public cel::FrameWriter {
 public:
  // Records each frame's start and length in periods so that the stays PlayInto hands out can be
  // compared. It never fails.
  bool Add(const cel::Frame& frame, std::string*) override {
    stays.emplace_back(frame.start, frame.periods);
    return true;
  }
  bool Finish(std::string*) override { return true; }
  std::vector<std::pair<int64_t, int64_t>> stays;
};

// A format that holds a picture for fewer periods than the show does gets
// each picture that long at most, one after the other; the show's length and
// where its passes begin (where their sound begins) are those of the pictures
// as the format holds them.
TEST(Survey, PicturesStayNoLongerThanTheFormatHoldsThem) {
  // three passes of 4 and 2 periods, and the period between passes: 4, 3, 4, 3, 4, 2
  const testutil::Bytes file = anim::Cat({anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::EndFrame(),
                                          anim::Word(5, 0, 0), anim::EndFrame(), anim::End()});
  // longest is the most periods a picture may stay, with 0 meaning no limit, which gives the same
  // result as 4, the longest stay. shortened counts pictures cut, not periods: with 3, the three
  // stays of 4 become 3, so end is 20 - 3 = 17 and the passes begin at 0, 6 and 12.
  const struct {
    int64_t longest;
    int64_t end, shortened;
    std::vector<int64_t> starts;
    std::vector<std::pair<int64_t, int64_t>> stays;
  } cases[] = {
      {0, 20, 0, {0, 7, 14}, {{0, 4}, {4, 3}, {7, 4}, {11, 3}, {14, 4}, {18, 2}}},
      {4, 20, 0, {0, 7, 14}, {{0, 4}, {4, 3}, {7, 4}, {11, 3}, {14, 4}, {18, 2}}},
      {3, 17, 3, {0, 6, 12}, {{0, 3}, {3, 3}, {6, 3}, {9, 3}, {12, 3}, {15, 2}}},
      {1, 6, 6, {0, 2, 4}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longest);
    // Survey consumes its Playback, so PlayInto below is given a fresh one over the same file.
    cel::Playback look(file, 20, 3);
    cel::ShowColours colours;
    int64_t pictures = 0, end = 0, shortened = 0;
    std::vector<cel::Playback::PassStart> starts;
    // A single walk over the show gathers the colours, the picture count, the end, the number
    // shortened and the pass starts, with the limit applied.
    ASSERT_TRUE(cel::Survey(look, &colours, &pictures, &end, c.longest, &shortened, &starts));
    EXPECT_EQ(pictures, 6);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(shortened, c.shortened);
    std::vector<int64_t> periods;
    for (const auto& s : starts) periods.push_back(s.period);
    EXPECT_EQ(periods, c.starts);
    cel::ExportSettings settings;
    settings.longest = c.longest;
    cel::Playback play(file, 20, 3);
    Recorder recorder;
    std::string why;
    ASSERT_TRUE(cel::PlayInto(
        play, settings, &recorder, [](int64_t) {}, &why))
        << why;
    // The writer must get the same clipped stays that Survey counted, back to back with no gaps.
    EXPECT_EQ(recorder.stays, c.stays);
  }
}

}  // namespace
