// The scaler on pictures made here, where a fault shows plainly on a
// picture of one grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "av/owners.h"
#include "import/picture.h"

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

}  // namespace
