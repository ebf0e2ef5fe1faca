// The frame difference encoder: the pixel pairs that changed since the cell
// before, as AnimWord records (an isolated pair) and AnimRun records (two or
// more adjacent pairs), made by the show library's encoder (show/encode.h,
// which every program that writes a show shares) and handed to the writer.
#include "compiler/encode.h"

#include <cstdint>
#include <vector>

#include "compiler/output.h"
#include "show/encode.h"

namespace {

// The records of the cell being encoded; kept from cell to cell, so that
// its room is had once.
std::vector<uint8_t> Records;

}  // namespace

void EncodeCell(int handle, const Image* previous, const Image* current, size_t cellSize, size_t cellWords,
                unsigned diffmin) {
  Records.clear();
  show::EncodeChanges(previous->Data.get(), current->Data.get(), cellSize, cellWords, diffmin, &Records);
  MyWrite(handle, Records.data(), Records.size());
}
