// What the reader tests share: reading a file through one of our readers into a
// picture, comparing pictures pixel for pixel, the checks every reader's cases
// run (a picture read, a file refused with its code, a missing file), test
// pictures, and the small Pillow scripts with which Debian's Pillow writes and
// decodes cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/support/testutil.h"

namespace readercheck {

using testutil::Bytes;
using testutil::Picture;
using Reader = int (*)(const char*, ImagePtr*);

struct ReadResult {
  int status = -1;
  Picture picture;           // what was read, when status is 0
  bool caller_kept = false;  // when status is not 0: the caller's record is as it was
};

// Runs read(&image) on a 2 by 2 record, the way celpress hands its records to a reader.
template <class Read>
ReadResult ReadInto(Read read) {
  ReadResult result;
  ImagePtr image = CreateImage(2, 2);
  if (!image) return result;
  for (int i = 0; i < 12; ++i) image->Data[i] = static_cast<uint8_t>(0xA0 + i);
  const Image* record = image.get();
  const uint8_t* buffer = image->Data.get();
  result.status = read(&image);
  if (image.get() != record) return result;  // the reader must never replace the record itself
  if (result.status == 0) {
    result.picture.width = image->Width;
    result.picture.height = image->Height;
    result.picture.channels = 3;
    result.picture.pixels.assign(image->Data.get(), image->Data.get() + size_t{image->Width} * image->Height * 3);
    return result;
  }
  result.caller_kept = image->Width == 2 && image->Height == 2 && image->Data.get() == buffer;
  for (int i = 0; result.caller_kept && i < 12; ++i)
    result.caller_kept = image->Data[i] == static_cast<uint8_t>(0xA0 + i);
  return result;
}

// Reads a file into a 2 by 2 record.
inline ReadResult ReadWith(Reader reader, const std::string& path) {
  return ReadInto([&](ImagePtr* image) { return reader(path.c_str(), image); });
}

inline Picture MakePicture(int width, int height, Bytes pixels) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  p.pixels = std::move(pixels);
  return p;
}

// Equal size and pixels; on a difference, names the first pixel that differs.
inline ::testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected) {
  if (actual.width != expected.width || actual.height != expected.height || actual.channels != expected.channels)
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << "x" << actual.channels
                                         << ", expected " << expected.width << "x" << expected.height << "x"
                                         << expected.channels;
  if (actual.pixels.size() != expected.pixels.size())
    return ::testing::AssertionFailure() << "buffer of " << actual.pixels.size() << " bytes, expected "
                                         << expected.pixels.size();
  for (size_t i = 0; i < actual.pixels.size(); ++i) {
    if (actual.pixels[i] == expected.pixels[i]) continue;
    size_t pixel = i / actual.channels;
    return ::testing::AssertionFailure() << "pixel (" << pixel % actual.width << ", " << pixel / actual.width
                                         << ") channel " << i % actual.channels << " is " << int{actual.pixels[i]}
                                         << ", expected " << int{expected.pixels[i]};
  }
  return ::testing::AssertionSuccess();
}

// Reads the bytes from memory with the reader of the file type, as ReadWith reads a file.
inline ReadResult ReadMemory(FileType type, const Bytes& file) {
  return ReadInto([&](ImagePtr* image) { return ReadImageData(type, file, image); });
}

// Writes the bytes as cell.<extension> in a folder of its own and reads them as
// ReadWith does. The same bytes read from memory must give the same result.
inline ReadResult ReadBytes(Reader reader, const std::string& extension, const Bytes& file) {
  testutil::TempDir dir;
  const std::string path = dir / ("cell." + extension);
  testutil::WriteFile(path, file);
  ReadResult result = ReadWith(reader, path);
  ReadResult memory = ReadMemory(GetFileType(path.c_str()), file);
  EXPECT_EQ(memory.status, result.status) << "the same bytes read from memory";
  EXPECT_EQ(memory.caller_kept, result.caller_kept) << "the same bytes read from memory";
  if (memory.status == 0 && result.status == 0) {
    EXPECT_TRUE(SamePicture(memory.picture, result.picture)) << "the same bytes read from memory";
  }
  return result;
}

// A file a reader takes, described as `File` (a format's own description, or the
// bytes themselves), and the picture it gives: rows from the top, red, green, blue.
template <class File>
struct PixelCase {
  const char* name;
  File file;
  int width;
  int height;
  Bytes expected;
};

template <class File>
void PrintTo(const PixelCase<File>& c, std::ostream* os) {
  *os << c.name;
}

// A file a reader refuses, and the code it refuses it with.
struct CodeCase {
  const char* name;
  Bytes file;
  int status;
  // Makes the file when the test runs, for files another program writes:
  // the cases are built as the test program starts, once for every test run.
  Bytes (*make)() = nullptr;
};

