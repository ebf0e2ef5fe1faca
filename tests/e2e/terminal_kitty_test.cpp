// The terminal screen in kitty's graphics protocol, read from a pseudo-terminal:
// the picture that the device sends, decoded back into pixels, is the frame
// at the size the device chose for it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr int kHangGuardMs = 60000;

// A frame with soft shapes: a diagonal ramp and two squares of other greys.
Bytes Frame() {
  Bytes s(pc::kScreenBytes);
  for (int y = 0; y < pc::kScreenHeight; ++y) {
    for (int x = 0; x < pc::kScreenWidth; ++x) {
      int v = (x + y) * 63 / 519;
      if (x >= 40 && x < 140 && y >= 40 && y < 140) v = 60;
      if (x >= 200 && x < 280 && y >= 100 && y < 180) v = 8;
      s[y * pc::kScreenWidth + x] = static_cast<uint8_t>(v * 4);
    }
  }
  return s;
}

// One graphics command of the kitty protocol: its keys and its payload.
struct Command {
  std::map<std::string, std::string> keys;
  std::string payload;
};

std::vector<Command> Commands(const std::string& out) {
  std::vector<Command> commands;
  for (size_t at = out.find("\x1b_G"); at != std::string::npos; at = out.find("\x1b_G", at + 1)) {
    const size_t end = out.find("\x1b\\", at);
    if (end == std::string::npos) break;
    const std::string body = out.substr(at + 3, end - at - 3);
    const size_t semi = body.find(';');
    Command c;
    std::string control = body.substr(0, semi);
    if (semi != std::string::npos) c.payload = body.substr(semi + 1);
    for (size_t k = 0; k < control.size();) {
      size_t comma = control.find(',', k);
      if (comma == std::string::npos) comma = control.size();
      const std::string kv = control.substr(k, comma - k);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) c.keys[kv.substr(0, eq)] = kv.substr(eq + 1);
      k = comma + 1;
    }
    commands.push_back(c);
  }
  return commands;
}

// The last whole image sent: its keys and its base-64 data; false when none is complete.
bool LastImage(const std::string& out, std::map<std::string, std::string>* keys, std::string* data) {
  bool in_image = false, found = false;
  std::map<std::string, std::string> k;
  std::string d;
  for (const Command& c : Commands(out)) {
    auto a = c.keys.find("a");
    if (a != c.keys.end() && a->second == "T") {
      k = c.keys;
      d.clear();
      in_image = true;
    }
    if (!in_image) continue;
    d += c.payload;
    auto m = c.keys.find("m");
    if (m != c.keys.end() && m->second == "0") {
      *keys = k;
      *data = d;
      found = true;
      in_image = false;
    }
  }
  return found;
}

// Base-64 data decoded by coreutils' base64 (the protocol pads each chunk on its own).
Bytes Decode(const testutil::TempDir& work, const std::string& data) {
  testutil::WriteFile(work / "image.b64", data);
  if (testutil::Shell("base64 -d '" + (work / "image.b64") + "' > '" + (work / "image.rgba") + "'").status != 0) {
    return {};
  }
  return testutil::ReadFile(work / "image.rgba");
}

// Whether RGBA pixels are one colour all over (the black screen of the mode
// set, before the frame is drawn); the scaler's edges may be less opaque.
bool OneColour(const Bytes& rgba) {
  for (size_t i = 4; i + 4 <= rgba.size(); i += 4) {
    if (!std::equal(rgba.begin() + i, rgba.begin() + i + 3, rgba.begin())) return false;
  }
  return true;
}

TEST(KittyTerminal, ThePictureDecodesToTheFrameAtTheSizeChosen) {
  testutil::TempDir runtime, work;
  testutil::WriteFile(work / "f.anm", anim::Cat({anim::Full(Frame()), anim::EndFrame(), anim::End()}));
  termios t = testutil::ShellTermios();
  // 80x24 cells of 10x20 pixels
  winsize ws{24, 80, 800, 480};
  testutil::SpawnOptions o;
  o.env = {{"XDG_RUNTIME_DIR", runtime.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
           {"TERM", "xterm-kitty"}, {"CELSHOW_SCREEN", "terminal"}, {"CELSHOW_TERMINAL", "kitty"}};
  o.terminal = &t;
  o.size = ws;
  o.own_group = false;
  testutil::Child celshow({testutil::BinPath("celshow"), work / "f.anm", "0"}, o);
  ASSERT_TRUE(celshow.started());
  const int master = celshow.terminal();
  std::string out;
  std::map<std::string, std::string> keys;
  std::string data;
  Bytes rgba;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  // the mode set's black screen may come first: the frame is the picture that is not one colour
  while (std::chrono::steady_clock::now() < deadline) {
    std::string last;
    if (LastImage(out, &keys, &last) && last != data) {
      data = last;
      rgba = Decode(work, data);
      if (!rgba.empty() && !OneColour(rgba)) break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Esc ends the show; the kitty images go with the alternate screen
  ASSERT_EQ(write(master, "\x1b", 1), 1);
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    if ((status = celshow.Wait(0)) >= 0) break;
  }
  ASSERT_FALSE(data.empty()) << "no whole image in " << out.size() << " bytes";
  EXPECT_TRUE(WIFEXITED(celshow.wait_status()) && status == 0) << status;
  EXPECT_NE(out.find("\x1b_Ga=d,d=A"), std::string::npos) << "the images are deleted at the end";

  // 23 rows (the last line is kept free) of 20 pixels, at 4:3: 61 columns of
  // 10 pixels. The terminal scales the picture to them: it comes at no less
  // than the screen's 320x240 in whole pixels per cell, 6x11.
  EXPECT_EQ(keys["c"], "61");
  EXPECT_EQ(keys["r"], "23");
  const int width = std::stoi(keys["s"]), height = std::stoi(keys["v"]);
  EXPECT_EQ(width, 366);
  EXPECT_EQ(height, 253);
  ASSERT_EQ(keys["f"], "32");

  ASSERT_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);

  // the frame as the screen shows it, scaled by ImageMagick to the size chosen
  Bytes grey(pc::kScreenBytes);
  const Bytes frame = Frame();
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t v = frame[i] / 4;
    grey[i] = pc::Widen6(v);
  }
  Bytes rgb(pc::kScreenBytes * 3);
  for (size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
  testutil::WritePPM(work / "frame.ppm", pc::kScreenWidth, pc::kScreenHeight, rgb);
  const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
  ASSERT_EQ(testutil::Shell("convert '" + (work / "frame.ppm") + "' -resize " + size + " -depth 8 ppm:'" +
                            (work / "expected.ppm") + "'")
                .status,
            0);
  const testutil::Picture expected = testutil::ReadPNM(work / "expected.ppm");
  ASSERT_EQ(expected.width, width);
  ASSERT_EQ(expected.height, height);
  double squared = 0;
  for (int i = 0; i < width * height; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgba[4 * i + c]) - double(expected.pixels[3 * i + c]);
      squared += d * d;
    }
  }
  const double mse = squared / (double(width) * height * 3);
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 35.0);
}

}  // namespace
