// The block of a show's facts: written by Block, found and checked from the
// end of the file by Read.
#include "compiler/facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace facts {

namespace {

// Little-endian, lowest byte first: 0x01020304 is pushed as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The reverse of PutU32, reading four bytes lowest first.
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A chunk is laid out as its type's bytes, then the data's length as four little-endian bytes,
// then the data itself.
void PutChunk(std::vector<uint8_t>& out, const Type& type, const std::vector<uint8_t>& data) {
  out.insert(out.end(), type.begin(), type.end());
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

bool Is(const uint8_t* p, const std::array<char, 4>& what) { return std::memcmp(p, what.data(), what.size()) == 0; }

// The trailer at the end of the bytes, and the length of the chunks it
// names when they fit in front of it; false when there is no trailer.
bool Trailer(const uint8_t* end, size_t before, Reading* reading) {
  // The trailer is laid out as Block writes it: version, chunk length and CRC, four bytes each,
  // then the magic. Its magic therefore sits 12 bytes in.
  const uint8_t* t = end - kTrailerSize;
  if (!Is(t + 12, kMagic)) return false;
  // Once the magic is found, the block counts as damaged until Check has read every chunk.
  reading->found = Found::kDamaged;
  const uint32_t length = U32(t + 4);
  // The chunks could not fit in front of the trailer, so bytes stays 0 and Read goes no further.
  if (length > before) {
    reading->why = "its length runs past the start of the file";
    return true;
  }
  reading->bytes = length + kTrailerSize;
  // The chunks end where the trailer begins. With 500 bytes before the trailer and a length of 40,
  // they start at offset 460.
  reading->offset = before - length;
  return true;
}

// The chunks of a block whose trailer and length are known: its CRC, its
// version, then each chunk.
void Check(const uint8_t* block, size_t length, Reading* reading, ShowFacts* out) {
  const uint8_t* t = block + length;
  // The CRC covers the chunks plus the trailer's version and length (length + 8 bytes), just as
  // Block computes it.
  if (Crc32(0, block, length + 8) != U32(t + 8)) {
    reading->why = "its CRC does not match";
    return;
  }
  const uint32_t version = U32(t);
  if (version != kVersion) {
    reading->why = "version " + std::to_string(version) + ", which this build does not read";
    return;
  }
  ShowFacts found;
  bool sound = false, parts = false;
  for (size_t p = 0; p < length;) {
    if (length - p < kChunkHead) {
      reading->why = "a chunk's head is cut";
      return;
    }
    const uint8_t* head = block + p;
    const uint32_t size = U32(head + 4);
    // Written as a subtraction from what is left rather than as p + size, so a huge size cannot
    // wrap around. The head check above keeps length - p - kChunkHead from going below zero.
    if (size > length - p - kChunkHead) {
      reading->why = "a chunk runs past the block";
      return;
    }
    const uint8_t* data = head + kChunkHead;
    // Only the first chunk of each type is taken; later ones of the same type are stepped over.
    // Sound and parts use flags because an empty vector cannot show whether a chunk was already
    // seen.
    if (Is(head, kPace) && !found.pace_ms) {
      if (size < 4) {
        reading->why = "the pace chunk is cut";
        return;
      }
      found.pace_ms = U32(data);
    } else if (Is(head, kSource) && !found.source) {
      if (size < 8) {
        reading->why = "the source chunk is cut";
        return;
      }
      Source source;
      source.length_ms = U32(data);
      source.pictures = U32(data + 4);
      // The name is the rest of the chunk, with no terminator.
      source.name.assign(reinterpret_cast<const char*>(data + 8), size - 8);
      found.source = std::move(source);
    } else if (Is(head, kSound) && !sound) {
      sound = true;
      found.sound.assign(data, data + size);
    } else if (Is(head, kParts) && !parts) {
      parts = true;
      // whole words only; frames that do not rise from 0 say nothing of parts
      for (size_t k = 0; k + 4 <= size; k += 4) found.parts.push_back(U32(data + k));
      // Parts {0, 3, 7} are kept. Parts {0, 5, 5}, {2, 4} and a lone {0} are cleared.
      bool rising = !found.parts.empty() && found.parts[0] == 0;
      for (size_t k = 1; rising && k < found.parts.size(); ++k) rising = found.parts[k] > found.parts[k - 1];
      if (!rising || found.parts.size() < 2) found.parts.clear();
    }
    // Chunks of types this build does not know are stepped over the same way.
    p += kChunkHead + size;
  }
  // Reached only when every chunk has been read whole.
  reading->found = Found::kIntact;
  reading->why.clear();
  *out = std::move(found);
}

}  // namespace

// Chunks are written in the order pace, source, sound, parts, each only when present, followed by
// the trailer that Read looks for.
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
  if (!facts.sound.empty()) PutChunk(out, kSound, facts.sound);
  if (!facts.parts.empty()) {
    std::vector<uint8_t> data;
    for (uint32_t frame : facts.parts) PutU32(data, frame);
    PutChunk(out, kParts, data);
  }
  // The length counts the chunks alone, taken before any trailer byte is appended.
  const uint32_t length = static_cast<uint32_t>(out.size());
  PutU32(out, kVersion);
  PutU32(out, length);
  PutU32(out, Crc32(0, out.data(), out.size()));
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  return out;
}

Reading Read(std::span<const uint8_t> file, ShowFacts* out) {
  Reading reading;
  // A file shorter than a trailer has no block, and the default Reading is returned.
  if (file.size() < kTrailerSize) return reading;
  const size_t before = file.size() - kTrailerSize;
  if (!Trailer(file.data() + file.size(), before, &reading) || reading.bytes == 0) return reading;
  Check(file.data() + reading.offset, reading.bytes - kTrailerSize, &reading, out);
  return reading;
}

// Returns false, with why set, only when stat or a read fails. A file with no block, or a damaged
// one, returns true with the result in reading. Only the trailer and the block are read, not the
// whole file.
bool ReadFromFile(int fd, Reading* reading, ShowFacts* out, std::string* why) {
  *reading = Reading{};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < kTrailerSize) return true;
  // whole reads at given offsets, as a short read would leave part of a buffer unread
  auto read_at = [&](uint8_t* into, size_t n, size_t at) {
    while (n > 0) {
      const ssize_t got = pread(fd, into, n, static_cast<off_t>(at));
      // A read cut short by a signal is simply tried again.
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 bytes means the end of the file came before the bytes that the stat size
      // promised.
      if (got <= 0) {
        *why = got < 0 ? std::strerror(errno) : "the file shrank while it was read";
        return false;
      }
      into += got, at += static_cast<size_t>(got), n -= static_cast<size_t>(got);
    }
    return true;
  };
  std::array<uint8_t, kTrailerSize> trailer;
  if (!read_at(trailer.data(), trailer.size(), size - kTrailerSize)) return false;
  if (!Trailer(trailer.data() + trailer.size(), size - kTrailerSize, reading) || reading->bytes == 0) return true;
  std::vector<uint8_t> block(reading->bytes);
  if (!read_at(block.data(), block.size(), reading->offset)) return false;
  Check(block.data(), block.size() - kTrailerSize, reading, out);
  return true;
}

}  // namespace facts
