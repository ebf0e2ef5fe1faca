// celinfo's pictures of a show, run as a program: the contact sheet read back
// by Pillow, cell for cell against the frames that celexport writes of the
// same show (both the player's own decoder); the plot read back by Python's
// XML parser and by Pillow; the sparkline on a terminal of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

// The sheet's layout, as its readers may count on it: cells of the screen at
// 4:3 with a band for the label beneath, in a grid with a margin and gaps,
// under a header line drawn at twice the font's size.
constexpr int kMargin = 12, kGap = 8, kLabel = 14, kTop = 2 * kMargin + 16;
constexpr int kCellWidth = 320, kCellHeight = 240;

testutil::RunResult Celinfo(const std::vector<std::string>& args) { return testutil::RunOurs("celinfo", args); }

testutil::RunResult Python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::Run(argv);
}

// A palette of 256 colours (6-bit values) that differ from the greys, turned by shift.
Bytes Colours(int shift) {
  Bytes table;
  for (int i = 0; i < 256; ++i) {
    table.push_back(static_cast<uint8_t>((i + shift) % 64));
    table.push_back(static_cast<uint8_t>((i * 3 + shift) % 64));
    table.push_back(static_cast<uint8_t>(63 - i % 64));
  }
  return table;
}

// A colour show of five frames: a palette, then words, and a change of
// palette alone (which changes the picture but no pair).
Bytes ColourShow() {
  Bytes stripes(cells::kScreen);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint8_t>(i % cells::kWidth);
  return anim::Cat({anim::Palette(Colours(0)), anim::Full(stripes), anim::EndFrame(),
                    anim::Run(16000, 40, Bytes(80, 200)), anim::EndFrame(), anim::Palette(Colours(17)),
                    anim::EndFrame(), anim::Word(0, 9, 9), anim::EndFrame(), anim::Run(100, 300, Bytes(600, 31)),
                    anim::EndFrame(), anim::End()});
}

// Frame k (from 1) changes k * 100 pairs from the top left, each to a value it did not have.
Bytes RisingShow(int frames) {
  Bytes show;
  for (int k = 1; k <= frames; ++k) {
    anim::Append(show,
                 anim::Run(0, static_cast<uint16_t>(100 * k), Bytes(200 * k, static_cast<uint8_t>(4 + 4 * (k % 2)))));
    anim::Append(show, anim::EndFrame());
  }
  anim::Append(show, anim::End());
  return show;
}

class Glance : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    testutil::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  std::string Out(const std::string& name) { return dir_ / name; }
  testutil::TempDir dir_;
};

// Every cell of the sheet is the frame that celexport writes at 4:3 for its
// place among the show's frames, evenly spaced from the first to the last;
// cells beyond the show's frames are empty. Says what differs, or nothing.
std::string CompareSheet(const std::string& sheet, const std::string& frames_pattern, int columns, int rows) {
  const std::string script =
      "import glob, sys\n"
      "from PIL import Image\n"
      "sheet, pattern, cols, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
      "M, G, L, T, W, H = " +
      std::to_string(kMargin) + ", " + std::to_string(kGap) + ", " + std::to_string(kLabel) + ", " +
      std::to_string(kTop) + ", " + std::to_string(kCellWidth) + ", " + std::to_string(kCellHeight) +
      "\n"
      "im = Image.open(sheet)\n"
      "assert im.format == 'PNG', im.format\n"
      "im = im.convert('RGB')\n"
      "want = (2 * M + cols * W + (cols - 1) * G, T + rows * (H + L) + (rows - 1) * G + M)\n"
      "assert im.size == want, (im.size, want)\n"
      "frames = [Image.open(f).convert('RGB') for f in sorted(glob.glob(pattern))]\n"
      "n, cells = len(frames), cols * rows\n"
      "used = min(n, cells)\n"
      "seen = []\n"
      "for c in range(cells):\n"
      "  x, y = M + c % cols * (W + G), T + c // cols * (H + L + G)\n"
      "  got = im.crop((x, y, x + W, y + H))\n"
      "  if c >= used:\n"
      "    assert len(got.getcolors()) == 1, 'cell %d is not empty' % c\n"
      "    continue\n"
      "  k = 0 if used == 1 else round(c * (n - 1) / (used - 1))\n"
      "  assert got.tobytes() == frames[k].tobytes(), 'cell %d is not frame %d' % (c, k + 1)\n"
      "  label = im.crop((x, y + H, x + W, y + H + L))\n"
      "  assert len(label.getcolors()) > 1, 'cell %d has no label' % c\n"
      "  seen.append(label.tobytes())\n"
      "assert len(set(seen)) == len(seen), 'two labels alike'\n"
      "assert len(im.crop((M, M, want[0] - M, T - M)).getcolors()) > 1, 'no header'\n";
  const testutil::RunResult r = Python(script, {sheet, frames_pattern, std::to_string(columns), std::to_string(rows)});
  return r.status == 0 ? "" : r.err;
}

