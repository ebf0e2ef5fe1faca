// The block of a show's facts: written by Block, found and checked from the
// end of the file by Read.
#include "show/facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace show::facts {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutChunk(std::vector<uint8_t>& out, const Type& type, const std::vector<uint8_t>& data) {
  out.insert(out.end(), type.begin(), type.end());
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

bool Is(const uint8_t* p, const std::array<char, 4>& what) { return std::memcmp(p, what.data(), what.size()) == 0; }

// The trailer at the end of the bytes, and the length of the chunks it
// names when they fit in front of it; false when there is no trailer.
bool Trailer(const uint8_t* end, size_t before, Reading* reading) {
  const uint8_t* t = end - kTrailerSize;
  if (!Is(t + 12, kMagic)) return false;
  reading->found = Found::kDamaged;
  const uint32_t length = U32(t + 4);
  if (length > before) {
    reading->why = "its length runs past the start of the file";
    return true;
  }
  reading->bytes = length + kTrailerSize;
  reading->offset = before - length;
  return true;
}

// The bytes of a block, however they are held: n of them from offset `at`
// of the block into `into`; false (why set) when they can't be read.
using BlockReader = std::function<bool(size_t at, size_t n, uint8_t* into, std::string* why)>;

// The chunks of a block whose trailer and length are known and whose CRC
// and version have been checked: each chunk in turn, its head and what this
// build reads of it, through read. The sound's stream is placed in
// reading->sound_offset and sound_bytes (from the block's start; the caller
// makes it the file's) and read into out only when `sound`. False when the
// bytes can't be read.
bool Chunks(const BlockReader& read, size_t length, bool sound, Reading* reading, ShowFacts* out, std::string* why) {
  ShowFacts found;
  bool have_sound = false;
  bool have_parts = false;
  for (size_t p = 0; p < length;) {
    if (length - p < kChunkHead) {
      reading->why = "a chunk's head is cut";
      return true;
    }
    uint8_t head[kChunkHead];
    if (!read(p, kChunkHead, head, why)) return false;
    const uint32_t size = U32(head + 4);
    if (size > length - p - kChunkHead) {
      reading->why = "a chunk runs past the block";
      return true;
    }
    const size_t data = p + kChunkHead;
    if (Is(head, kPace) && !found.pace_ms) {
      if (size < 4) {
        reading->why = "the pace chunk is cut";
        return true;
      }
      uint8_t pace[4];
      if (!read(data, 4, pace, why)) return false;
      found.pace_ms = U32(pace);
    } else if (Is(head, kSource) && !found.source) {
      if (size < 8) {
        reading->why = "the source chunk is cut";
        return true;
      }
      std::vector<uint8_t> bytes(size);
      if (!read(data, size, bytes.data(), why)) return false;
      Source source;
      source.length_ms = U32(bytes.data());
      source.pictures = U32(bytes.data() + 4);
      source.name.assign(reinterpret_cast<const char*>(bytes.data() + 8), size - 8);
      found.source = std::move(source);
    } else if (Is(head, kSound) && !have_sound) {
      have_sound = true;
      reading->sound_offset = data;
      reading->sound_bytes = size;
      if (sound) {
        found.sound.resize(size);
        if (!read(data, size, found.sound.data(), why)) return false;
      }
    } else if (Is(head, kParts) && !have_parts) {
      have_parts = true;
      if (size < 4) {
        reading->why = "the parts chunk is cut";
        return true;
      }
      std::vector<uint8_t> bytes(size);
      if (!read(data, size, bytes.data(), why)) return false;
      // whole numbers only: bytes after the last are a later version's
      for (size_t at = 0; at + 4 <= size; at += 4) found.parts.push_back(U32(bytes.data() + at));
      if (found.parts[0] != 0 ||
          std::adjacent_find(found.parts.begin(), found.parts.end(), std::greater_equal<>()) != found.parts.end()) {
        reading->why = "the parts chunk does not ascend from frame 0";
        return true;
      }
    }
    p += kChunkHead + size;
  }
  reading->found = Found::kIntact;
  reading->why.clear();
  *out = std::move(found);
  return true;
}

