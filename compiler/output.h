// The animation file as celpress writes it: its record tags, and the writer
// through which every record goes. Records are gathered for the cell being
// compiled and handed to the file whole when the cell is done, in the order and
// with the bytes that MyWrite was given.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- the record tags (16-bit, little-endian in the file)
inline constexpr uint16_t AnimEnd = 0x0000;
inline constexpr uint16_t AnimEndFrame = 0x1000;
inline constexpr uint16_t AnimWord = 0x2000;
inline constexpr uint16_t AnimRun = 0x3000;
inline constexpr uint16_t AnimFull = 0x4000;
inline constexpr uint16_t AnimPalette = 0x5000;

// Opens the output and returns its handle; ends the run with code 3 when it
// can't be had, or when the name holds a file that is neither empty nor an
// animation. A regular file is written under a temporary name beside it, which
// the end of the run removes unless CloseOutput put it in the output's place.
int CreateOutput(const char* name);
// Hands what is left to the file, closes it, and puts it in the place of the
// output's name; ends the run with code 5 when the file refuses any of it.
void CloseOutput(int handle);

// Adds count bytes to the records of the current cell. A failed or short write
// of them is reported by EndCell (code 5), when the cell is handed over; the
// bytes after it go nowhere.
size_t MyWrite(int handle, const void* buffer, size_t count);
// A tag as one 16-bit little-endian word.
void WriteTag(int handle, uint16_t tag);
// A tag with its two header words (position and pair or count), as one 6-byte record head.
void WriteTagWords(int handle, uint16_t tag, size_t first, size_t second);
// Hands the records of the cell just finished to the file: code 0, or 5
// (Unable to write to file) when a write to the handle failed or fell short.
int EndCell(int handle);
