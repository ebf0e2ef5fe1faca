// The block of a show's facts after its end record: blocks built by hand here
// (their CRC by zlib's own crc32) read as the layout says, every kind of
// damage taken as no facts, and the stored pace as the exporter uses it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "show/facts.h"
#include "export/show.h"
#include "tests/support/anim_builder.h"

namespace {

using anim::Bytes;

Bytes Chunk(const char* type, const Bytes& data) {
  Bytes b(type, type + 4);
  testutil::PutLE32(b, static_cast<uint32_t>(data.size()));
  testutil::Append(b, data);
  return b;
}

Bytes U32(uint32_t v) {
  Bytes b;
  testutil::PutLE32(b, v);
  return b;
}

// The chunks with a trailer of the given version, its CRC by zlib.
Bytes Block(const Bytes& chunks, uint32_t version = 1) {
  Bytes b = chunks;
  testutil::PutLE32(b, version);
  testutil::PutLE32(b, static_cast<uint32_t>(chunks.size()));
  testutil::PutLE32(b, static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))));
  testutil::Append(b, Bytes{'C', 'E', 'L', 'F'});
  return b;
}

const Bytes kFrames =
    anim::Cat({anim::Full(anim::Pattern(3)), anim::EndFrame(), anim::Word(9, 4, 8), anim::EndFrame(), anim::End()});

