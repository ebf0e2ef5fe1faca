// The studio's compiler: celpress's own cell list, readers and grey levels,
// celimport's colour (a palette for each scene, import/colour_frames.h), and
// the show library's writer, run in the page on the pictures given to it.
// The page puts the pictures in the folder /cells of the instance's file
// system, under their own names, and calls studio_compile; the animation file
// comes back in /ANIMFILE.ANM, with celpress's console lines on standard
// output, and with the block of the show's facts after its end record (its
// pace, its pictures). A picture of another size than the screen's is fitted to it
// first (import/fit.h), by the page's scaler. Each compile runs in an
// instance of its own, as each run of celpress is a process of its own.
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/celpress.h"
#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/grey.h"
#include "compiler/image.h"
#include "compiler/load.h"
#include "compiler/names.h"
#include "import/colour_frames.h"
#include "import/fit.h"
#include "import/pace.h"
#include "page/show_page.h"
#include "platform/dos/console.h"
#include "show/facts.h"
#include "show/screen.h"
#include "show/show_writer.h"
#include "show/timing.h"

// The picture of a clip that show frame index shows, already on the screen
// (320x200 RGB): the page read it from the clip.
// JavaScript inside, laid out by hand
// clang-format off
EM_JS(void, studio_frame, (int index, uint8_t* rgb), { Module.studio.frame(HEAPU8, index, rgb); });
// clang-format on

// The page's scaler: the part of an RGB picture named by the source rectangle,
// drawn into the screen rectangle of a black 320x200 RGB picture.
// JavaScript inside, laid out by hand
// clang-format off
EM_JS(void, studio_scale, (const uint8_t* rgb, int width, int height, int sx, int sy, int sw, int sh, int dx,
                           int dy, int dw, int dh, uint8_t* out), {
  Module.studio.scale(HEAPU8, rgb, width, height, [sx, sy, sw, sh], [dx, dy, dw, dh], out);
});
// clang-format on

