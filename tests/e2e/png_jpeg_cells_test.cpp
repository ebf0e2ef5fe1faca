// PNG and JPEG cells as people have them: the bundled demo saved by ImageMagick
// as PNG compiles to the animation file that the same cells make as BMP, and
// JPEG cells to the one that ImageMagick's own decoding of those JPEGs makes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr int kCells = 12;

testutil::RunResult Celpress(const std::string& dir, const std::string& spec) {
  testutil::RunOptions o;
  o.cwd = dir;
  return testutil::Run({testutil::BinPath("celpress"), spec, "SHOW.ANM"}, o);
}

// Converts every demo cell with ImageMagick into the folder: convert {cell} {options} {folder}/CELLnn.{ext}.
void Convert(const testutil::TempDir& dir, const std::string& from, const std::string& to, const std::string& ext,
             const std::string& options) {
  mkdir((dir / to).c_str(), 0700);
  for (int i = 1; i <= kCells; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CELL%02d", i);
    const std::string src = from == "demo" ? dir / ("demo/" + std::string(name) + ".ppm")
                                           : dir / (from + "/" + name + "." + (from == "jpg" ? "jpg" : from));
    const std::string cmd = "convert '" + src + "' " + options + " '" + (dir / (to + "/" + name + "." + ext)) + "'";
    ASSERT_EQ(testutil::Shell(cmd).status, 0) << cmd;
  }
}

TEST(PngJpegCells, CompileLikeTheSamePicturesAsBmp) {
  testutil::TempDir dir;
  mkdir((dir / "demo").c_str(), 0700);
  const std::string drawcells = std::string(CEL_BIN_DIR) + "/../examples/drawcells";
  ASSERT_EQ(testutil::Run({drawcells, dir / "demo", std::to_string(kCells)}).status, 0);
  // the demo's IPI cells as PPM: drop the 4-byte header, which holds the size
  for (int i = 1; i <= kCells; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CELL%02d", i);
    Bytes ipi = testutil::ReadFile(dir / ("demo/" + std::string(name) + ".IPI"));
    ASSERT_EQ(ipi.size(), 4u + 320 * 200 * 3);
    testutil::WritePPM(dir / ("demo/" + std::string(name) + ".ppm"), 320, 200, Bytes(ipi.begin() + 4, ipi.end()));
  }
  Convert(dir, "demo", "png", "PNG", "");
  Convert(dir, "demo", "bmp", "BMP", "-type TrueColor");
  Convert(dir, "demo", "jpg", "jpg", "-quality 80");
  Convert(dir, "jpg", "jpgbmp", "bmp", "-type TrueColor");
  for (const char* folder : {"png", "bmp", "jpg", "jpgbmp"}) {
    const std::string spec = std::string("CELL*.") + (std::string(folder) == "jpgbmp" ? "bmp" : folder);
    testutil::RunResult r = Celpress(dir / folder, spec);
    ASSERT_EQ(r.status, 0) << folder << "\n" << r.out;
  }
  const Bytes from_png = testutil::ReadFile(dir / "png/SHOW.ANM");
  EXPECT_GT(from_png.size(), 64006u);
  EXPECT_EQ(from_png, testutil::ReadFile(dir / "bmp/SHOW.ANM"));
  EXPECT_EQ(testutil::ReadFile(dir / "jpg/SHOW.ANM"), testutil::ReadFile(dir / "jpgbmp/SHOW.ANM"));
}

TEST(PngJpegCells, ALibrarysRefusalIsSaidUnderTheBox) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "A.PNG",
                      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x04\x07\x02\0\0\0\0\0\0\0", 33));
  testutil::RunResult r = Celpress(dir.path(), "A.PNG");
  EXPECT_EQ(r.status, 216);
  EXPECT_NE(r.out.find("FATAL ERROR [216]:  Not a valid PNG file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nPNG: "), std::string::npos) << r.out;
  testutil::WriteFile(dir / "B.JPEG", std::string("not a picture"));
  r = Celpress(dir.path(), "B.JPEG");
  EXPECT_EQ(r.status, 217);
  EXPECT_NE(r.out.find("\nJPEG: Not a JPEG file"), std::string::npos) << r.out;
  // a cell of another size: the rule of every format
  ASSERT_EQ(testutil::Shell("convert -size 32x20 xc:grey '" + (dir / "C.jpg") + "'").status, 0);
  EXPECT_EQ(Celpress(dir.path(), "C.jpg").status, 1);
}

// A PNG or JPEG cell of another size says its size and where such pictures go,
// under the box; a cell of the six formats keeps the box alone.
TEST(PngJpegCells, AnotherSizeIsPointedToCelimport) {
  testutil::TempDir dir;
  struct {
    const char* name;
    const char* size;
    bool pointed;
  } cases[] = {{"A.png", "640x400", true},
               {"B.JPG", "1920x1080", true},
               {"C.bmp", "640x400", false},
               {"D.gif", "321x200", false}};
  for (const auto& c : cases) {
    ASSERT_EQ(
        testutil::Shell("convert -size " + std::string(c.size) + " xc:grey -type TrueColor '" + (dir / c.name) + "'")
            .status,
        0);
    testutil::RunResult r = Celpress(dir.path(), c.name);
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string line = std::string(c.size) + ": celimport fits pictures of any size";
    EXPECT_EQ(r.out.find(line) != std::string::npos, c.pointed) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("FATAL ERROR [001]:  Resolutions must be 320x200 ONLY"), std::string::npos) << r.out;
    EXPECT_FALSE(testutil::FileExists(dir / "SHOW.ANM"));
  }
}

}  // namespace
