// Subtitles read from their files and laid on the frames: what FFmpeg's
// readers would stop at or pass through is handled, a long subtitle costs
// only the screenful it shows, and the cues that show are found by their time.
#include "import/subtitles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/source.h"
#include "tests/support/testutil.h"

namespace {

using importer::Cue;
using importer::DrawnText;
using importer::Pixels;
using importer::Subtitles;

std::vector<Cue> Read(const std::string& path, std::string* why) {
  importer::Source source;
  std::vector<Cue> cues;
  if (!source.ReadSubtitles(path, &cues, why)) cues.clear();
  return cues;
}

// Every cue is read, with the bytes that the screen can't show taken out of
// its text, not the cue out of the show.
TEST(Subtitles, EveryCueIsReadWithoutTheControlCharacters) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Cue> cues;
  } cases[] = {
      {"style.vtt",
       "WEBVTT\n\nSTYLE\n::cue {\n  color: yellow;\n}\n\n00:00:00.500 --> 00:00:01.000\nAfter the style\n\n"
       "00:01.000 --> 00:02.000\nSecond\n",
       {{0.5, 1, "After the style"}, {1, 2, "Second"}}},
      {"region.vtt",
       "\xEF\xBB\xBFWEBVTT - with a title\r\n\r\nREGION\r\nid:fred\r\nwidth:40%\r\n\r\nNOTE a comment\r\n"
       "over two lines\r\n\r\nfirst\r\n00:00:01.000 --> 00:00:02.500 region:fred\r\nOne\r\nline two\r\n\r\n"
       "STYLE\r\n::cue(b) { color: red; }\r\n\r\n00:00:03.000 --> 00:00:04.000\r\n<b>Bold</b> &amp; plain\r\n",
       {{1, 2.5, "One\nline two"}, {3, 4, "Bold & plain"}}},
      {"escape.srt",
       "1\n00:00:00,000 --> 00:00:01,000\nHello \x1b[31mred\x1b[0m x\n\n"
       "2\n00:00:01,000 --> 00:00:02,000\n\x1b"
       "Escape first\n\n",
       {{0, 1, "Hello [31mred[0m x"}, {1, 2, "Escape first"}}},
      {"controls.srt",
       "1\n00:00:00,000 --> 00:00:01,000\nbell\x07 tab\tdel\x7f C1\xC2\x9B"
       "end\x01\n\n"
       "2\n00:00:01,000 --> 00:00:02,000\n\x1b\x07\x02\n\n"
       "3\n00:00:02,000 --> 00:00:03,000\ncaf\xC3\xA9 stays\n\n",
       // a cue of nothing but control characters has nothing to show
       {{0, 1, "bell tab del C1end"}, {2, 3, "caf\xC3\xA9 stays"}}},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(dir / c.name, c.file);
    std::string why;
    const std::vector<Cue> cues = Read(dir / c.name, &why);
    EXPECT_EQ(why, "");
    ASSERT_EQ(cues.size(), c.cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
      EXPECT_DOUBLE_EQ(cues[i].start, c.cues[i].start) << i;
      EXPECT_DOUBLE_EQ(cues[i].end, c.cues[i].end) << i;
      EXPECT_EQ(cues[i].text, c.cues[i].text) << i;
    }
  }
}

// More subtitles than any real file holds are refused before they are read,
// with the size that refuses them; a file just under it is read.
TEST(Subtitles, MoreThanTheCapAreRefusedWithIt) {
  testutil::TempDir dir;
  for (const std::string file :
       {"1\n00:00:00,000 --> 00:00:01,000\nwords\n\n", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nwords\n\n"}) {
    SCOPED_TRACE(file);
    const std::string under = file + std::string(importer::kMaxSubtitleBytes - file.size(), '\n');
    const std::string over = under + "\n";
    testutil::WriteFile(dir / "under", under);
    testutil::WriteFile(dir / "over", over);
    std::string why;
    EXPECT_EQ(Read(dir / "under", &why).size(), 1u) << why;
    why.clear();
    EXPECT_TRUE(Read(dir / "over", &why).empty());
    EXPECT_NE(why.find("more than 16 MiB of subtitles"), std::string::npos) << why;
  }
}

// The screen with the cues that show at a time over a caption of `caption` lines.
testutil::Bytes Screen(Subtitles& subtitles, double at, int caption = 0) {
  testutil::Bytes screen(64000, 128);
  int below = caption;
  for (const DrawnText* text : subtitles.At(at, caption)) below += text->Draw(Pixels::kLuma, screen.data(), below);
  return screen;
}

// The screen with these lines at the bottom, `caption` lines above its foot.
testutil::Bytes Expected(const std::vector<std::string>& lines, int caption = 0) {
  testutil::Bytes screen(64000, 128);
  DrawnText(lines).Draw(Pixels::kLuma, screen.data(), caption);
  return screen;
}

std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// A subtitle longer than the screen shows its first screenful, where a reader
// begins, and no more of it is wrapped or drawn.
TEST(Subtitles, ALongCueShowsItsFirstScreenful) {
  std::string text;
  for (const std::string& line : Numbered(1, 5000)) text += line + "\n";
  Subtitles subtitles({{0, 5, text}});
  ASSERT_EQ(subtitles.At(1, 0).size(), 1u);
  EXPECT_EQ(subtitles.At(1, 0)[0]->Lines(), importer::kScreenLines);
  EXPECT_EQ(Screen(subtitles, 1), Expected(Numbered(1, 21)));
  // above a caption of two lines, the first 19
  EXPECT_EQ(Screen(subtitles, 2, 2), Expected(Numbered(1, 19), 2));
  // one long word is cut into lines of the screen's 40 columns, its first ones shown
  Subtitles word({{0, 5, std::string(1 << 20, 'x')}});
  EXPECT_EQ(Screen(word, 1), Expected(std::vector<std::string>(21, std::string(40, 'x'))));
}

// The cues that show at a time are those begun and not ended, the latest at
// the bottom, found as time goes on and again when it goes back.
TEST(Subtitles, TheCuesThatShowAreThoseOfTheirTime) {
  Subtitles subtitles({{3, 5, "C"}, {0, 10, "A"}, {2, 4, "B"}, {6, 6.5, "D"}, {7, 8, "E\nE2"}});
  const struct {
    double at;
    std::vector<std::string> lines;  // top to bottom
  } times[] = {
      {-1, {}},
      {0, {"A"}},
      {2, {"A", "B"}},
      {3, {"A", "B", "C"}},
      {4, {"A", "C"}},
      {6.7, {"A"}},
      {7, {"A", "E", "E2"}},
      {10, {}},
      // back in time: the walk begins again
      {3.5, {"A", "B", "C"}},
      {6.25, {"A", "D"}},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.at);
    EXPECT_EQ(Screen(subtitles, t.at), Expected(t.lines));
  }
  // as many cues as begin on the screen: the earliest give way
  std::vector<Cue> many;
  for (int i = 1; i <= 30; ++i) many.push_back({0, 1, "cue " + std::to_string(i)});
  Subtitles crowd(many);
  EXPECT_EQ(crowd.At(0.5, 0).size(), 21u);
  std::vector<std::string> last;
  for (int i = 10; i <= 30; ++i) last.push_back("cue " + std::to_string(i));
  EXPECT_EQ(Screen(crowd, 0.6), Expected(last));
}

}  // namespace
