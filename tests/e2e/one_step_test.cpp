// celimport in one step: an output named as a file that celexport writes is
// that file, made from the show in the same run with celexport's own
// writers, so it is the file the two steps make; a name of a kind nobody
// writes is refused before anything is read. And --fps: the pace of whole
// retrace periods nearest to the frame asked for, said on standard error.
// Checked with the real programs, ffprobe, ImageMagick and file(1).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "show/timing.h"
#include "tests/support/testutil.h"

namespace {

// The names in a folder.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// What a shell command printed, its status checked.
std::string Said(const std::string& command) {
  const testutil::RunResult r = testutil::Shell(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

// A clip of two seconds at 10 pictures a second, with a tone when sound.
void MakeClip(const testutil::TempDir& dir, const std::string& name, bool sound) {
  Said("cd '" + dir.path() + "' && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 " +
       (sound ? "-f lavfi -i sine=frequency=440:duration=2 -c:a aac -shortest " : "") +
       "-c:v libx264 -pix_fmt yuv420p '" + name + "'");
}

struct Made {
  testutil::RunResult run;
  long long frames = 0, periods = 0;  // from the line that says what was written
};

Made Import(const testutil::TempDir& dir, std::vector<std::string> args) {
  testutil::RunOptions in_dir = testutil::Slow();
  in_dir.cwd = dir.path();
  Made made;
  made.run = testutil::RunOurs("celimport", args, in_dir);
  std::smatch m;
  if (std::regex_search(made.run.out, m, std::regex(R"(: (\d+) frames?, (\d+) retrace periods? each)"))) {
    made.frames = std::stoll(m[1]);
    made.periods = std::stoll(m[2]);
  }
  return made;
}

testutil::RunResult Export(const testutil::TempDir& dir, std::vector<std::string> args) {
  testutil::RunOptions in_dir = testutil::Slow();
  in_dir.cwd = dir.path();
  return testutil::RunOurs("celexport", args, in_dir);
}

std::string Probe(const std::string& file, const std::string& what) {
  return Said("ffprobe -v error " + what + " -of csv=p=0 '" + file + "'");
}

TEST(Fps, TheNearestWholePeriodsAreTakenAndSaid) {
  testutil::TempDir dir;
  MakeClip(dir, "clip.mp4", false);
  const struct {
    const char* fps;
    int periods;  // 70.086 / fps, to the nearest
    const char* line;
  } cases[] = {
      {"15", 5, "celimport: 15 fps asked; the screen keeps 14.02 fps: 5 retrace periods a frame\n"},
      {"24", 3, "celimport: 24 fps asked; the screen keeps 23.36 fps: 3 retrace periods a frame\n"},
      {"2.5", 28, "celimport: 2.5 fps asked; the screen keeps 2.50 fps: 28 retrace periods a frame\n"},
      {"500", 1, "celimport: 500 fps asked; the screen keeps 70.09 fps: 1 retrace period a frame\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const Made made = Import(dir, {"--fps", c.fps, "clip.mp4", "FPS.ANM", "-y"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.run.err, c.line);
    EXPECT_EQ(made.periods, c.periods) << made.run.out;
    // the show plays for as long as the clip: its frames of that many periods fill two seconds
    EXPECT_EQ(made.frames, show::FramesFor(2.0, c.periods)) << made.run.out;
    // celinfo reads the same pace from the show
    const testutil::RunResult info = testutil::RunOurs("celinfo", {"--json", dir / "FPS.ANM"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"retraces_per_frame\": " + std::to_string(c.periods) + ","), std::string::npos)
        << info.out;
  }
  // said only when not quiet
  const Made quiet = Import(dir, {"-q", "--fps=15", "clip.mp4", "QUIET.ANM"});
  ASSERT_EQ(quiet.run.status, 0) << quiet.run.err;
  EXPECT_EQ(quiet.run.err, "");
  EXPECT_EQ(quiet.periods, 5);

  // a pace asked twice over is a mistake of the command line
  const Made both = Import(dir, {"--fps", "15", "--speed", "40", "clip.mp4", "BOTH.ANM"});
  EXPECT_EQ(both.run.status, 2);
  EXPECT_EQ(both.run.err, "celimport: --fps and --speed: choose one\nTry 'celimport --help' for more information.\n");
  EXPECT_FALSE(testutil::FileExists(dir / "BOTH.ANM"));
}

// The pictures of one step are the pictures of two, byte for byte, in every
// format whose file is the same whenever it is written.
TEST(OneStep, AFileThatTravelsIsTheFileOfTwoSteps) {
  testutil::TempDir dir;
  MakeClip(dir, "clip.mp4", true);
  const Made show = Import(dir, {"-q", "clip.mp4", "X.ANM"});
  ASSERT_EQ(show.run.status, 0) << show.run.err;
  for (const char* ext : {"gif", "apng", "webp"}) {
    SCOPED_TRACE(ext);
    const std::string one = std::string("one.") + ext, two = std::string("two.") + ext;
    const Made made = Import(dir, {"-q", "clip.mp4", one});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    ASSERT_EQ(Export(dir, {"-q", "X.ANM", two}).status, 0);
    EXPECT_EQ(made.frames, show.frames);
    EXPECT_EQ(made.periods, show.periods);
    // no show is left behind under any name
    EXPECT_FALSE(testutil::FileExists(dir / "one.ANM"));
    EXPECT_TRUE(testutil::ReadFile(dir / one) == testutil::ReadFile(dir / two)) << one << " differs from " << two;
  }
  // the show's own options take effect on the way: a caption changes the GIF
  ASSERT_EQ(Import(dir, {"-q", "--caption", "hello", "clip.mp4", "caption.gif"}).run.status, 0);
  EXPECT_FALSE(testutil::ReadFile(dir / "caption.gif") == testutil::ReadFile(dir / "one.gif"));
  // and celexport's options that shape the file: options after the names too
  const Made scaled = Import(dir, {"clip.mp4", "scaled.gif", "--scale", "2", "-q", "--loop=3"});
  ASSERT_EQ(scaled.run.status, 0) << scaled.run.err;
  ASSERT_EQ(Export(dir, {"-q", "--scale", "2", "--loop", "3", "X.ANM", "scaled2.gif"}).status, 0);
  EXPECT_TRUE(testutil::ReadFile(dir / "scaled.gif") == testutil::ReadFile(dir / "scaled2.gif"));
  // (4:3, as the screen is seen)
  EXPECT_EQ(Said("identify -format '%w %h\\n' '" + (dir / "scaled.gif") + "[0]'"), "640 480\n");
}

TEST(OneStep, AVideoKeepsTheFramesTheLengthAndTheSound) {
  testutil::TempDir dir;
  MakeClip(dir, "clip.mp4", true);
  MakeClip(dir, "silent.mp4", false);
  const Made made = Import(dir, {"-q", "clip.mp4", "out.mp4"});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  ASSERT_GT(made.frames, 0) << made.run.out;
  ASSERT_EQ(Import(dir, {"-q", "clip.mp4", "X.ANM"}).run.status, 0);
  ASSERT_EQ(Export(dir, {"-q", "X.ANM", "two.mp4"}).status, 0);
  const std::string frames = "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames";
  EXPECT_EQ(Probe(dir / "out.mp4", frames), Probe(dir / "two.mp4", frames));
  // as long as the show, to a retrace period
  const double shown = std::stod(Probe(dir / "out.mp4", "-select_streams v:0 -show_entries stream=duration"));
  EXPECT_NEAR(shown * 1000, show::PeriodsToMs(made.frames * made.periods), show::kRetracePeriodMs);
  EXPECT_EQ(Probe(dir / "out.mp4", "-show_entries stream=codec_type"), "video\naudio\n");
  EXPECT_EQ(Probe(dir / "two.mp4", "-show_entries stream=codec_type"), "video\naudio\n");
  // a clip without sound makes a video without sound
  ASSERT_EQ(Import(dir, {"-q", "silent.mp4", "silent-out.mp4"}).run.status, 0);
  EXPECT_EQ(Probe(dir / "silent-out.mp4", "-show_entries stream=codec_type"), "video\n");

  // WebM: VP9 and Opus in Matroska's WebM
  ASSERT_EQ(Import(dir, {"-q", "clip.mp4", "out.webm"}).run.status, 0);
  EXPECT_EQ(Probe(dir / "out.webm", "-show_entries stream=codec_name"), "vp9\nopus\n");
  EXPECT_NE(Probe(dir / "out.webm", "-show_entries format=format_name").find("webm"), std::string::npos);
}

TEST(OneStep, NumberedPicturesAreThoseOfTwoSteps) {
  testutil::TempDir dir;
  MakeClip(dir, "clip.mp4", false);
  Said("mkdir '" + (dir / "one") + "' '" + (dir / "two") + "'");
  const Made made = Import(dir, {"-q", "clip.mp4", "one/f%04d.png"});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  ASSERT_EQ(Import(dir, {"-q", "clip.mp4", "X.ANM"}).run.status, 0);
  ASSERT_EQ(Export(dir, {"-q", "X.ANM", "two/f%04d.png"}).status, 0);
  const std::set<std::string> one = Names(dir / "one"), two = Names(dir / "two");
  EXPECT_EQ(one, two);
  // one picture per show frame
  EXPECT_EQ(static_cast<long long>(one.size()), made.frames);
  ASSERT_TRUE(one.count("f0001.png"));
  EXPECT_NE(Said("file -b '" + (dir / "one/f0001.png") + "'").find("PNG image data, 320 x 240"), std::string::npos);
  EXPECT_TRUE(testutil::ReadFile(dir / "one/f0001.png") == testutil::ReadFile(dir / "two/f0001.png"));
}

#if CEL_WITH_WEB
TEST(OneStep, APageIsWrittenInOneStep) {
  testutil::TempDir dir;
  MakeClip(dir, "clip.mp4", false);
  ASSERT_EQ(Import(dir, {"-q", "clip.mp4", "out.html"}).run.status, 0);
  EXPECT_NE(Said("file -b '" + (dir / "out.html") + "'").find("HTML document"), std::string::npos);
}
#endif

// A name that no writer takes is refused before anything is read or written;
// so are the options of a file that travels given to a show.
TEST(OneStep, WhatNobodyWritesIsRefused) {
  testutil::TempDir dir;
  MakeClip(dir, "clip.mp4", false);
  const std::set<std::string> before = Names(dir.path());
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"clip.mp4", "out.jpg"}, "celimport: out.jpg: celimport writes a show"},
      {{"clip.mp4", "out.png"}, "celimport: out.png: celimport writes a show"},
      {{"clip.mp4", "f%d%d.png"}, "celimport: f%d%d.png: celimport writes a show"},
      {{"--scale", "2", "clip.mp4", "OUT.ANM"}, "celimport: OUT.ANM: --loop, --scale"},
      {{"--crf", "30", "clip.mp4", "out.gif"}, "celimport: out.gif: --crf is for MP4 and WebM"},
      {{"--loop", "2", "clip.mp4", "out.mp4"}, "celimport: out.mp4: --loop is for GIF, APNG and WebP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Made made = Import(dir, c.args);
    EXPECT_EQ(made.run.status, 2);
    EXPECT_EQ(made.run.err.find(c.says), 0u) << made.run.err;
    EXPECT_NE(made.run.err.find("\nTry 'celimport --help' for more information.\n"), std::string::npos);
    EXPECT_EQ(Names(dir.path()), before);
  }
  // a show's name in any case, or none at all, is a show
  for (const char* show : {"LOWER.anm", "NOEXT"}) {
    ASSERT_EQ(Import(dir, {"-q", "clip.mp4", show}).run.status, 0) << show;
    EXPECT_EQ(testutil::RunOurs("celinfo", {dir / show}).status, 0) << show;
  }
}

// The rule of every output: an existing file is replaced only with -y; "--"
// ends the options, so an input may begin with a dash.
TEST(OneStep, AnExistingFileNeedsYesAndTwoDashesEndTheOptions) {
  testutil::TempDir dir;
  MakeClip(dir, "./-clip.mp4", false);
  testutil::WriteFile(dir / "out.gif", std::string("not yet a GIF"));
  Made made = Import(dir, {"-q", "--", "-clip.mp4", "out.gif"});
  EXPECT_EQ(made.run.status, 1);
  EXPECT_EQ(made.run.err, "celimport: out.gif: exists (give -y to overwrite it)\n");
  const testutil::Bytes kept = testutil::ReadFile(dir / "out.gif");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "not yet a GIF");
  made = Import(dir, {"-q", "-y", "--", "-clip.mp4", "out.gif"});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  EXPECT_NE(Said("file -b '" + (dir / "out.gif") + "'").find("GIF image data"), std::string::npos);
}

}  // namespace
