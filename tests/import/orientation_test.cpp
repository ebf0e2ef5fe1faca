// A turned picture is scaled as it is stored and turned only once small: the
// part cut out of the stored picture, turned, must be exactly the part cut
// out of the turned picture, for every way up and every kind of pixel.
#include "import/orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace importer {
namespace {

// A picture whose every byte says where it stands.
std::vector<uint8_t> Numbered(int width, int height, int bytes) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * bytes);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return p;
}

// The whole picture turned, as a reference: one pixel at a time, by the
// definition of each turn (clockwise quarter turns after a mirror).
std::vector<uint8_t> TurnedWhole(const std::vector<uint8_t>& p, int width, int height, int bytes, Orientation o, int* w,
                                 int* h) {
  *w = o.Sideways() ? height : width;
  *h = o.Sideways() ? width : height;
  std::vector<uint8_t> out(p.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sx = o.mirror ? width - 1 - x : x, sy = y, cw = width, ch = height;
      for (int t = 0; t < o.turns; ++t) {  // one clockwise quarter turn of a cw x ch picture
        const int nx = ch - 1 - sy, ny = sx;
        sx = nx, sy = ny;
        std::swap(cw, ch);
      }
      for (int b = 0; b < bytes; ++b)
        out[(static_cast<size_t>(sy) * *w + sx) * bytes + b] = p[(static_cast<size_t>(y) * width + x) * bytes + b];
    }
  }
  return out;
}

TEST(Orientation, APartCutFromTheStoredPictureAndTurnedIsThatPartOfTheTurnedPicture) {
  const int width = 7, height = 5;
  const fit::Rect shownParts[] = {{0, 0, 0, 0}, {1, 2, 3, 2}, {0, 0, 1, 1}, {2, 1, 2, 4}};
  for (int bytes : {1, 3, 4}) {
    const std::vector<uint8_t> picture = Numbered(width, height, bytes);
    for (bool mirror : {false, true}) {
      for (int turns = 0; turns < 4; ++turns) {
        const Orientation o{mirror, turns};
        int tw, th;
        const std::vector<uint8_t> whole = TurnedWhole(picture, width, height, bytes, o, &tw, &th);
        for (fit::Rect shown : shownParts) {
          if (shown.width == 0) shown = {0, 0, tw, th};
          if (shown.x + shown.width > tw || shown.y + shown.height > th) continue;
          SCOPED_TRACE(testing::Message() << "bytes " << bytes << " mirror " << mirror << " turns " << turns << " part "
                                          << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height);
          const fit::Rect stored = StoredRect(shown, o, width, height);
          ASSERT_EQ(stored.width, o.Sideways() ? shown.height : shown.width);
          ASSERT_EQ(stored.height, o.Sideways() ? shown.width : shown.height);
          ASSERT_GE(stored.x, 0);
          ASSERT_GE(stored.y, 0);
          ASSERT_LE(stored.x + stored.width, width);
          ASSERT_LE(stored.y + stored.height, height);
          const size_t stride = static_cast<size_t>(width) * bytes;
          std::vector<uint8_t> out(static_cast<size_t>(shown.width) * shown.height * bytes, 0xEE);
          OrientInto(picture.data() + stored.y * stride + static_cast<size_t>(stored.x) * bytes, stored.width,
                     stored.height, stride, bytes, o, out.data(), static_cast<size_t>(shown.width) * bytes);
          for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width * bytes; ++x)
              ASSERT_EQ(out[static_cast<size_t>(y) * shown.width * bytes + x],
                        whole[(static_cast<size_t>(shown.y + y) * tw + shown.x) * bytes + x])
                  << "at " << x / bytes << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace importer
