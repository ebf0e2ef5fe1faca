// A show's frames from its pictures, written once for every program that
// makes a show (celpress's main loop, celimport, the studio): the first
// picture whole (after the palette of a colour show), every later one as the
// pixel pairs that changed since the picture before, each frame closed by its
// AnimEndFrame and handed to the file, the end record, and after it, from
// the programs that know them, the block of the show's facts (compiler/facts.h;
// celpress writes none). A failed write comes back as a status; the caller
// ends the run its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "compiler/image.h"

class ShowWriter {
 public:
  // handle: an output of CreateOutput, or any file open for writing; cellSize:
  // the bytes of one picture (320 x 200); diffmin: changes of grey no larger
  // than it are not stored (celpress's D option, 0 for palette indices).
  ShowWriter(int handle, size_t cellSize, unsigned diffmin);

  // The palette record that a colour show begins with: 256 entries of red,
  // green, blue (6-bit values). Only before the first frame, which hands it
  // to the file.
  void Palette(std::span<const uint8_t> registers);
  // One frame of the picture (cellSize bytes of grey levels or palette
  // indices in its Data): whole if it is the first, else the pairs that
  // changed since the picture of the frame before, which must stay as it was
  // until this call (celpress's Img1). Code 0, or 5 when the file refused it.
  int Frame(const Image* picture);
  // The end record and the block of facts (facts::Block), if any, handed to
  // the file. Code 0 or 5.
  int End(std::span<const uint8_t> facts = {});

 private:
  int handle_;
  size_t cellSize_;
  unsigned diffmin_;
  const Image* previous_ = nullptr;
};
