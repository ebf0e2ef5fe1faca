// The frame decoder over a whole show, timed from inside: built natively and
// with em++ from this one source, so that bench/web_player.py compares the
// decoder in WebAssembly with the native one on the same show. The retrace
// never makes the decoder wait.
//   show_decode SHOW.ANM PASSES     prints nanoseconds per frame
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "player/celshowa.h"

// Decodes every frame of the show passes times; nanoseconds per frame, or -1
// when the show is damaged.
extern "C" double DecodeShow(const uint8_t* data, size_t size, int passes) {
  pc::SetEndlessRetrace(true);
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
    }
  }
  const auto end = std::chrono::steady_clock::now();
  return frames ? std::chrono::duration<double, std::nano>(end - start).count() / frames : -1;
}

#ifndef __EMSCRIPTEN__
#include <filesystem>
#include <unistd.h>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: show_decode SHOW.ANM PASSES\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> show{std::istreambuf_iterator<char>(in), {}};
  // an emulated PC of our own, with no display device
  char dir[] = "/tmp/show-decode-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("XDG_RUNTIME_DIR", dir, 1);
  pc::SetDeviceAutostart(false);
  const double ns = DecodeShow(show.data(), show.size(), std::atoi(argv[2]));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf("%.1f\n", ns);
  return ns < 0;
}
#endif
