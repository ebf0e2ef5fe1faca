// The terminal screen's encoders: one for each way of putting a picture on a
// terminal (kitty's graphics protocol, sixels, iTerm2's images, symbols),
// each turning the newest picture into the bytes that bring what the
// terminal shows up to it. The screen (terminal.cpp) holds the terminal, its
// hand-over and the thread that writes, and picks the encoder from its table
// of protocols; an encoder knows nothing of those.
#pragma once

#include <chafa.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/display/terminal.h"
#include "platform/pc/vga.h"

namespace display {

template <typename T, void (*Unref)(T*)>
struct Unreffer {
  void operator()(T* p) const {
    if (p) Unref(p);
  }
};
using TermInfo = std::unique_ptr<ChafaTermInfo, Unreffer<ChafaTermInfo, chafa_term_info_unref>>;
using Canvas = std::unique_ptr<ChafaCanvas, Unreffer<ChafaCanvas, chafa_canvas_unref>>;

// What an encoder draws for: one terminal at one size. A new terminal or a
// new size gets a new encoder, on a terminal cleared to black.
struct EncoderSetup {
  ChafaTermInfo* info = nullptr;  // the terminal's sequences; the screen's, alive as long as the encoder
  TerminalSize size;
  Placement place;
  // the colours the terminal's text takes: direct, 240 pens or 16
  ChafaCanvasMode colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  bool kitty_edits = false;  // the terminal edits a kitty image in place (kitty itself)
  // The terminal's sixel colour registers are shared by all its images and
  // keep their colours from one image to the next (xterm, told so when covered).
  bool shared_registers = false;
  std::atomic<uint64_t>* cells_matched = nullptr;  // the terminal page's count of cells matched
};

// A picture of the screen: its pixels as ARGB, and the same as the pens of
// display memory and the DAC's 6-bit colours they stand for.
struct Picture {
  const uint32_t* argb = nullptr;  // pc::kScreenBytes pixels
  const uint8_t* pens = nullptr;   // pc::kScreenBytes
  const uint8_t* dac = nullptr;    // pc::kPaletteBytes
};

class PictureEncoder {
 public:
  virtual ~PictureEncoder() = default;
  // Appends to out the bytes that change what the terminal shows (the
  // picture encoded before; black before the first) into this picture.
  // changed holds every pixel that differs from the picture encoded before
  // (the whole screen for the first, and after a new palette).
  virtual void Encode(const Picture& picture, const pc::ScreenRect& changed, std::string* out) = 0;
};

std::unique_ptr<PictureEncoder> MakeKittyEncoder(const EncoderSetup& setup);
std::unique_ptr<PictureEncoder> MakeSixelEncoder(const EncoderSetup& setup);
std::unique_ptr<PictureEncoder> MakeItermEncoder(const EncoderSetup& setup);
std::unique_ptr<PictureEncoder> MakeSymbolsEncoder(const EncoderSetup& setup);

// The terminal's sequence that puts the cursor on cell x, y (from 0).
std::string CursorTo(ChafaTermInfo* info, int x, int y);

}  // namespace display
