// The block of a show's facts: what celimport and the studio know of a show
// that its frames cannot say (its pace, its source, its sound), written
// after the end record, where no player looks. The block is found from the
// end of the file and checked by a CRC-32; a file without one, or with one
// cut or damaged, is a show without facts. The layout is that of celanm(5):
//
//   chunk...   each: type (4 ASCII bytes), length (u32), that many bytes
//   trailer    16 bytes at the very end of the file:
//              version (u32, 1), length of the chunks (u32),
//              CRC-32 of the chunks and the two words before it (u32),
//              the magic "CELF"
//
// Every number is little-endian. A reader skips the chunks it does not know;
// a known chunk longer than it knows is read for the part it knows, and one
// shorter is damage. Of two chunks of one kind the first counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace show::facts {

using Type = std::array<char, 4>;

inline constexpr std::array<char, 4> kMagic = {'C', 'E', 'L', 'F'};
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kTrailerSize = 16;
inline constexpr size_t kChunkHead = 8;  // type and length

// The chunks of version 1 (a reader skips the ones it does not know).
inline constexpr Type kPace = {'P', 'A', 'C', 'E'};    // u32: celshow's speed in ms
inline constexpr Type kSource = {'S', 'R', 'C', ' '};  // u32 length in ms, u32 pictures, the name
// the sound: an Ogg Opus stream whose sample 0 plays with the first frame of a pass
inline constexpr Type kSound = {'O', 'P', 'U', 'S'};
// the rate that stream is decoded and played at: Opus's own
inline constexpr int kSoundRate = 48000;
// the parts of a joined show: u32 each, the frame (from 0) at which a part
// begins, one for every part, the first part's 0 included, ascending
inline constexpr Type kParts = {'P', 'A', 'R', 'T'};

// The pace of pictures given one by one, each a frame of the show: celshow's
// speed when none is asked for.
inline constexpr uint32_t kStillsPace = 1000;

struct Source {
  std::string name;        // the first input's name, without its folder
  uint32_t length_ms = 0;  // the length of the source taken; 0 for pictures, which have no time
  uint32_t pictures = 1;   // pictures given one by one; 1 for a video or an animated picture
};

struct ShowFacts {
  std::optional<uint32_t> pace_ms;
  std::optional<Source> source;
  std::vector<uint8_t> sound;  // the OPUS chunk's stream; empty for a show without sound
  // the PART chunk: where each part of a show joined from several begins
  // (frame numbers from 0, the first 0, ascending); empty for a show of one part
  std::vector<uint32_t> parts;
};

// The block for the facts: its chunks and its trailer.
std::vector<uint8_t> Block(const ShowFacts& facts);

// What the end of a file holds.
enum class Found {
  kNone,     // no trailer at the end: no block, or one cut or followed by other bytes
  kIntact,   // a block that checks, of the version this build reads
  kDamaged,  // a trailer whose block does not check, or of another version: ignored
};
struct Reading {
  Found found = Found::kNone;
  size_t offset = 0;  // where the block begins (kIntact, kDamaged with a length that fits)
  size_t bytes = 0;   // the block's size, trailer included
  std::string why;    // kDamaged: what does not check
  // kIntact: where the sound's stream lies in the file, and its size (0: no sound)
  size_t sound_offset = 0;
  size_t sound_bytes = 0;
};

// The facts at the end of a whole file. *out is filled only for kIntact.
Reading Read(std::span<const uint8_t> file, ShowFacts* out);
// The same from a file open for reading, by its size: only the trailer and
// the block are read, the block piece by piece, and the sound's stream into
// out->sound only when `sound` (else its place is in *reading alone), so
// that the memory this takes is that of what is asked for. False when the
// file cannot be read (why says so).
bool ReadFromFile(int fd, Reading* reading, ShowFacts* out, std::string* why, bool sound = true);

// CRC-32 (ISO-HDLC, as zlib and gzip compute it) of the bytes, continuing crc
// (0 to begin). Natively zlib's; in the browser the page's.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t length);

}  // namespace show::facts

// The name the programs know the block by.
namespace facts = show::facts;
