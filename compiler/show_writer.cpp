// The frames of a show from its pictures, through celpress's writer
// (MyWrite, EndCell) and encoder (EncodeCell).
#include "compiler/show_writer.h"

#include "compiler/encode.h"
#include "compiler/output.h"

ShowWriter::ShowWriter(int handle, size_t cellSize, unsigned diffmin)
    : handle_(handle), cellSize_(cellSize), diffmin_(diffmin) {}

void ShowWriter::Palette(std::span<const uint8_t> registers) {
  WriteTag(handle_, AnimPalette);
  MyWrite(handle_, registers.data(), registers.size());
}

// With previous_ still null the picture goes whole after AnimFull. Later frames are encoded
// against previous_, which is only a pointer, so that picture must stay unchanged.
int ShowWriter::Frame(const Image* picture) {
  if (previous_ == nullptr) {
    WriteTag(handle_, AnimFull);
    MyWrite(handle_, picture->Data.get(), cellSize_);
  } else {
    EncodeCell(handle_, previous_, picture, cellSize_, cellSize_ / 2, diffmin_);
  }
  WriteTag(handle_, AnimEndFrame);
  previous_ = picture;
  return EndCell(handle_);
}

// EndCell reports a failed write of any earlier record to this handle, not only of these.
int ShowWriter::End(std::span<const uint8_t> facts) {
  WriteTag(handle_, AnimEnd);
  MyWrite(handle_, facts.data(), facts.size());
  return EndCell(handle_);
}
