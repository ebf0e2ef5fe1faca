// The recorder: screens as PPM pictures through the DAC, read back by Pillow,
// and the index of what was shown.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include "platform/display/recorder.h"
#include "tests/support/flash_beep.h"
#include "tests/support/testutil.h"

namespace {

TEST(Recorder, PicturesAndIndexAsAnotherReaderSeesThem) {
  if (!testutil::HaveTool("/usr/bin/python3") || testutil::Shell("/usr/bin/python3 -c 'import PIL'").status != 0) {
    GTEST_SKIP() << "Pillow is not installed";
  }
  testutil::TempDir dir;
  std::vector<uint8_t> vram(0x10000), dac(pc::kPaletteBytes);
  for (size_t i = 0; i < pc::kScreenBytes; ++i) vram[i] = static_cast<uint8_t>(i % 256);
  for (int i = 0; i < 256; ++i) {
    dac[3 * i] = static_cast<uint8_t>(i % 64);
    dac[3 * i + 1] = static_cast<uint8_t>(63 - i % 64);
    dac[3 * i + 2] = static_cast<uint8_t>(i / 4);
  }
  {
    display::Recorder rec;
    std::string why;
    ASSERT_TRUE(rec.Open(dir / "rec", &why)) << why;
    ASSERT_TRUE(rec.Record({0x13, vram.data(), dac.data()}, 12.5));
    ASSERT_TRUE(rec.Record({0x03, vram.data(), dac.data()}, 40.25));
  }
  // Pillow reads the picture; the test prints the pixels it finds at a few places
  const auto r = testutil::Shell(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "print(im.format, im.mode, im.size[0], im.size[1]); "
      "[print(*im.getpixel((x, y))) for x, y in ((0, 0), (1, 0), (63, 0), (255, 0), (64, 1), (319, 199))]\" " +
      dir.path() + "/rec/000001.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream got(r.out);
  std::string format, mode;
  int w = 0, h = 0;
  got >> format >> mode >> w >> h;
  EXPECT_EQ(format, "PPM");
  EXPECT_EQ(mode, "RGB");
  EXPECT_EQ(w, pc::kScreenWidth);
  EXPECT_EQ(h, pc::kScreenHeight);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {63, 0}, {255, 0}, {64, 1}, {319, 199}}) {
    const uint8_t index = vram[y * pc::kScreenWidth + x];
    int red, green, blue;
    got >> red >> green >> blue;
    EXPECT_EQ(red, pc::Widen6(dac[3 * index])) << x << "," << y;
    EXPECT_EQ(green, pc::Widen6(dac[3 * index + 1])) << x << "," << y;
    EXPECT_EQ(blue, pc::Widen6(dac[3 * index + 2])) << x << "," << y;
  }
  const auto index = testutil::ReadFile(dir / "rec/index.tsv");
  EXPECT_EQ(std::string(index.begin(), index.end()), "1\t12.500\t13\t000001.ppm\n2\t40.250\t03\t-\n");
  EXPECT_FALSE(testutil::FileExists(dir / "rec/000002.ppm")) << "no picture of text mode";
}

// A screen of the given value everywhere, under the default grey of the DAC.
struct Screen {
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x10000), dac = std::vector<uint8_t>(pc::kPaletteBytes);
  explicit Screen(uint8_t v) {
    std::fill(vram.begin(), vram.end(), v);
    for (size_t i = 0; i < pc::kPaletteBytes; ++i) dac[i] = static_cast<uint8_t>(i / 12);
  }
  display::Frame frame() const { return {0x13, vram.data(), dac.data()}; }
};

std::string Text(const testutil::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Recorder, LinksWhereTheRecordingGoesAreRefused) {
  for (const char* name : {"index.tsv", "000002.ppm", ".000001.ppm.part", "sound.wav"}) {
    testutil::TempDir dir;
    testutil::WriteFile(dir / "victim", std::string("not to be overwritten"));
    mkdir((dir / "rec").c_str(), 0755);
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "rec/" + name).c_str()), 0);
    display::Recorder rec;
    std::string why;
    EXPECT_FALSE(rec.Open(dir / "rec", &why)) << name;
    EXPECT_NE(why.find("link"), std::string::npos) << name << ": " << why;
    EXPECT_EQ(Text(testutil::ReadFile(dir / "victim")), "not to be overwritten") << name;
  }
}

