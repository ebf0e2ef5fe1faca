// Shows with palette records: more colours than one GIF table holds, and
// colours that are not grey. Exported by the program itself and decoded by
// Pillow, every picture is the screen that the player's decoder leaves.
#include <gtest/gtest.h>

#include "export/celexport.h"
#include "export/show.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using anim::Bytes;

// Five frames, each after a palette of its own: 64 colours each, 320 in all.
Bytes ColourShow() {
  Bytes file = anim::Cat({anim::Full(anim::Pattern(7)), anim::EndFrame()});
  for (int k = 1; k <= 4; ++k) {
    Bytes table(pc::kPaletteBytes);
    for (int i = 0; i < 256; ++i) {
      table[3 * i] = static_cast<uint8_t>((i / 4 + 13 * k) % 64);
      table[3 * i + 1] = static_cast<uint8_t>((i / 4 * 3 + k) % 64);
      table[3 * i + 2] = static_cast<uint8_t>((63 - i / 4 + 7 * k) % 64);
    }
    anim::Append(file, anim::Palette(table));
    anim::Append(file, anim::Word(static_cast<uint16_t>(k * 100), 4, 8));
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}

std::vector<Bytes> Expected(const Bytes& file) {
  std::vector<uint8_t> data(file.begin(), file.end());
  cel::Playback play(data, 40, 1);
  cel::Picture p;
  int64_t periods;
  std::vector<Bytes> out;
  while (play.Next(&p, &periods)) {
    Bytes rgb;
    for (size_t i = 0; i < cel::kPixels; ++i) rgb.insert(rgb.end(), &p.rgb[3 * p.index[i]], &p.rgb[3 * p.index[i]] + 3);
    out.push_back(rgb);
  }
  return out;
}

std::vector<Bytes> PillowFrames(const std::string& path) {
  const std::string raw = path + ".rgb";
  testutil::RunResult r =
      testutil::Run({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                     "with open(sys.argv[2], 'wb') as out:\n"
                     "  for i in range(im.n_frames):\n    im.seek(i)\n    out.write(im.convert('RGB').tobytes())\n",
                     path, raw});
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes all = testutil::ReadFile(raw);
  std::vector<Bytes> frames;
  for (size_t at = 0; at + 3 * pc::kScreenBytes <= all.size(); at += 3 * pc::kScreenBytes)
    frames.emplace_back(all.begin() + at, all.begin() + at + 3 * pc::kScreenBytes);
  return frames;
}

TEST(ColourExport, PaletteRecordsAndMoreColoursThanOneTableHold) {
  testutil::TempDir dir;
  const Bytes show = ColourShow();
  testutil::WriteFile(dir / "COLOUR.ANM", show);
  const std::vector<Bytes> expected = Expected(show);
  ASSERT_EQ(expected.size(), 5u);
  for (const char* name : {"colour.gif", "colour.apng", "colour.webp"}) {
    SCOPED_TRACE(name);
    // slow enough that the GIF keeps every picture; the screen's own grid, pixel for pixel
    std::vector<std::string> args{"celexport", "-q", "--no-aspect", "--speed", "40", dir / "COLOUR.ANM", dir / name};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    ASSERT_EQ(CelexportMain(static_cast<int>(argv.size()), argv.data()), 0);
    const std::vector<Bytes> frames = PillowFrames(dir / name);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == expected[i]) << "frame " << i;
  }
}

}  // namespace
