// The JPEG reader, through libjpeg-turbo: grey and colour pictures, baseline
// or progressive, become red, green, blue bytes as the library decodes them
// by default (the same pixels that other programs built on it give).
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>

// jpeglib.h needs size_t and FILE declared before it
#include <jpeglib.h>
#include <jerror.h>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

// The library ends a failed decode by calling error_exit, which must not
// return: it jumps back to the decoder with the library's message kept.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
  bool ended_early;  // the file ended before the picture did
};

void ErrorExitJump(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->pub.format_message(cinfo, err->message);
  std::longjmp(err->back, 1);
}

// Warnings are not printed; a file that ends inside the picture (which the
// library would fill with grey) is a failed read.
void EmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && err->pub.msg_code == JWRN_JPEG_EOF) err->ended_early = true;
}

// A progressive picture may hold any number of scans, each of which costs a
// pass over the whole picture; a few dozen make any real picture, so a file of
// more is refused as it reaches the one past the limit.
constexpr int kMostScans = 500;

void CountScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->progressive_mode && d->input_scan_number > kMostScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMostScans);
    std::longjmp(err->back, 1);
  }
}

// Kept apart from the C++ objects of the reader, so that the jump crosses no destructor.
int DecodeJpeg(const uint8_t* bytes, size_t size, Image& scratch, jpeg_decompress_struct& cinfo, ErrorManager& err,
               jpeg_progress_mgr& progress) {
  if (setjmp(err.back)) return err.ended_early ? code::kCannotReadImage : code::kNotJpeg;
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (err.ended_early) return code::kCannotReadImage;
  // the pixel buffer first: a picture too large for it is refused before the
  // library sets up its own buffers for it
  scratch.Width = static_cast<uint16_t>(cinfo.image_width);
  scratch.Height = static_cast<uint16_t>(cinfo.image_height);
  if (int status = AllocatePixels(scratch); status != code::kOk) return status;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (err.ended_early) return code::kCannotReadImage;
  if (cinfo.output_width != scratch.Width || cinfo.output_height != scratch.Height) return code::kNotJpeg;
  const size_t stride = size_t{scratch.Width} * 3;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = scratch.Data.get() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (err.ended_early) return code::kCannotReadImage;
  }
  jpeg_finish_decompress(&cinfo);
  return code::kOk;
}

int Decode(ReaderInput& in, Image& scratch) {
  // The library takes the file whole from memory; cells are small.
  const uint64_t length = in.Length();
  if (length > SIZE_MAX) return code::kNoMemoryImage;
  std::unique_ptr<uint8_t[]> held(new (std::nothrow) uint8_t[length ? static_cast<size_t>(length) : 1]);
  if (!held) return code::kNoMemoryImage;
  const size_t got = in.Read(held.get(), static_cast<size_t>(length));
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExitJump;
  err.pub.emit_message = EmitMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = CountScans;
  const int status = DecodeJpeg(held.get(), got, scratch, cinfo, err, progress);
  jpeg_destroy_decompress(&cinfo);
  if (status == code::kNotJpeg) SetErrorReason(std::string("JPEG: ") + err.message);
  return status;
}

}  // namespace

const ImageReader kReaderJPEG = {Decode, -1};

int ReadJPEG(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderJPEG); }
