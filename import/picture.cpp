// Scaling onto the screen. Only the part of the source that is shown is
// handed to libswscale (the crop of --fill is a move of the plane pointers),
// and it is scaled straight into its rectangle of the screen. Shrinking uses
// the area filter, which averages every source pixel a screen pixel covers;
// enlarging uses Lanczos.
#include "import/picture.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace importer {

namespace {

AVPixelFormat Target(Pixels kind) {
  switch (kind) {
    case Pixels::kLuma: return AV_PIX_FMT_GRAY8;
    case Pixels::kRgb: return AV_PIX_FMT_RGB24;
    case Pixels::kRgba: return AV_PIX_FMT_RGBA;
  }
  return AV_PIX_FMT_GRAY8;
}

// Whether the format's samples are full range (0 to 255) rather than video's 16 to 235.
bool FullRange(const AVFrame* frame, const AVPixFmtDescriptor* desc) {
  if (frame->color_range == AVCOL_RANGE_JPEG) return true;
  if (frame->color_range == AVCOL_RANGE_MPEG) return false;
  const AVPixelFormat f = static_cast<AVPixelFormat>(frame->format);
  if (f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P ||
      f == AV_PIX_FMT_YUVJ411P)
    return true;
  // pictures in RGB, grey or a palette are full range; YUV without a word is video's
  return (desc->flags & AV_PIX_FMT_FLAG_RGB) || (desc->flags & AV_PIX_FMT_FLAG_PAL) || desc->nb_components <= 2;
}

// The luminance in full range: a video's 16 to 235 become 0 to 255.
void SetColours(SwsContext* sws, AVColorSpace colorspace, bool fullRange) {
  int* inverse = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0)
    return;
  const int* coefficients =
      sws_getCoefficients(colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : colorspace);
  sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, brightness, contrast, saturation);
}

}  // namespace

Scaler::~Scaler() {
  sws_freeContext(sws_);
  sws_freeContext(flat_sws_);
}

void Scaler::FreeRows::operator()(uint8_t* rows) const { av_free(rows); }

bool Scaler::Room(std::unique_ptr<uint8_t, FreeRows>* buffer, size_t* size, size_t need, std::string* why) {
  if (*size >= need) return true;
  buffer->reset(static_cast<uint8_t*>(av_malloc(need)));
  *size = *buffer ? need : 0;
  if (!*buffer) *why = "not enough memory";
  return *size != 0;
}

void Scaler::SetBackground(uint8_t red, uint8_t green, uint8_t blue) { background_ = {red, green, blue}; }
void Scaler::SetOrientation(Orientation orientation) { orientation_ = orientation; }
void Scaler::SetCrop(const fit::Rect& crop) { crop_ = crop; }
void Scaler::SetReduction(int log2) { reduction_ = log2; }

int Scaler::Reduction(int width, int height, fit::Mode mode, double sampleAspect) const {
  if (width <= 0 || height <= 0) return 0;
  if (orientation_.Sideways()) {
    std::swap(width, height);
    if (sampleAspect > 0) sampleAspect = 1 / sampleAspect;
  }
  if (crop_.width > 0) {
    // a crop that reaches outside is refused, in the whole picture's numbers
    if (int64_t{std::max(crop_.x, 0)} + crop_.width > width || int64_t{std::max(crop_.y, 0)} + crop_.height > height)
      return 0;
    width = crop_.width;
    height = crop_.height;
  }
  fit::Placement place;
  if (!fit::Place(width, height, mode, &place, sampleAspect)) return 0;
  // the decoder's reduction rounds up; a reduced picture must not come out at
  // the screen's own size, which is placed pixel for pixel whatever its shape
  auto reduced = [](int n, int log2) { return (n + (1 << log2) - 1) >> log2; };
  int log2 = 0;
  while (log2 < 3 && reduced(place.source.width, log2 + 1) >= 2 * place.screen.width &&
         reduced(place.source.height, log2 + 1) >= 2 * place.screen.height &&
         !(reduced(width, log2 + 1) == fit::kScreenWidth && reduced(height, log2 + 1) == fit::kScreenHeight))
    ++log2;
  return log2;
}

