// Scaling onto the screen. Only the part of the source that is shown is
// handed to libswscale (the crop of --fill is a move of the plane pointers),
// and it is scaled straight into its rectangle of the screen. Shrinking uses
// the area filter, which averages every source pixel a screen pixel covers;
// enlarging uses Lanczos. A picture to be turned is placed as it is shown but
// cut and scaled as it is stored: only the scaled picture, at most the
// screen's pixels, is turned onto the screen.
#include "import/picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "import/source.h"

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

// The context cached in sws for these sizes, formats and flags: the one it
// holds, or a new one in its place (libswscale frees the old one).
bool Cache(av::Scaler* sws, int width, int height, AVPixelFormat format, int outWidth, int outHeight,
           AVPixelFormat outFormat, int flags) {
  sws->reset(sws_getCachedContext(sws->release(), width, height, format, outWidth, outHeight, outFormat, flags, nullptr,
                                  nullptr, nullptr));
  return *sws != nullptr;
}

// The luminance in full range: a video's 16 to 235 become 0 to 255.
void SetColours(SwsContext* sws, AVColorSpace colorspace, bool fullRange) {
  int* inverse = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0)
    return;
  const int* coefficients = sws_getCoefficients(
      colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : colorspace);
  sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, brightness, contrast, saturation);
}

// Moves each plane's pointer to the pixel at x, y, which the caller has put
// on a whole chroma sample (and a whole byte of a bit-packed format).
void MovePlanes(const AVPixFmtDescriptor* desc, const uint8_t* planes[4], const int strides[4], int x, int y) {
  if (x == 0 && y == 0) return;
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

// Pixels of blue, green, red and alpha made red, green, blue and an opaque
// alpha, from one row into another (or the same), four at a time in the
// compiler's vector type.
void SwapRedBlue(const uint8_t* from, uint8_t* to, int pixels) {
  using Words = uint32_t __attribute__((vector_size(16)));
  auto swap = [](auto words) {
    if constexpr (std::endian::native == std::endian::little)
      return (words & 0x0000FF00u) | (words >> 16 & 0xFFu) | (words & 0xFFu) << 16 | 0xFF000000u;
    else
      return (words & 0x00FF0000u) | (words >> 16 & 0xFF00u) | (words & 0xFF00u) << 16 | 0xFFu;
  };
  int i = 0;
  for (; i + 4 <= pixels; i += 4) {
    Words words;
    std::memcpy(&words, from + 4 * i, 16);
    words = swap(words);
    std::memcpy(to + 4 * i, &words, 16);
  }
  for (; i < pixels; ++i) {
    uint32_t word;
    std::memcpy(&word, from + 4 * i, 4);
    word = swap(word);
    std::memcpy(to + 4 * i, &word, 4);
  }
}

}  // namespace

bool Scaler::Room(Rows* buffer, size_t* size, size_t need, std::string* why) {
  if (*size >= need) return true;
  buffer->reset(static_cast<uint8_t*>(av_malloc(need)));
  *size = *buffer ? need : 0;
  if (!*buffer) *why = "not enough memory";
  return *size != 0;
}

void Scaler::SetBackground(uint8_t red, uint8_t green, uint8_t blue) { background_ = {red, green, blue}; }
void Scaler::SetOrientation(Orientation orientation) { orientation_ = orientation; }
void Scaler::SetCrop(const fit::Rect& crop) { crop_ = crop; }
void Scaler::SetReduction(int log2) { factor_ = 1 << log2; }

bool Scaler::Reducible(int width, int height, fit::Mode mode, double sampleAspect, int factor) const {
  if (width <= 0 || height <= 0) return false;
  if (orientation_.Sideways()) {
    std::swap(width, height);
    if (sampleAspect > 0) sampleAspect = 1 / sampleAspect;
  }
  if (crop_.width > 0) {
    // a crop that reaches outside is refused, in the whole picture's numbers
    if (int64_t{std::max(crop_.x, 0)} + crop_.width > width || int64_t{std::max(crop_.y, 0)} + crop_.height > height)
      return false;
    width = crop_.width;
    height = crop_.height;
  }
  fit::Placement place;
  if (!fit::Place(width, height, mode, &place, sampleAspect)) return false;
  // a reduction rounds up; a reduced picture must not come out at the
  // screen's own size, which is placed pixel for pixel whatever its shape
  auto reduced = [factor](int n) { return (n + factor - 1) / factor; };
  return reduced(place.source.width) >= 2 * place.screen.width &&
         reduced(place.source.height) >= 2 * place.screen.height &&
         !(reduced(width) == fit::kScreenWidth && reduced(height) == fit::kScreenHeight);
}

