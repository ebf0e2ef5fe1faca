// A decoded picture scaled onto the 320x200 screen through libswscale, placed
// as the screen's shape asks, black where it doesn't reach.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av/owners.h"
#include "import/fit.h"
#include "import/orientation.h"
#include "import/screen.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace importer {

class Budget;

// What the screen's pixels are made of: the luminance (one byte, full range),
// red, green and blue (three bytes), or those and an opaque alpha (four).
enum class Pixels { kLuma = 1, kRgb = 3, kRgba = 4 };

class Scaler {
 public:
  Scaler() = default;
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Scales the frame into out: 320 x 200 pixels of the given kind, rows from
  // the top. False, with the reason, when libswscale can't take it.
  bool Scale(const AVFrame* frame, fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out, std::string* why);
  // The colour that a picture's transparent parts show (black unless set).
  void SetBackground(uint8_t red, uint8_t green, uint8_t blue);
  // How the picture is turned to be placed (upright, and as asked): it is
  // cut and scaled as it is stored, and only the scaled picture is turned.
  void SetOrientation(Orientation orientation);
  // The part of the (turned) picture that is placed: width and height, and
  // its top left corner, or x and y -1 for the middle. A width of 0: all of it.
  void SetCrop(const fit::Rect& crop);
  // How many times (log2, at most 3) a picture of width x height could be
  // decoded smaller in each direction and still give every screen pixel
  // two of its own or more across and down, as the orientation and crop set
  // and the mode place it.
  int Reduction(int width, int height, fit::Mode mode, double sampleAspect) const;
  // The pictures come 2^log2 times smaller than their file says: the crop,
  // given in the file's pixels, is reduced as much.
  void SetReduction(int log2);
  // The pixels it reads are spent from the budget, when there is one.
  void SetBudget(Budget* budget) { budget_ = budget; }

  // A picture that changes by parts, as an animation's canvas does when each
  // frame redraws a rectangle of it: each picture is given with the
  // rectangle in which it differs from the one given before (the picture
  // before the first is taken as wholly transparent), and only that
  // rectangle is read. The picture is kept reduced by whole blocks of n x n
  // pixels, each averaged over the background, n as large as leaves every
  // pixel of its place on the screen two or more of its own across and down
  // (1 for a picture already that small): a frame costs what it changes,
  // and the screen is scaled from the reduced picture, whatever the canvas's size.
  bool Follow(const AVFrame* frame, const fit::Rect& changed, fit::Mode mode, double sampleAspect, std::string* why);
  // Whether the last picture followed changed the reduced picture (a change
  // too small to move a block's average leaves the screen as it was).
  bool FollowedChanged() const { return followed_changed_; }
  // The picture followed, scaled into out as Scale scales a picture.
  bool ScaleFollowed(fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out, std::string* why);
  // The factor n that Follow reduces a picture of width x height by.
  int Factor(int width, int height, fit::Mode mode, double sampleAspect) const;

 private:
  using Rows = av::Buffer;
  // Scale, but for the screen it leaves on failure.
  bool ScaleOnto(const AVFrame* frame, fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out,
                 std::string* why);
  // A picture with alpha over the background, at its own size, as RGBA,
  // through the given context into the given buffer.
  bool Flatten(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, bool fullRange,
               AVColorSpace colorspace, int width, int height, av::Scaler* sws, Rows* buffer, size_t* size,
               std::string* why);
  // A YUV picture whose colour has fewer samples than pixels made one of
  // 4:4:4, at its own size and range, its luminance as it was, through the
  // given context into the given buffer: planes, strides and format become
  // the copy's.
  bool Spread(const uint8_t* planes[4], int strides[4], AVPixelFormat* format, bool fullRange, AVColorSpace colorspace,
              int width, int height, av::Scaler* sws, Rows* buffer, size_t* size, std::string* why);
  // Where the picture's shown part fits on the screen, as the orientation
  // and crop set and the mode places it, and true when each pixel of it
  // would still have two or more of the source's across and down were the
  // source reduced by factor (rounded up) and not of the screen's own size.
  bool Reducible(int width, int height, fit::Mode mode, double sampleAspect, int factor) const;

  av::Scaler sws_;
  av::Scaler flat_sws_;
  av::Scaler follow_sws_;
  Budget* budget_ = nullptr;
  std::array<uint8_t, 3> background_{0, 0, 0};
  Orientation orientation_;
  fit::Rect crop_;
  int factor_ = 1;  // how many times smaller than its file says the picture comes
  // The scaled picture's rows, each padded to a multiple of kRowPadding and
  // by that much again: libswscale's room to write past a row's end.
  static constexpr size_t kRowPadding = 64;
  // Makes the buffer at least need bytes (av_malloc'd, so aligned as
  // libswscale likes it); false with the reason when there is no room.
  static bool Room(Rows* buffer, size_t* size, size_t need, std::string* why);
  Rows rows_;
  size_t rows_size_ = 0;
  Rows flat_;
  size_t flat_size_ = 0;
  // The picture followed: its size and format, the factor, and the reduced
  // picture (RGBA, opaque) with a frame that shows it.
  int followed_width_ = 0, followed_height_ = 0, followed_format_ = -1, followed_factor_ = 1;
  bool followed_changed_ = false;
  std::vector<uint8_t> reduced_;
  av::Frame reduced_frame_;
  Rows strip_;  // a row of blocks of the changed rectangle, flattened
  size_t strip_size_ = 0;
};

}  // namespace importer