TEST_F(Glance, TheSheetHoldsEvenlySpacedFramesAsCelexportWritesThem) {
  Bytes cut = anim::RollingBall(30);
  cut.resize(cut.size() - 500);  // the last frame cut short, inside a run
  struct Case {
    const char* name;
    std::vector<Bytes> files;
    std::vector<std::string> options;
    int columns, rows;
  } cases[] = {
      {"a hundred frames", {anim::RollingBall(100)}, {}, 4, 4},
      {"colours, fewer frames than cells", {ColourShow()}, {"--speed", "40"}, 4, 4},
      {"a grid of 3x2", {anim::RollingBall(20)}, {"--sheet-grid", "3x2"}, 3, 2},
      {"two segments", {anim::RollingBall(12), ColourShow()}, {"--sheet-grid", "5x3"}, 5, 3},
      {"damaged", {cut}, {}, 4, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    std::vector<std::string> shows;
    for (size_t i = 0; i < c.files.size(); ++i)
      shows.push_back(Write("S" + tag + "_" + std::to_string(i) + ".ANM", c.files[i]));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--sheet", Out("sheet" + tag + ".png")});
    args.insert(args.end(), shows.begin(), shows.end());
    const testutil::RunResult r = Celinfo(args);
    EXPECT_EQ(r.status, c.name == std::string("damaged") ? 1 : 0) << r.err;
    std::vector<std::string> exported = {"--aspect"};
    exported.insert(exported.end(), shows.begin(), shows.end());
    exported.push_back(Out("f" + tag + "_%03d.png"));
    const testutil::RunResult e = testutil::RunOurs("celexport", exported);
    ASSERT_TRUE(e.status == 0 || e.status == 3) << e.err;
    EXPECT_EQ(CompareSheet(Out("sheet" + tag + ".png"), Out("f" + tag + "_*.png"), c.columns, c.rows), "");
  }
}

TEST_F(Glance, AnOutputIsReplacedOnlyWithY) {
  const std::string show = Write("BALL.ANM", anim::RollingBall(10));
  for (const std::string name : {"sheet.png", "plot.svg"}) {
    SCOPED_TRACE(name);
    const std::string option = name == "sheet.png" ? "--sheet" : "--plot";
    ASSERT_EQ(Celinfo({option, Out(name), show}).status, 0);
    const Bytes first = testutil::ReadFile(Out(name));
    ASSERT_FALSE(first.empty());
    // a second run without -y: refused, the first left as it was
    testutil::RunResult r = Celinfo({"--speed", "100", option, Out(name), show});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("-y"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::ReadFile(Out(name)), first);
    EXPECT_NE(r.out.find("intact"), std::string::npos) << "the file is still described";
    // with -y it is replaced (the times differ at another speed)
    r = Celinfo({"-y", "--speed", "100", option, Out(name), show});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(testutil::ReadFile(Out(name)), first);
  }
  EXPECT_EQ(testutil::FileNames(dir_.path()), (std::vector<std::string>{"BALL.ANM", "plot.svg", "sheet.png"}))
      << "nothing left beside them";
}

TEST_F(Glance, WrongOptionsAndShowsWriteNothing) {
  const std::string show = Write("BALL.ANM", anim::RollingBall(4));
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--plot", Out("p.gif"), show}, "ends in .svg or .png"},
      {{"--sheet", Out("s.png"), "--sheet-grid", "0x4", show}, "COLSxROWS"},
      {{"--sheet", Out("s.png"), "--sheet-grid", "4x", show}, "COLSxROWS"},
      {{"--sheet", Out("s.png"), "--sheet-grid", "17x1", show}, "COLSxROWS"},
      {{"--sheet", Out("s.png"), "--sheet-grid", "4x4x", show}, "COLSxROWS"},
      {{"--sheet", Out("s.png"), show, Out("missing.anm")}, "no sheet or plot"},
      {{"--sheet", Out("s.png"), Write("EMPTY.ANM", anim::End())}, "holds no frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const testutil::RunResult r = Celinfo(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(Out("p.gif")));
    EXPECT_FALSE(testutil::FileExists(Out("s.png")));
  }
}

TEST_F(Glance, ThePlotIsAnSvgOrAPngWithTheDamageMarked) {
  Bytes cut = anim::RollingBall(30);
  cut.resize(cut.size() - 500);
  const std::string whole = Write("WHOLE.ANM", anim::RollingBall(30)), damaged = Write("CUT.ANM", cut);
  // the damage is drawn in red, and nothing else is
  const std::string check =
      "import sys\n"
      "import xml.etree.ElementTree as ET\n"
      "from PIL import Image\n"
      "svg = ET.parse(sys.argv[1]).getroot()\n"
      "assert svg.tag == '{http://www.w3.org/2000/svg}svg', svg.tag\n"
      "assert any(e.tag.split('}')[1] in ('path', 'polyline') for e in svg.iter()), 'no line'\n"
      "for png, damaged in ((sys.argv[2], False), (sys.argv[3], True)):\n"
      "  im = Image.open(png)\n"
      "  assert im.format == 'PNG' and im.size[0] >= 640 and im.size[1] >= 320, (im.format, im.size)\n"
      "  red = sum(n for n, (r, g, b) in im.convert('RGB').getcolors(1 << 20) if r > 180 and g < 60 and b < 60)\n"
      "  assert (red > 100) == damaged, (png, red)\n"
      "  blue = sum(n for n, (r, g, b) in im.convert('RGB').getcolors(1 << 20) if b > 150 and r < 60)\n"
      "  assert blue > 500, (png, blue)\n";
  EXPECT_EQ(Celinfo({"--plot", Out("whole.svg"), whole}).status, 0);
  EXPECT_EQ(Celinfo({"--plot", Out("whole.png"), whole}).status, 0);
  EXPECT_EQ(Celinfo({"--plot", Out("cut.PNG"), damaged}).status, 1);
  const testutil::RunResult r = Python(check, {Out("whole.svg"), Out("whole.png"), Out("cut.PNG")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// What celinfo writes on a terminal of its own, to its end.
std::string OnATerminal(const std::vector<std::string>& args) {
  termios t = testutil::ShellTermios();
  t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);  // lines as the program writes them
  testutil::SpawnOptions o;
  o.terminal = &t;
  o.size = {24, 200, 0, 0};
  std::vector<std::string> argv = {testutil::BinPath("celinfo")};
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::Child child(argv, o);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.terminal(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the program is gone and its side closed
    out.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(child.Wait(), 0);
  return out;
}

TEST_F(Glance, OnATerminalASparklineOfSixtyColumnsShowsTheChanges) {
  // frame k changes k * 100 pairs: each column an eighth more of the peak, rounded up
  std::string rising;
  for (int k = 1; k <= 60; ++k)
    rising += std::string("\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588").substr(3 * ((8 * k + 59) / 60 - 1), 3);
  // a show shorter than the line: each of its 3 frames takes 20 columns
  std::string three;
  for (int k = 1; k <= 3; ++k) {
    for (int c = 0; c < 20; ++c)
      three += std::string("\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588").substr(3 * ((8 * k + 2) / 3 - 1), 3);
  }
  // 120 frames: two frames a column, the most of the two shown
  const std::string rising_long = rising;
  Bytes twice;
  for (int k = 1; k <= 120; ++k) {
    const int pairs = ((k + 1) / 2) * 100 - (k % 2) * 50;  // the even frame of each two changes more
    anim::Append(twice,
                 anim::Run(0, static_cast<uint16_t>(pairs), Bytes(2 * pairs, static_cast<uint8_t>(4 + 4 * (k % 2)))));
    anim::Append(twice, anim::EndFrame());
  }
  anim::Append(twice, anim::End());
  const struct {
    const char* name;
    Bytes show;
    std::string line;
  } cases[] = {{"rising", RisingShow(60), rising}, {"short", RisingShow(3), three}, {"binned", twice, rising_long}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string show = Write(std::string(c.name) + ".ANM", c.show);
    const std::string out = OnATerminal({show});
    EXPECT_NE(out.find("  changes: " + c.line + "\n"), std::string::npos) << out;
    // not on a pipe, nor in JSON
    EXPECT_EQ(Celinfo({show}).out.find("changes:"), std::string::npos);
    EXPECT_EQ(OnATerminal({"--json", show}).find("\u2581"), std::string::npos);
  }
}

// The bundled example at a glance, as the README shows it: with
// CEL_GLANCE_DOCS set to a folder, the sheet and the plot are saved there
// (docs/sheet.png and docs/changes.png are made so, by scripts/screenshot).
TEST_F(Glance, TheBundledExampleAtAGlance) {
  const std::string drawcells = std::string(CEL_BIN_DIR) + "/../examples/drawcells";
  ASSERT_EQ(testutil::Run({drawcells, dir_.path(), "30"}).status, 0);
  testutil::RunOptions here;
  here.cwd = dir_.path();
  ASSERT_EQ(testutil::Run({testutil::BinPath("celpress"), "CELL*.IPI", "DEMO.ANM"}, here).status, 0);
  const testutil::RunResult r =
      Celinfo({"--speed", "40", "--sheet", Out("sheet.png"), "--plot", Out("changes.png"), Out("DEMO.ANM")});
  ASSERT_EQ(r.status, 0) << r.err;
  // sixteen cells of the thirty frames, no two alike (the ball rolls)
  const std::string check =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "assert im.size[0] >= 640 and im.size[1] >= 400, im.size\n"
      "cells = set(im.crop((x, y, x + 320, y + 240)).tobytes() for x in range(12, 12 + 4 * 328, 328)"
      " for y in range(40, 40 + 4 * 262, 262))\n"
      "assert len(cells) == 16, len(cells)\n"
      "assert Image.open(sys.argv[2]).size == (960, 480)\n";
  const testutil::RunResult c = Python(check, {Out("sheet.png"), Out("changes.png")});
  EXPECT_EQ(c.status, 0) << c.err;
  if (const char* docs = std::getenv("CEL_GLANCE_DOCS")) {
    for (const char* name : {"sheet.png", "changes.png"})
      testutil::WriteFile(std::string(docs) + "/" + name, testutil::ReadFile(Out(name)));
  }
}

}  // namespace
