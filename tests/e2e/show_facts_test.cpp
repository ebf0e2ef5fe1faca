// The facts that celimport stores after a show's end record, through the real
// programs: the block as Python's struct and zlib read it; the stored pace
// used by celexport and celinfo when no speed is given (the lengths measured
// by ffprobe); a block cut, damaged or followed by other bytes taken as none;
// and celshow and celexport showing the same frames with the block as without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/show_device.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

void Make(const testutil::TempDir& dir, const std::string& command) {
  testutil::RunOptions o;
  o.cwd = dir.path();
  o.timeout_ms = 300000;
  const testutil::RunResult r = testutil::Shell(command, o);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

testutil::RunResult Ours(const testutil::TempDir& dir, const std::string& program, std::vector<std::string> args) {
  if (program == "celimport" || program == "celexport") args.insert(args.begin(), "-q");
  testutil::RunOptions o;
  o.cwd = dir.path();
  o.timeout_ms = 300000;
  return testutil::RunOurs(program, args, o);
}

// Python's reading of the block at the end of a show: the trailer checked by
// zlib's CRC-32, the end record right before the block, and the pace, the
// source's length, its pictures and its name on one line.
std::string BlockAsPythonReadsIt(const std::string& show) {
  const std::string script =
      "import struct, sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "version, n, crc, magic = struct.unpack('<III4s', d[-16:])\n"
      "assert magic == b'CELF' and version == 1, (magic, version)\n"
      "assert zlib.crc32(d[-16 - n:-8]) == crc, 'crc'\n"
      "assert d[-18 - n:-16 - n] == b'\\0\\0', 'no end record before the block'\n"
      "chunks, p = {}, len(d) - 16 - n\n"
      "while p < len(d) - 16:\n"
      "    t, size = struct.unpack('<4sI', d[p:p + 8])\n"
      "    chunks.setdefault(t, d[p + 8:p + 8 + size])\n"
      "    p += 8 + size\n"
      "assert p == len(d) - 16, 'chunks'\n"
      "pace, = struct.unpack('<I', chunks[b'PACE'])\n"
      "length, pictures = struct.unpack('<II', chunks[b'SRC '][:8])\n"
      "print(pace, length, pictures, chunks[b'SRC '][8:].decode())\n";
  const testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c", script, show});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Seconds that a video or an animated picture lasts, as ffprobe reads it.
double Seconds(const std::string& file) {
  const testutil::RunResult r =
      testutil::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::atof(r.out.c_str());
}

// A one-second clip of 10 frames a second made by ffmpeg, as celimport makes
// it a show: 10 frames of 7 retrace periods; the show, and where its frames end.
struct Imported {
  Bytes file;
  Bytes frames;  // up to and with the end record
};
Imported ImportedClip(const testutil::TempDir& dir) {
  Make(dir,
       "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p "
       "clip.mp4");
  EXPECT_EQ(Ours(dir, "celimport", {"clip.mp4", "SHOW.ANM"}).status, 0);
  Imported show;
  show.file = testutil::ReadFile(dir / "SHOW.ANM");
  if (show.file.size() < 16) return show;
  // the trailer's length of the chunks, and the 16 bytes of the trailer
  const size_t block = 16 + (show.file[show.file.size() - 12] | show.file[show.file.size() - 11] << 8);
  show.frames.assign(show.file.begin(), show.file.end() - static_cast<long>(block));
  return show;
}

// Fields of celinfo --json for one file, as Python's json reads them, on one line.
std::string InfoFields(const std::string& json) {
  const std::string script =
      "import json, sys\n"
      "[f] = json.load(sys.stdin)\n"
      "print(f['speed_from'], f['speed_ms'], round(f['pass_ms']), f['play'], f['facts']['found'], "
      "f['facts']['pace_ms'])\n";
  testutil::RunOptions o;
  o.input = json;
  const testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c", script}, o);
  EXPECT_EQ(r.status, 0) << r.err << json;
  return r.out;
}

TEST(ShowFacts, AClipKeepsItsPaceInEveryExportAndInCelinfo) {
  testutil::TempDir dir;
  Make(dir,
       "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -c:v libx264 -pix_fmt yuv420p "
       "clip.mp4");
  testutil::RunResult r = Ours(dir, "celimport", {"clip.mp4", "CLIP.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 30 frames a second: 2 retrace periods a frame, 21 ms as celshow's speed
  EXPECT_NE(r.out.find("celshow CLIP.ANM 21\n"), std::string::npos) << r.out;
  EXPECT_EQ(BlockAsPythonReadsIt(dir / "CLIP.ANM"), "21 6000 1 clip.mp4\n");

  // with no --speed, each lasts the clip's 6 seconds (the video at 1:1, which is quicker to make)
  for (const char* out : {"clip.gif", "clip.mp4.mp4"}) {
    ASSERT_EQ(Ours(dir, "celexport", {"--scale", "1", "CLIP.ANM", out}).status, 0) << out;
    EXPECT_NEAR(Seconds(dir / out), 6.0, 6.0 * 0.02) << out;
  }
  r = Ours(dir, "celinfo", {"--json", "CLIP.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 210 frames of 2 periods: 5992.6 ms
  EXPECT_EQ(InfoFields(r.out), "stored 21 5993 celshow CLIP.ANM 21 intact 21\n");
  r = Ours(dir, "celinfo", {"CLIP.ANM"});
  EXPECT_NE(r.out.find("  pace: 21 ms, stored in the file\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("source clip.mp4, 6.0 s"), std::string::npos) << r.out;

  // --speed still decides: at 0 a frame is one period, half the clip's length
  ASSERT_EQ(Ours(dir, "celexport", {"--speed", "0", "--scale", "1", "CLIP.ANM", "fast.mp4"}).status, 0);
  EXPECT_NEAR(Seconds(dir / "fast.mp4"), 3.0, 3.0 * 0.02);
  r = Ours(dir, "celinfo", {"--json", "--speed", "0", "CLIP.ANM"});
  EXPECT_EQ(InfoFields(r.out), "option 0 2996 celshow CLIP.ANM 0 intact 21\n");
}

TEST(ShowFacts, StillsKeepTheSpeedTheyWereMadeAtAndCelpressStoresNothing) {
  testutil::TempDir dir;
  Make(dir,
       "for c in red green blue white; do convert -size 400x300 xc:$c $c.png; done && "
       "convert -size 320x200 xc:gray50 -type TrueColor CELL1.BMP && "
       "convert -size 320x200 xc:gray20 -type TrueColor CELL2.BMP");
  ASSERT_EQ(
      Ours(dir, "celimport", {"--speed", "1000", "red.png", "green.png", "blue.png", "white.png", "FOUR.ANM"}).status,
      0);
  EXPECT_EQ(BlockAsPythonReadsIt(dir / "FOUR.ANM"), "1000 0 4 red.png\n");
  ASSERT_EQ(Ours(dir, "celexport", {"--scale", "1", "FOUR.ANM", "four.mp4"}).status, 0);
  // four frames of 71 periods
  EXPECT_NEAR(Seconds(dir / "four.mp4"), 4.0, 4.0 * 0.02);
  // pictures given one by one: a second each unless asked otherwise, and stored so
  ASSERT_EQ(Ours(dir, "celimport", {"red.png", "green.png", "TWO.ANM"}).status, 0);
  EXPECT_EQ(BlockAsPythonReadsIt(dir / "TWO.ANM"), "1000 0 2 red.png\n");

  // celpress writes nothing after the end record
  testutil::RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(testutil::Run({testutil::BinPath("celpress"), "CELL*.BMP", "PRESS.ANM"}, o).status, 0);
  const Bytes press = testutil::ReadFile(dir / "PRESS.ANM");
  ASSERT_EQ(press.size(), 64002u + 2 + 6 + 2 * 32000 + 2 + 2);
  EXPECT_EQ(press[press.size() - 2], 0);
  EXPECT_EQ(press[press.size() - 1], 0);
  testutil::RunResult r = Ours(dir, "celinfo", {"--json", "PRESS.ANM"});
  EXPECT_EQ(r.status, 0);
  // two frames of one period: 28.5 ms, which Python rounds to the even 28
  EXPECT_EQ(InfoFields(r.out), "none 0 28 celshow PRESS.ANM 0 none None\n");
}

// A show whose block is cut, damaged, replaced or followed by other bytes is a
// show without facts: celinfo describes it and ends with 0, and celexport
// makes the frames of the intact show (at the pace of a show without one).
TEST(ShowFacts, ABlockCutDamagedOrFollowedIsNoneAndTheFramesStay) {
  testutil::TempDir dir;
  const Imported show = ImportedClip(dir);
  ASSERT_FALSE(show.frames.empty());
  const Bytes& intact = show.file;
  const Bytes& frames = show.frames;
  const size_t block = intact.size() - frames.size();

  struct Case {
    const char* name;
    Bytes file;
    const char* found;
  };
  Bytes garbage(block);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  Bytes flipped = intact;
  flipped[frames.size() + 9] ^= 0x40;  // in the pace chunk's number
  const std::vector<Case> cases = {
      {"without", frames, "none"},
      {"cut in half", Bytes(intact.begin(), intact.end() - static_cast<long>(block / 2)), "none"},
      {"cut by 7 bytes", Bytes(intact.begin(), intact.end() - 7), "none"},
      {"replaced by garbage", testutil::Cat({frames, garbage}), "none"},
      {"followed by garbage", testutil::Cat({intact, garbage}), "none"},
      {"a bit flipped", flipped, "damaged"},
  };
  // every frame a picture of its own, so that each file holds the show's frames one for one
  ASSERT_EQ(Ours(dir, "celexport", {"SHOW.ANM", "want%04d.png"}).status, 0);
  const std::vector<std::string> want = testutil::FileNames(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(dir / "CASE.ANM", c.file);
    testutil::RunResult r = Ours(dir, "celinfo", {"--json", "CASE.ANM"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // 10 frames at one retrace period each: 142.7 ms
    EXPECT_EQ(InfoFields(r.out), std::string("none 0 143 celshow CASE.ANM 0 ") + c.found + " None\n");
    r = Ours(dir, "celinfo", {"CASE.ANM"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  facts: " + std::string(c.name == std::string("without") ? "none\n"
                                                   : c.found == std::string("none") ? "none: the "
                                                                                    : "a damaged block")),
              std::string::npos)
        << r.out;
    r = Ours(dir, "celexport", {"-y", "CASE.ANM", "got%04d.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // the rate of a show without a pace: a frame a period
    EXPECT_NE(r.err.find("(70.086 / 1,"), std::string::npos) << r.err;
    int frames_compared = 0;
    for (const std::string& name : want) {
      if (name.rfind("want", 0) != 0) continue;
      const std::string got = "got" + name.substr(4);
      EXPECT_TRUE(testutil::ReadFile(dir / got) == testutil::ReadFile(dir / name)) << got;
      ++frames_compared;
    }
    EXPECT_EQ(frames_compared, 10);
    EXPECT_FALSE(testutil::FileExists(dir / "got0011.png"));
  }
  // the intact show's own rate: 7 periods a frame for 10 frames a second
  testutil::RunResult r = Ours(dir, "celexport", {"-y", "SHOW.ANM", "again%04d.png"});
  EXPECT_NE(r.err.find("(70.086 / 7,"), std::string::npos) << r.err;
}

TEST(ShowFacts, CelshowPlaysTheSameFramesWithTheBlockAsWithout) {
  testutil::TempDir dir;
  const Imported show = ImportedClip(dir);
  ASSERT_FALSE(show.frames.empty());
  std::vector<std::vector<Bytes>> shown;
  for (const Bytes& file : {show.file, show.frames}) {
    e2e::RecordingPc pc;
    ASSERT_TRUE(pc.ready());
    const testutil::RunResult r = pc.Celshow({pc.Write("show.anm", file), "0", "1"});
    ASSERT_EQ(pc.Stop(), 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("File error!"), std::string::npos) << r.out;
    shown.push_back(e2e::FramesShown(pc.Screens()));
  }
  EXPECT_EQ(shown[0].size(), 10u);
  EXPECT_TRUE(shown[0] == shown[1]) << shown[0].size() << " screens against " << shown[1].size();
}

// A show whose sound is far larger than its frames is described, drawn on a
// sheet and saved as a page within an address-space limit smaller than the
// sound: the sound's size is all celinfo needs of it, and the page takes the
// file through in pieces. The page holds the file byte for byte, as Python's
// base64 reads it back, and celexport writes the same page.
TEST(ShowFacts, ALargeSoundIsReadThroughTheFileNotHeld) {
  if (!testutil::kAddressLimitsWork) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  testutil::TempDir dir;
  // three frames, then a block of a 96 MiB sound and a pace, its CRC by zlib
  Make(dir,
       "python3 -c \"\n"
       "import struct, zlib\n"
       "out = open('BIG.ANM', 'wb')\n"
       "for k in range(3):\n"
       "    out.write(struct.pack('<H', 0x4000) + bytes((i * 7 + k * 29) % 64 * 4 for i in range(64000)) + "
       "struct.pack('<H', 0x1000))\n"
       "out.write(struct.pack('<H', 0))\n"
       "size = 96 << 20\n"
       "head = b'OPUS' + struct.pack('<I', size)\n"
       "crc = zlib.crc32(head)\n"
       "out.write(head)\n"
       "piece = bytes(range(256)) * 4096\n"
       "for _ in range(size // len(piece)):\n"
       "    out.write(piece)\n"
       "    crc = zlib.crc32(piece, crc)\n"
       "pace = b'PACE' + struct.pack('<II', 4, 40)\n"
       "words = struct.pack('<II', 1, len(head) + size + len(pace))\n"
       "crc = zlib.crc32(pace + words, crc)\n"
       "out.write(pace + words + struct.pack('<I', crc) + b'CELF')\n"
       "\"");
  auto limited = [&](const std::string& program, const std::vector<std::string>& args) {
    std::string command = "cd '" + dir.path() + "' && ulimit -v 65536 && exec '" + testutil::BinPath(program) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    return testutil::Shell(command);
  };
  testutil::RunResult r = limited("celinfo", {"BIG.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("facts: pace 40 ms; sound (Opus, 100663296 bytes)"), std::string::npos) << r.out;
  r = limited("celinfo", {"--json", "--sheet", "big.png", "BIG.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"sound_bytes\": 100663296"), std::string::npos) << r.out;
  EXPECT_TRUE(testutil::FileExists(dir / "big.png"));
  if (!CEL_WITH_WEB) return;
  r = limited("celhtml", {"BIG.ANM", "big.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = testutil::Shell("cd '" + dir.path() +
                      "' && python3 -c \"\n"
                      "import base64, re, sys\n"
                      "page = open('big.html', 'rb').read()\n"
                      "data = re.search(rb'name: \\\"BIG.ANM\\\", data: \\\"([A-Za-z0-9+/=]*)\\\"', page).group(1)\n"
                      "sys.exit(0 if base64.b64decode(data) == open('BIG.ANM', 'rb').read() else 1)\n"
                      "\"");
  EXPECT_EQ(r.status, 0) << r.err;
  // (celexport's own libraries take more address space than the limit before it reads a byte)
  r = Ours(dir, "celexport", {"BIG.ANM", "export.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testutil::ReadFile(dir / "export.html") == testutil::ReadFile(dir / "big.html"));
}

}  // namespace