bool Scaler::Flatten(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, bool fullRange,
                     AVColorSpace colorspace, int width, int height, std::string* why) {
  flat_sws_ = sws_getCachedContext(flat_sws_, width, height, format, width, height, AV_PIX_FMT_RGBA, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (!flat_sws_) {
    *why = std::string("libswscale can't convert ") + av_get_pix_fmt_name(format) + " pictures";
    return false;
  }
  SetColours(flat_sws_, colorspace, fullRange);
  if (!Room(&flat_, &flat_size_, size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height) + kRowPadding,
            why))
    return false;
  uint8_t* dst[4] = {flat_.get(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {4 * width, 0, 0, 0};
  if (sws_scale(flat_sws_, planes, strides, 0, height, dst, dstStride) <= 0) {
    *why = "libswscale could not convert the picture";
    return false;
  }
  // each colour weighed by its opacity against the background's; whatever a
  // transparent pixel holds counts for nothing
  uint8_t* p = flat_.get();
  for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + background_[c] * (255 - a) + 127) / 255);
    p[3] = 255;
  }
  return true;
}

bool Scaler::Scale(const AVFrame* frame, fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out,
                   std::string* why) {
  const int bytes = static_cast<int>(kind);
  // black where the picture doesn't reach (an opaque black in RGBA, set at the end)
  std::memset(out, 0, static_cast<size_t>(kScreenPixels) * bytes);
  auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
    *why = "the picture's pixel format is not one libswscale converts";
    return false;
  }
  if (frame->width <= 0 || frame->height <= 0) {
    *why = "the picture has no pixels";
    return false;
  }
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int p = 0; p < 4; ++p) {
    planes[p] = frame->data[p];
    strides[p] = frame->linesize[p];
  }
  int width = frame->width, height = frame->height;

  // A picture with transparency is laid over the background at its own size
  // first, before any scaling averages a hidden colour into the visible ones,
  // and a picture to be turned is turned whole.
  bool fullRange = FullRange(frame, desc);
  AVColorSpace colorspace = frame->colorspace;
  const char* name = desc->name;
  if ((desc->flags & AV_PIX_FMT_FLAG_ALPHA) || !orientation_.Identity()) {
    if (!Flatten(planes, strides, format, fullRange, colorspace, width, height, why)) return false;
    for (int p = 0; p < 4; ++p) planes[p] = nullptr, strides[p] = 0;
    planes[0] = flat_.get();
    if (!orientation_.Identity()) {
      Orient(flat_.get(), width, height, orientation_, &turned_, &width, &height);
      planes[0] = turned_.data();
      if (orientation_.Sideways() && sampleAspect > 0) sampleAspect = 1 / sampleAspect;
    }
    strides[0] = 4 * width;
    format = AV_PIX_FMT_RGBA;
    desc = av_pix_fmt_desc_get(format);
    fullRange = true;
    colorspace = AVCOL_SPC_RGB;
  }

  // the part the user cut out, in the picture as it is shown
  fit::Rect region{0, 0, width, height};
  if (crop_.width > 0 && reduction_ > 0) {
    // a reduced picture: the crop (which Reduction found within the whole
    // picture) reduced as much, its edges rounded, within the picture
    const int r = reduction_;
    const int w = std::clamp(crop_.width >> r, 1, width), h = std::clamp(crop_.height >> r, 1, height);
    const int x = crop_.x < 0 ? (width - w) / 2 : std::min((crop_.x + (1 << r) / 2) >> r, width - w);
    const int y = crop_.y < 0 ? (height - h) / 2 : std::min((crop_.y + (1 << r) / 2) >> r, height - h);
    region = {x, y, w, h};
  } else if (crop_.width > 0) {
    const int x = crop_.x < 0 ? (width - crop_.width) / 2 : crop_.x;
    const int y = crop_.y < 0 ? (height - crop_.height) / 2 : crop_.y;
    if (x < 0 || y < 0 || int64_t{x} + crop_.width > width || int64_t{y} + crop_.height > height) {
      *why = "--crop " + std::to_string(crop_.width) + ":" + std::to_string(crop_.height) +
             (crop_.x < 0 ? "" : ":" + std::to_string(crop_.x) + ":" + std::to_string(crop_.y)) +
             " reaches outside the " + std::to_string(width) + "x" + std::to_string(height) + " picture";
      return false;
    }
    region = {x, y, crop_.width, crop_.height};
  }
  fit::Placement place;
  if (!fit::Place(region.width, region.height, mode, &place, sampleAspect)) {
    *why = "the picture has no pixels";
    return false;
  }
  place.source.x += region.x;
  place.source.y += region.y;

  // The crop: every plane's pointer moved to the first shown pixel, on a
  // whole chroma sample (and a whole byte of a bit-packed format).
  int x = place.source.x, y = place.source.y;
  int alignX = 1 << desc->log2_chroma_w, alignY = 1 << desc->log2_chroma_h;
  if (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) alignX = std::max(alignX, 8);
  x -= x % alignX;
  y -= y % alignY;
  const int shownWidth = std::min(place.source.width, width - x);
  const int shownHeight = std::min(place.source.height, height - y);
  if (x != 0 || y != 0) {
    bool moved[4] = {};
    for (int c = 0; c < desc->nb_components; ++c) {
      const AVComponentDescriptor& comp = desc->comp[c];
      if (moved[comp.plane] || !planes[comp.plane]) continue;
      moved[comp.plane] = true;
      const bool chroma = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2);
      const int px = chroma ? x >> desc->log2_chroma_w : x;
      const int py = chroma ? y >> desc->log2_chroma_h : y;
      const long column = (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? long{px} * comp.step / 8 : long{px} * comp.step;
      planes[comp.plane] += long{py} * strides[comp.plane] + column;
    }
  }
  width = shownWidth;
  height = shownHeight;

  const int outWidth = place.screen.width, outHeight = place.screen.height;
  const int flags = (outWidth <= width && outHeight <= height) ? SWS_AREA : SWS_LANCZOS;
  sws_ = sws_getCachedContext(sws_, width, height, format, outWidth, outHeight, Target(kind), flags, nullptr,
                              nullptr, nullptr);
  if (!sws_) {
    *why = std::string("libswscale can't convert ") + name + " pictures";
    return false;
  }
  SetColours(sws_, colorspace, fullRange);
  // libswscale's vector code may write a few bytes past the end of each
  // output row: it scales into rows of its own, padded, and only the
  // picture's own columns are copied onto the screen.
  const size_t rowBytes = static_cast<size_t>(outWidth) * bytes;
  const size_t stride = (rowBytes + 2 * kRowPadding - 1) / kRowPadding * kRowPadding;
  if (!Room(&rows_, &rows_size_, stride * static_cast<size_t>(outHeight), why)) return false;
  uint8_t* dst[4] = {rows_.get(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  if (sws_scale(sws_, planes, strides, 0, height, dst, dstStride) <= 0) {
    *why = "libswscale could not scale the picture";
    return false;
  }
  uint8_t* to = out + (long{place.screen.y} * fit::kScreenWidth + place.screen.x) * bytes;
  for (int row = 0; row < outHeight; ++row)
    std::memcpy(to + static_cast<size_t>(row) * fit::kScreenWidth * bytes, rows_.get() + row * stride, rowBytes);
  if (kind == Pixels::kRgba)
    for (int i = 0; i < kScreenPixels; ++i) out[4 * i + 3] = 255;
  return true;
}

}  // namespace importer
