// The scaler on pictures made here, where a fault shows plainly on a
// picture of one grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "av/owners.h"
#include "import/picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// A picture with alpha (4:2:0, as a video with transparency decodes) of one
// grey, wholly opaque: every pixel of the screen shows that grey, whatever
// the picture's width (libswscale converts 8 pixels at a time) and however
// it is turned.
TEST(Scaler, APictureWithAlphaOfAnyWidthShowsEveryColumn) {
  for (int width : {400, 401, 402, 404, 406, 410, 17}) {
    for (int turns : {0, 1}) {
      SCOPED_TRACE(std::to_string(width) + " turned " + std::to_string(turns));
      av::Frame frame(av_frame_alloc());
      ASSERT_TRUE(frame);
      frame->format = AV_PIX_FMT_YUVA420P;
      frame->width = width;
      frame->height = 300;
      ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
      // video's grey 126 (128 in full range), no colour, opaque
      for (int y = 0; y < frame->height; ++y) {
        std::memset(frame->data[0] + y * frame->linesize[0], 126, static_cast<size_t>(width));
        std::memset(frame->data[3] + y * frame->linesize[3], 255, static_cast<size_t>(width));
      }
      for (int y = 0; y < (frame->height + 1) / 2; ++y)
        for (int p : {1, 2})
          std::memset(frame->data[p] + y * frame->linesize[p], 128, static_cast<size_t>(width + 1) / 2);
      importer::Scaler scaler;
      scaler.SetOrientation({false, turns});
      std::vector<uint8_t> screen(importer::kScreenPixels);
      std::string why;
      ASSERT_TRUE(scaler.Scale(frame.get(), fit::Mode::kStretch, 1.0, importer::Pixels::kLuma, screen.data(), &why))
          << why;
      const auto [least, most] = std::minmax_element(screen.begin(), screen.end());
      EXPECT_GE(*least, 127) << "at " << (least - screen.begin()) % fit::kScreenWidth << ","
                             << (least - screen.begin()) / fit::kScreenWidth;
      EXPECT_LE(*most, 129);
    }
  }
}

// A 4:2:0 video picture (limited range) whose luminance and colour change
// smoothly across and down: every hue, light and dark.
av::Frame SmoothColours(int width, int height) {
  av::Frame frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  frame->color_range = AVCOL_RANGE_MPEG;
  if (av_frame_get_buffer(frame.get(), 0) != 0) return nullptr;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(16 + 219 * (x + y) / (width + height));
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x) {
      frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(16 + 224 * x / (width / 2));
      frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(16 + 224 * y / (height / 2));
    }
  return frame;
}

// The colour screen against libswscale's careful conversion of the same
// picture to red-first RGBA (exact rounding, a colour sample worked out for
// every pixel): each channel within 4 levels, 1 on average; alpha opaque.
// Upright and turned a quarter (a 4:3 picture fills the screen either way).
TEST(Scaler, ColourIsLibswscalesCarefulConversionInRedFirstOrder) {
  for (int turns : {0, 1}) {
    SCOPED_TRACE("turned " + std::to_string(turns));
    const int width = turns ? 240 : 320, height = turns ? 320 : 240;
    av::Frame frame = SmoothColours(width, height);
    ASSERT_TRUE(frame);
    importer::Scaler scaler;
    scaler.SetOrientation({false, turns});
    std::vector<uint8_t> screen(size_t{4} * importer::kScreenPixels);
    std::string why;
    ASSERT_TRUE(scaler.Scale(frame.get(), fit::Mode::kFit, 1.0, importer::Pixels::kRgba, screen.data(), &why)) << why;

    const int outWidth = turns ? 200 : 320, outHeight = turns ? 320 : 200;
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, outWidth, outHeight, AV_PIX_FMT_RGBA,
                                     SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> careful(size_t{4} * outWidth * outHeight + 64);
    uint8_t* dst[4] = {careful.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {4 * outWidth, 0, 0, 0};
    ASSERT_GT(sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dstStride), 0);
    sws_freeContext(sws);

    int most = 0;
    int64_t sum = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        // a quarter turn clockwise: the screen's (x, y) is the picture's (y, 199 - x)... as scaled
        const int sx = turns ? y : x, sy = turns ? outHeight - 1 - x : y;
        const uint8_t* got = &screen[4 * size_t(y * 320 + x)];
        const uint8_t* want = &careful[4 * size_t(sy * outWidth + sx)];
        ASSERT_EQ(got[3], 255) << x << "," << y;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(got[c] - want[c]);
          most = std::max(most, d);
          sum += d;
        }
      }
    EXPECT_LE(most, 4);
    EXPECT_LE(static_cast<double>(sum) / (3.0 * importer::kScreenPixels), 1.0);
  }
}

// A wide picture fitted leaves bands above and below: opaque black.
TEST(Scaler, TheColourScreensBandsAreOpaqueBlack) {
  av::Frame frame = SmoothColours(320, 120);
  ASSERT_TRUE(frame);
  importer::Scaler scaler;
  std::vector<uint8_t> screen(size_t{4} * importer::kScreenPixels, 77);
  std::string why;
  ASSERT_TRUE(scaler.Scale(frame.get(), fit::Mode::kFit, 1.0, importer::Pixels::kRgba, screen.data(), &why)) << why;
  const uint8_t black[4] = {0, 0, 0, 255};
  EXPECT_TRUE(std::equal(black, black + 4, &screen[0]));
  EXPECT_TRUE(std::equal(black, black + 4, &screen[4 * size_t(importer::kScreenPixels - 1)]));
  // and the middle shows the picture
  const uint8_t* middle = &screen[4 * size_t(100 * 320 + 160)];
  EXPECT_GT(middle[0] + middle[1] + middle[2], 0);
  EXPECT_EQ(middle[3], 255);
}

}  // namespace
