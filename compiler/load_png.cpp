// The PNG reader, through libspng: grey, palette, RGB and RGBA pictures of any
// bit depth, interlaced or not, become red, green, blue bytes; 16-bit samples
// keep their high byte, and alpha is ignored.
#include <spng.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The library reads the file through this, so that a file that ends early is
// told apart from one that the library refuses.
struct Source {
  ReaderInput* in;
  bool short_read = false;
};

int ReadBytes(spng_ctx*, void* user, void* dest, size_t length) {
  auto* source = static_cast<Source*>(user);
  if (source->in->Read(dest, length) != length) {
    source->short_read = true;
    return SPNG_IO_EOF;
  }
  return 0;
}

int Refused(int error, const Source& source) {
  if (source.short_read) return code::kCannotReadImage;
  if (error == SPNG_EMEM) return code::kNoMemoryImage;
  SetErrorReason(std::string("PNG: ") + spng_strerror(error));
  return code::kNotPng;
}

int Decode(ReaderInput& in, Image& scratch) {
  // Anything that does not start as a PNG does is no PNG, however short.
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t start[8] = {};
  const size_t got = in.Read(start, sizeof start);
  if (std::memcmp(start, kSignature, got) != 0) {
    SetErrorReason("PNG: the file does not start with the PNG signature");
    return code::kNotPng;
  }
  if (got < 8) return code::kCannotReadImage;
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return code::kNoMemoryImage;
  // the library reads the signature again: give it back in front of the rest
  struct Rest {
    Source source;
    const uint8_t* start;
    size_t given = 0;
  } rest{Source{&in}, start};
  Source& source = rest.source;
  spng_set_png_stream(
      ctx.get(),
      [](spng_ctx* c, void* user, void* dest, size_t length) {
        auto* r = static_cast<Rest*>(user);
        auto* out = static_cast<uint8_t*>(dest);
        while (length > 0 && r->given < 8) {
          *out++ = r->start[r->given++];
          --length;
        }
        return length ? ReadBytes(c, &r->source, out, length) : 0;
      },
      &rest);
  // A picture wider or taller than the Image record can say is refused before
  // anything is allocated; text and other chunks are held to a few megabytes.
  spng_set_image_limits(ctx.get(), 65535, 65535);
  spng_set_chunk_limits(ctx.get(), 1 << 22, 1 << 24);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) {
    // a width or height of 0, or more than a record holds, as for every reader
    if (e == SPNG_EWIDTH || e == SPNG_EHEIGHT || e == SPNG_EUSER_WIDTH || e == SPNG_EUSER_HEIGHT)
      return code::kNoMemoryImage;
    return Refused(e, source);
  }
  scratch.Width = static_cast<uint16_t>(ihdr.width);
  scratch.Height = static_cast<uint16_t>(ihdr.height);
  size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size)) return Refused(e, source);
  if (int status = AllocatePixels(scratch); status != code::kOk) return status;
  if (size != size_t{scratch.Width} * scratch.Height * 3) return Refused(SPNG_EINTERNAL, source);
  if (int e = spng_decode_image(ctx.get(), scratch.Data.get(), size, SPNG_FMT_RGB8, 0)) return Refused(e, source);
  return code::kOk;
}

}  // namespace

const ImageReader kReaderPNG = {Decode, -1};

int ReadPNG(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderPNG); }
