// The studio's GIF: celexport's own GIF writer (giflib built from Debian's
// source for the page) on the player's own frame decoder, through the same
// survey and playback as celexport, so that the page's file is the one that
// `celexport --speed S --repeat R SHOW out.gif` writes, byte for byte.
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/frames.h"
#include "export/show.h"

namespace {

std::vector<uint8_t> Gif;  // the last GIF written
std::string GifMessage;    // why the last one was not

int Refuse(const std::string& why) {
  GifMessage = why;
  return 1;
}

}  // namespace

extern "C" {

// Writes the show of length bytes as a GIF (studio_gif_bytes, of
// studio_gif_length), at speed ms a
// frame and repeat passes, with celexport's defaults for the rest (4:3 at 320x240, looped
// for ever, no delay under 20 ms). 0, or 1 with the reason in studio_gif_message.
EMSCRIPTEN_KEEPALIVE int studio_gif(const uint8_t* bytes, size_t length, int speed, int repeat) {
  GifMessage.clear();
  Gif.clear();
  const std::vector<uint8_t> data(bytes, bytes + length);
  const int64_t passes = repeat > 0 ? repeat : 1;
  cel::ExportSettings settings;
  settings.scale = cel::kPictureScale;
  settings.aspect = cel::kPictureAspect;
  cel::ShowColours colours;
  int64_t pictures = 0;
  {
    cel::Playback look(data, speed, passes);
    if (!cel::Survey(look, &colours, &pictures, &settings.end)) return Refuse("the show holds no frame");
  }
  // kept in memory, as the page takes it from there
  std::string why;
  std::unique_ptr<cel::FrameWriter> writer = cel::MakeGifWriter(&Gif, settings, colours, &why);
  if (!writer) return Refuse(why);
  cel::Playback play(data, speed, passes);
  if (!cel::PlayInto(
          play, settings, writer.get(), [](int64_t) {}, &why) ||
      !writer->Finish(&why)) {
    Gif.clear();
    return Refuse(why);
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* studio_gif_bytes() { return Gif.data(); }
EMSCRIPTEN_KEEPALIVE size_t studio_gif_length() { return Gif.size(); }
EMSCRIPTEN_KEEPALIVE const char* studio_gif_message() { return GifMessage.c_str(); }

}  // extern "C"
