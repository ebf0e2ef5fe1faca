// celpress: the animation compiler's command line and main loop, the frame
// difference encoder, the cell list, the grey levels, and the error path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/image.h"

// ---- the animation file's record tags (16-bit, little-endian in the file)
inline constexpr uint16_t AnimEnd = 0x0000;
inline constexpr uint16_t AnimEndFrame = 0x1000;
inline constexpr uint16_t AnimWord = 0x2000;
inline constexpr uint16_t AnimRun = 0x3000;
inline constexpr uint16_t AnimFull = 0x4000;
inline constexpr uint16_t AnimPalette = 0x5000;

// ---- command line and main loop
inline constexpr size_t kNameSize = 80;  // 79 characters and the terminator
inline constexpr unsigned kMaxDiffMin = 255;

struct CommandLine {
  std::array<char, kNameSize> FileSpec{};  // the cells' wildcard specification
  std::array<char, kNameSize> OutName{};   // the animation file; empty when not given
  unsigned DiffMin = 0;                    // the D option, 0 to 255
  bool PingPong = false;                   // the P option
};

// What the argument scan decided. When Usage is not negative the program ends
// through PrintUsage(Usage), after the "Unknown parameter" line quoting
// Unknown when Unknown is set, or the too-long line quoting TooLong; with
// QuoteWildcard (a third name) the help text is preceded by advice to quote
// the wildcard.
struct ScanResult {
  int Usage = -1;
  const char* Unknown = nullptr;
  const char* TooLong = nullptr;
  bool QuoteWildcard = false;
};

// Scans the arguments (argv[1] to argv[argc - 1]) into line; stops at the first
// argument that ends the program. "--" ends the options: every argument after
// it is a name.
ScanResult ScanArguments(int argc, const char* const* argv, CommandLine* line);
// The D option's number: atoi of the text, any value above 255 (negative ones included) made 255.
unsigned ParseDiffMin(const char* text);

void PrintCopyright();
// Writes count bytes to the handle; any failed or short write ends the run with code 5.
size_t MyWrite(int handle, const void* buffer, size_t count);
// The whole program; returns only with status 0 (every failure ends it at once).
int CelpressMain(int argc, const char* const* argv);

// ---- frame difference encoder
// Writes the change records (AnimWord, AnimRun) that turn the previous grey
// image into the new one, ignoring changes of grey no larger than diffmin.
void EncodeCell(int handle, const Image* previous, const Image* current, size_t cellSize, size_t cellWords,
                unsigned diffmin);

// ---- cell list
inline constexpr int kMaxFiles = 100;      // names kept by the search
inline constexpr int kMaxListNames = 200;  // room for the ping-pong tail
extern std::array<std::array<char, kNameSize>, kMaxListNames> NameList;
extern int NamesFound;

// Builds the sorted cell list (and the ping-pong tail) and prints its messages;
// ends the run with code 6 when nothing matches.
void GetNames(const char* fileSpec, bool pingPong);
// The pieces of GetNames: the search (every match sorted, the first 100
// appended to NameList, with a warning naming those left out), the sort, the tail.
void SearchNames(const char* fileSpec);
void SortNames(std::vector<std::string>& names);
void AddPingPong();
// The name to open cell index by: the folder of the file specification and the
// entry's name.
std::string CellPath(int index);

// ---- grey levels
// Turns Width * Height pixels of red, green, blue into one grey byte each, in
// place from the start of Data: the largest component with its two low bits cleared.
void ConvertImage(Image* image);

// ---- errors and help text
// The text of a code's message (the box pads it to 51 characters); "UNKNOWN ERROR!" for codes outside the table.
const char* ErrorMessage(int code);
void PrintErrorString(int code);
[[noreturn]] void ErrorExit(int code);
[[noreturn]] void PrintUsage(int code);
// PrintUsage with a note printed between the error box and the help text.
[[noreturn]] void PrintUsage(int code, const char* note);
