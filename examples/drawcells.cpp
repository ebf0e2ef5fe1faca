// Draws the bundled demo: a bright ball that bounces across a diagonal colour
// gradient, as a series of 320x200 IPI cells (CELL01.IPI, CELL02.IPI, ...).
//
//   drawcells <folder> [count]      count 1 to 99, 30 when not given
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

bool WriteCell(const std::string& path, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // width and height, most significant byte first, then the pixels
  const uint8_t header[4] = {kWidth >> 8, kWidth & 0xFF, kHeight >> 8, kHeight & 0xFF};
  bool ok = std::fwrite(header, 1, 4, f) == 4 && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> DrawCell(int index, int count) {
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  const double t = static_cast<double>(index) / count;
  const double radius = 24;
  // the ball crosses the screen once and bounces off the floor twice
  const double cx = radius + t * (kWidth - 2 * radius);
  const double cy = kHeight - radius - std::fabs(std::sin(t * 2 * M_PI)) * (kHeight - 2 * radius);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
      double dx = x - cx, dy = y - cy;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d <= radius) {
        // lit from the top left
        double light = 1.0 - std::hypot(dx + radius / 3, dy + radius / 3) / (radius * 1.6);
        uint8_t v = static_cast<uint8_t>(120 + 135 * std::max(0.0, light));
        p[0] = v;
        p[1] = static_cast<uint8_t>(v * 0.8);
        p[2] = static_cast<uint8_t>(v * 0.3);
      } else {
        p[0] = static_cast<uint8_t>(20 + x * 90 / kWidth);
        p[1] = static_cast<uint8_t>(20 + y * 70 / kHeight);
        p[2] = static_cast<uint8_t>(30 + (x + y) * 60 / (kWidth + kHeight));
      }
    }
  }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: drawcells <folder> [count]\n");
    return 2;
  }
  int count = argc == 3 ? std::atoi(argv[2]) : 30;
  if (count < 1 || count > 99) {
    std::fprintf(stderr, "drawcells: count must be 1 to 99\n");
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CELL%02d.IPI", i + 1);
    std::string path = std::string(argv[1]) + "/" + name;
    if (!WriteCell(path, DrawCell(i, count))) {
      std::perror(path.c_str());
      return 1;
    }
  }
  std::printf("drawcells: %d cells in %s\n", count, argv[1]);
  return 0;
}
