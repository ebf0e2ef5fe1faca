// Turning pictures upright: the EXIF Orientation through libexif, a video's
// display matrix through libavutil, and the turn itself.
#include "import/orientation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

#include <libexif/exif-data.h>

namespace importer {

namespace {

// The bytes of a file from offset at; fewer at its end, none on an error.
// Only what the file holds is allocated, whatever is asked for.
std::vector<uint8_t> ReadAt(int fd, off_t at, size_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || at >= st.st_size) return {};
  size = std::min(size, static_cast<size_t>(st.st_size - at));
  std::vector<uint8_t> bytes(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes.data() + got, size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t Little32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// EXIF's own header, which libexif looks for before the TIFF structure.
const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// The EXIF block of a picture file as libexif takes it: a JPEG's head as it
// is (libexif finds its APP1 segment), the TIFF structure of a PNG's eXIf
// chunk, a WebP's EXIF chunk or a TIFF file itself behind EXIF's header.
// Chunks are walked by their headers, at most so many of them; a TIFF is
// read up to the end of its first directory, where that ends in its first
// megabytes (the orientation is held in the directory itself).
constexpr size_t kJpegHead = 256 * 1024;
constexpr uint64_t kTiffBytes = 16 * 1024 * 1024;
constexpr uint32_t kMaxExif = 1024 * 1024;
constexpr int kMaxChunks = 4096;

std::vector<uint8_t> WithHeader(std::vector<uint8_t> tiff) {
  if (tiff.size() >= 6 && std::memcmp(tiff.data(), kExifHeader, 6) == 0) return tiff;
  tiff.insert(tiff.begin(), kExifHeader, kExifHeader + sizeof kExifHeader);
  return tiff;
}

std::vector<uint8_t> ExifBlock(int fd) {
  const std::vector<uint8_t> head = ReadAt(fd, 0, 12);
  const size_t n = head.size();
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8) return ReadAt(fd, 0, kJpegHead);
  if (n >= 8 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    // the first directory's place, then its count of 12-byte entries and the next one's place
    const bool little = head[0] == 'I';
    const uint32_t directory = little ? Little32(&head[4]) : Big32(&head[4]);
    const std::vector<uint8_t> count = ReadAt(fd, static_cast<off_t>(directory), 2);
    if (count.size() < 2) return {};
    const uint32_t entries = little ? uint32_t{count[0]} | uint32_t{count[1]} << 8 : uint32_t{count[0]} << 8 | count[1];
    const uint64_t end = uint64_t{directory} + 2 + 12 * uint64_t{entries} + 4;
    return end <= kTiffBytes ? WithHeader(ReadAt(fd, 0, static_cast<size_t>(end))) : std::vector<uint8_t>{};
  }
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(head.data(), kPng, 8) == 0) {
    // length, type, data, CRC; eXIf comes before the pixels
    off_t at = 8;
    for (int i = 0; i < kMaxChunks; ++i) {
      const std::vector<uint8_t> chunk = ReadAt(fd, at, 8);
      if (chunk.size() < 8) break;
      const uint32_t length = Big32(chunk.data());
      if (std::memcmp(&chunk[4], "IDAT", 4) == 0 || length > 0x7FFFFFFF) break;
      if (std::memcmp(&chunk[4], "eXIf", 4) == 0)
        return length <= kMaxExif ? WithHeader(ReadAt(fd, at + 8, length)) : std::vector<uint8_t>{};
      at += 12 + static_cast<off_t>(length);
    }
    return {};
  }
  if (n >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    // four letters, a length, data padded to an even size; EXIF comes after the pictures
    off_t at = 12;
    for (int i = 0; i < kMaxChunks; ++i) {
      const std::vector<uint8_t> chunk = ReadAt(fd, at, 8);
      if (chunk.size() < 8) break;
      const uint32_t length = Little32(&chunk[4]);
      if (std::memcmp(chunk.data(), "EXIF", 4) == 0)
        return length <= kMaxExif ? WithHeader(ReadAt(fd, at + 8, length)) : std::vector<uint8_t>{};
      at += 8 + static_cast<off_t>(length) + (length & 1);
    }
  }
  return {};
}

}  // namespace

Orientation FromExif(int orientation) {
  switch (orientation) {
    case 2: return {true, 0};
    case 3: return {false, 2};
    case 4: return {true, 2};
    case 5: return {true, 3};
    case 6: return {false, 1};
    case 7: return {true, 1};
    case 8: return {false, 3};
    default: return {};
  }
}

Orientation FromDisplayMatrix(const int32_t matrix[9]) {
  // the matrix turns counter-clockwise by this many degrees; a reflection in
  // it is left alone, as players do
  const double degrees = av_display_rotation_get(matrix);
  if (!std::isfinite(degrees)) return {};
  Orientation o;
  o.turns = ((static_cast<int>(std::lround(-degrees / 90.0)) % 4) + 4) % 4;
  return o;
}

Orientation Then(Orientation first, Orientation second) {
  // a mirror image turned one way is the picture turned the other way, mirrored
  Orientation o;
  o.mirror = first.mirror != second.mirror;
  o.turns = ((second.mirror ? -first.turns : first.turns) + second.turns + 8) % 4;
  return o;
}

int ReadExifOrientation(int fd) {
  const std::vector<uint8_t> block = ExifBlock(fd);
  if (block.empty()) return 1;
  ExifData* data = exif_data_new_from_data(block.data(), static_cast<unsigned>(block.size()));
  if (!data) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2)
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

void OrientInto(const uint8_t* from, int width, int height, size_t stride, int bytes, Orientation orientation,
                uint8_t* out, size_t outStride) {
  const int w = orientation.Sideways() ? height : width;
  const int h = orientation.Sideways() ? width : height;
  // for each pixel of the result, the pixel of the source it shows
  for (int y = 0; y < h; ++y) {
    uint8_t* to = out + static_cast<size_t>(y) * outStride;
    for (int x = 0; x < w; ++x, to += bytes) {
      int u, v;  // in the mirrored source
      switch (orientation.turns) {
        case 1: u = y, v = height - 1 - x; break;
        case 2: u = width - 1 - x, v = height - 1 - y; break;
        case 3: u = width - 1 - y, v = x; break;
        default: u = x, v = y; break;
      }
      if (orientation.mirror) u = width - 1 - u;
      std::memcpy(to, from + static_cast<size_t>(v) * stride + static_cast<size_t>(u) * bytes,
                  static_cast<size_t>(bytes));
    }
  }
}

fit::Rect StoredRect(const fit::Rect& shown, Orientation orientation, int width, int height) {
  // the shown rectangle's columns [x0, x1) and rows [y0, y1), taken back
  // through the turn, then through the mirror, as OrientInto maps pixels
  const int x0 = shown.x, x1 = shown.x + shown.width, y0 = shown.y, y1 = shown.y + shown.height;
  int u0, u1, v0, v1;
  switch (orientation.turns) {
    case 1: u0 = y0, u1 = y1, v0 = height - x1, v1 = height - x0; break;
    case 2: u0 = width - x1, u1 = width - x0, v0 = height - y1, v1 = height - y0; break;
    case 3: u0 = width - y1, u1 = width - y0, v0 = x0, v1 = x1; break;
    default: u0 = x0, u1 = x1, v0 = y0, v1 = y1; break;
  }
  if (orientation.mirror) {
    const int m0 = width - u1, m1 = width - u0;
    u0 = m0, u1 = m1;
  }
  return {u0, v0, u1 - u0, v1 - v0};
}

}  // namespace importer