int Scaler::Reduction(int width, int height, fit::Mode mode, double sampleAspect) const {
  int log2 = 0;
  while (log2 < 3 && Reducible(width, height, mode, sampleAspect, 2 << log2)) ++log2;
  return log2;
}

int Scaler::Factor(int width, int height, fit::Mode mode, double sampleAspect) const {
  // (the sizes a factor gives only shrink as it grows, but for the one that
  // is the screen's own: past it, the next factor may do)
  int factor = 1;
  for (int f = 2; f <= std::max(width, height); ++f) {
    if (Reducible(width, height, mode, sampleAspect, f)) {
      factor = f;
    } else {
      const int w = (width + f - 1) / f, h = (height + f - 1) / f;
      if (!(w == fit::kScreenWidth && h == fit::kScreenHeight)) break;
    }
  }
  return factor;
}

bool Scaler::Flatten(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, bool fullRange,
                     AVColorSpace colorspace, int width, int height, av::Scaler* sws, Rows* buffer, size_t* size,
                     std::string* why) {
  // (libswscale's quick way from 4:2:0 to RGB leaves the last columns of a
  // row unwritten unless the width is a multiple of 8, and its exact rounding
  // alone darkens white; with a colour sample worked out for each pixel it
  // writes every column, and white stays white)
  if (!Cache(sws, width, height, format, width, height, AV_PIX_FMT_RGBA,
             SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND)) {
    *why = std::string("libswscale can't convert ") + av_get_pix_fmt_name(format) + " pictures";
    return false;
  }
  SetColours(sws->get(), colorspace, fullRange);
  if (!Room(buffer, size, size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height) + kRowPadding, why))
    return false;
  uint8_t* dst[4] = {buffer->get(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {4 * width, 0, 0, 0};
  if (sws_scale(sws->get(), planes, strides, 0, height, dst, dstStride) <= 0) {
    *why = "libswscale could not convert the picture";
    return false;
  }
  // each colour weighed by its opacity against the background's; whatever a
  // transparent pixel holds counts for nothing
  uint8_t* p = buffer->get();
  for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + background_[c] * (255 - a) + 127) / 255);
    p[3] = 255;
  }
  return true;
}

bool Scaler::Spread(const uint8_t* planes[4], int strides[4], AVPixelFormat* format, bool fullRange,
                    AVColorSpace colorspace, int width, int height, av::Scaler* sws, Rows* buffer, size_t* size,
                    std::string* why) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*format);
  const AVPixelFormat to = desc->comp[0].depth > 8 ? AV_PIX_FMT_YUV444P16 : AV_PIX_FMT_YUV444P;
  if (!Cache(sws, width, height, *format, width, height, to, SWS_POINT | SWS_ACCURATE_RND)) {
    *why = std::string("libswscale can't convert ") + desc->name + " pictures";
    return false;
  }
  // the same range and colours in and out: nothing but the colour samples change
  int* inverse = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(sws->get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0) {
    const int* coefficients = sws_getCoefficients(
        colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : colorspace);
    sws_setColorspaceDetails(sws->get(), coefficients, fullRange ? 1 : 0, coefficients, fullRange ? 1 : 0, brightness,
                             contrast, saturation);
  }
  const size_t stride =
      (static_cast<size_t>(width) * (to == AV_PIX_FMT_YUV444P ? 1 : 2) + kRowPadding - 1) / kRowPadding * kRowPadding;
  const size_t plane = stride * static_cast<size_t>(height);
  if (!Room(buffer, size, 3 * plane + kRowPadding, why)) return false;
  uint8_t* dst[4] = {buffer->get(), buffer->get() + plane, buffer->get() + 2 * plane, nullptr};
  const int dstStride[4] = {static_cast<int>(stride), static_cast<int>(stride), static_cast<int>(stride), 0};
  if (sws_scale(sws->get(), planes, strides, 0, height, dst, dstStride) <= 0) {
    *why = "libswscale could not convert the picture";
    return false;
  }
  for (int p = 0; p < 4; ++p) {
    planes[p] = dst[p];
    strides[p] = dstStride[p];
  }
  *format = to;
  return true;
}

