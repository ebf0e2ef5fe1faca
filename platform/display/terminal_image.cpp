// The terminal screen in iTerm2's images: the picture drawn by libchafa as an
// image of pixels in the placement's box, whole each time.
#include <algorithm>
#include <string>

#include "platform/display/terminal_encoder.h"

namespace display {
namespace {

class ImageEncoder : public PictureEncoder {
 public:
  ImageEncoder(const EncoderSetup& setup, ChafaPixelMode mode) : setup_(setup), mode_(mode) {}

  void Encode(const Picture& picture, const pc::ScreenRect&, std::string* out) override {
    const uint32_t* argb = picture.argb;
    if (!canvas_) canvas_.reset(MakeCanvas());
    chafa_canvas_draw_all_pixels(canvas_.get(), CHAFA_PIXEL_BGRA8_UNASSOCIATED, reinterpret_cast<const guint8*>(argb),
                                 pc::kScreenWidth, pc::kScreenHeight, pc::kScreenWidth * 4);
    *out += CursorTo(setup_.info, setup_.place.x, setup_.place.y);
    GString* s = chafa_canvas_print(canvas_.get(), setup_.info);
    out->append(s->str, s->len);
    g_string_free(s, TRUE);
  }

 private:
  ChafaCanvas* MakeCanvas() const {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, setup_.place.cols, setup_.place.rows);
    int cw = setup_.size.cell_width, ch = setup_.size.cell_height;
    if (mode_ == CHAFA_PIXEL_MODE_ITERM2) {
      // This terminal scales the picture to the cells itself: send it at the
      // screen's own size (a little more, to keep every pixel), not the
      // terminal's, which may be many times the bytes.
      cw = std::min(cw, (pc::kScreenWidth + setup_.place.cols - 1) / setup_.place.cols);
      ch = std::min(ch, (pc::kAspectHeight + setup_.place.rows - 1) / setup_.place.rows);
    }
    chafa_canvas_config_set_cell_geometry(config, std::max(cw, 1), std::max(ch, 1));
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_pixel_mode(config, mode_);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
  }

  const EncoderSetup setup_;
  const ChafaPixelMode mode_;
  Canvas canvas_;
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeItermEncoder(const EncoderSetup& setup) {
  return std::make_unique<ImageEncoder>(setup, CHAFA_PIXEL_MODE_ITERM2);
}

}  // namespace display
