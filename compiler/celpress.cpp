// celpress's command line and main loop: the cells are read one after the
// other, turned into grey levels, and written as the first frame whole and
// every later frame as the pairs that changed.
#include "compiler/celpress.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/standard_options.h"
#include "cli/version.h"
#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/grey.h"
#include "compiler/load.h"
#include "compiler/output.h"
#include "compiler/reader.h"
#include "platform/dos/console.h"
#include "show/screen.h"
#include "show/show_writer.h"

namespace {

constexpr const char* kDefaultOutName = "ANIMFILE.ANM";
constexpr int kProgressBlank = 67;  // blanks the progress line of the cell before
constexpr const char* kQuoteWildcard =
    "More than two names: quote the wildcard, so that CELPRESS expands it ('*.BMP').\n";

int CurrentFile = 0;
ImagePtr Img1;
ImagePtr Img2;
ImagePtr TempImg;

// Copies a name argument into its buffer; false when it doesn't fit.
bool CopyName(std::array<char, kNameSize>& into, const char* arg) {
  size_t length = std::strlen(arg);
  if (length >= into.size()) return false;
  std::memcpy(into.data(), arg, length + 1);
  return true;
}

[[noreturn]] void WrongSize(unsigned width, unsigned height);

// Reads cell CurrentFile into Img2; any reader failure ends the run with its code.
void ReadCell() {
  dos::ConsolePrintf("File [%s]:  Reading...", dos::Printable(NameList[CurrentFile].data()).c_str());
  int status = static_cast<int16_t>(ReadImage(CellPath(CurrentFile).c_str(), &Img2));
  if (status == code::kBadResolution) {
    // refused from its header: the size it has is the one the header gave
    uint16_t width = 0, height = 0;
    RefusedSize(&width, &height);
    WrongSize(width, height);
  }
  if (status != 0) ErrorExit(status);
}

// A cell of another size ends the run. PNG and JPEG cells, which come from
// cameras and the web at any size, get a line under the box with their size
// and the program that fits such pictures; the six formats' box stays as it is.
[[noreturn]] void WrongSize(unsigned width, unsigned height) {
  const FileType type = GetFileType(CellPath(CurrentFile).c_str());
  if (type == kTypePNG || type == kTypeJPEG)
    SetErrorReason(std::to_string(width) + "x" + std::to_string(height) + ": celimport fits pictures of any size");
  ErrorExit(code::kBadResolution);
}

}  // namespace

void PrintCopyright() {
  dos::ConsolePrintf("Celpress v%.*s animation compiler\n", static_cast<int>(cli::kShortVersion.size()),
                     cli::kShortVersion.data());
  dos::ConsolePrintf("Copyright (c) 2026 the celtools authors. GNU GPL version 3 or later.\n\n");
}

unsigned ParseDiffMin(const char* text) {
  // atoi's reading, taken as unsigned: a negative value is huge and so capped
  unsigned value = static_cast<unsigned>(std::atoi(text));
  return value > kMaxDiffMin ? kMaxDiffMin : value;
}

// An option starts with '/' or '-'; one that starts with '/' and holds a
// second '/' is a path (/tmp/x.anm), while /P, /D20 and /? stay options.
bool IsOption(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

ScanResult ScanArguments(int argc, const char* const* argv, CommandLine* line) {
  ScanResult result;
  int names = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      // every argument after it is a name, even one that starts like an option
      options = false;
    } else if (options && IsOption(arg)) {
      // --help and --version, whole, as every program of ours answers them
      const cli::Standard standard = cli::StandardOption(arg);
      if (standard == cli::Standard::kHelp) {
        result.Usage = 0;
        return result;
      }
      if (standard == cli::Standard::kVersion) {
        result.Version = true;
        return result;
      }
      switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
        case '?':
        case 'H': result.Usage = 0; return result;
        case 'D': line->DiffMin = ParseDiffMin(arg + 2); break;
        case 'P': line->PingPong = true; break;
        default:
          result.Unknown = arg;
          result.Usage = code::kBadParameters;
          return result;
      }
    } else if (names < 2) {
      if (!CopyName(names == 0 ? line->FileSpec : line->OutName, arg)) {
        result.TooLong = arg;
        result.Usage = code::kBadParameters;
        return result;
      }
      ++names;
    } else {
      // A third name is most often the shell's expansion of an unquoted wildcard:
      // the run did not do what was asked, so it fails.
      result.Unknown = arg;
      result.Usage = code::kBadParameters;
      result.QuoteWildcard = true;
      return result;
    }
  }
  return result;
}