namespace {

constexpr const char* kCellSpec = "/cells/*.*";
constexpr const char* kOutput = "/ANIMFILE.ANM";
constexpr int kProgressBlank = 67;  // blanks the progress line of the cell before

std::string Message;  // why the last compile stopped, one line
std::string Page;     // the last page made
bool Colour = false;  // whether the last show made is a colour show

// What a compile makes of the pictures' colours: the 64 greys of the
// brightest channel (celpress's) or of the luminance (celimport's --grey
// luma), or colour as celimport makes it by default: a palette for each
// scene from a colour source, and the luminance's greys from a grey one.
enum class Look { kMax = 0, kLuma = 1, kColour = 2 };

// The cell in the screen's size: the picture scaled into its place.
int FitCell(ImagePtr* image, fit::Mode mode) {
  const Image& in = **image;
  fit::Placement p;
  if (!fit::Place(in.Width, in.Height, mode, &p)) return code::kNoMemoryImage;
  ImagePtr out = CreateImage(show::kScreenWidth, show::kScreenHeight);
  if (!out) return code::kNoMemoryImage;
  studio_scale(in.Data.get(), in.Width, in.Height, p.source.x, p.source.y, p.source.width, p.source.height, p.screen.x,
               p.screen.y, p.screen.width, p.screen.height, out->Data.get());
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

// The cell of frame k of the show, on the screen in red, green and blue (and
// its progress line up to the reading), or the code that stops the run, with
// the name it stops on.
using Picture = std::function<int(int64_t k, Image** cell, std::string* name)>;

// The colour show of total frames, of count pictures (the frames after them
// the way back of ping-pong), into /ANIMFILE.ANM, as celimport makes it: the
// pictures mapped by celimport's own code, each palette's record before the
// first frame that uses it, and the way back from the indices kept, with the
// palette each was mapped with. *grey, and nothing written, when the first
// palette's pictures are all grey: the show is the luminance's then.
int WriteColour(int64_t total, int64_t count, const Picture& picture, const facts::ShowFacts& f, bool* grey) {
  dos::ConsolePrintf("Creating file [%s]:\n\n", kOutput + 1);
  const int handle = open(kOutput, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (handle < 0) return Stopped(code::kCannotCreate, kOutput + 1);
  show::ShowWriter writer(handle, 0);
  std::vector<std::array<uint8_t, 768>> palettes;
  std::vector<uint32_t> paletteOf;         // for the way back: the palette of each picture
  std::vector<std::vector<uint8_t>> kept;  // and its indices
  int64_t next = 0;
  bool written = true;
  *grey = false;
  importer::ColourFrames colours(importer::kColourDither, [&](const uint8_t* indices, const uint8_t* registers) {
    if (*grey || !written) return;
    if (next == 0 && colours.AllGrey()) {
      *grey = true;
      return;
    }
    if (registers) {
      writer.Palette({registers, 768});
      palettes.emplace_back();
      std::memcpy(palettes.back().data(), registers, 768);
    }
    if (total > count) {
      paletteOf.push_back(static_cast<uint32_t>(palettes.size() - 1));
      kept.emplace_back(indices, indices + show::kScreenPixels);
    }
    written = writer.Frame({indices, show::kScreenPixels});
    ++next;
  });
  std::vector<uint8_t> rgba(4 * show::kScreenPixels, 255);
  std::string why;
  int status = code::kOk;
  std::string name;
  for (int64_t k = 0; k < count && !*grey && written && status == code::kOk; ++k) {
    Image* cell = nullptr;
    if ((status = picture(k, &cell, &name))) break;
    const uint8_t* rgb = cell->Data.get();
    for (size_t i = 0; i < show::kScreenPixels; ++i) std::memcpy(&rgba[4 * i], &rgb[3 * i], 3);
    if (!colours.Add(rgba.data(), &why)) status = code::kNoMemoryImage;
    dos::ConsolePrintf("Done.\r");
  }
  if (status == code::kOk && !*grey && written && !colours.Finish(&why)) status = code::kNoMemoryImage;
  if (status != code::kOk || *grey) {
    close(handle);
    if (status == code::kOk) return status;
    if (why.empty()) return Stopped(status, name);
    Message = std::string(kOutput + 1) + ": " + why;
    return status;
  }
  // the way back, in the show's order: from the picture before the last to the first
  for (int64_t k = count; k < total && written; ++k) {
    const auto p = static_cast<size_t>(show::PictureOfFrame(k, count));
    if (paletteOf[p] != paletteOf[p + 1]) writer.Palette(palettes[paletteOf[p]]);
    written = writer.Frame({kept[p].data(), show::kScreenPixels});
  }
  dos::ConsolePrintf("\nProcessing complete.\n");
  const bool ended = written && writer.End(facts::Block(f));
  if (close(handle) != 0 || !ended) return Stopped(code::kCannotWrite, kOutput + 1);
  Colour = true;
  return code::kOk;
}

// The show of total frames (of count pictures, the frames after them the way
// back of ping-pong) into /ANIMFILE.ANM through the show library's writer,
// with the facts after its end record, and celpress's console lines: in
// colour, or in grey where asked, or where the difference minimum (which
// compares greys) is given, or where the pictures are grey.
int WriteShow(int64_t total, int64_t count, unsigned diff_min, Look look, const Picture& picture,
              const facts::ShowFacts& f) {
  Colour = false;
  if (look == Look::kColour && diff_min == 0) {
    bool grey = false;
    const int status = WriteColour(total, count, picture, f, &grey);
    if (status != code::kOk || !grey) return status;
    dos::ConsolePrintf("\nThe pictures are grey: a show of their greys.\n");
  }
  const bool luma = look != Look::kMax;
  dos::ConsolePrintf("Creating file [%s]:\n\n", kOutput + 1);
  const int handle = open(kOutput, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (handle < 0) return Stopped(code::kCannotCreate, kOutput + 1);
  show::ShowWriter writer(handle, diff_min);
  for (int64_t k = 0; k < total; ++k) {
    Image* cell = nullptr;
    std::string name;
    if (int status = picture(k, &cell, &name)) {
      close(handle);
      return Stopped(status, name);
    }
    Grey(cell, luma);
    dos::ConsolePrintf(k == 0 ? "storing..." : "compiling...");
    if (!writer.Frame({cell->Data.get(), show::kScreenPixels})) {
      close(handle);
      return Stopped(code::kCannotWrite, kOutput + 1);
    }
    dos::ConsolePrintf("Done.\r");
  }
  dos::ConsolePrintf("\nProcessing complete.\n");
  const bool ended = writer.End(facts::Block(f));
  if (close(handle) != 0 || !ended) return Stopped(code::kCannotWrite, kOutput + 1);
  return code::kOk;
}

// Every picture in /cells, in celpress's order (its cell list, ping-pong and
// all), each read by celpress's readers, fitted to the screen and made grey
// or mapped to the colours of its scene.
int Compile(bool ping_pong, unsigned diff_min, fit::Mode mode, Look look, long speed) {
  if (diff_min != 0) dos::ConsolePrintf("Using difference minimum of %u\n", diff_min);
  GetNames(kCellSpec, ping_pong);
  std::set<std::string> pictures;
  for (int i = 0; i < NamesFound; ++i) pictures.insert(NameList[i].data());
  ImagePtr cell = CreateImage(2, 2);
  if (!cell) return Stopped(code::kNoMemoryImage, kOutput + 1);
  const Picture read = [&](int64_t k, Image** out, std::string* name) {
    *name = NameList[k].data();
    if (k > 0) dos::ConsolePrintf("%*s\r", kProgressBlank, "");
    dos::ConsolePrintf("File [%s]:  Reading...", dos::Printable(*name).c_str());
    SetErrorReason("");
    if (int status = static_cast<int16_t>(ReadImage(CellPath(static_cast<int>(k)).c_str(), &cell))) return status;
    if (cell->Width != show::kScreenWidth || cell->Height != show::kScreenHeight) {
      if (int fitted = FitCell(&cell, mode)) return fitted;
    }
    *out = cell.get();
    return code::kOk;
  };
  // the names are those of a folder, each once: as many as the pictures before the way back
  return WriteShow(NamesFound, static_cast<int64_t>(pictures.size()), diff_min, look, read,
                   Facts(speed, NameList[0].data(), static_cast<uint32_t>(pictures.size())));
}

// The frames of a clip, as the page read them, into a show, in the show's
// order (forwards, and back again with ping-pong). The facts name the clip,
// its length and its sound (an Ogg Opus stream, or none).
int CompileFrames(int count, bool ping_pong, unsigned diff_min, Look look, long speed, const std::string& name,
                  uint32_t length_ms, std::vector<uint8_t> sound) {
  if (diff_min != 0) dos::ConsolePrintf("Using difference minimum of %u\n", diff_min);
  ImagePtr cell = CreateImage(show::kScreenWidth, show::kScreenHeight);
  if (!cell) return Stopped(code::kNoMemoryImage, kOutput + 1);
  const int64_t total = show::FramesInOrder(count, ping_pong);
  const Picture frame = [&](int64_t k, Image** out, std::string*) {
    studio_frame(static_cast<int>(show::PictureOfFrame(k, count)), cell->Data.get());
    dos::ConsolePrintf("Frame %lld of %lld:  ", static_cast<long long>(k + 1), static_cast<long long>(total));
    *out = cell.get();
    return code::kOk;
  };
  facts::ShowFacts f = Facts(speed, name, 1);
  f.source->length_ms = length_ms;
  f.sound = std::move(sound);
  return WriteShow(total, count, diff_min, look, frame, f);
}

Look LookOf(int look) { return look == 2 ? Look::kColour : look == 1 ? Look::kLuma : Look::kMax; }

}  // namespace

// What the page calls.
extern "C" {

// The file type of a name as celpress tells it (7 PNG and 8 JPEG are the browser's to decode).
EMSCRIPTEN_KEEPALIVE int studio_file_type(const char* name) { return GetFileType(name); }

// Compiles every picture in /cells into /ANIMFILE.ANM: ping-pong, the
// difference minimum as the D option reads it, the fit of pictures of
// another size ("fit", "fill" or "stretch"; fit for anything else), the
// look (0 the brightest channel's greys, 1 the luminance's, 2 colour: see
// Look), and the pace
// to store (celshow's speed in ms; -1 for that of pictures given one by one).
// 0, or the code that stopped the run (studio_message says why).
EMSCRIPTEN_KEEPALIVE int studio_compile(int ping_pong, const char* diff_min, const char* fit_mode, int look,
                                        int speed) {
  PrintCopyright();
  Message.clear();
  fit::Mode mode = fit::Mode::kFit;
  fit::ParseMode(fit_mode, &mode);
  return Compile(ping_pong != 0, ParseDiffMin(diff_min), mode, LookOf(look), speed);
}

// Compiles the count frames of a clip that the page holds (studio_frame gives
// them); the clip's name and length, and its sound (sound_length bytes of Ogg
// Opus, none for 0), go into the facts.
EMSCRIPTEN_KEEPALIVE int studio_compile_frames(int count, int ping_pong, const char* diff_min, int look, int speed,
                                               const char* name, int length_ms, const uint8_t* sound,
                                               size_t sound_length) {
  PrintCopyright();
  Message.clear();
  return CompileFrames(count, ping_pong != 0, ParseDiffMin(diff_min), LookOf(look), speed, name,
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
// 1 when the last show made is a colour show, 0 for a grey one.
EMSCRIPTEN_KEEPALIVE int studio_colour() { return Colour ? 1 : 0; }

// The show library's time, for the page's reading of clips (show/timing.h):
// a retrace period in ms, the periods a frame lasts for a source's rate or at
// a speed, the speed that makes a frame last given periods, the source time
// (s) that frame k shows, the frames that a source of given seconds fills;
// the pace stored for pictures given one by one; and the frames of a show of
// count pictures in its order.
EMSCRIPTEN_KEEPALIVE double studio_period_ms() { return show::kRetracePeriodMs; }
EMSCRIPTEN_KEEPALIVE int studio_periods_for_rate(double frames_per_second) {
  return show::PeriodsForRate(frames_per_second);
}
EMSCRIPTEN_KEEPALIVE int studio_periods_for_speed(double ms) {
  return show::PeriodsForSpeed(ms > 0 ? static_cast<long>(std::min(ms, 1e9)) : 0);
}
EMSCRIPTEN_KEEPALIVE double studio_speed_for_periods(int periods) {
  return static_cast<double>(show::SpeedForPeriods(periods));
}
EMSCRIPTEN_KEEPALIVE double studio_frame_time(double k, int periods) {
  return show::FrameTime(static_cast<int64_t>(k), periods);
}
EMSCRIPTEN_KEEPALIVE double studio_frames_for(double seconds, int periods) {
  return static_cast<double>(show::FramesFor(seconds, periods));
}
EMSCRIPTEN_KEEPALIVE int studio_stills_pace() { return static_cast<int>(facts::kStillsPace); }
EMSCRIPTEN_KEEPALIVE double studio_frames_in_order(double count, int ping_pong) {
  return static_cast<double>(show::FramesInOrder(static_cast<int64_t>(count), ping_pong != 0));
}
// The pace of a clip as celimport reads a video's: its pictures' starts
// (count seconds in order, the first at 0; the same start twice is one
// picture) and the last one's length (0 when the container does not say)
// give its frame rate and its end, into out[0] and out[1].
EMSCRIPTEN_KEEPALIVE void studio_clip_pace(const double* starts, int count, double last_duration, double* out) {
  importer::PaceCount pace;
  size_t pictures = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && starts[i] == starts[i - 1]) continue;
    ++pictures;
    if (i + 1 < count) pace.Gap(starts[i + 1] - starts[i]);
  }
  const long long common = pace.CommonMs();
  if (!(last_duration > 0)) last_duration = static_cast<double>(common) / 1000.0;
  out[0] = importer::RateOf(common, last_duration, pictures);
  out[1] = (count > 0 ? starts[count - 1] : 0) + last_duration;
}
// The most common of count lengths (seconds) by the millisecond, as an
// animated picture's pace is read; 0 for none.
EMSCRIPTEN_KEEPALIVE double studio_common_ms(const double* lengths, int count) {
  importer::PaceCount pace;
  for (int i = 0; i < count; ++i) pace.Gap(lengths[i]);
  return static_cast<double>(pace.CommonMs());
}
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