bool Scaler::Scale(const AVFrame* frame, fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out,
                   std::string* why) {
  if (ScaleOnto(frame, mode, sampleAspect, kind, out, why)) return true;
  // a screen of black rather than what was there
  std::memset(out, 0, static_cast<size_t>(kScreenPixels) * static_cast<int>(kind));
  return false;
}

bool Scaler::ScaleOnto(const AVFrame* frame, fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out,
                       std::string* why) {
  const int bytes = static_cast<int>(kind);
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
  if (budget_ && !budget_->Pixels(int64_t{frame->width} * frame->height)) {
    *why = budget_->Why();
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
  // first, before any scaling averages a hidden colour into the visible ones.
  bool fullRange = FullRange(frame, desc);
  AVColorSpace colorspace = frame->colorspace;
  const char* name = desc->name;
  auto flattened = [&](Rows* flat, int flatWidth) {
    for (int p = 0; p < 4; ++p) planes[p] = nullptr, strides[p] = 0;
    planes[0] = flat->get();
    strides[0] = 4 * flatWidth;
    format = AV_PIX_FMT_RGBA;
    desc = av_pix_fmt_desc_get(format);
    fullRange = true;
    colorspace = AVCOL_SPC_RGB;
  };
  if (desc->flags & AV_PIX_FMT_FLAG_ALPHA) {
    if (!Flatten(planes, strides, format, fullRange, colorspace, width, height, &flat_sws_, &flat_, &flat_size_, why))
      return false;
    flattened(&flat_, width);
  }
  // the picture as it is shown
  const bool sideways = orientation_.Sideways();
  const int shownWidth = sideways ? height : width, shownHeight = sideways ? width : height;
  if (sideways && sampleAspect > 0) sampleAspect = 1 / sampleAspect;

  // the part the user cut out, in the picture as it is shown
  fit::Rect region{0, 0, shownWidth, shownHeight};
  if (crop_.width > 0 && factor_ > 1) {
    // a reduced picture: the crop (which Reduction found within the whole
    // picture) reduced as much, its edges rounded, within the picture
    const int f = factor_;
    const int w = std::clamp(crop_.width / f, 1, shownWidth), h = std::clamp(crop_.height / f, 1, shownHeight);
    const int x = crop_.x < 0 ? (shownWidth - w) / 2 : std::min((crop_.x + f / 2) / f, shownWidth - w);
    const int y = crop_.y < 0 ? (shownHeight - h) / 2 : std::min((crop_.y + f / 2) / f, shownHeight - h);
    region = {x, y, w, h};
  } else if (crop_.width > 0) {
    const int x = crop_.x < 0 ? (shownWidth - crop_.width) / 2 : crop_.x;
    const int y = crop_.y < 0 ? (shownHeight - crop_.height) / 2 : crop_.y;
    if (x < 0 || y < 0 || int64_t{x} + crop_.width > shownWidth || int64_t{y} + crop_.height > shownHeight) {
      *why = "--crop " + std::to_string(crop_.width) + ":" + std::to_string(crop_.height) +
             (crop_.x < 0 ? "" : ":" + std::to_string(crop_.x) + ":" + std::to_string(crop_.y)) +
             " reaches outside the " + std::to_string(shownWidth) + "x" + std::to_string(shownHeight) + " picture";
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
  // the shown part as the picture is stored, and the size it is scaled to
  // before it is turned
  // black where the picture doesn't reach (an opaque black in RGBA)
  if (place.screen.x != 0 || place.screen.y != 0 || place.screen.width != fit::kScreenWidth ||
      place.screen.height != fit::kScreenHeight) {
    std::memset(out, 0, static_cast<size_t>(kScreenPixels) * bytes);
    if (kind == Pixels::kRgba)
      for (int i = 0; i < kScreenPixels; ++i) out[4 * i + 3] = 255;
  }
  const fit::Rect stored = StoredRect(place.source, orientation_, width, height);
  const int outWidth = sideways ? place.screen.height : place.screen.width;
  const int outHeight = sideways ? place.screen.width : place.screen.height;

  // The crop: every plane's pointer moved to the first shown pixel, on a
  // whole chroma sample (and a whole byte of a bit-packed format).
  int x = stored.x, y = stored.y;
  int alignX = 1 << desc->log2_chroma_w, alignY = 1 << desc->log2_chroma_h;
  if (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) alignX = std::max(alignX, 8);
  if (!orientation_.Identity() && (x % alignX != 0 || y % alignY != 0)) {
    // A turned picture cut between two chroma samples is cut exactly: a cut
    // that starts a sample early would show, once turned, on another edge
    // than the one the user moved. The part from the sample before, to the
    // end of the sample it ends in, is given a colour sample for each pixel
    // (a YUV picture keeps its luminance as it is; any other is made RGBA),
    // and the cut starts within it.
    const int fromX = x - x % alignX, fromY = y - y % alignY;
    const int toX = std::min((x + stored.width + alignX - 1) / alignX * alignX, width);
    const int toY = std::min((y + stored.height + alignY - 1) / alignY * alignY, height);
    const int copyWidth = toX - fromX, copyHeight = toY - fromY;
    MovePlanes(desc, planes, strides, fromX, fromY);
    if (!(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BITSTREAM)) && desc->nb_components >= 3) {
      if (!Spread(planes, strides, &format, fullRange, colorspace, copyWidth, copyHeight, &flat_sws_, &flat_,
                  &flat_size_, why))
        return false;
    } else {
      if (!Flatten(planes, strides, format, fullRange, colorspace, copyWidth, copyHeight, &flat_sws_, &flat_,
                   &flat_size_, why))
        return false;
      flattened(&flat_, copyWidth);
    }
    desc = av_pix_fmt_desc_get(format);
    MovePlanes(desc, planes, strides, x - fromX, y - fromY);
    width = stored.width;
    height = stored.height;
  } else {
    x -= x % alignX;
    y -= y % alignY;
    const int cutWidth = std::min(stored.width, width - x);
    const int cutHeight = std::min(stored.height, height - y);
    MovePlanes(desc, planes, strides, x, y);
    width = cutWidth;
    height = cutHeight;
  }

  int flags = (outWidth <= width && outHeight <= height) ? SWS_AREA : SWS_LANCZOS;
  // Colour comes as blue, green, red and alpha, with exact rounding, and is
  // put in order below: libswscale has vector code for that order (on a
  // 4:3 clip, 40% less work than red first, which it does one pixel at a
  // time), and its exact rounding keeps the colours those of red first.
  AVPixelFormat target = Target(kind);
  if (kind == Pixels::kRgba) {
    target = AV_PIX_FMT_BGRA;
    flags |= SWS_ACCURATE_RND;
  }
  if (!Cache(&sws_, width, height, format, outWidth, outHeight, target, flags)) {
    *why = std::string("libswscale can't convert ") + name + " pictures";
    return false;
  }
  SetColours(sws_.get(), colorspace, fullRange);
  // libswscale's vector code may write a few bytes past the end of each
  // output row: it scales into rows of its own, padded, and only the
  // picture's own columns are copied onto the screen.
  const size_t rowBytes = static_cast<size_t>(outWidth) * bytes;
  const size_t stride = (rowBytes + 2 * kRowPadding - 1) / kRowPadding * kRowPadding;
  if (!Room(&rows_, &rows_size_, stride * static_cast<size_t>(outHeight), why)) return false;
  uint8_t* dst[4] = {rows_.get(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  if (sws_scale(sws_.get(), planes, strides, 0, height, dst, dstStride) <= 0) {
    *why = "libswscale could not scale the picture";
    return false;
  }
  uint8_t* to = out + (long{place.screen.y} * fit::kScreenWidth + place.screen.x) * bytes;
  if (orientation_.Identity()) {
    for (int row = 0; row < outHeight; ++row) {
      uint8_t* into = to + static_cast<size_t>(row) * fit::kScreenWidth * bytes;
      if (kind == Pixels::kRgba)
        SwapRedBlue(rows_.get() + row * stride, into, outWidth);
      else
        std::memcpy(into, rows_.get() + row * stride, rowBytes);
    }
  } else {
    if (kind == Pixels::kRgba)
      for (int row = 0; row < outHeight; ++row)
        SwapRedBlue(rows_.get() + row * stride, rows_.get() + row * stride, outWidth);
    OrientInto(rows_.get(), outWidth, outHeight, stride, bytes, orientation_, to,
               static_cast<size_t>(fit::kScreenWidth) * bytes);
  }
  return true;
}

bool Scaler::Follow(const AVFrame* frame, const fit::Rect& changed, fit::Mode mode, double sampleAspect,
                    std::string* why) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  // (a block's corner is any pixel: a format of whole pixels, each with its own colour)
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) || desc->log2_chroma_w ||
      desc->log2_chroma_h) {
    *why = std::string("libswscale can't convert ") + (desc ? desc->name : "these") + " pictures by parts";
    return false;
  }
  const int width = frame->width, height = frame->height;
  if (width <= 0 || height <= 0) {
    *why = "the picture has no pixels";
    return false;
  }
  followed_changed_ = false;
  if (!reduced_frame_ || width != followed_width_ || height != followed_height_ || format != followed_format_) {
    // a new picture, the one before it transparent: the background all over
    const int f = Factor(width, height, mode, sampleAspect);
    const int w = (width + f - 1) / f, h = (height + f - 1) / f;
    reduced_.resize(size_t{4} * static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < reduced_.size(); i += 4) {
      std::memcpy(&reduced_[i], background_.data(), 3);
      reduced_[i + 3] = 255;
    }
    reduced_frame_.reset(av_frame_alloc());
    if (!reduced_frame_) {
      *why = "not enough memory";
      return false;
    }
    reduced_frame_->format = AV_PIX_FMT_RGBA;
    reduced_frame_->width = w;
    reduced_frame_->height = h;
    reduced_frame_->linesize[0] = 4 * w;
    reduced_frame_->data[0] = reduced_.data();
    reduced_frame_->color_range = AVCOL_RANGE_JPEG;
    followed_width_ = width;
    followed_height_ = height;
    followed_format_ = format;
    followed_factor_ = f;
    followed_changed_ = true;
  }
  const int f = followed_factor_;
  const int reducedWidth = reduced_frame_->width;
  // the changed rectangle within the picture, widened to whole blocks
  const int x0 = std::clamp(changed.x, 0, width), y0 = std::clamp(changed.y, 0, height);
  const int x1 = std::clamp(changed.x + std::max(changed.width, 0), x0, width);
  const int y1 = std::clamp(changed.y + std::max(changed.height, 0), y0, height);
  if (x0 == x1 || y0 == y1) return true;
  const int bx0 = x0 / f, bx1 = (x1 + f - 1) / f, by0 = y0 / f, by1 = (y1 + f - 1) / f;
  const int px0 = bx0 * f, px1 = std::min(bx1 * f, width), stripWidth = px1 - px0;
  if (budget_ && !budget_->Pixels(int64_t{stripWidth} * (std::min(by1 * f, height) - by0 * f))) {
    *why = budget_->Why();
    return false;
  }
  const bool fullRange = FullRange(frame, desc);
  for (int by = by0; by < by1; ++by) {
    // a row of blocks, made RGBA over the background, then each block averaged
    const int py = by * f, rows = std::min(f, height - py);
    const uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    const int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    MovePlanes(desc, planes, strides, px0, py);
    if (!Flatten(planes, strides, format, fullRange, frame->colorspace, stripWidth, rows, &follow_sws_, &strip_,
                 &strip_size_, why))
      return false;
    const uint8_t* strip = strip_.get();
    for (int bx = bx0; bx < bx1; ++bx) {
      const int from = bx * f - px0, to = std::min(from + f, stripWidth);
      uint32_t sum[3] = {};
      for (int y = 0; y < rows; ++y) {
        const uint8_t* p = strip + (static_cast<size_t>(y) * stripWidth + from) * 4;
        for (int x = from; x < to; ++x, p += 4) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
      }
      const uint32_t n = static_cast<uint32_t>(rows * (to - from));
      uint8_t* out = &reduced_[(static_cast<size_t>(by) * reducedWidth + bx) * 4];
      for (int c = 0; c < 3; ++c) {
        const auto average = static_cast<uint8_t>((sum[c] + n / 2) / n);
        followed_changed_ |= out[c] != average;
        out[c] = average;
      }
    }
  }
  return true;
}

bool Scaler::ScaleFollowed(fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out, std::string* why) {
  if (!reduced_frame_) {
    *why = "no picture to scale";
    return false;
  }
  // the crop, given in the picture's own pixels, is reduced as the picture is
  const int factor = factor_;
  factor_ = followed_factor_;
  const bool scaled = Scale(reduced_frame_.get(), mode, sampleAspect, kind, out, why);
  factor_ = factor;
  return scaled;
}

}  // namespace importer
