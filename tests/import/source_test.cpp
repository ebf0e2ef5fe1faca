// The import library's pieces on their own: an animated WebP drawn frame by
// frame onto one canvas gives libwebp's own animation decoder's canvases, and
// a colour show's palette maps a picture that follows itself as it mapped it.
#include <gtest/gtest.h>

#include <webp/demux.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "import/palette.h"
#include "import/picture.h"
#include "import/source.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

void Make(const std::string& command) { ASSERT_EQ(testutil::Shell(command).status, 0) << command; }

struct Canvas {
  double start = 0, until = 0;
  Bytes rgba;
};

// Every canvas of an animation as libwebp's animation decoder draws it.
std::vector<Canvas> TheirCanvases(const Bytes& file) {
  std::vector<Canvas> canvases;
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const WebPData data = {file.data(), file.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder, &info)) return canvases;
  int last = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* canvas = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(decoder, &canvas, &end)) break;
    canvases.push_back({last / 1000.0, end / 1000.0, Bytes(canvas, canvas + 4 * info.canvas_width * info.canvas_height)});
    last = end;
  }
  WebPAnimDecoderDelete(decoder);
  return canvases;
}

// Frames that start anew, blend over what is there, clear their rectangle
// after them and are drawn over such a rectangle, with alpha lossless and
// lossy: the canvases are libwebp's own, byte for byte.
TEST(WebPCanvas, FramesDrawnOneByOneAreLibwebpsCanvases) {
  testutil::TempDir dir;
  // webpmux: -frame FILE +duration+x+y+dispose(0 keep, 1 clear)[+b blend, -b not]
  Make("cd '" + dir.path() +
       "' && convert -size 64x48 gradient:navy-yellow -type TrueColor a.png && "
       "convert -size 20x16 xc:'rgba(255,0,0,0.5)' -fill 'rgba(0,255,0,0.8)' -draw 'rectangle 4,4 12,10' b.png && "
       "convert -size 30x20 gradient:'rgba(0,0,255,0.1)'-'rgba(255,255,255,0.9)' -fill none -stroke black "
       "-draw 'line 0,0 29,19' c.png && "
       "convert -size 64x48 radial-gradient:'rgba(255,128,0,1)'-'rgba(0,0,0,0)' d.png && "
       "convert -size 16x16 xc:'rgba(10,200,30,0.3)' e.png && convert -size 8x8 plasma:red-blue -alpha set "
       "-channel A -evaluate set 60% f.png && "
       "for p in a b c d e; do cwebp -quiet -lossless $p.png -o $p.webp; done && cwebp -quiet -q 70 f.png -o f.webp && "
       "webpmux -frame a.webp +100+0+0+0-b -frame b.webp +70+10+6+1+b -frame c.webp +50+4+4+0+b "
       "-frame b.webp +40+30+20+1+b -frame d.webp +120+0+0+0+b -frame e.webp +30+40+20+1+b "
       "-frame f.webp +60+0+0+0+b -frame d.webp +80+0+0+1-b -frame c.webp +90+2+2+1+b -frame d.webp +50+0+0+0+b "
       "-loop 0 -o anim.webp");
  const Bytes file = testutil::ReadFile(dir / "anim.webp");
  const std::vector<Canvas> theirs = TheirCanvases(file);
  ASSERT_EQ(theirs.size(), 10u);

  importer::Source source;
  std::string why;
  ASSERT_TRUE(source.Open(dir / "anim.webp", &why)) << why;
  importer::Timeline timeline;
  ASSERT_TRUE(source.Scan(&timeline, &why)) << why;
  ASSERT_EQ(timeline.starts.size(), 10u);
  std::vector<Canvas> ours;
  ASSERT_TRUE(source.Decode(
      0,
      [&](AVFrame* frame, double start, double until) {
        EXPECT_EQ(frame->buf[0], nullptr) << "a canvas drawn over by the next frame says so";
        Bytes rgba;
        for (int y = 0; y < frame->height; ++y)
          rgba.insert(rgba.end(), frame->data[0] + y * frame->linesize[0],
                      frame->data[0] + y * frame->linesize[0] + 4 * frame->width);
        ours.push_back({start, until, rgba});
        return true;
      },
      &why))
      << why;
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NEAR(ours[i].start, theirs[i].start, 1e-9) << "frame " << i;
    // (the last lasts to the end of the show)
    if (i + 1 < ours.size())
      EXPECT_NEAR(ours[i].until, theirs[i].until, 1e-9) << "frame " << i;
    else
      EXPECT_EQ(ours[i].until, HUGE_VAL);
    EXPECT_NEAR(ours[i].start, timeline.starts[i], 1e-9) << "frame " << i;
    ASSERT_EQ(ours[i].rgba.size(), theirs[i].rgba.size());
    size_t differ = 0;
    for (size_t b = 0; b < ours[i].rgba.size(); ++b) differ += ours[i].rgba[b] != theirs[i].rgba[b];
    EXPECT_EQ(differ, 0u) << "frame " << i;
  }
}