// The version of a block whose CRC checks (crc: of its chunks and the two
// words before it), then its chunks.
bool Check(const BlockReader& read, const uint8_t* trailer, uint32_t crc, bool sound, Reading* reading, ShowFacts* out,
           std::string* why) {
  if (crc != U32(trailer + 8)) {
    reading->why = "its CRC does not match";
    return true;
  }
  const uint32_t version = U32(trailer);
  if (version != kVersion) {
    reading->why = "version " + std::to_string(version) + ", which this build does not read";
    return true;
  }
  const size_t length = U32(trailer + 4);
  if (!Chunks(read, length, sound, reading, out, why)) return false;
  if (reading->found != Found::kIntact || reading->sound_bytes == 0)
    reading->sound_offset = reading->sound_bytes = 0;
  else
    reading->sound_offset += reading->offset;
  return true;
}

}  // namespace

std::vector<uint8_t> Block(const ShowFacts& facts) {
  std::vector<uint8_t> out;
  if (facts.pace_ms) {
    std::vector<uint8_t> data;
    PutU32(data, *facts.pace_ms);
    PutChunk(out, kPace, data);
  }
  if (facts.source) {
    std::vector<uint8_t> data;
    PutU32(data, facts.source->length_ms);
    PutU32(data, facts.source->pictures);
    data.insert(data.end(), facts.source->name.begin(), facts.source->name.end());
    PutChunk(out, kSource, data);
  }
  if (!facts.parts.empty()) {
    std::vector<uint8_t> data;
    for (uint32_t frame : facts.parts) PutU32(data, frame);
    PutChunk(out, kParts, data);
  }
  if (!facts.sound.empty()) PutChunk(out, kSound, facts.sound);
  const uint32_t length = static_cast<uint32_t>(out.size());
  PutU32(out, kVersion);
  PutU32(out, length);
  PutU32(out, Crc32(0, out.data(), out.size()));
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  return out;
}

Reading Read(std::span<const uint8_t> file, ShowFacts* out) {
  Reading reading;
  if (file.size() < kTrailerSize) return reading;
  const size_t before = file.size() - kTrailerSize;
  if (!Trailer(file.data() + file.size(), before, &reading) || reading.bytes == 0) return reading;
  const uint8_t* block = file.data() + reading.offset;
  const size_t length = reading.bytes - kTrailerSize;
  const BlockReader read = [&](size_t at, size_t n, uint8_t* into, std::string*) {
    std::memcpy(into, block + at, n);
    return true;
  };
  std::string why;
  Check(read, block + length, Crc32(0, block, length + 8), true, &reading, out, &why);
  return reading;
}

bool ReadFromFile(int fd, Reading* reading, ShowFacts* out, std::string* why, bool sound) {
  *reading = Reading{};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < kTrailerSize) return true;
  // whole reads at given offsets, as a short read would leave part of a buffer unread
  auto read_at = [&](uint8_t* into, size_t n, size_t at, std::string* why) {
    while (n > 0) {
      const ssize_t got = pread(fd, into, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        *why = got < 0 ? std::strerror(errno) : "the file shrank while it was read";
        return false;
      }
      into += got, at += static_cast<size_t>(got), n -= static_cast<size_t>(got);
    }
    return true;
  };
  std::array<uint8_t, kTrailerSize> trailer;
  if (!read_at(trailer.data(), trailer.size(), size - kTrailerSize, why)) return false;
  if (!Trailer(trailer.data() + trailer.size(), size - kTrailerSize, reading) || reading->bytes == 0) return true;
  // the CRC through a buffer of its own, so that a block of any size costs
  // that buffer's memory; the chunks are then read where they lie
  const size_t start = reading->offset, length = reading->bytes - kTrailerSize;
  std::vector<uint8_t> piece(std::min<size_t>(length, size_t{1} << 20));
  uint32_t crc = 0;
  for (size_t at = 0; at < length;) {
    const size_t n = std::min(piece.size(), length - at);
    if (!read_at(piece.data(), n, start + at, why)) return false;
    crc = Crc32(crc, piece.data(), n);
    at += n;
  }
  crc = Crc32(crc, trailer.data(), 8);
  const BlockReader read = [&](size_t at, size_t n, uint8_t* into, std::string* why) {
    return read_at(into, n, start + at, why);
  };
  return Check(read, trailer.data(), crc, sound, reading, out, why);
}

}  // namespace show::facts
