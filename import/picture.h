// A decoded picture scaled onto the 320x200 screen through libswscale, placed
// as the screen's shape asks, black where it doesn't reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "import/fit.h"

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace importer {

inline constexpr int kScreenPixels = fit::kScreenWidth * fit::kScreenHeight;

// What the screen's pixels are made of: the luminance (one byte, full range),
// red, green and blue (three bytes), or those and an opaque alpha (four).
enum class Pixels { kLuma = 1, kRgb = 3, kRgba = 4 };

class Scaler {
 public:
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Scales the frame into out: 320 x 200 pixels of the given kind, rows from
  // the top. False, with the reason, when libswscale can't take it.
  bool Scale(const AVFrame* frame, fit::Mode mode, double sampleAspect, Pixels kind, uint8_t* out,
             std::string* why);

 private:
  SwsContext* sws_ = nullptr;
  // The scaled picture's rows, each padded to a multiple of kRowPadding and
  // by that much again: libswscale's room to write past a row's end.
  static constexpr size_t kRowPadding = 64;
  struct FreeRows {
    void operator()(uint8_t* rows) const;
  };
  std::unique_ptr<uint8_t, FreeRows> rows_;
  size_t rows_size_ = 0;
};

}  // namespace importer
