// The single fatal path of celpress (the boxed message, the bell, the code as
// exit status) and the help text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/errors.h"
#include "compiler/names.h"
#include "platform/dos/console.h"

namespace {

// The message is padded or cut to 51 characters so that the middle line of the box comes out
// exactly 76 wide. The line is two blocks, then " FATAL ERROR [ddd]:  " (21 characters with a
// three-digit code), then 51, then two blocks: 2 + 21 + 51 + 2 = 76.
constexpr int kMessageWidth = 51;
constexpr int kBoxWidth = 76;

struct Message {
  int code;
  const char* text;
};

// The codes are those of compiler/codes.h. ErrorMessage searches this table from the top, and a
// code missing from it gets "UNKNOWN ERROR!".
constexpr Message kMessages[] = {
    {0, "No error occured"},
    {1, "Resolutions must be 320x200 ONLY"},
    {2, "Invalid command line parameters"},
    {3, "Unable to create file"},
    {4, "Unable to read from file"},
    {5, "Unable to write to file"},
    {6, "Unable to find any files"},
    {200, "Not a valid BMP file"},
    {201, "Invalid Targa file type (only type 2 supported)"},
    {202, "Invalid image file type"},
    {203, "Not a valid GIF file"},
    {204, "Not a compatible BMP file type"},
    {205, "Interlace not allowed in GIF files"},
    {206, "Not enough memory to load image file"},
    {207, "Not enough memory to process image colors"},
    {208, "Unable to open image file"},
    {209, "Unable to read from image file"},
    {210, "Not a valid BMP file"},
    {211, "Not a valid PCX file"},
    {212, "PCX files must be 256 or 24-bit true-color"},
    {213, "PCX files must be RLE encoded"},
    {214, "Unable to write to image file"},
    {215, "Bad code in GIF file"},
    {216, "Not a valid PNG file"},
    {217, "Not a valid JPEG file"},
};

constexpr char kBlock = '\xDB';  // the full block of the PC's character set

// Writes count copies of the block character from a buffer of kBoxWidth, so count must be at most
// 76.
void Blocks(int count) {
  char line[kBoxWidth];
  std::memset(line, kBlock, sizeof line);
  dos::ConsoleWrite(line, static_cast<size_t>(count));
}

// The side line of the box: two blocks, 72 spaces, two blocks.
void SideLine() {
  Blocks(2);
  // The empty string padded to a field width of 72 gives the spaces between the box's side blocks.
  dos::ConsolePrintf("%*s", kBoxWidth - 4, "");
  Blocks(2);
  dos::ConsoleWrite("\n", 1);
}

// The static inside the function holds one note, shared by SetErrorReason, ErrorReason and
// PrintErrorString. It stays empty until a reader sets it.
std::string& Reason() {
  static std::string reason;
  return reason;
}

}  // namespace

void SetErrorReason(const std::string& reason) { Reason() = reason; }
const std::string& ErrorReason() { return Reason(); }

namespace {
// Null until a program sets a handler, so by default ErrorExit prints the box.
FatalHandler Fatal = nullptr;
}  // namespace

void SetFatalHandler(FatalHandler handler) { Fatal = handler; }

const char* ErrorMessage(int code) {
  for (const Message& m : kMessages)
    if (m.code == code) return m.text;
  return "UNKNOWN ERROR!";
}

void PrintErrorString(int code) {
  char message[kMessageWidth + 1];
  // "%-*.*s" pads a short message with spaces and cuts a long one at 51 characters. For example,
  // "Bad code in GIF file" (20 characters) gets 31 spaces, so the closing blocks meet the box's
  // right edge.
  std::snprintf(message, sizeof message, "%-*.*s", kMessageWidth, kMessageWidth, ErrorMessage(code));

  dos::ConsoleWrite("\n", 1);
  Blocks(kBoxWidth);
  dos::ConsoleWrite("\n", 1);
  SideLine();
  Blocks(2);
  dos::ConsolePrintf(" FATAL ERROR [%03d]:  %s", code, message);
  Blocks(2);
  dos::ConsoleWrite("\n", 1);
  SideLine();
  Blocks(kBoxWidth);
  // the library's own words, where a library refused the file
  if (!Reason().empty()) dos::ConsolePrintf("\n%s", Reason().c_str());
  // Two line ends, then character 7, the bell.
  dos::ConsolePrintf("\n\n%c", 7);
}

void ErrorExit(int code) {
  // The handler runs before any part of the box is printed. If it returned, the box and the exit
  // below would still follow.
  if (Fatal) Fatal(code);
  PrintErrorString(code);
  std::exit(code);
}

void PrintUsage(int code) { PrintUsage(code, nullptr); }

void PrintUsage(int code, const char* note) {
  // Code 0 is the help that was asked for: no box is printed, and the run ends with status 0.
  if (code != 0) PrintErrorString(code);
  if (note) dos::ConsolePrintf("%s", note);
  dos::ConsolePrintf("Usage:  CELPRESS [options] <filespec> [outfile]\n");
  dos::ConsolePrintf("\n");
  dos::ConsolePrintf("        <filespec> Describes input animation cells to be compiled.\n");
  dos::ConsolePrintf("                   Formats supported are IPI/IMG/GIF/TGA/PCX/BMP/PNG/JPG.\n");
  dos::ConsolePrintf("                   Wildcards allowed. Files are compiled in alpha-\n");
  dos::ConsolePrintf("                   betical order (maximum of %d files)\n\n", kMaxFiles);
  dos::ConsolePrintf("\n");
  dos::ConsolePrintf("        [outfile]  File name of animation file\n");
  dos::ConsolePrintf("                   Default is ANIMFILE.ANM\n");
  dos::ConsolePrintf("\n");
  dos::ConsolePrintf("        [options]  ?|H -> Get this help information\n");
  dos::ConsolePrintf("                   P   -> Generate Ping-Pong animation\n");
  dos::ConsolePrintf("                   Dxx -> Difference minimum\n");
  dos::ConsolePrintf("\n");
  dos::ConsolePrintf("NOTES:  1. Files are read from the folder that <filespec> names.\n");
  dos::ConsolePrintf("        2. THIS PROGRAM WILL ONLY CREATE GREY SCALE ANIMATIONS\n");
  dos::ConsolePrintf("           FROM A SERIES OF COLOR IMAGES.\n");
  std::exit(code);
}
