// The frame decoder over a whole show, timed from inside: built natively and
// with em++ from this one source, so that bench/web_player.py compares the
// decoder in WebAssembly with the native one on the same show. The retrace
// never makes the decoder wait.
//   show_decode SHOW.ANM PASSES [draw]   prints nanoseconds per frame; with
//   draw, each frame is also made into a picture as the screens make it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/display/frame_pixels.h"
#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "player/celshowa.h"

namespace {

// The picture a screen of ours makes of each frame: what changed since the
// frame before, through the DAC into a canvas's pixels.
struct Picture {
  std::vector<uint8_t> rgba = std::vector<uint8_t>(pc::kScreenBytes * 4);
  std::vector<uint8_t> vram = std::vector<uint8_t>(pc::kScreenBytes);
  std::vector<uint8_t> dac = std::vector<uint8_t>(pc::kPaletteBytes);
  bool any = false;

  void Take() {
    const pc::ScreenState now = pc::Screen();
    pc::ScreenRect changed = pc::kWholeScreen;
    if (any && std::memcmp(now.dac, dac.data(), dac.size()) == 0) changed = pc::ChangedRect(vram.data(), now.vram);
    any = true;
    std::memcpy(dac.data(), now.dac, dac.size());
    for (int y = changed.y0; y < changed.y1; ++y) {
      std::memcpy(&vram[size_t{pc::kScreenWidth} * y], now.vram + size_t{pc::kScreenWidth} * y, pc::kScreenWidth);
    }
    display::FramePixels(now, display::PixelFormat::kRgba32, rgba.data(), changed);
  }
};

double Run(const uint8_t* data, size_t size, int passes, bool draw) {
  pc::SetEndlessRetrace(true);
  Picture picture;
  long frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    size_t at = 0;
    for (;;) {
      const int32_t n = AnimateFrame(data + at, size - at);
      if (n == -2) break;
      if (n < 0) return -1;
      at += 2 * static_cast<size_t>(n);
      ++frames;
      if (draw) picture.Take();
    }
  }
  const auto end = std::chrono::steady_clock::now();
  return frames ? std::chrono::duration<double, std::nano>(end - start).count() / frames : -1;
}

}  // namespace

// Decodes every frame of the show passes times; nanoseconds per frame, or -1
// when the show is damaged.
extern "C" double DecodeShow(const uint8_t* data, size_t size, int passes) { return Run(data, size, passes, false); }
// The same, with the picture of each frame made as a screen makes it.
extern "C" double DrawShow(const uint8_t* data, size_t size, int passes) { return Run(data, size, passes, true); }

#ifndef __EMSCRIPTEN__
#include <filesystem>
#include <unistd.h>

int main(int argc, char* argv[]) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "draw")) {
    std::fprintf(stderr, "usage: show_decode SHOW.ANM PASSES [draw]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> show{std::istreambuf_iterator<char>(in), {}};
  // an emulated PC of our own, with no display device
  char dir[] = "/tmp/show-decode-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("XDG_RUNTIME_DIR", dir, 1);
  pc::SetDeviceAutostart(false);
  const double ns = (argc == 4 ? DrawShow : DecodeShow)(show.data(), show.size(), std::atoi(argv[2]));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf("%.1f\n", ns);
  return ns < 0;
}
#endif