inline void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Names each case of a parameterised suite after its `name`.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// The reader takes the file and gives the expected picture.
inline void ExpectPicture(Reader reader, const std::string& extension, const Bytes& file, const Picture& expected) {
  ReadResult result = ReadBytes(reader, extension, file);
  ASSERT_EQ(result.status, code::kOk);
  EXPECT_TRUE(SamePicture(result.picture, expected));
}

// The reader refuses the file with the case's code, and the caller keeps its picture.
inline void ExpectRefused(Reader reader, const std::string& extension, const CodeCase& c) {
  ReadResult result = ReadBytes(reader, extension, c.make ? c.make() : c.file);
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(result.caller_kept);
}

// The reader refuses a file that is not there with 208, and the caller keeps its picture.
inline void ExpectMissingFileRefused(Reader reader, const std::string& extension) {
  testutil::TempDir dir;
  ReadResult result = ReadWith(reader, dir / ("none." + extension));
  EXPECT_EQ(result.status, code::kCannotOpenImage);
  EXPECT_TRUE(result.caller_kept);
}

// The three suites of a reader's hand-made files, in a test file that defines
// `Build(file)`, `PixelCases()` and `CodeCases()`: the pictures the reader reads
// (Prefix##PixelTest), the files it refuses with their codes (Prefix##CodeTest),
// and a file that is not there (Prefix##ReaderTest.MissingFileIs208).
#define READER_SUITES(Prefix, Instance, reader, extension)                                                             \
  class Prefix##PixelTest : public ::testing::TestWithParam<decltype(PixelCases())::value_type> {};                    \
  TEST_P(Prefix##PixelTest, ReadsThePicture) {                                                                         \
    const auto& c = GetParam();                                                                                        \
    ::readercheck::ExpectPicture(reader, extension, Build(c.file),                                                     \
                                 ::readercheck::MakePicture(c.width, c.height, c.expected));                           \
  }                                                                                                                    \
  INSTANTIATE_TEST_SUITE_P(Instance, Prefix##PixelTest, ::testing::ValuesIn(PixelCases()), ::readercheck::CaseName()); \
  class Prefix##CodeTest : public ::testing::TestWithParam<::readercheck::CodeCase> {};                                \
  TEST_P(Prefix##CodeTest, RefusedAndCallerKeepsItsPicture) {                                                          \
    ::readercheck::ExpectRefused(reader, extension, GetParam());                                                       \
  }                                                                                                                    \
  INSTANTIATE_TEST_SUITE_P(Instance, Prefix##CodeTest, ::testing::ValuesIn(CodeCases()), ::readercheck::CaseName());   \
  TEST(Prefix##ReaderTest, MissingFileIs208) { ::readercheck::ExpectMissingFileRefused(reader, extension); }

// Entry i of a test palette: distinct colours, none of them black.
inline Bytes Entry(int i) { return {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3 + 1)}; }
// The entries of these indexes one after the other: pixels of a palette picture.
inline Bytes Entries(std::initializer_list<int> indexes) {
  Bytes out;
  for (int i : indexes) testutil::Append(out, Entry(i));
  return out;
}
// The first `count` entries: a test palette, red, green, blue.
inline Bytes Palette(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) testutil::Append(out, Entry(i));
  return out;
}

// Reads a full-size cell (320 x 200) into *picture: it must read, at that size.
inline void ReadFullCell(Reader reader, const std::string& extension, const Bytes& file, Picture* picture) {
  ReadResult result = ReadBytes(reader, extension, file);
  ASSERT_EQ(result.status, code::kOk);
  ASSERT_EQ(result.picture.width, 320);
  ASSERT_EQ(result.picture.height, 200);
  *picture = std::move(result.picture);
}

// The pixel at (x, y) of a picture read, red, green, blue.
inline Bytes PixelAt(const Picture& p, int x, int y) {
  const auto at = p.pixels.begin() + (static_cast<long>(y) * p.width + x) * 3;
  return Bytes(at, at + 3);
}

// A picture of `colours` distinct colours (2 to 256) spread over it, or of many
// colours (a gradient) when `colours` is 0.
inline Picture TestPicture(int width, int height, int colours) {
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (colours == 0) {
        pixels.push_back(static_cast<uint8_t>(x * 7 + y));
        pixels.push_back(static_cast<uint8_t>(y * 11 + x / 3));
        pixels.push_back(static_cast<uint8_t>((x + y) * 5));
        continue;
      }
      // odd multipliers keep the colours of the palette distinct
      int i = (x * 7 + y * 13 + (x * y) % 5) % colours;
      pixels.push_back(static_cast<uint8_t>(i * 53 + 17));
      pixels.push_back(static_cast<uint8_t>(i * 101 + 71));
      pixels.push_back(static_cast<uint8_t>(i * 29 + 200));
    }
  }
  return MakePicture(width, height, std::move(pixels));
}

