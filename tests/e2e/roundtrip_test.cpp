// An animation compiled by celpress and played by celshow against a recording
// headless display device shows every cell's grey image, in order.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/cells.h"
#include "tests/support/testutil.h"
#include "platform/pc/vga.h"

namespace {

using testutil::Bytes;

// A grey byte as the recorder shows it: DAC level g / 4, widened to 8 bits.
uint8_t Shown(uint8_t grey) {
  return pc::Widen6(static_cast<uint8_t>(grey >> 2));
}

Bytes ShownRGB(const Bytes& grey) {
  Bytes rgb;
  rgb.reserve(grey.size() * 3);
  for (uint8_t g : grey) rgb.insert(rgb.end(), 3, Shown(g));
  return rgb;
}

struct Screen {
  std::string mode;
  std::string file;
};

std::vector<Screen> ReadIndex(const std::string& path) {
  std::vector<Screen> screens;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string seq, ms, mode, file;
    if (fields >> seq >> ms >> mode >> file) screens.push_back({mode, file});
  }
  return screens;
}

// A device of our own (own XDG_RUNTIME_DIR), recording into a folder; stopped at the end.
class RecordingDevice {
 public:
  explicit RecordingDevice(const testutil::TempDir& dir) : record_(dir / "rec"), runtime_(dir / "run") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(record_);
    options_.env["XDG_RUNTIME_DIR"] = runtime_;
    testutil::Shell("'" + testutil::BinPath("celdisplay") + "' --headless --record '" + record_ +
                        "' >/dev/null 2>&1 &",
                    options_);
    // the device is ready once it has made its block in the private folder
    for (int i = 0; i < 100 && !Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~RecordingDevice() { Stop(); }
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    testutil::Run({testutil::BinPath("celdisplay"), "--stop"}, options_);
  }
  bool Ready() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(runtime_ + "/celshow", ec);
    return !ec && it != std::filesystem::directory_iterator();
  }
  const testutil::RunOptions& options() const { return options_; }
  const std::string& record() const { return record_; }

 private:
  std::string record_;
  std::string runtime_;
  testutil::RunOptions options_;
  bool stopped_ = false;
};

TEST(RoundTripTest, EveryCellShowsInOrder) {
  testutil::TempDir dir;
  const int kCells = 12;
  std::vector<Bytes> shown;
  for (int i = 0; i < kCells; ++i) {
    Bytes rgb = cells::DrawCell(i * 4);
    char name[16];
    std::snprintf(name, sizeof name, "R%02d.IPI", i);
    cells::WriteIPI(dir / name, cells::kWidth, cells::kHeight, rgb);
    shown.push_back(ShownRGB(cells::GreyOf(rgb)));
  }
  testutil::RunOptions here;
  here.cwd = dir.path();
  auto compiled = testutil::Run({testutil::BinPath("celpress"), "/D0", "R*.IPI", "SHOW.ANM"}, here);
  ASSERT_EQ(compiled.status, 0) << compiled.out;

  RecordingDevice device(dir);
  ASSERT_TRUE(device.Ready()) << "the recording device did not come up";
  testutil::RunOptions play = device.options();
  play.cwd = dir.path();
  play.timeout_ms = 20000;
  auto played = testutil::Run({testutil::BinPath("celshow"), "SHOW.ANM", "50", "1"}, play);
  ASSERT_NE(played.status, 128 + 9) << "celshow did not end";
  device.Stop();

  // 50 ms a frame leaves the recorder several retraces for each cell, loaded machine or not;
  // every graphics screen recorded is a whole cell (or the black screen of the
  // mode switch), and the cells come one after another in the list's order
  size_t next = 0;
  int graphics = 0;
  for (const Screen& s : ReadIndex(device.record() + "/index.tsv")) {
    if (s.mode != "13") continue;
    ++graphics;
    testutil::Picture pic = testutil::ReadPNM(device.record() + "/" + s.file);
    ASSERT_EQ(pic.width, pc::kScreenWidth) << s.file;
    ASSERT_EQ(pic.height, pc::kScreenHeight) << s.file;
    bool black = std::all_of(pic.pixels.begin(), pic.pixels.end(), [](uint8_t b) { return b == 0; });
    if (next < shown.size() && pic.pixels == shown[next]) {
      ++next;
      continue;
    }
    bool earlier = std::find(shown.begin(), shown.end(), pic.pixels) != shown.end();
    EXPECT_TRUE(black || earlier) << s.file << " is neither black nor a cell";
  }
  EXPECT_GT(graphics, 0) << "nothing was recorded in graphics mode";
  EXPECT_EQ(next, shown.size()) << "cells shown in order: " << next << " of " << shown.size();
}

}  // namespace