// The facts as they are read from a file on disk, with its sound or without.
facts::Reading FromDisk(const Bytes& file, facts::ShowFacts* out, bool sound) {
  const int fd = memfd_create("show", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  facts::Reading reading;
  std::string why;
  EXPECT_TRUE(facts::ReadFromFile(fd, &reading, out, &why, sound)) << why;
  close(fd);
  return reading;
}

Bytes Source(uint32_t ms, uint32_t pictures, const std::string& name) {
  Bytes b = anim::Cat({U32(ms), U32(pictures)});
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST(Facts, TheWritersBlockIsTheLayoutAndReadsBack) {
  facts::ShowFacts written;
  written.pace_ms = 21;
  written.source = facts::Source{"clip \xC3\xA9t\xC3\xA9.mp4", 6000, 1};
  const Bytes block = facts::Block(written);
  // the same bytes as the layout built by hand, with zlib's CRC
  EXPECT_EQ(block,
            Block(anim::Cat({Chunk("PACE", U32(21)), Chunk("SRC ", Source(6000, 1, "clip \xC3\xA9t\xC3\xA9.mp4"))})));

  const Bytes file = anim::Cat({kFrames, block});
  facts::ShowFacts read;
  const facts::Reading r = facts::Read(file, &read);
  EXPECT_EQ(r.found, facts::Found::kIntact) << r.why;
  EXPECT_EQ(r.offset, kFrames.size());
  EXPECT_EQ(r.bytes, block.size());
  EXPECT_EQ(read.pace_ms, std::optional<uint32_t>(21));
  ASSERT_TRUE(read.source);
  EXPECT_EQ(read.source->name, written.source->name);
  EXPECT_EQ(read.source->length_ms, 6000u);
  EXPECT_EQ(read.source->pictures, 1u);

  // from a file on disk, reading only its end
  const int fd = memfd_create("show", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  facts::Reading from_disk;
  facts::ShowFacts disk;
  std::string why;
  ASSERT_TRUE(facts::ReadFromFile(fd, &from_disk, &disk, &why)) << why;
  close(fd);
  EXPECT_EQ(from_disk.found, facts::Found::kIntact);
  EXPECT_EQ(from_disk.offset, r.offset);
  EXPECT_EQ(disk.pace_ms, read.pace_ms);
  EXPECT_EQ(disk.source->name, read.source->name);

  // a block of no facts at all is still a block
  EXPECT_EQ(facts::Read(anim::Cat({kFrames, facts::Block({})}), &read).found, facts::Found::kIntact);
  EXPECT_FALSE(read.pace_ms);
  EXPECT_TRUE(read.sound.empty());

  // the sound is a chunk of its own, the stream whole, after the others
  written.sound = Bytes{'O', 'g', 'g', 'S', 0, 2, 9, 9, 9};
  EXPECT_EQ(facts::Block(written),
            Block(anim::Cat({Chunk("PACE", U32(21)), Chunk("SRC ", Source(6000, 1, "clip \xC3\xA9t\xC3\xA9.mp4")),
                             Chunk("OPUS", written.sound)})));
  const Bytes with_sound = anim::Cat({kFrames, facts::Block(written)});
  const facts::Reading in_memory = facts::Read(with_sound, &read);
  ASSERT_EQ(in_memory.found, facts::Found::kIntact);
  EXPECT_EQ(read.sound, written.sound);
  EXPECT_EQ(read.pace_ms, std::optional<uint32_t>(21));
  // where the stream lies in the file, and from disk the stream only when asked for
  ASSERT_EQ(in_memory.sound_bytes, written.sound.size());
  EXPECT_EQ(Bytes(with_sound.begin() + static_cast<long>(in_memory.sound_offset),
                  with_sound.begin() + static_cast<long>(in_memory.sound_offset + in_memory.sound_bytes)),
            written.sound);
  for (const bool sound : {true, false}) {
    facts::ShowFacts from_file;
    const facts::Reading r = FromDisk(with_sound, &from_file, sound);
    EXPECT_EQ(r.found, facts::Found::kIntact);
    EXPECT_EQ(r.sound_offset, in_memory.sound_offset);
    EXPECT_EQ(r.sound_bytes, in_memory.sound_bytes);
    EXPECT_EQ(from_file.sound, sound ? written.sound : Bytes{});
    EXPECT_EQ(from_file.pace_ms, std::optional<uint32_t>(21));
    EXPECT_EQ(from_file.source->name, written.source->name);
  }
}

TEST(Facts, ChunksOfOtherKindsAreSkippedAndKnownOnesReadForWhatIsKnown) {
  struct Case {
    const char* what;
    Bytes chunks;
    std::optional<uint32_t> pace;
  };
  const std::vector<Case> cases = {
      {"an unknown chunk before the pace", anim::Cat({Chunk("OGGV", Bytes(300, 7)), Chunk("PACE", U32(40))}), 40},
      {"the sound before the pace", anim::Cat({Chunk("OPUS", Bytes(300, 7)), Chunk("PACE", U32(40))}), 40},
      {"the first of two paces", anim::Cat({Chunk("PACE", U32(40)), Chunk("PACE", U32(90))}), 40},
      {"a pace chunk longer than its number", Chunk("PACE", anim::Cat({U32(55), Bytes{1, 2, 3}})), 55},
      {"an empty unknown chunk last", anim::Cat({Chunk("PACE", U32(7)), Chunk("ZZZZ", {})}), 7},
      {"no pace", Chunk("SRC ", Source(0, 3, "a.png")), std::nullopt},
  };
  for (const Case& c : cases) {
    facts::ShowFacts read;
    const facts::Reading r = facts::Read(anim::Cat({kFrames, Block(c.chunks)}), &read);
    EXPECT_EQ(r.found, facts::Found::kIntact) << c.what << ": " << r.why;
    EXPECT_EQ(read.pace_ms, c.pace) << c.what;
    EXPECT_EQ(cel::StoredPace(anim::Cat({kFrames, Block(c.chunks)})),
              c.pace ? std::optional<int64_t>(*c.pace) : std::nullopt)
        << c.what;
  }
}

// The PART chunk of a joined show: where each part begins, written in its
// place among the chunks and read back; a reader that knows no parts (these
// blocks' other chunks read the same) skips it; a chunk that is cut or does
// not ascend from frame 0 is damage.
TEST(Facts, ThePartsOfAJoinedShow) {
  facts::ShowFacts written;
  written.pace_ms = 40;
  written.parts = {0, 12, 30};
  written.sound = Bytes{'O', 'g', 'g', 'S', 1};
  const Bytes starts = anim::Cat({U32(0), U32(12), U32(30)});
  EXPECT_EQ(facts::Block(written),
            Block(anim::Cat({Chunk("PACE", U32(40)), Chunk("PART", starts), Chunk("OPUS", written.sound)})));
  facts::ShowFacts read;
  ASSERT_EQ(facts::Read(anim::Cat({kFrames, facts::Block(written)}), &read).found, facts::Found::kIntact);
  EXPECT_EQ(read.parts, written.parts);
  EXPECT_EQ(read.sound, written.sound);
  // a show of one part stores none: its block is the one written before parts were known
  written.parts.clear();
  EXPECT_EQ(facts::Block(written), Block(anim::Cat({Chunk("PACE", U32(40)), Chunk("OPUS", written.sound)})));

  struct Case {
    const char* what;
    Bytes chunks;
    facts::Found found;
    std::vector<uint32_t> parts;
  };
  const std::vector<Case> cases = {
      {"one part", Chunk("PART", U32(0)), facts::Found::kIntact, {0}},
      {"the first of two",
       anim::Cat({Chunk("PART", starts), Chunk("PART", U32(0))}),
       facts::Found::kIntact,
       {0, 12, 30}},
      {"bytes after the last number",
       Chunk("PART", anim::Cat({U32(0), U32(9), Bytes{1, 2}})),
       facts::Found::kIntact,
       {0, 9}},
      {"cut", Chunk("PART", Bytes{0, 0}), facts::Found::kDamaged, {}},
      {"not from frame 0", Chunk("PART", anim::Cat({U32(3), U32(9)})), facts::Found::kDamaged, {}},
      {"a part twice", Chunk("PART", anim::Cat({U32(0), U32(9), U32(9)})), facts::Found::kDamaged, {}},
      {"backwards", Chunk("PART", anim::Cat({U32(0), U32(9), U32(4)})), facts::Found::kDamaged, {}},
  };
  for (const Case& c : cases) {
    read = {};
    const Bytes file = anim::Cat({kFrames, Block(anim::Cat({Chunk("PACE", U32(7)), c.chunks}))});
    const facts::Reading r = facts::Read(file, &read);
    EXPECT_EQ(r.found, c.found) << c.what << ": " << r.why;
    EXPECT_EQ(read.parts, c.parts) << c.what;
    // damage costs the whole block, the pace with it
    EXPECT_EQ(cel::StoredPace(file), c.found == facts::Found::kIntact ? std::optional<int64_t>(7) : std::nullopt)
        << c.what;
  }
}

TEST(Facts, ABlockCutDamagedOrFollowedIsNoFacts) {
  const Bytes block = Block(anim::Cat({Chunk("PACE", U32(21)), Chunk("SRC ", Source(6000, 1, "clip.mp4"))}));
  const Bytes intact = anim::Cat({kFrames, block});
  auto cut = [&](size_t n) { return Bytes(intact.begin(), intact.end() - static_cast<long>(n)); };
  Bytes flipped = intact;
  flipped[kFrames.size() + 8] ^= 1;  // the pace's low byte
  Bytes long_length = intact;
  long_length[long_length.size() - 12] = 0xFF, long_length[long_length.size() - 9] = 0x7F;
  struct Case {
    const char* what;
    Bytes file;
    facts::Found found;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"celpress's file", kFrames, facts::Found::kNone, ""},
      {"cut in half", cut(block.size() / 2), facts::Found::kNone, ""},
      {"cut by 7 bytes", cut(7), facts::Found::kNone, ""},
      {"cut by 1 byte", cut(1), facts::Found::kNone, ""},
      {"replaced by garbage", anim::Cat({kFrames, Bytes(block.size(), 0x5A)}), facts::Found::kNone, ""},
      {"followed by garbage", anim::Cat({intact, Bytes{1, 2, 3}}), facts::Found::kNone, ""},
      {"the trailer alone", Bytes(block.end() - 16, block.end()), facts::Found::kDamaged,
       "its length runs past the start of the file"},
      {"a bit flipped", flipped, facts::Found::kDamaged, "its CRC does not match"},
      {"a length past the file", long_length, facts::Found::kDamaged, "its length runs past the start of the file"},
      {"version 2", anim::Cat({kFrames, Block(Chunk("PACE", U32(21)), 2)}), facts::Found::kDamaged,
       "version 2, which this build does not read"},
      {"a chunk past the block", anim::Cat({kFrames, Block(Bytes{'P', 'A', 'C', 'E', 9, 0, 0, 0, 1, 2, 3, 4})}),
       facts::Found::kDamaged, "a chunk runs past the block"},
      {"a chunk past the block after the pace",
       anim::Cat({kFrames, Block(anim::Cat({Chunk("PACE", U32(21)), Bytes{'Z', 'Z', 'Z', 'Z', 9, 0, 0, 0}}))}),
       facts::Found::kDamaged, "a chunk runs past the block"},
      {"a chunk's head cut", anim::Cat({kFrames, Block(Bytes{'P', 'A', 'C', 'E', 0})}), facts::Found::kDamaged,
       "a chunk's head is cut"},
      {"a pace of two bytes", anim::Cat({kFrames, Block(Chunk("PACE", Bytes{21, 0}))}), facts::Found::kDamaged,
       "the pace chunk is cut"},
      {"a source of four bytes", anim::Cat({kFrames, Block(Chunk("SRC ", U32(1)))}), facts::Found::kDamaged,
       "the source chunk is cut"},
  };
  for (const Case& c : cases) {
    facts::ShowFacts read;
    read.pace_ms = 999;  // left as it was: only an intact block fills it
    const facts::Reading r = facts::Read(c.file, &read);
    EXPECT_EQ(r.found, c.found) << c.what;
    EXPECT_EQ(r.why, c.why) << c.what;
    EXPECT_EQ(read.pace_ms, std::optional<uint32_t>(999)) << c.what;
    EXPECT_FALSE(cel::StoredPace(c.file)) << c.what;
    // the same from a file on disk, read piece by piece
    for (const bool sound : {true, false}) {
      facts::ShowFacts from_file;
      from_file.pace_ms = 999;
      const facts::Reading d = FromDisk(c.file, &from_file, sound);
      EXPECT_EQ(d.found, c.found) << c.what;
      EXPECT_EQ(d.why, c.why) << c.what;
      EXPECT_EQ(from_file.pace_ms, std::optional<uint32_t>(999)) << c.what;
    }
    // the frames are counted as before: the census stops at the end record
    const cel::Census census = cel::TakeCensus(c.file);
    if (c.file.size() >= kFrames.size() && std::equal(kFrames.begin(), kFrames.end(), c.file.begin())) {
      EXPECT_TRUE(census.intact) << c.what;
      EXPECT_EQ(census.frames, 2) << c.what;
      EXPECT_EQ(census.end_offset, kFrames.size()) << c.what;
      EXPECT_EQ(census.facts_reading.found, c.found) << c.what;
    }
  }
}

// Segments given each its own speed keep it, as celshow is given one per file.
TEST(Playback, SegmentsEachAtTheirOwnSpeed) {
  const std::vector<uint8_t> a = anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::End()});
  const std::vector<uint8_t> b =
      anim::Cat({anim::Word(0, 8, 8), anim::EndFrame(), anim::Word(1, 8, 8), anim::EndFrame(), anim::End()});
  cel::Playback play({&a, &b}, std::vector<int64_t>{1000, 40});
  std::vector<int64_t> periods;
  cel::Picture p;
  int64_t n;
  while (play.Next(&p, &n)) periods.push_back(n);
  // 71 periods for a second and one more at the change of segment; 3 for 40 ms
  EXPECT_EQ(periods, (std::vector<int64_t>{71 + 1, 3, 3}));
}

}  // namespace