// A screen of RGBA pixels: a gradient with a block of another colour.
Bytes Screen(uint8_t red, int blockX) {
  Bytes rgba(4 * importer::kScreenPixels);
  for (int y = 0; y < fit::kScreenHeight; ++y)
    for (int x = 0; x < fit::kScreenWidth; ++x) {
      uint8_t* p = &rgba[4 * static_cast<size_t>(y * fit::kScreenWidth + x)];
      const bool block = x >= blockX && x < blockX + 40 && y >= 80 && y < 120;
      p[0] = block ? red : static_cast<uint8_t>(x * 255 / 319);
      p[1] = block ? 20 : static_cast<uint8_t>(y * 255 / 199);
      p[2] = block ? 200 : 90;
      p[3] = 255;
    }
  return rgba;
}

// The same buffer, changed between two frames, maps anew; the same picture
// after another maps as it did; a change of dithering maps anew.
TEST(ColourPalette, APictureThatFollowsItselfMapsAsItDid) {
  for (importer::Dither dither : {importer::Dither::kNone, importer::Dither::kOrdered}) {
    importer::Palette palette;
    std::string why;
    const Bytes a = Screen(250, 20), b = Screen(10, 200);
    ASSERT_TRUE(palette.Add(a.data(), &why)) << why;
    ASSERT_TRUE(palette.Add(a.data(), &why)) << why;
    ASSERT_TRUE(palette.Add(b.data(), &why)) << why;
    ASSERT_TRUE(palette.Choose(&why)) << why;
    auto map = [&](const Bytes& screen, importer::Dither d) {
      Bytes indices(importer::kScreenPixels);
      EXPECT_TRUE(palette.Map(screen.data(), d, indices.data(), &why)) << why;
      return indices;
    };
    // each alone, in a palette of its own
    importer::Palette alone;
    ASSERT_TRUE(alone.Add(a.data(), &why) && alone.Add(b.data(), &why) && alone.Choose(&why)) << why;
    Bytes freshB(importer::kScreenPixels);
    ASSERT_TRUE(alone.Map(b.data(), dither, freshB.data(), &why));

    const Bytes first = map(a, dither);
    EXPECT_EQ(map(a, dither), first);
    // one buffer, its picture changed in place: mapped as b is
    Bytes changing = a;
    EXPECT_EQ(map(changing, dither), first);
    changing = b;
    const Bytes second = map(changing, dither);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, freshB);
    EXPECT_EQ(map(a, dither), first);
    // the other dithering of the same picture
    const importer::Dither other = dither == importer::Dither::kNone ? importer::Dither::kOrdered : importer::Dither::kNone;
    Bytes otherFresh(importer::kScreenPixels);
    ASSERT_TRUE(alone.Map(a.data(), other, otherFresh.data(), &why));
    EXPECT_EQ(map(a, other), otherFresh);
  }
}

}  // namespace
