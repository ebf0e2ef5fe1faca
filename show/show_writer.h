// A show's frames from its pictures, written once for every program that
// makes a show (celpress's main loop, celimport, the studio): the first
// picture whole (after the palette of a colour show), every later one as the
// pixel pairs that changed since the picture before, each frame closed by its
// AnimEndFrame and handed to the file whole, the end record, and after it,
// from the programs that know them, the block of the show's facts
// (show/facts.h; celpress writes none). And the order the pictures are shown
// in: each once, or ping-pong.
//
// Nothing here ends the program: a failed write comes back as false, with the
// file's words in why(); the caller ends the run its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace show {

// The frames of a show of count pictures: count, or with ping-pong the
// pictures forwards and then back to the first, the last not shown twice at
// the turn: 2 count - 1.
int64_t FramesInOrder(int64_t count, bool pingPong);
// The picture (from 0) that frame k (from 0 to FramesInOrder - 1) of that
// order shows: k on the way forwards, 2 (count - 1) - k on the way back.
int64_t PictureOfFrame(int64_t k, int64_t count);

class ShowWriter {
 public:
  // handle: a file open for writing (an output of celpress's CreateOutput,
  // or any other); diffmin: changes of a pixel no larger than it are not
  // stored (celpress's D option; 0 for palette indices).
  ShowWriter(int handle, unsigned diffmin);

  // A palette record: kPaletteBytes of red, green, blue (6-bit values), the
  // one a colour show begins with, or one before a later frame whose colours
  // change (celedit's joins); the next frame hands it to the file.
  void Palette(std::span<const uint8_t> registers);
  // One frame of the picture (kScreenPixels of grey levels or palette
  // indices): whole if it is the first, else the pairs that changed since the
  // picture of the frame before, which the writer keeps. False when the file
  // refused it, or for a picture of another size.
  bool Frame(std::span<const uint8_t> picture);
  // The end record and the block of facts (facts::Block), if any, handed to
  // the file. False when the file refused them.
  bool End(std::span<const uint8_t> facts = {});

  // Frames written so far.
  int64_t frames() const { return frames_; }
  // Why the last call failed.
  const std::string& why() const { return why_; }

 private:
  // Writes the records gathered, whole; after a failure nothing more is written.
  bool HandOver();

  int handle_;
  unsigned diffmin_;
  std::vector<uint8_t> records_;   // of the frame being made
  std::vector<uint8_t> previous_;  // the picture of the frame before
  int64_t frames_ = 0;
  bool failed_ = false;
  std::string why_;
};

}  // namespace show
