// The import library's pieces on their own: an animated WebP drawn frame by
// frame onto one canvas gives libwebp's own animation decoder's canvases,
// read in one pass however many frames it has; each frame of a GIF or a WebP
// says the rectangle it redraws, and a canvas followed by those rectangles
// makes the screen the whole canvas makes; the job's budget stops the work;
// a colour show's palette maps a picture that follows itself as it mapped
// it, on the calling thread.
#include <dirent.h>

#include <gtest/gtest.h>

#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "av/owners.h"
#include "import/palette.h"
#include "import/picture.h"
#include "import/source.h"
#include "tests/import/animation_builder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

// A frame's pixels as bytes, rows without their padding.
Bytes Pixels(const AVFrame* frame) {
  Bytes rgba;
  for (int y = 0; y < frame->height; ++y)
    rgba.insert(rgba.end(), frame->data[0] + y * frame->linesize[0],
                frame->data[0] + y * frame->linesize[0] + 4 * frame->width);
  return rgba;
}

// The smallest rectangle that holds every pixel in which two pictures of
// 4-byte pixels differ (none: width 0).
fit::Rect Differ(const Bytes& a, const Bytes& b, int width, int height) {
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = 4 * (static_cast<size_t>(y) * width + x);
      if (std::memcmp(&a[at], &b[at], 4) == 0) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  return x1 < 0 ? fit::Rect{} : fit::Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool Within(const fit::Rect& inner, const fit::Rect& outer) {
  return inner.width == 0 ||
         (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
          inner.y + inner.height <= outer.y + outer.height);
}

std::string Said(const fit::Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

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
    canvases.push_back(
        {last / 1000.0, end / 1000.0, Bytes(canvas, canvas + 4 * info.canvas_width * info.canvas_height)});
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
  ASSERT_TRUE(source.Changes());
  ASSERT_TRUE(source.Decode(
      0,
      [&](AVFrame* frame, double start, double until) {
        EXPECT_EQ(frame->buf[0], nullptr) << "a canvas drawn over by the next frame says so";
        const Bytes rgba = Pixels(frame);
        // what differs from the canvas before (at first, a clear one) lies in the rectangle said
        const Bytes before = ours.empty() ? Bytes(rgba.size(), 0) : ours.back().rgba;
        const fit::Rect differ = Differ(before, rgba, frame->width, frame->height);
        EXPECT_TRUE(Within(differ, source.Changed()))
            << "frame " << ours.size() << ": " << Said(differ) << " changed, " << Said(source.Changed()) << " said";
        ours.push_back({start, until, rgba});
        return true;
      },
      &why))
      << why;
  EXPECT_EQ(source.Trouble(), "");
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

// Tens of thousands of frames are read one after the other, each once: the
// times and colours of every one of 40,000 frames of 2x2 pixels come out as
// the file has them (a file libwebp's own demuxer takes as valid).
TEST(WebPCanvas, FortyThousandFramesAreReadInOnePass) {
  constexpr int kFrames = 40000;
  const Bytes red = animbuild::Plain(2, 2, 255, 0, 0), blue = animbuild::Plain(2, 2, 0, 0, 255);
  std::vector<animbuild::WebPFrame> frames(kFrames);
  for (int k = 0; k < kFrames; ++k) {
    frames[k].width = frames[k].height = 2;
    frames[k].duration = 10 + k % 3;
    frames[k].picture = k % 2 ? &blue : &red;
  }
  testutil::TempDir dir;
  const Bytes file = animbuild::WebP(2, 2, frames);
  testutil::WriteFile(dir / "many.webp", file);
  const WebPData data = {file.data(), file.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  ASSERT_NE(demux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), static_cast<uint32_t>(kFrames));
  WebPDemuxDelete(demux);

  importer::Source source;
  std::string why;
  ASSERT_TRUE(source.Open(dir / "many.webp", &why)) << why;
  importer::Timeline timeline;
  ASSERT_TRUE(source.Scan(&timeline, &why)) << why;
  ASSERT_EQ(timeline.starts.size(), static_cast<size_t>(kFrames));
  double at = 0;
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_NEAR(timeline.starts[k], at, 1e-6) << k;
    at += (10 + k % 3) / 1000.0;
  }
  int k = 0;
  size_t wrong = 0;
  ASSERT_TRUE(source.Decode(
      0,
      [&](AVFrame* frame, double start, double until) {
        const Bytes rgba = Pixels(frame);
        const Bytes want = k % 2 ? Bytes{0, 0, 255, 255} : Bytes{255, 0, 0, 255};
        for (size_t i = 0; i < rgba.size(); i += 4) wrong += !std::equal(want.begin(), want.end(), &rgba[i]);
        wrong += std::fabs(start - timeline.starts[k]) > 1e-6;
        wrong += k + 1 < kFrames ? std::fabs(until - timeline.starts[k + 1]) > 1e-6 : until != HUGE_VAL;
        ++k;
        return true;
      },
      &why))
      << why;
  EXPECT_EQ(k, kFrames);
  EXPECT_EQ(wrong, 0u);
}

// FFmpeg's GIF decoder redraws, for each frame, its rectangle (clipped to the
// screen) after the disposal the frame before asked for; each picture says
// that much as changed, and every pixel that differs from the picture
// before lies in it.
TEST(GifCanvas, EachPictureSaysTheRectangleItRedraws) {
  constexpr int kWidth = 64, kHeight = 48;
  auto values = [](int w, int h, int seed) {
    Bytes v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 7 + seed) % 4);
    return v;
  };
  std::vector<animbuild::GifFrame> frames(8);
  frames[0] = {0, 0, kWidth, kHeight, 0, 10, -1, values(kWidth, kHeight, 1)};
  frames[1] = {10, 5, 8, 6, 2, 10, -1, values(8, 6, 2)};       // the background after it
  frames[2] = {30, 20, 5, 5, 3, 10, -1, values(5, 5, 3)};      // the pixels before it, after it
  frames[3] = {40, 30, 20, 10, 0, 10, 1, values(20, 10, 1)};   // index 1 leaves the canvas as it is
  frames[4] = {60, 40, 10, 10, 0, 10, -1, values(10, 10, 2)};  // reaches past the screen: clipped
  frames[5] = {0, 0, kWidth, kHeight, 0, 10, -1, {}, true};    // claims the screen, draws nothing
  frames[6] = {2, 2, 4, 4, 1, 10, -1, values(4, 4, 3)};
  frames[7] = {70, 2, 4, 4, 0, 10, -1, values(4, 4, 0)};  // off the screen: refused, nothing drawn
  const fit::Rect expected[] = {{0, 0, kWidth, kHeight}, {10, 5, 8, 6},           {10, 5, 25, 20}, {30, 20, 30, 20},
                                {60, 40, 4, 8},          {0, 0, kWidth, kHeight}, {2, 2, 4, 4}};
  testutil::TempDir dir;
  testutil::WriteFile(dir / "parts.gif", animbuild::Gif(kWidth, kHeight, frames));
  importer::Source source;
  std::string why;
  ASSERT_TRUE(source.Open(dir / "parts.gif", &why)) << why;
  ASSERT_TRUE(source.Changes());
  importer::Timeline timeline;
  ASSERT_TRUE(source.Scan(&timeline, &why)) << why;
  ASSERT_GE(timeline.drawn.size(), std::size(expected));
  Bytes before;
  size_t k = 0;
  ASSERT_TRUE(source.Decode(
      0,
      [&](AVFrame* frame, double, double) {
        const Bytes pixels = Pixels(frame);
        if (k < std::size(expected)) {
          EXPECT_EQ(Said(source.Changed()), Said(expected[k])) << "picture " << k;
          EXPECT_EQ(timeline.drawn[k], int64_t{expected[k].width} * expected[k].height) << "picture " << k;
        }
        if (!before.empty()) {
          const fit::Rect differ = Differ(before, pixels, frame->width, frame->height);
          EXPECT_TRUE(Within(differ, source.Changed()))
              << "picture " << k << ": " << Said(differ) << " changed, " << Said(source.Changed()) << " said";
        }
        before = pixels;
        ++k;
        return true;
      },
      &why))
      << why;
  EXPECT_GE(k, std::size(expected));
}