int CelpressMain(int argc, const char* const* argv) {
  // the console is written unbuffered, so the progress pieces show at once
  PrintCopyright();

  CommandLine line;
  if (argc > 1) {
    ScanResult scan = ScanArguments(argc, argv, &line);
    if (scan.Version) {
      dos::ConsolePrintf("%s", cli::VersionLine("celpress").c_str());
      return 0;
    }
    if (scan.Unknown) dos::ConsolePrintf("Unknown parameter:  \"%s\"\n", dos::Printable(scan.Unknown).c_str());
    if (scan.TooLong)
      dos::ConsolePrintf("Parameter longer than %zu characters:  \"%s\"\n", kNameSize - 1,
                         dos::Printable(scan.TooLong).c_str());
    if (scan.QuoteWildcard) PrintUsage(scan.Usage, kQuoteWildcard);
    if (scan.Usage >= 0) PrintUsage(scan.Usage);
  }
  if (line.OutName[0] == '\0') CopyName(line.OutName, kDefaultOutName);
  if (argc < 2) PrintUsage(code::kBadParameters);
  if (line.DiffMin != 0) dos::ConsolePrintf("Using difference minimum of %u\n", line.DiffMin);

  GetNames(line.FileSpec.data(), line.PingPong);

  dos::ConsolePrintf("Creating file [%s]:\n\n", dos::Printable(line.OutName.data()).c_str());
  int handle = CreateOutput(line.OutName.data());

  Img1 = CreateImage(2, 2);
  Img2 = CreateImage(2, 2);
  if (!Img1 || !Img2) ErrorExit(code::kNoMemoryImage);

  // a cell of another size is refused as soon as its header is read
  RequireSize(show::kScreenWidth, show::kScreenHeight);
  CurrentFile = 0;
  ReadCell();
  if (Img2->Width != show::kScreenWidth || Img2->Height != show::kScreenHeight) WrongSize(Img2->Width, Img2->Height);
  ConvertImage(Img2.get());
  show::ShowWriter writer(handle, line.DiffMin);
  dos::ConsolePrintf("storing...");
  // the first cell whole, every later one as the pairs that changed; each frame ends with AnimEndFrame
  if (!writer.Frame({Img2->Data.get(), show::kScreenPixels})) ErrorExit(code::kCannotWrite);

  for (;;) {
    dos::ConsolePrintf("Done.\r");
    TempImg = std::move(Img1);
    Img1 = std::move(Img2);
    Img2 = std::move(TempImg);
    ++CurrentFile;
    if (CurrentFile == NamesFound) break;

    dos::ConsolePrintf("%*s\r", kProgressBlank, "");
    ReadCell();
    if (Img2->Width != Img1->Width || Img2->Height != Img1->Height) WrongSize(Img2->Width, Img2->Height);
    ConvertImage(Img2.get());
    dos::ConsolePrintf("compiling...");
    if (!writer.Frame({Img2->Data.get(), show::kScreenPixels})) ErrorExit(code::kCannotWrite);
  }

  dos::ConsolePrintf("\nProcessing complete.\n");
  if (!writer.End()) ErrorExit(code::kCannotWrite);
  CloseOutput(handle);
  return 0;
}