// Black and white only, for writers that take nothing else at 1 bit.
inline Picture BlackAndWhitePicture(int width, int height) {
  Bytes pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.insert(pixels.end(), 3, ((x + 2 * y) % 3 == 0) ? 255 : 0);
  return MakePicture(width, height, std::move(pixels));
}

inline Picture FlipRows(const Picture& p) {
  Picture flipped = p;
  const size_t stride = size_t(p.width) * p.channels;
  for (int y = 0; y < p.height; ++y)
    std::copy_n(p.pixels.begin() + (p.height - 1 - y) * stride, stride, flipped.pixels.begin() + y * stride);
  return flipped;
}

// Replaces every {key} of a command template.
inline std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const std::string mark = "{" + key + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// Debian's Pillow, always through /usr/bin/python3 (another python3 may lack it).
//   save.py SRC DST MODE [key=number ...]: MODE P keeps every colour exactly in a palette.
//   decode.py SRC DST: decodes any picture to a binary PPM.
inline void WritePillowScripts(const testutil::TempDir& dir) {
  testutil::WriteFile(dir / "save.py",
                      "import sys\n"
                      "from PIL import Image\n"
                      "src, dst, mode = sys.argv[1:4]\n"
                      "options = {k: int(v) for k, v in (a.split('=', 1) for a in sys.argv[4:])}\n"
                      "im = Image.open(src).convert('RGB')\n"
                      "if mode == 'P':\n"
                      "    colours = sorted(set(im.getdata()))\n"
                      "    index = {c: i for i, c in enumerate(colours)}\n"
                      "    p = Image.new('P', im.size)\n"
                      "    p.putpalette([v for c in colours for v in c])\n"
                      "    p.putdata([index[c] for c in im.getdata()])\n"
                      "    im = p\n"
                      "elif mode != 'RGB':\n"
                      "    im = im.convert(mode)\n"
                      "im.save(dst, **options)\n");
  testutil::WriteFile(dir / "decode.py",
                      "import sys\n"
                      "from PIL import Image\n"
                      "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\n");
}

// Runs a command template with {src}, {out}, {ppm}, {dir} filled in; true when it succeeded.
inline ::testing::AssertionResult RunTool(const std::string& command_template, const testutil::TempDir& dir,
                                          const std::string& out, const std::string& ppm = "") {
  std::string command =
      Fill(command_template,
           {{"src", dir / "src.ppm"}, {"out", out}, {"ppm", ppm}, {"dir", dir.path()}, {"py", "/usr/bin/python3"}});
  testutil::RunResult run = testutil::Shell(command);
  if (run.status != 0)
    return ::testing::AssertionFailure() << command << " ended with " << run.status << ": " << run.err;
  return ::testing::AssertionSuccess();
}

// Pillow's decoding of {out} into {ppm}, as a peer decoder's command template.
inline constexpr const char* kPillowDecode = "{py} {dir}/decode.py {out} {ppm}";

// Writes the source picture as {src} in the folder, with the Pillow scripts
// beside it, and makes `out` from it with a tool's command template.
inline ::testing::AssertionResult MakeWithTool(const std::string& command_template, const testutil::TempDir& dir,
                                               const Picture& source, const std::string& out) {
  WritePillowScripts(dir);
  testutil::WritePPM(dir / "src.ppm", source.width, source.height, source.pixels);
  return RunTool(command_template, dir, out);
}

// What a peer decoder (a command template that decodes {out} into the PPM
// {ppm}) makes of the file: the picture, in *peer.
inline ::testing::AssertionResult PeerDecoding(const std::string& command_template, const testutil::TempDir& dir,
                                               const std::string& file, Picture* peer) {
  ::testing::AssertionResult run = RunTool(command_template, dir, file, dir / "peer.ppm");
  if (run) *peer = testutil::ReadPNM(dir / "peer.ppm");
  return run;
}

// The reader takes the file a tool wrote: it reads the expected picture (the
// source, when the tool keeps it exactly; nullptr when not), and what a peer
// decoder's command template reads from the same file.
inline void ExpectReadsAsPeer(Reader reader, const testutil::TempDir& dir, const std::string& file,
                              const Picture* expected, const std::string& peer_command) {
  ReadResult ours = ReadWith(reader, file);
  ASSERT_EQ(ours.status, code::kOk);
  if (expected) {
    EXPECT_TRUE(SamePicture(ours.picture, *expected)) << "against the source picture";
  }
  Picture peer;
  ASSERT_TRUE(PeerDecoding(peer_command, dir, file, &peer));
  EXPECT_TRUE(SamePicture(ours.picture, peer)) << "against " << peer_command;
}

}  // namespace readercheck
