// The studio's compiler: celpress's own cell list, readers, grey levels and
// encoder, run in the page on the pictures given to it. The page puts the
// pictures in the folder /cells of the instance's file system, under their own
// names, and calls studio_compile; the animation file comes back in
// /ANIMFILE.ANM, with celpress's console lines on standard output, and with
// the block of the show's facts after its end record (its pace, its
// pictures). A picture of another size than the screen's is fitted to it
// first (import/fit.h), by the page's scaler. Each compile runs in an
// instance of its own, as each run of celpress is a process of its own.
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/celpress.h"
#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/facts.h"
#include "compiler/grey.h"
#include "compiler/image.h"
#include "compiler/load.h"
#include "compiler/names.h"
#include "compiler/show_writer.h"
#include "import/fit.h"
#include "platform/dos/console.h"
#include "platform/pc/vga.h"
#include "web/show_page.h"

// The picture of a clip that show frame index shows, already on the screen
// (320x200 RGB): the page read it from the clip.
EM_JS(void, studio_frame, (int index, uint8_t* rgb), { Module.studio.frame(HEAPU8, index, rgb); });

// The page's scaler: the part of an RGB picture named by the source rectangle,
// drawn into the screen rectangle of a black 320x200 RGB picture.
EM_JS(void, studio_scale, (const uint8_t* rgb, int width, int height, int sx, int sy, int sw, int sh, int dx,
                           int dy, int dw, int dh, uint8_t* out), {
  Module.studio.scale(HEAPU8, rgb, width, height, [sx, sy, sw, sh], [dx, dy, dw, dh], out);
});