// A frame wrapped around an RGBA canvas of ours.
struct CanvasFrame {
  CanvasFrame(int width, int height)
      : rgba(4 * static_cast<size_t>(width) * height), owned(av_frame_alloc()), frame(owned.get()) {
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = width;
    frame->height = height;
    frame->linesize[0] = 4 * width;
    frame->data[0] = rgba.data();
    frame->color_range = AVCOL_RANGE_JPEG;
  }
  // A rectangle of one colour, and that rectangle.
  fit::Rect Fill(const fit::Rect& r, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) {
        uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * frame->width + x)];
        p[0] = red, p[1] = green, p[2] = blue, p[3] = alpha;
      }
    return r;
  }
  Bytes rgba;
  av::Frame owned;
  AVFrame* frame;
};

// A canvas followed by the rectangles its frames change makes the screen
// that the same canvas followed whole makes, over a background and turned:
// the blocks of a large canvas are averaged again where a frame changes
// them and nowhere else, and a frame that leaves them as they were says so. A canvas already near the screen's size is
// not reduced, and makes the very screen the whole picture scaled makes.
TEST(FollowedCanvas, TheRectanglesChangedMakeTheScreenTheWholeCanvasMakes) {
  struct Case {
    int width, height;
    fit::Mode mode;
    importer::Orientation turn;
    bool reduced;
  } cases[] = {
      {2000, 1500, fit::Mode::kFit, {}, true},
      {1999, 1333, fit::Mode::kFill, {true, 1}, true},
      {300, 200, fit::Mode::kFit, {}, false},
      {320, 200, fit::Mode::kStretch, {false, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CanvasFrame canvas(c.width, c.height);
    importer::Scaler followed, whole, scaled;
    for (importer::Scaler* s : {&followed, &whole, &scaled}) {
      s->SetBackground(10, 200, 30);
      s->SetOrientation(c.turn);
    }
    std::string why;
    EXPECT_EQ(followed.Factor(c.width, c.height, c.mode, 1.0) > 1, c.reduced);
    // frames of opaque and half-transparent rectangles, some on block edges and some not
    const fit::Rect parts[] = {{0, 0, c.width, c.height},
                               {c.width / 3, c.height / 4, 37, 29},
                               {1, 1, 1, 1},
                               {c.width - 50, c.height - 7, 50, 7},
                               {c.width / 2, 0, 3, c.height}};
    uint8_t shade = 0;
    for (const fit::Rect& part : parts) {
      shade = static_cast<uint8_t>(shade + 61);
      const fit::Rect changed = canvas.Fill(part, shade, static_cast<uint8_t>(255 - shade), 90,
                                            part.width == 1 ? 255 : static_cast<uint8_t>(shade | 0x80));
      ASSERT_TRUE(followed.Follow(canvas.frame, changed, c.mode, 1.0, &why)) << why;
      EXPECT_TRUE(followed.FollowedChanged());
      // the same rectangle again, its pixels as they were: the screen stays
      ASSERT_TRUE(followed.Follow(canvas.frame, changed, c.mode, 1.0, &why)) << why;
      EXPECT_FALSE(followed.FollowedChanged());
    }
    ASSERT_TRUE(whole.Follow(canvas.frame, {0, 0, c.width, c.height}, c.mode, 1.0, &why)) << why;
    Bytes a(3 * importer::kScreenPixels), b(a.size()), d(a.size());
    ASSERT_TRUE(followed.ScaleFollowed(c.mode, 1.0, importer::Pixels::kRgb, a.data(), &why)) << why;
    ASSERT_TRUE(whole.ScaleFollowed(c.mode, 1.0, importer::Pixels::kRgb, b.data(), &why)) << why;
    EXPECT_EQ(a, b);
    ASSERT_TRUE(scaled.Scale(canvas.frame, c.mode, 1.0, importer::Pixels::kRgb, d.data(), &why)) << why;
    if (!c.reduced) {
      EXPECT_EQ(a, d);
    } else {
      // reduced by blocks first, the picture stays the one scaled whole
      double error = 0;
      for (size_t i = 0; i < a.size(); ++i) error += std::abs(a[i] - d[i]);
      EXPECT_LT(error / static_cast<double>(a.size()), 2.0);
    }
  }
}

// The job's budget: a limit of its own or one that grows with the inputs'
// bytes, 0 for none; once passed it stays passed, and says which limit and
// which option lifts it.
TEST(JobBudget, StopsOnceItsLimitIsPassedAndSaysWhich) {
  const importer::Budget::Limit grows{-1, 1000, 10, "--max-work", "pixels decoded"};
  const importer::Budget::Limit none{0, 0, 0, "--max-read", "bytes read"};
  importer::Budget budget(grows, none);
  EXPECT_EQ(budget.PixelLimit(), 1000);
  budget.Allow(50);
  EXPECT_EQ(budget.PixelLimit(), 1500);
  EXPECT_TRUE(budget.PixelsLeft(1500));
  EXPECT_FALSE(budget.PixelsLeft(1501));
  EXPECT_TRUE(budget.Pixels(1000));
  EXPECT_TRUE(budget.Bytes(int64_t{1} << 60));
  EXPECT_TRUE(budget.Pixels(500));
  EXPECT_FALSE(budget.Passed());
  EXPECT_FALSE(budget.Pixels(1));
  EXPECT_TRUE(budget.Passed());
  EXPECT_FALSE(budget.Bytes(0));
  EXPECT_FALSE(budget.PixelsLeft(0));
  EXPECT_EQ(budget.Why(), "the show asks more than 1,500 pixels decoded; celimport stops there (--max-work)");

  importer::Budget fixed({2500000, 1, 1, "--max-work", "pixels"}, {-1, 100, 2, "--max-read", "bytes read"});
  fixed.Allow(1000000);
  EXPECT_EQ(fixed.PixelLimit(), 2500000);
  EXPECT_TRUE(fixed.Bytes(2000100));
  EXPECT_FALSE(fixed.Bytes(1));
  EXPECT_EQ(fixed.Why(), "the show asks more than 2,000,100 bytes read; celimport stops there (--max-read)");

  EXPECT_EQ(importer::Thousands(0), "0");
  EXPECT_EQ(importer::Thousands(999), "999");
  EXPECT_EQ(importer::Thousands(1000), "1,000");
  EXPECT_EQ(importer::Thousands(-1234567), "-1,234,567");
}

// The pixels decoded are spent as the pictures come: a budget passed stops
// the decoding, which says why, after the picture that passed it.
TEST(JobBudget, StopsTheDecodingWhenPassed) {
  constexpr int kWidth = 40, kHeight = 30;
  animbuild::GifFrame full;
  full.width = kWidth;
  full.height = kHeight;
  std::vector<animbuild::GifFrame> frames(20, full);
  testutil::TempDir dir;
  testutil::WriteFile(dir / "twenty.gif", animbuild::Gif(kWidth, kHeight, frames));
  for (const char* name : {"twenty.gif", "twenty.webp"}) {
    if (std::string(name) == "twenty.webp") {
      const Bytes picture = animbuild::Plain(kWidth, kHeight, 9, 9, 9);
      std::vector<animbuild::WebPFrame> parts(20,
                                              animbuild::WebPFrame{0, 0, kWidth, kHeight, 100, false, false, &picture});
      testutil::WriteFile(dir / name, animbuild::WebP(kWidth, kHeight, parts));
    }
    importer::Budget budget({5 * kWidth * kHeight, 0, 0, "--max-work", "pixels"}, {});
    importer::Source source(importer::kMaxPixels, &budget);
    std::string why;
    ASSERT_TRUE(source.Open(dir / name, &why)) << why;
    int pictures = 0;
    EXPECT_FALSE(source.Decode(
        0,
        [&](AVFrame*, double, double) {
          ++pictures;
          return true;
        },
        &why))
        << name;
    EXPECT_EQ(pictures, 5) << name;
    EXPECT_EQ(why, "the show asks more than 6,000 pixels; celimport stops there (--max-work)") << name;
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
    const importer::Dither other =
        dither == importer::Dither::kNone ? importer::Dither::kOrdered : importer::Dither::kNone;
    Bytes otherFresh(importer::kScreenPixels);
    ASSERT_TRUE(alone.Map(a.data(), other, otherFresh.data(), &why));
    EXPECT_EQ(map(a, other), otherFresh);
  }
}

// The threads of this process.
int Threads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// libimagequant's OpenMP threads would gain nothing on a 320x200 frame and
// spin between frames: a palette is counted, chosen and mapped without a
// thread of its own.
TEST(ColourPalette, KeepsToTheCallingThread) {
  const int before = Threads();
  importer::Palette palette;
  std::string why;
  const Bytes a = Screen(250, 20), b = Screen(10, 200);
  ASSERT_TRUE(palette.Add(a.data(), &why) && palette.Add(b.data(), &why) && palette.Choose(&why)) << why;
  Bytes indices(importer::kScreenPixels);
  ASSERT_TRUE(palette.Map(a.data(), importer::Dither::kNone, indices.data(), &why)) << why;
  EXPECT_EQ(Threads(), before);
}

}  // namespace
