// PNG and JPEG cells in the page: the browser decodes them (the page does so
// before the compile, as decoding there cannot wait), and these readers take
// the pixels it gave for the very bytes of the file. They follow the readers'
// pattern: the file is opened and read, the caller's Image is changed only on
// success, and a picture the browser could not decode is refused with the
// format's code and the browser's words.
#include <emscripten.h>

#include <string>
#include <vector>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/load.h"
#include "compiler/reader.h"

// The picture the browser decoded from these bytes: its size as width << 16 |
// height, or -1 when it could not decode them (its words into why, at most
// why_size bytes with the terminator).
// JavaScript inside, laid out by hand
// clang-format off
EM_JS(int, studio_decoded_size, (const uint8_t* bytes, size_t length, char* why, int why_size), {
  const found = Module.studio.decoded(HEAPU8.subarray(bytes, bytes + length));
  if (found && !found.error) return found.width << 16 | found.height;
  const text = new TextEncoder().encode(found ? found.error : 'the page did not decode it');
  const n = Math.min(text.length, why_size - 1);
  HEAPU8.set(text.subarray(0, n), why);
  HEAPU8[why + n] = 0;
  return -1;
});
// Its pixels as red, green, blue bytes, rows from the top: laid over black
// by their opacity when the page asks for it (as celimport does), or with the
// opacity left out (as celpress does).
EM_JS(void, studio_decoded_pixels, (const uint8_t* bytes, size_t length, uint8_t* rgb), {
  const found = Module.studio.decoded(HEAPU8.subarray(bytes, bytes + length));
  const rgba = found.rgba;
  const over = Module.studio.overBlack;
  for (let i = 0, o = rgb; i < rgba.length; i += 4, o += 3) {
    const a = over ? rgba[i + 3] : 255;
    if (a === 255) {
      HEAPU8[o] = rgba[i];
      HEAPU8[o + 1] = rgba[i + 1];
      HEAPU8[o + 2] = rgba[i + 2];
    } else {
      HEAPU8[o] = Math.floor((rgba[i] * a + 127) / 255);
      HEAPU8[o + 1] = Math.floor((rgba[i + 1] * a + 127) / 255);
      HEAPU8[o + 2] = Math.floor((rgba[i + 2] * a + 127) / 255);
    }
  }
});
// clang-format on

namespace {

int Decoded(ReaderInput& in, Image& scratch, int refused, const char* format) {
  std::vector<uint8_t> bytes(static_cast<size_t>(in.Length()));
  if (in.Read(bytes.data(), bytes.size()) != bytes.size()) return code::kCannotReadImage;
  char why[200];
  const int size = studio_decoded_size(bytes.data(), bytes.size(), why, sizeof why);
  if (size < 0) {
    SetErrorReason(std::string(format) + ": " + why);
    return refused;
  }
  scratch.Width = static_cast<uint16_t>(size >> 16);
  scratch.Height = static_cast<uint16_t>(size & 0xFFFF);
  if (int status = AllocatePixels(scratch); status != code::kOk) return status;
  studio_decoded_pixels(bytes.data(), bytes.size(), scratch.Data.get());
  return code::kOk;
}

int DecodePng(ReaderInput& in, Image& scratch) { return Decoded(in, scratch, code::kNotPng, "PNG"); }
int DecodeJpeg(ReaderInput& in, Image& scratch) { return Decoded(in, scratch, code::kNotJpeg, "JPEG"); }

}  // namespace

const ImageReader kReaderPNG = {DecodePng, -1};
const ImageReader kReaderJPEG = {DecodeJpeg, -1};

int ReadPNG(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderPNG); }
int ReadJPEG(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderJPEG); }
