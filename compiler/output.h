// The animation file as celpress writes it: its record tags, and the writer
// through which every record goes. Records are gathered for the cell being
// compiled and handed to the file whole when the cell is done, in the order and
// with the bytes that MyWrite was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "show/records.h"  // the record tags (16-bit, little-endian in the file)

// Opens the output and returns its handle; ends the run with code 3 when it
// can't be had, or when the name holds a file that is neither empty nor an
// animation. A regular file is written under a temporary name beside it, which
// the end of the run removes unless CloseOutput put it in the output's place.
// A program with words of its own for an output left untouched (what: "an
// existing picture", "a link", "an existing file that is not a show") says
// them here and ends; without one, celpress's lines are printed.
using OutputRefused = void (*)(const char* name, const char* what);
int CreateOutput(const char* name, OutputRefused refused = nullptr);
// Hands what is left to the file, closes it, and puts it in the place of the
// output's name; ends the run with code 5 when the file refuses any of it.
void CloseOutput(int handle);

// Adds count bytes to the records of the current cell. A failed or short write
// of them is reported by EndCell (code 5), when the cell is handed over; the
// bytes after it go nowhere.
size_t MyWrite(int handle, const void* buffer, size_t count);
// Hands the records of the cell just finished to the file: code 0, or 5
// (Unable to write to file) when a write to the handle failed or fell short.
int EndCell(int handle);