namespace {

constexpr const char* kCellSpec = "/cells/*.*";
constexpr const char* kOutput = "/ANIMFILE.ANM";
constexpr int kProgressBlank = 67;  // blanks the progress line of the cell before

int CurrentFile = 0;
ImagePtr Img1;
ImagePtr Img2;
ImagePtr TempImg;
std::string Message;  // why the last compile stopped, one line
std::string Page;     // the last page made

// The cell in the screen's size: the picture scaled into its place.
int FitCell(ImagePtr* image, fit::Mode mode) {
  const Image& in = **image;
  fit::Placement p;
  if (!fit::Place(in.Width, in.Height, mode, &p)) return code::kNoMemoryImage;
  ImagePtr out = CreateImage(pc::kScreenWidth, pc::kScreenHeight);
  if (!out) return code::kNoMemoryImage;
  studio_scale(in.Data.get(), in.Width, in.Height, p.source.x, p.source.y, p.source.width, p.source.height,
               p.screen.x, p.screen.y, p.screen.width, p.screen.height, out->Data.get());
  *image = std::move(out);
  return code::kOk;
}

// The cell's colours as the show's greys, in place: the brightest of red,
// green and blue as celpress takes it, or the luminance (full-range BT.601,
// 0.299 R + 0.587 G + 0.114 B, rounded) as celimport takes it, rounded down
// to the 64 greys.
void Grey(Image* image, bool luma) {
  if (!luma) {
    ConvertImage(image);
    return;
  }
  uint8_t* data = image->Data.get();
  const size_t pixels = size_t{image->Width} * image->Height;
  // pixel k is read at 3k and written at k, never over a colour still to be read
  for (size_t k = 0; k < pixels; ++k) {
    const uint8_t* rgb = data + 3 * k;
    const unsigned y = (19595u * rgb[0] + 38470u * rgb[1] + 7471u * rgb[2] + 32768u) >> 16;
    data[k] = static_cast<uint8_t>(y & 0xFC);
  }
}

// A cell that stopped the run: the box, as celpress prints it, and the line
// that names the file.
int Stopped(int status, const std::string& name) {
  PrintErrorString(status);
  char line[160];
  std::snprintf(line, sizeof line, "%s: FATAL ERROR [%03d]:  %s", name.c_str(), status, ErrorMessage(status));
  Message = line;
  if (!ErrorReason().empty()) Message += " (" + ErrorReason() + ")";
  return status;
}

// What the show's frames cannot say: the pace it was made for and its material
// (the pictures, or the clip).
facts::ShowFacts Facts(long speed, const std::string& name, uint32_t pictures) {
  facts::ShowFacts f;
  f.pace_ms = speed >= 0 ? static_cast<uint32_t>(speed) : facts::kStillsPace;
  facts::Source source;
  source.name = name;
  source.pictures = pictures;
  f.source = std::move(source);
  return f;
}

int Compile(bool ping_pong, unsigned diff_min, fit::Mode mode, bool luma, long speed) {
  if (diff_min != 0) dos::ConsolePrintf("Using difference minimum of %u\n", diff_min);
  GetNames(kCellSpec, ping_pong);
  dos::ConsolePrintf("Creating file [%s]:\n\n", kOutput + 1);
  const int handle = open(kOutput, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (handle < 0) return Stopped(code::kCannotCreate, kOutput + 1);
  Img1 = CreateImage(2, 2);
  Img2 = CreateImage(2, 2);
  if (!Img1 || !Img2) return Stopped(code::kNoMemoryImage, kOutput + 1);

  ShowWriter writer(handle, pc::kScreenBytes, diff_min);
  for (CurrentFile = 0; CurrentFile < NamesFound; ++CurrentFile) {
    const std::string name = NameList[CurrentFile].data();
    if (CurrentFile > 0) dos::ConsolePrintf("%*s\r", kProgressBlank, "");
    dos::ConsolePrintf("File [%s]:  Reading...", dos::Printable(name).c_str());
    SetErrorReason("");
    const int status = static_cast<int16_t>(ReadImage(CellPath(CurrentFile).c_str(), &Img2));
    if (status != 0) return Stopped(status, name);
    if (Img2->Width != pc::kScreenWidth || Img2->Height != pc::kScreenHeight) {
      if (int fitted = FitCell(&Img2, mode)) return Stopped(fitted, name);
    }
    Grey(Img2.get(), luma);
    dos::ConsolePrintf(CurrentFile == 0 ? "storing..." : "compiling...");
    if (int status = writer.Frame(Img2.get())) return Stopped(status, kOutput + 1);
    dos::ConsolePrintf("Done.\r");
    TempImg = std::move(Img1);
    Img1 = std::move(Img2);
    Img2 = std::move(TempImg);
  }
  dos::ConsolePrintf("\nProcessing complete.\n");
  std::set<std::string> pictures;
  for (int i = 0; i < NamesFound; ++i) pictures.insert(NameList[i].data());
  if (int status = writer.End(facts::Block(Facts(speed, NameList[0].data(), static_cast<uint32_t>(pictures.size())))))
    return Stopped(status, kOutput + 1);
  if (close(handle) != 0) return Stopped(code::kCannotWrite, kOutput + 1);
  return code::kOk;
}

// The frames of a clip, as the page read them, into a show: forwards, and
// back again without the last twice with ping-pong. The facts name the clip,
// its length and its sound (an Ogg Opus stream, or none).
int CompileFrames(int count, bool ping_pong, unsigned diff_min, bool luma, long speed, const std::string& name,
                  uint32_t length_ms, std::vector<uint8_t> sound) {
  if (diff_min != 0) dos::ConsolePrintf("Using difference minimum of %u\n", diff_min);
  dos::ConsolePrintf("Creating file [%s]:\n\n", kOutput + 1);
  const int handle = open(kOutput, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (handle < 0) return Stopped(code::kCannotCreate, kOutput + 1);
  // the frame before stays as it was until the next one is written (the writer compares them)
  ImagePtr cell = CreateImage(pc::kScreenWidth, pc::kScreenHeight);
  ImagePtr before = CreateImage(pc::kScreenWidth, pc::kScreenHeight);
  if (!cell || !before) return Stopped(code::kNoMemoryImage, kOutput + 1);
  ShowWriter writer(handle, pc::kScreenBytes, diff_min);
  const int total = ping_pong && count > 1 ? 2 * count - 1 : count;
  for (int k = 0; k < total; ++k) {
    const int index = k < count ? k : 2 * count - 2 - k;
    studio_frame(index, cell->Data.get());
    Grey(cell.get(), luma);
    dos::ConsolePrintf("Frame %d of %d:  %s", k + 1, total, k == 0 ? "storing..." : "compiling...");
    if (int status = writer.Frame(cell.get())) return Stopped(status, kOutput + 1);
    dos::ConsolePrintf("Done.\r");
    std::swap(cell, before);
  }
  dos::ConsolePrintf("\nProcessing complete.\n");
  facts::ShowFacts f = Facts(speed, name, 1);
  f.source->length_ms = length_ms;
  f.sound = std::move(sound);
  if (int status = writer.End(facts::Block(f))) return Stopped(status, kOutput + 1);
  if (close(handle) != 0) return Stopped(code::kCannotWrite, kOutput + 1);
  return code::kOk;
}

}  // namespace

// What the page calls.
extern "C" {

// The file type of a name as celpress tells it (7 PNG and 8 JPEG are the browser's to decode).
EMSCRIPTEN_KEEPALIVE int studio_file_type(const char* name) { return GetFileType(name); }

// Compiles every picture in /cells into /ANIMFILE.ANM: ping-pong, the
// difference minimum as the D option reads it, the fit of pictures of
// another size ("fit", "fill" or "stretch"; fit for anything else), the
// grey (the luminance, luma nonzero, or the brightest channel), and the pace
// to store (celshow's speed in ms; -1 for that of pictures given one by one).
// 0, or the code that stopped the run (studio_message says why).
EMSCRIPTEN_KEEPALIVE int studio_compile(int ping_pong, const char* diff_min, const char* fit_mode, int luma,
                                        int speed) {
  PrintCopyright();
  Message.clear();
  fit::Mode mode = fit::Mode::kFit;
  fit::ParseMode(fit_mode, &mode);
  return Compile(ping_pong != 0, ParseDiffMin(diff_min), mode, luma != 0, speed);
}

// Compiles the count frames of a clip that the page holds (studio_frame gives
// them); the clip's name and length, and its sound (sound_length bytes of Ogg
// Opus, none for 0), go into the facts.
EMSCRIPTEN_KEEPALIVE int studio_compile_frames(int count, int ping_pong, const char* diff_min, int luma, int speed,
                                               const char* name, int length_ms, const uint8_t* sound,
                                               size_t sound_length) {
  PrintCopyright();
  Message.clear();
  return CompileFrames(count, ping_pong != 0, ParseDiffMin(diff_min), luma != 0, speed, name,
                       static_cast<uint32_t>(length_ms > 0 ? length_ms : 0),
                       std::vector<uint8_t>(sound, sound + sound_length));
}

// Where a picture of width x height lands on the screen: the source and the
// screen rectangles as eight numbers (x, y, width, height each) into place.
EMSCRIPTEN_KEEPALIVE int studio_place(int width, int height, const char* fit_mode, int* place) {
  fit::Mode mode = fit::Mode::kFit;
  fit::ParseMode(fit_mode, &mode);
  fit::Placement p;
  if (!fit::Place(width, height, mode, &p)) return 0;
  const int values[8] = {p.source.x, p.source.y, p.source.width, p.source.height,
                         p.screen.x, p.screen.y, p.screen.width, p.screen.height};
  for (int i = 0; i < 8; ++i) place[i] = values[i];
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* studio_message() { return Message.c_str(); }
EMSCRIPTEN_KEEPALIVE int studio_cells() { return NamesFound; }
EMSCRIPTEN_KEEPALIVE const char* studio_cell_name(int index) {
  return index >= 0 && index < NamesFound ? NameList[index].data() : "";
}

// The one-file page of a show, as celexport writes it (a speed of -1: the
// show's stored pace); its length in studio_page_length.
EMSCRIPTEN_KEEPALIVE const char* studio_page(const char* name, const uint8_t* bytes, size_t length, int speed,
                                             int repeat) {
  web::ShowOptions options;
  if (speed >= 0) options.speed = speed;
  if (repeat > 0) options.repeat = std::to_string(repeat);
  Page = web::ShowPage({{name, std::vector<uint8_t>(bytes, bytes + length)}}, options);
  return Page.data();
}
EMSCRIPTEN_KEEPALIVE size_t studio_page_length() { return Page.size(); }

}  // extern "C"