// The sound as ffmpeg reads it back: silence from millisecond 0 up to each
// piece, the pieces where they were put, and as long as the last one.
TEST(Recorder, TheSoundIsAWavFileWithSilenceBetweenItsPieces) {
  testutil::TempDir dir;
  display::Recorder rec;
  std::string why;
  ASSERT_TRUE(rec.Open(dir / "rec", &why)) << why;
  std::vector<int16_t> piece(2 * 960);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<int16_t>(1000 + i / 2);
  ASSERT_TRUE(rec.RecordSound(4800, piece.data(), 960));
  ASSERT_TRUE(rec.RecordSound(48000, piece.data(), 960));
  ASSERT_TRUE(rec.Close());
  const testsound::Wav wav = testsound::ReadWav(dir / "rec/sound.wav");
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.channels, 2);
  ASSERT_EQ(wav.mono.size(), 48960u);
  for (size_t i = 0; i < wav.mono.size(); ++i) {
    const bool in_piece = (i >= 4800 && i < 5760) || i >= 48000;
    const int want = in_piece ? 1000 + static_cast<int>(i >= 48000 ? i - 48000 : i - 4800) : 0;
    ASSERT_EQ(wav.mono[i], want) << "sample " << i;
  }
}

TEST(Recorder, AFileOfAnotherNameMayBeALink) {
  testutil::TempDir dir;
  mkdir((dir / "rec").c_str(), 0755);
  ASSERT_EQ(symlink("/etc/hostname", (dir / "rec/notes.txt").c_str()), 0);
  display::Recorder rec;
  std::string why;
  EXPECT_TRUE(rec.Open(dir / "rec", &why)) << why;
}

// A file size limit smaller than a picture stands in for a full disk: the
// picture cannot be written whole. The recording stops there, lists nothing of
// it and leaves nothing of it behind.
TEST(Recorder, AFailedWriteStopsTheRecordingAndListsOnlyWholePictures) {
  testutil::TempDir dir;
  const std::string folder = dir / "rec";
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    display::Recorder rec;
    std::string why;
    if (!rec.Open(folder, &why)) _exit(11);
    const Screen black(0);
    if (!rec.Record({0x03, black.vram.data(), black.dac.data()}, 1)) _exit(12);
    if (rec.Record(Screen(8).frame(), 2)) _exit(13);
    if (rec.Record({0x03, black.vram.data(), black.dac.data()}, 3)) _exit(14);
    if (!rec.failed() || rec.Close()) _exit(15);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Text(testutil::ReadFile(folder + "/index.tsv")), "1\t1.000\t03\t-\n");
  for (const char* gone : {"000002.ppm", ".000002.ppm.part"}) {
    EXPECT_FALSE(testutil::FileExists(folder + "/" + gone)) << gone;
  }
}

// A picture that cannot be put in place (here its name is taken by a folder)
// stops the recording too; the pictures before it stay listed, and nothing of
// the picture is left behind.
TEST(Recorder, APictureThatCannotBeMadeStopsTheRecording) {
  testutil::TempDir dir;
  const std::string folder = dir / "rec";
  display::Recorder rec;
  std::string why;
  ASSERT_TRUE(rec.Open(folder, &why)) << why;
  ASSERT_EQ(mkdir((folder + "/000002.ppm").c_str(), 0755), 0);
  EXPECT_TRUE(rec.Record(Screen(4).frame(), 1));
  EXPECT_FALSE(rec.Record(Screen(8).frame(), 2));
  EXPECT_FALSE(rec.Record(Screen(12).frame(), 3)) << "stopped for good";
  EXPECT_FALSE(rec.Close());
  EXPECT_EQ(Text(testutil::ReadFile(folder + "/index.tsv")), "1\t1.000\t13\t000001.ppm\n");
  EXPECT_EQ(testutil::ReadPNM(folder + "/000001.ppm").pixels.size(), pc::kScreenBytes * 3);
  EXPECT_FALSE(testutil::FileExists(folder + "/000003.ppm"));
  size_t names = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) names += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(d);
  EXPECT_EQ(names, 3u) << "index.tsv, 000001.ppm and the folder 000002.ppm, nothing hidden left";
}

}  // namespace
