// celexport and celinfo run as programs: the exported frames, decoded by Pillow
// and by ffmpeg, are the screens that the recording device records of celshow
// playing the same show; the frame durations read back are celshow's timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "show/facts.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"
#include "tests/support/cells.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

// The suite's show is packed from this many cells, one frame each, so the recording and every
// export are expected to hold exactly this many pictures.
constexpr int kCells = 8;
constexpr int kSpeed = 50;  // ms: 4 retrace periods a frame
// Retrace periods a frame stays at kSpeed; the duration tests multiply it by kPeriodMs, so each
// picture should last 4 × 14.268 ≈ 57.07 ms.
constexpr int64_t kPeriods = 4;
// One retrace period in ms, taken as 500 ticks of a 1/35043 s clock (the MP4 test checks that time
// base): 500000 / 35043 ≈ 14.268 ms.
constexpr double kPeriodMs = 500000.0 / 35043;

// Runs the built celexport with the given arguments, in cwd when one is given, and allows it up to
// 120000 ms because video encoding runs inside some tests.
testutil::RunResult Celexport(const std::vector<std::string>& args, const std::string& cwd = "") {
  testutil::RunOptions o;
  o.cwd = cwd;
  o.timeout_ms = 120000;
  return testutil::RunOurs("celexport", args, o);
}

testutil::RunResult Celinfo(const std::vector<std::string>& args) { return testutil::RunOurs("celinfo", args); }

// The frames of a file as Pillow decodes them (RGB), with their durations in ms.
struct Decoded {
  // One entry per decoded picture, each exactly width × height × 3 bytes of RGB.
  std::vector<Bytes> frames;
  // Filled only by Pillow, one value per frame in the order Pillow printed them; ffmpeg decodes
  // leave it empty.
  std::vector<double> durations;
  // Stays 0 when the decoder's output could not be read, which makes the size expectations fail
  // rather than crash.
  int width = 0, height = 0;
};

// Cuts a raw RGB file into whole frames of width × height × 3 bytes and drops any trailing partial
// frame. Example: at 320x240 a frame is 230400 bytes, so a 460900-byte file gives 2 frames.
Decoded Split(const std::string& raw, int width, int height) {
  Decoded d;
  d.width = width, d.height = height;
  const Bytes all = testutil::ReadFile(raw);
  const size_t size = size_t(width) * height * 3;
  // The `size &&` guard stops a zero width or height from looping for ever on a zero stride.
  for (size_t at = 0; size && at + size <= all.size(); at += size)
    d.frames.emplace_back(all.begin() + at, all.begin() + at + size);
  return d;
}

// A Python script writes every frame, converted to RGB, into path.pillow.rgb and prints one
// duration per line and then "width height"; the last two numbers read are therefore the size and
// all earlier ones the durations. A frame without a duration prints 0.
Decoded Pillow(const std::string& path) {
  const std::string raw = path + ".pillow.rgb";
  testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c",
                                         "import sys\n"
                                         "from PIL import Image\n"
                                         "im = Image.open(sys.argv[1])\n"
                                         "n = getattr(im, 'n_frames', 1)\n"
                                         "with open(sys.argv[2], 'wb') as out:\n"
                                         "  for i in range(n):\n"
                                         "    im.seek(i)\n"
                                         "    out.write(im.convert('RGB').tobytes())\n"
                                         "    print(im.info.get('duration', 0))\n"
                                         "print(im.size[0], im.size[1])\n",
                                         path, raw});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<double> values;
  double v;
  while (lines >> v) values.push_back(v);
  // Fewer than two numbers means the script printed no size, so an empty Decoded with zero size is
  // returned.
  if (values.size() < 2) return {};
  // Height is printed last, so it is popped first.
  const int h = static_cast<int>(values.back());
  values.pop_back();
  const int w = static_cast<int>(values.back());
  values.pop_back();
  Decoded d = Split(raw, w, h);
  d.durations = values;
  return d;
}

// The frames as ffmpeg decodes them, every one (no frame rate conversion).
Decoded Ffmpeg(const std::string& path, int width, int height) {
  // The raw file is written next to the input and replaced on each call because of -y.
  const std::string raw = path + ".ffmpeg.rgb";
  // passthrough keeps every decoded frame without duplicating or dropping any for a frame rate.
  // rawvideo carries no size, so the caller's width and height decide how the bytes are cut; wrong
  // values cut the frames wrongly.
  testutil::RunResult r = testutil::Run(
      {"ffmpeg", "-v", "error", "-y", "-i", path, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
  // A failed run is recorded but not fatal; Split then returns whatever the raw file holds,
  // possibly no frame.
  EXPECT_EQ(r.status, 0) << r.err;
  return Split(raw, width, height);
}

// ffprobe's packets of the file: pts and dts in the stream's time base, and the time base.
struct Packets {
  // Parallel vectors, one entry per packet in the order ffprobe lists them; duration is -1 where
  // ffprobe prints N/A.
  std::vector<int64_t> pts, dts, duration;
  std::string time_base;
};
// ffprobe prints the stream's time base on a line of its own and one "pts,dts,duration" line per
// packet, with no section names (csv=p=0).
Packets Probe(const std::string& path) {
  Packets p;
  testutil::RunResult r = testutil::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                         "stream=time_base:packet=pts,dts,duration", "-of", "csv=p=0", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the time base line has no comma, which tells it apart from packet lines.
    if (line.find(',') == std::string::npos) {
      p.time_base = line;
      continue;
    }
    std::istringstream f(line);
    std::string a, b, c;
    // The comma operator runs the three reads left to right, filling a, b and c in field order.
    std::getline(f, a, ','), std::getline(f, b, ','), std::getline(f, c, ',');
    p.pts.push_back(std::stoll(a));
    p.dts.push_back(std::stoll(b));
    // Only the duration field is checked for N/A; pts and dts go to stoll as they are.
    p.duration.push_back(c == "N/A" ? -1 : std::stoll(c));
  }
  return p;
}

// Each 5 rows of the screen as 6, at a scale: what the video formats show by
// default at scale 3 (960x720), and the pictures at scale 1 (320x240).
Bytes Enlarged(const Bytes& rgb, int scale) {
  // Output is 320·scale by 240·scale. Output row y samples screen row y·5/(6·scale) and output
  // column x samples screen column x/scale.
  const int width = 320 * scale, height = 240 * scale;
  Bytes out(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // Example at scale 1: output rows 0..6 read screen rows 0,0,1,2,3,4,5, so six rows come from
    // five. At scale 3, row 719 reads 3595/18 = 199, the last of 200 rows.
    const int sy = y * 5 / (6 * scale);
    // The source is read with a stride of pc::kScreenWidth pixels, so rgb must hold at least 200
    // rows of that width.
    for (int x = 0; x < width; ++x)
      std::memcpy(&out[(size_t(y) * width + x) * 3], &rgb[(size_t(sy) * pc::kScreenWidth + x / scale) * 3], 3);
  }
  return out;
}

// Peak signal-to-noise ratio over every byte with a peak of 255: 10·log10(255²·n / Σ(a−b)²), where
// n is a's size and b must be at least as long. Example: every byte off by 1 gives Σ = n and
// 10·log10(65025) ≈ 48.1 dB.
double Psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Identical inputs would divide by zero, so they report 99 dB.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// One show and one recording are made for the whole suite and kept in static pointers. Tests reuse
// them and write their outputs into the same folder, so each test uses output names of its own.
class Export : public ::testing::Test {
 protected:
  // An ASSERT failing here only returns from this function, so recorded_ or times_ can stay null
  // for the tests that follow.
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    for (int i = 0; i < kCells; ++i) {
      char name[16];
      // Names run C00.IPI to C07.IPI; DrawCell gets i·5, giving each cell a different argument.
      std::snprintf(name, sizeof name, "C%02d.IPI", i);
      cells::WriteIPI(*dir_ / name, cells::kWidth, cells::kHeight, cells::DrawCell(i * 5));
    }
    testutil::RunOptions here;
    here.cwd = dir_->path();
    // celpress is given the literal pattern C*.IPI and runs in the folder, writing SHOW.ANM there.
    ASSERT_EQ(testutil::Run({testutil::BinPath("celpress"), "C*.IPI", "SHOW.ANM"}, here).status, 0);
    e2e::RecordingPc pc;
    ASSERT_TRUE(pc.ready());
    // celshow plays the show at kSpeed with the further argument "1"; Stop must come before
    // Screens and Index are read.
    ASSERT_EQ(pc.Celshow({*dir_ / "SHOW.ANM", std::to_string(kSpeed), "1"}).status, 0);
    pc.Stop();
    // FramesShown reduces the device's screens to the frames shown, which the first test expects
    // to be one per cell.
    recorded_ = new std::vector<Bytes>(e2e::FramesShown(pc.Screens()));
    // when each recorded screen came, on the device's virtual clock
    times_ = new std::vector<double>;
    // Only shots with mode 0x13 are timed; their ms are on the device's virtual clock.
    for (const e2e::Shot& s : pc.Index())
      if (s.mode == 0x13) times_->push_back(s.ms);
    // Drops times from the front so that at most as many remain as recorded frames, keeping the
    // latest. Example: 10 times and 8 frames drop the first 2.
    times_->erase(times_->begin(), times_->end() - static_cast<long>(std::min(times_->size(), recorded_->size())));
  }
  // Deleting a pointer that setup never assigned deletes null, which does nothing.
  static void TearDownTestSuite() {
    delete dir_;
    delete recorded_;
    delete times_;
  }
  // Path of the shared show, valid only after SetUpTestSuite has created the folder.
  static std::string Show() { return *dir_ / "SHOW.ANM"; }
  // Joins a name onto the suite's folder; numbered patterns keep their % for celexport to fill in.
  static std::string Out(const std::string& name) { return *dir_ / name; }
  // Dereferences recorded_, so it must not be called when setup failed before assigning it.
  static const std::vector<Bytes>& Recorded() { return *recorded_; }

  static testutil::TempDir* dir_;
  static std::vector<Bytes>* recorded_;
  static std::vector<double>* times_;
};
// Definitions of the fixture's statics; each stays null until SetUpTestSuite sets it.
std::vector<double>* Export::times_ = nullptr;
testutil::TempDir* Export::dir_ = nullptr;
std::vector<Bytes>* Export::recorded_ = nullptr;

// The pictures are the screens at 4:3 (each 5 rows as 6) by default; MKV,
// for archiving, and every format with --no-aspect, the screens pixel for pixel.
TEST_F(Export, LosslessFormatsHoldExactlyTheScreensThatCelshowShowed) {
  // Everything below compares against the recording, so a recording without exactly one frame per
  // cell stops the test.
  ASSERT_EQ(Recorded().size(), size_t{kCells}) << "the recording holds every cell once";
  for (const char* name : {"show.gif", "show.apng", "show.png", "show.webp", "show.mkv", "frames%03d.png", "grid.gif",
                           "grid.apng", "grid.webp", "grid%03d.png"}) {
    SCOPED_TRACE(name);
    // grid means the output is compared with the screen pixel for pixel at full screen height;
    // otherwise the expected picture is Enlarged at scale 1, 320x240. show.mkv is grid without
    // --no-aspect because MKV keeps the screen by default.
    const bool grid = std::string(name).rfind("grid", 0) == 0 || std::string(name) == "show.mkv";
    std::vector<std::string> args{"--speed", std::to_string(kSpeed), Show(), Out(name)};
    // Only names starting with "grid" get --no-aspect, inserted before the other arguments.
    if (std::string(name).rfind("grid", 0) == 0) args.insert(args.begin(), "--no-aspect");
    testutil::RunResult r = Celexport(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<Decoded> decodings;
    const std::string pattern = name;
    // A % in the name makes celexport write one PNG per picture, read back file by file.
    if (pattern.find('%') != std::string::npos) {
      // (the pattern's %03d)
      auto numbered = [&](int i) {
        // Replaces everything from the % onward with the three-digit number and ".png", so
        // frames%03d.png with 3 gives frames003.png; this relies on the pattern ending in
        // %03d.png.
        char number[16];
        std::snprintf(number, sizeof number, "%03d", i);
        return pattern.substr(0, pattern.find('%')) + number + ".png";
      };
      Decoded all;
      // Numbering starts at 1, so the files run from 001 to kCells.
      for (int i = 1; i <= kCells; ++i) {
        Decoded one = Pillow(Out(numbered(i)));
        ASSERT_EQ(one.frames.size(), 1u);
        all.frames.push_back(one.frames[0]);
        all.width = one.width, all.height = one.height;
      }
      // No file past the last number may exist, so the sequence holds exactly kCells pictures.
      EXPECT_FALSE(testutil::FileExists(Out(numbered(kCells + 1))));
      decodings.push_back(all);
    } else {
      // show.mkv is decoded by ffmpeg alone.
      if (std::string(name) != "show.mkv") decodings.push_back(Pillow(Out(name)));
      // WebP files are decoded by Pillow alone; every other single file is decoded by both Pillow
      // and ffmpeg, and each decoding must match.
      if (pattern.find(".webp") == std::string::npos)  // no animated WebP in ffmpeg
        decodings.push_back(Ffmpeg(Out(name), pc::kScreenWidth, grid ? pc::kScreenHeight : 240));
    }
    for (const Decoded& d : decodings) {
      EXPECT_EQ(d.width, pc::kScreenWidth);
      EXPECT_EQ(d.height, grid ? pc::kScreenHeight : 240);
      ASSERT_EQ(d.frames.size(), Recorded().size());
      // Byte-for-byte equality: lossless formats must reproduce the recorded screens exactly.
      for (size_t i = 0; i < d.frames.size(); ++i)
        EXPECT_TRUE(d.frames[i] == (grid ? Recorded()[i] : Enlarged(Recorded()[i], 1))) << "frame " << i;
    }
  }
}

// A round thing stays round: a disc that ImageMagick draws on square
// pixels, imported onto the screen (whose pixels the monitor shows 1.2 times
// as tall as wide), is as tall as it is wide in every picture format, within
// 3%; on the screen's own grid (--no-aspect) it is 1.2 times as wide.
TEST(ExportShape, ADiscStaysRoundInEveryPictureFormat) {
  // ImageMagick draws a white circle of radius 150 centred on a 640x480 black picture; celimport
  // then brings it onto the screen as DISC.ANM.
  testutil::TempDir dir;
  ASSERT_EQ(testutil::Run({"convert", "-size", "640x480", "xc:black", "-fill", "white", "-draw",
                           "circle 320,240 320,90", dir / "disc.png"})
                .status,
            0);
  ASSERT_EQ(testutil::RunOurs("celimport", {"-q", dir / "disc.png", dir / "DISC.ANM"}).status, 0);
  // the size of each picture and the width and height of what is lit in it
  auto measure = [&](const std::string& file) {
    // Prints the picture's size and the size of the bounding box of pixels brighter than 127 in
    // grey, read back as {width, height, box width, box height}; all four stay 0 if nothing is
    // printed.
    const testutil::RunResult r =
        testutil::Run({"/usr/bin/python3", "-c",
                       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "b = im.convert('L').point(lambda v: 255 if v > 127 else 0).getbbox()\n"
                       "print(im.size[0], im.size[1], b[2] - b[0], b[3] - b[1])\n",
                       file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::array<int, 4> v{};
    in >> v[0] >> v[1] >> v[2] >> v[3];
    return v;
  };
  // clang-format off
  const struct { const char* out; const char* read; bool grid; } cases[] = {
      {"disc.gif", "disc.gif", false},   {"disc.apng", "disc.apng", false}, {"disc.webp", "disc.webp", false},
      {"disc%d.png", "disc1.png", false}, {"grid.gif", "grid.gif", true},   {"grid%d.png", "grid1.png", true},
  };
  // clang-format on
  for (const auto& c : cases) {
    // out is what celexport is given; read is the file measured, which for a numbered pattern is
    // its first file, numbered 1.
    SCOPED_TRACE(c.out);
    std::vector<std::string> args{"-q", dir / "DISC.ANM", dir / c.out};
    if (c.grid) args.insert(args.begin(), "--no-aspect");
    const testutil::RunResult r = Celexport(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto [width, height, disc_width, disc_height] = measure(dir / c.read);
    EXPECT_EQ(width, 320);
    // Pictures at 4:3 are 320x240; on the screen's own grid they are 320x200.
    EXPECT_EQ(height, c.grid ? 200 : 240);
    // A lit box over 100 rows tall keeps the ratio from being measured on a stray speck.
    ASSERT_GT(disc_height, 100);
    const double ratio = double(disc_width) / disc_height;
    // The tolerance is 3% of the expected ratio: 0.03 of 1.0 and 0.036 of 1.2. Example: a box 180
    // wide and 150 tall gives 1.2.
    EXPECT_NEAR(ratio, c.grid ? 1.2 : 1.0, c.grid ? 0.036 : 0.03) << disc_width << "x" << disc_height;
  }
}

// Needs exactly one time per cell; a short times_ means the recording was not aligned with the
// frames.
TEST_F(Export, EachPictureStaysAsLongAsTheDeviceShowedIt) {
  ASSERT_EQ(times_->size(), size_t{kCells});
  ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), Show(), Out("clocked.apng")}).status, 0);
  const Decoded d = Pillow(Out("clocked.apng"));
  ASSERT_EQ(d.durations.size(), size_t{kCells});
  // Only the first kCells − 1 delays are checked, because the last picture has no next screen to
  // measure against.
  for (size_t i = 0; i + 1 < times_->size(); ++i) {
    // The APNG delay must match the gap between two recorded screens on the virtual clock to
    // within 0.01 ms.
    EXPECT_NEAR((*times_)[i + 1] - (*times_)[i], d.durations[i], 0.01) << "picture " << i;
    // It must also equal 4 periods, 4 × 14.268 ≈ 57.07 ms, to within 1e-6 ms, so no rounding to
    // whole ms is allowed.
    EXPECT_NEAR(d.durations[i], kPeriods * kPeriodMs, 1e-6) << "picture " << i;
  }
}

TEST_F(Export, VideoIsTheScreenAtFourThreeWithinFortyDecibels) {
  // Both video formats are decoded at scale 3, 960x720, the size they show by default.
  for (const auto& [name, scale] : {std::pair{"show.mp4", 3}, std::pair{"show.webm", 3}}) {
    SCOPED_TRACE(name);
    testutil::RunResult r = Celexport({"--speed", std::to_string(kSpeed), Show(), Out(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Decoded d = Ffmpeg(Out(name), 320 * scale, 240 * scale);
    ASSERT_EQ(d.frames.size(), Recorded().size());
    for (size_t i = 0; i < d.frames.size(); ++i) {
      // Lossy video cannot match exactly, so each frame must be within 40 dB PSNR of the enlarged
      // screen.
      EXPECT_GE(Psnr(d.frames[i], Enlarged(Recorded()[i], scale)), 40.0) << "frame " << i;
    }
  }
}

TEST_F(Export, DurationsAreCelshowsRetracePeriods) {
  // two passes: the last frame of the first pass stays one period more, as in celshow
  std::vector<int64_t> periods;
  // With --repeat 2 the periods are 16 entries of 4, except the 8th, the end of the first pass,
  // which is 5.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kCells; ++i) periods.push_back(kPeriods + (pass == 0 && i == kCells - 1));
  }
  // start[i] is the period at which frame i begins: 0, 4, …, 28, then 33, 37, …, 65, a total of 65
  // periods.
  std::vector<int64_t> start{0};
  for (int64_t p : periods) start.push_back(start.back() + p);
  // The exact start of frame i in ms. Example: start[8] = 33 periods, which is 33 × 14.268 ≈
  // 470.85 ms.
  auto exact_ms = [&](size_t i) { return start[i] * kPeriodMs; };

  for (const char* name : {"timed.gif", "timed.apng", "timed.webp", "timed.mp4", "timed.mkv", "timed.webm"}) {
    // All six files are exported before any check, so a failed export stops the test at once.
    ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), "--repeat", "2", Show(), Out(name)}).status, 0) << name;
  }
  {
    SCOPED_TRACE("APNG: each delay an exact fraction of a second");
    // Walks the PNG chunks after the 8-byte signature, stepping length + 12 each time. It prints
    // acTL's play count, then each fcTL's delay numerator and denominator.
    testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c",
                                           "import sys, struct\n"
                                           "d = open(sys.argv[1], 'rb').read()\n"
                                           "i = d.find(b'acTL'); print(struct.unpack('>II', d[i+4:i+12])[1])\n"
                                           "i = 8\n"
                                           "while i < len(d):\n"
                                           "  n, t = struct.unpack('>I4s', d[i:i+8])\n"
                                           "  if t == b'fcTL': print(*struct.unpack('>HH', d[i+28:i+32]))\n"
                                           "  i += 12 + n\n",
                                           Out("timed.apng")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream f(r.out);
    int64_t plays, num, den;
    // The first number printed is acTL's play count.
    f >> plays;
    EXPECT_EQ(plays, 0) << "plays for ever";
    size_t i = 0;
    while (f >> num >> den) {
      ASSERT_LT(i, periods.size());
      // Cross-multiplied so no rounding can hide an error: num/den s must equal periods·500/35043
      // s. A 4-period frame must be 2000/35043 or an equal fraction.
      EXPECT_EQ(num * 35043, periods[i] * 500 * den) << "frame " << i;
      ++i;
    }
    // Exactly one fcTL per period entry: 16 frames over the two passes.
    EXPECT_EQ(i, periods.size());
  }
  {
    SCOPED_TRACE("MP4: timestamps in 1/35043 s, 500 a period");
    // The MP4 must count time in ticks of 1/35043 s, 500 ticks a period.
    const Packets p = Probe(Out("timed.mp4"));
    EXPECT_EQ(p.time_base, "1/35043");
    std::vector<int64_t> pts = p.pts;
    // Sorted because ffprobe lists packets in file order, which for video need not be the order
    // they are shown.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), periods.size());
    // Offsets from the first pts must be exactly start[i]·500 ticks, e.g. frame 8 at 33 × 500 =
    // 16500.
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[0], start[i] * 500) << "frame " << i;
    // the last frame's stay too: the stream lasts the whole show
    testutil::RunResult d = testutil::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                           "stream=duration_ts", "-of", "csv=p=0", Out("timed.mp4")});
    // The stream's duration_ts must include the last frame's stay: 65 × 500 = 32500 ticks.
    EXPECT_EQ(std::stoll(d.out), start.back() * 500);
  }
  for (const char* name : {"timed.mkv", "timed.webm"}) {
    SCOPED_TRACE(std::string(name) + ": milliseconds, rounded from the exact start");
    const Packets p = Probe(Out(name));
    EXPECT_EQ(p.time_base, "1/1000");
    ASSERT_EQ(p.pts.size(), periods.size());
    // Each pts is the exact start rounded once, not a sum of rounded durations. Example: frame 8
    // at 470.85 ms gets 471.
    for (size_t i = 0; i < p.pts.size(); ++i) EXPECT_EQ(p.pts[i], std::llround(exact_ms(i))) << "frame " << i;
  }
  // Comparing running totals, rather than single delays, is what catches drift: exact_ms(i + 1) is
  // where frame i ends.
  for (const char* name : {"timed.gif", "timed.webp"}) {
    // GIF rounds the running total to its 10 ms units, WebP to milliseconds,
    // the last frame's stay included
    SCOPED_TRACE(std::string(name) + ": the running total never drifts by a unit");
    const Decoded d = Pillow(Out(name));
    ASSERT_EQ(d.durations.size(), periods.size());
    const bool gif = std::string(name) == "timed.gif";
    // GIF may be off by 5 ms at any point, WebP by 0.5 ms; the 1e-9 absorbs floating error at the
    // boundary.
    const double unit = gif ? 10 : 1;
    double total = 0;
    for (size_t i = 0; i < d.durations.size(); ++i) {
      total += d.durations[i];
      EXPECT_LE(std::fabs(total - exact_ms(i + 1)), unit / 2 + 1e-9) << "frame " << i;
    }
  }
}

TEST_F(Export, AsksBeforeReplacingAndNamesWhatItCannotDo) {
  // A file that is not a GIF stands in the way of the export.
  testutil::WriteFile(Out("taken.gif"), std::string("mine"));
  // Without -y celexport must exit 1, say -y in its message and leave the four bytes as they were.
  testutil::RunResult r = Celexport({Show(), Out("taken.gif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-y"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadFile(Out("taken.gif")), (Bytes{'m', 'i', 'n', 'e'}));
  // With -y the same output is replaced by a GIF of all kCells pictures.
  EXPECT_EQ(Celexport({"-y", "--speed", std::to_string(kSpeed), Show(), Out("taken.gif")}).status, 0);
  EXPECT_EQ(Pillow(Out("taken.gif")).frames.size(), size_t{kCells});

  // An unknown extension is a usage error, status 2; the message lists every accepted extension
  // and nothing is written.
  r = Celexport({Show(), Out("show.avi")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(".gif, .apng, .png, .webp, .mp4, .webm, .mkv"), std::string::npos) << r.err;
  EXPECT_FALSE(testutil::FileExists(Out("show.avi")));

  // A missing input exits 1 and names the file.
  r = Celexport({Out("nothing.anm"), Out("x.gif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing.anm"), std::string::npos) << r.err;

  r = Celexport({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: celexport"), std::string::npos);
  EXPECT_EQ(Celexport({"--version"}).status, 0);
  // A speed that is not a number is a usage error, status 2.
  EXPECT_EQ(Celexport({"--speed", "fast", Show(), Out("y.gif")}).status, 2);
}

#if !CEL_WITH_WEB
// A build without emscripten has no browser player: a page is refused, plainly.
TEST_F(Export, APageIsRefusedByABuildWithoutTheBrowserPlayer) {
  // Without the browser player an .html output is refused with status 2 before anything is
  // written.
  const testutil::RunResult r = Celexport({Show(), Out("show.html")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("this build of celtools has no browser player"), std::string::npos) << r.err;
  EXPECT_FALSE(testutil::FileExists(Out("show.html")));
}
#endif

TEST_F(Export, ADamagedShowIsExportedUpToTheDamageAndAnEmptyOneNotAtAll) {
  Bytes show = testutil::ReadFile(Show());
  // the third frame begins after the first frame and the second one's records
  size_t third = 64004;
  // Steps record by record from byte 64004 until the bytes 0x00 0x10. A record whose second byte
  // is 0x20 takes 6 bytes; any other takes 6 plus 2 per unit of the little-endian count in its
  // bytes 4 and 5, so a count of 3 takes 12 bytes.
  while (!(show[third] == 0x00 && show[third + 1] == 0x10))
    third += show[third + 1] == 0x20 ? 6 : 6 + 2 * (show[third + 4] | show[third + 5] << 8);
  // Moves past the two-byte end of frame 2, so cutting here keeps two whole frames.
  third += 2;
  show.resize(third);
  // An unknown tag right where frame 3 begins is the damage celexport must report, at this byte
  // offset.
  anim::Append(show, anim::Tag(0x6000));
  testutil::WriteFile(Out("DAMAGED.ANM"), show);
  testutil::RunResult r = Celexport({Out("DAMAGED.ANM"), Out("damaged.apng")});
  // Damage gives status 3, yet the frames before it are still written.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("damaged at byte " + std::to_string(third) + " (frame 3, unknown tag 0x6000)"),
            std::string::npos)
      << r.err;
  const Decoded d = Pillow(Out("damaged.apng"));
  ASSERT_EQ(d.frames.size(), 2u);
  // The second surviving picture must still be the second recorded screen, so nothing after the
  // damage leaks in.
  EXPECT_TRUE(d.frames[1] == Enlarged(Recorded()[1], 1));

  // An empty file, an end record alone, and three bytes "GIF" each hold no frame: status 1, and no
  // output file is created.
  for (const Bytes& nothing : {Bytes{}, anim::End(), Bytes{'G', 'I', 'F'}}) {
    testutil::WriteFile(Out("EMPTY.ANM"), nothing);
    r = Celexport({Out("EMPTY.ANM"), Out("empty.gif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds no frame"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(Out("empty.gif")));
  }
}

// A show of `frames` frames that tells its pictures apart by the first pixel
// pair: in picture i it is grey level i (index 4 * i).
Bytes Counting(int frames) {
  // Frame 0 is Pattern(7) with pair 0 set to index 0. Each later frame i sets pair 0 to index 4·(i
  // mod 64), so the first pixel tells the pictures apart for up to 64 frames.
  Bytes film = anim::Cat({anim::Full(anim::Pattern(7)), anim::Word(0, 0, 0), anim::EndFrame()});
  for (int i = 1; i < frames; ++i) {
    const uint8_t v = static_cast<uint8_t>(4 * (i % 64));
    anim::Append(film, anim::Cat({anim::Word(0, v, v), anim::EndFrame()}));
  }
  anim::Append(film, anim::End());
  return film;
}
// Divides the first pixel's red byte by 4, recovering i when the byte lies in 4i..4i+3.
int PictureNumber(const Bytes& rgb) { return rgb[0] >> 2; }

TEST_F(Export, AFastShowKeepsItsPaceInAGifThatBrowsersPlayAsWritten) {
  // 60 one-period frames make a show far faster than GIF delays can follow frame by frame.
  constexpr int kFrames = 60;
  testutil::WriteFile(Out("COUNT.ANM"), Counting(kFrames));
  // 60 × 14.268 ≈ 856.1 ms.
  const double length = kFrames * kPeriodMs;  // at speed 0 each frame stays one period
  {
    SCOPED_TRACE("by default: no delay under 20 ms, each picture the one due when it starts");
    // No --speed option is given, so each frame stays one period.
    ASSERT_EQ(Celexport({Out("COUNT.ANM"), Out("count.gif")}).status, 0);
    const Decoded d = Pillow(Out("count.gif"));
    ASSERT_EQ(d.frames.size(), d.durations.size());
    ASSERT_GE(d.frames.size(), 2u);
    double start = 0;
    int before = -1;
    for (size_t k = 0; k < d.frames.size(); ++k) {
      EXPECT_GE(d.durations[k], 20) << "picture " << k;
      // the picture due at its start, the start rounded to a hundredth
      const int shown = PictureNumber(d.frames[k]);
      // The picture due at a start is floor(start / period); GIF rounds starts to 10 ms, so 5 ms
      // of slack either side is allowed. Example: start 40 ms gives floor(35/14.27) = 2 up to
      // floor(45/14.27) = 3.
      const int due_early = static_cast<int>(std::floor((start - 5) / kPeriodMs));
      const int due_late = static_cast<int>(std::floor((start + 5) / kPeriodMs));
      EXPECT_GE(shown, due_early) << "picture " << k << " at " << start << " ms";
      EXPECT_LE(shown, due_late) << "picture " << k << " at " << start << " ms";
      // sampled at 50 a second: no more than one picture of the show left out
      EXPECT_GT(shown, before);
      // Pictures must be strictly increasing and skip at most one; 20 ms pictures over 14.27 ms
      // frames drop no more than that.
      EXPECT_LE(shown - before, 2) << "picture " << k;
      before = shown;
      start += d.durations[k];
    }
    // The sampling must end on picture 59 and last the whole show to within 20 ms.
    EXPECT_EQ(before, kFrames - 1) << "the last picture is shown";
    EXPECT_NEAR(start, length, 20.0);
  }
  {
    SCOPED_TRACE("--gif-fast: every picture, at its own hundredths");
    // --gif-fast keeps all 60 pictures in order, at delays of whole hundredths.
    ASSERT_EQ(Celexport({"--gif-fast", Out("COUNT.ANM"), Out("fast.gif")}).status, 0);
    const Decoded d = Pillow(Out("fast.gif"));
    ASSERT_EQ(d.frames.size(), size_t{kFrames});
    double total = 0;
    bool short_one = false;
    for (size_t k = 0; k < d.frames.size(); ++k) {
      EXPECT_EQ(PictureNumber(d.frames[k]), int(k));
      // At least one 10 ms delay must appear: that is how hundredths average out to 14.27 ms.
      short_one = short_one || d.durations[k] == 10;
      total += d.durations[k];
    }
    EXPECT_TRUE(short_one);
    // The total stays within 5 ms of 856.1, so rounding errors do not pile up.
    EXPECT_NEAR(total, length, 5.0);
  }
  // --gif-fast with an APNG output is a usage error.
  EXPECT_EQ(Celexport({"--gif-fast", Out("COUNT.ANM"), Out("fast.apng")}).status, 2);
}

TEST_F(Export, SeveralFilesAreExportedAsTheSegmentedShowThatCelshowPlays) {
  // Every later segment draws on the screen that the one before left.
  const Bytes first =
      anim::Cat({anim::Full(anim::Pattern(8)), anim::EndFrame(), anim::Word(100, 0, 0), anim::EndFrame(), anim::End()});
  // The segments hold 2, 3 and 1 frames; only the first starts from a full screen, so later ones
  // show correctly only if drawn over the screen the one before left.
  const Bytes middle = anim::Cat({anim::Word(200, 252, 252), anim::EndFrame(), anim::Run(300, 2, {8, 8, 8, 8}),
                                  anim::EndFrame(), anim::Word(400, 40, 40), anim::EndFrame(), anim::End()});
  const Bytes last = anim::Cat({anim::Word(500, 4, 4), anim::EndFrame(), anim::End()});
  std::vector<std::string> files;
  int n = 0;
  for (const Bytes* b : {&first, &middle, &last}) {
    // Files are named SEG1.ANM to SEG3.ANM; ++n runs before the name is built.
    files.push_back(Out("SEG" + std::to_string(++n) + ".ANM"));
    testutil::WriteFile(files.back(), *b);
  }
  e2e::RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const char* modes[] = {"FIRST", "NEXT", "LAST"};
  for (size_t i = 0; i < files.size(); ++i) {
    // Each segment is played with its own mode word, FIRST, NEXT and LAST in turn, on the same
    // device, which keeps the screen between runs.
    ASSERT_EQ(pc.Celshow({files[i], std::to_string(kSpeed), modes[i]}).status, 0);
  }
  pc.Stop();
  const std::vector<Bytes> shown = e2e::FramesShown(pc.Screens());
  // Six distinct screens: 2 + 3 + 1 frames.
  ASSERT_EQ(shown.size(), 6u);

  // Passes all three files in order, then the output, at kSpeed.
  auto with = [&](const std::string& out) {
    std::vector<std::string> args{"--speed", std::to_string(kSpeed)};
    args.insert(args.end(), files.begin(), files.end());
    args.push_back(Out(out));
    return Celexport(args);
  };
  for (const char* name : {"segments.gif", "segments.apng"}) {
    SCOPED_TRACE(name);
    testutil::RunResult r = with(name);
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded d = Pillow(Out(name));
    ASSERT_EQ(d.frames.size(), shown.size());
    // Each picture must match its screen exactly after Enlarged at scale 1.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(d.frames[i] == Enlarged(shown[i], 1)) << "picture " << i;
  }
  {
    SCOPED_TRACE("MP4: as long as the three segments, one period more at each change of segment");
    ASSERT_EQ(with("segments.mp4").status, 0);
    testutil::RunResult d = testutil::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                           "stream=duration_ts", "-of", "csv=p=0", Out("segments.mp4")});
    // 6 frames × 4 periods, plus one period at each of the two segment changes: 26 × 500 = 13000
    // ticks.
    EXPECT_EQ(std::stoll(d.out), (6 * kPeriods + 2) * 500);
    // The video must still hold one frame per screen shown.
    EXPECT_EQ(Ffmpeg(Out("segments.mp4"), 960, 720).frames.size(), shown.size());
  }
  testutil::RunResult r;
  // A page is exported only when the build has the browser player.
  if (CEL_WITH_WEB) {
    r = with("segments.html");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // --repeat with more than one file is a usage error naming the rule.
  r = Celexport({"--repeat", "2", files[0], files[1], Out("twice.gif")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--repeat is for one file"), std::string::npos) << r.err;
}

TEST_F(Export, ApngAndWebpAreNoLargerThanThePeersMakeOfTheSameFrames) {
  // the peers start from the frames, one PNG each, at the show's rate
  testutil::RunResult r = Celexport({"--speed", std::to_string(kSpeed), Show(), Out("peer%03d.png")});
  // Writes peer001.png onward, which both peers encode.
  ASSERT_EQ(r.status, 0) << r.err;
  // celexport reports on stderr the rate it used for the frames.
  EXPECT_NE(r.err.find("(70.086 / 4, exactly 35043/2000)"), std::string::npos) << r.err;
  // ffmpeg makes an APNG from the same PNGs at 35043/2000 frames a second, looping for ever.
  ASSERT_EQ(testutil::Run({"ffmpeg", "-v", "error", "-y", "-framerate", "35043/2000", "-i", Out("peer%03d.png"),
                           "-plays", "0", "-f", "apng", Out("peer.apng")})
                .status,
            0);
  // img2webp makes a lossless WebP with -min_size and a 57 ms delay, close to 4 × 14.268 ms.
  std::vector<std::string> img2webp{"img2webp", "-lossless", "-min_size", "-d", "57"};
  for (int i = 1; i <= kCells; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "peer%03d.png", i);
    img2webp.push_back(Out(name));
  }
  img2webp.push_back("-o");
  img2webp.push_back(Out("peer.webp"));
  ASSERT_EQ(testutil::Run(img2webp).status, 0);
  for (const char* format : {"apng", "webp"}) {
    SCOPED_TRACE(format);
    const std::string ours = Out(std::string("small.") + format);
    ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), Show(), ours}).status, 0);
    // celexport's file may be at most 1% larger than the peer's.
    EXPECT_LE(double(testutil::ReadFile(ours).size()),
              1.01 * double(testutil::ReadFile(Out(std::string("peer.") + format)).size()));
  }
}

// A film of grey noise, new in each 16x16 block that a square moving over it
// covers; noise is what the row filters of PNG make larger.
Bytes NoisyFilm(int frames) {
  // A fixed seed makes the same film on every run. Each noise value keeps bits from 16 upward, mod
  // 64, times 4, so it is one of 0, 4, …, 252.
  uint32_t seed = 12345;
  auto noise = [&seed]() { return static_cast<uint8_t>(((seed = seed * 1103515245u + 12345u) >> 16) % 64 * 4); };
  Bytes screen(cells::kScreen);
  for (uint8_t& p : screen) p = noise();
  // Frame 0 is the whole noisy screen.
  Bytes film = anim::Cat({anim::Full(screen), anim::EndFrame()});
  for (int k = 1; k < frames; ++k) {
    // The block moves 12 columns and 7 rows a frame, wrapping within the screen less 16. Example:
    // k = 1 gives x0 = 12 and y0 = 7.
    const int x0 = (k * 12) % (cells::kWidth - 16), y0 = (k * 7) % (cells::kHeight - 16);
    for (int y = y0; y < y0 + 16; ++y) {
      for (int x = x0; x < x0 + 16; ++x) screen[size_t(y) * cells::kWidth + x] = noise();
      // Each changed row is appended as one RunOf record starting at pair (y · width + x0) / 2 and
      // taken from the updated screen.
      anim::Append(film, anim::RunOf(static_cast<uint16_t>((y * cells::kWidth + x0) / 2), screen, 8));
    }
    anim::Append(film, anim::EndFrame());
  }
  anim::Append(film, anim::End());
  return film;
}

// An animated PNG is written the way that makes the smaller file after its
// first pictures (rows as they are for noise, their differences for a
// gradient), and the rest of the show is written that way alone: it is still
// no larger than FFmpeg's APNG of the same frames, and every picture of it, as
// Pillow and ffmpeg decode it and as ImageMagick decodes its first, is the
// picture celexport writes as a PNG of its own.
TEST_F(Export, ApngChosenOnItsFirstPicturesHoldsEveryPictureAndStaysSmall) {
  // 30 frames run well past the first pictures on which the way of writing is chosen.
  constexpr int kFrames = 30;  // well past the pictures the choice is made on
  const struct {
    const char* name;
    Bytes film;
  } films[] = {{"ball", anim::RollingBall(kFrames)}, {"noise", NoisyFilm(kFrames)}};
  for (const auto& film : films) {
    SCOPED_TRACE(film.name);
    const std::string show = Out(std::string(film.name) + ".anm"), apng = Out(std::string(film.name) + ".apng");
    const std::string frames = Out(std::string(film.name) + "%03d.png");
    testutil::WriteFile(show, film.film);
    // The same show is exported both as an APNG and as numbered PNGs, so each APNG picture can be
    // checked against a PNG written alone.
    ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), show, apng}).status, 0);
    ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), show, frames}).status, 0);
    std::vector<Bytes> expected;
    for (int i = 1; i <= kFrames; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%03d.png", film.name, i);
      Decoded one = Pillow(Out(name));
      ASSERT_EQ(one.frames.size(), 1u);
      expected.push_back(one.frames[0]);
    }
    // Pillow and ffmpeg must each give every APNG picture byte for byte as the PNG of its own.
    for (const Decoded& d : {Pillow(apng), Ffmpeg(apng, pc::kScreenWidth, 240)}) {
      ASSERT_EQ(d.frames.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(d.frames[i] == expected[i]) << "frame " << i;
    }
    // ImageMagick reads frame [0] alone and writes it as raw 8-bit RGB.
    testutil::RunResult magick = testutil::Run({"convert", apng + "[0]", "-depth", "8", "rgb:" + apng + ".magick"});
    ASSERT_EQ(magick.status, 0) << magick.err;
    EXPECT_TRUE(testutil::ReadFile(apng + ".magick") == expected[0]);

    ASSERT_EQ(testutil::Run({"ffmpeg", "-v", "error", "-y", "-framerate", "35043/2000", "-i", frames, "-plays", "0",
                             "-f", "apng", apng + ".peer"})
                  .status,
              0);
    // Unlike the test above, no 1% slack is allowed against ffmpeg's APNG.
    EXPECT_LE(testutil::ReadFile(apng).size(), testutil::ReadFile(apng + ".peer").size());
  }
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> Boxes(const Bytes& mp4) {
  // Reads each top-level box as a 32-bit big-endian size and a 4-character type, then jumps by the
  // size. Example: size 0x18 with type ftyp puts the next box at byte 24.
  std::vector<std::string> boxes;
  for (size_t at = 0; at + 8 <= mp4.size();) {
    uint64_t size = uint64_t{mp4[at]} << 24 | uint64_t{mp4[at + 1]} << 16 | uint64_t{mp4[at + 2]} << 8 | mp4[at + 3];
    boxes.emplace_back(reinterpret_cast<const char*>(&mp4[at + 4]), 4);
    // A size of 1 means a 64-bit size follows the type.
    if (size == 1 && at + 16 <= mp4.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | mp4[at + 8 + i];
    }
    // A size below 8, including 0 for "to the end of the file", ends the walk, so it can never
    // loop on the same offset.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

TEST_F(Export, VideoStartsBeforeItIsWholeAndTakesAQualityButNoLoop) {
  ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), Show(), Out("start.mp4")}).status, 0);
  const std::vector<std::string> boxes = Boxes(testutil::ReadFile(Out("start.mp4")));
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  // moov before mdat lets a player start before the whole file has arrived.
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "the index comes first";
  EXPECT_EQ(Ffmpeg(Out("start.mp4"), 960, 720).frames.size(), size_t{kCells});

  // a coarser quality makes a smaller file; out of range is refused
  for (const char* name : {"coarse.mp4", "coarse.webm"}) {
    SCOPED_TRACE(name);
    // The MP4 is compared with start.mp4, made above at the default quality; the WebM needs
    // fine.webm made first.
    const std::string fine = std::string(name) == "coarse.mp4" ? Out("start.mp4") : Out("fine.webm");
    if (std::string(name) == "coarse.webm") {
      ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), Show(), fine}).status, 0);
    }
    // --crf 45 must make a smaller file than the default quality.
    ASSERT_EQ(Celexport({"--speed", std::to_string(kSpeed), "--crf", "45", Show(), Out(name)}).status, 0);
    EXPECT_LT(testutil::ReadFile(Out(name)).size(), testutil::ReadFile(fine).size());
  }
  // 52 is refused for MP4, although the next test shows WebM takes it; --crf on a GIF is refused
  // outright.
  EXPECT_EQ(Celexport({"--crf", "52", Show(), Out("bad.mp4")}).status, 2);
  EXPECT_EQ(Celexport({"--crf", "20", Show(), Out("bad.gif")}).status, 2);
  for (const char* name : {"loop.mp4", "loop.webm", "loop.mkv", "loop%02d.png"}) {
    // --loop is refused for video and numbered PNGs, status 2, with the message naming the formats
    // that take it, and no file written.
    testutil::RunResult r = Celexport({"--loop", "2", Show(), Out(name)});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find("--loop is for GIF, APNG and WebP"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(Out(name))) << name;
  }
}

// Each format takes the options that --help names for it and refuses the
// others before anything is written, saying which option it refused.
TEST_F(Export, EachFormatTakesItsOwnOptionsAndRefusesTheOthers) {
  // Status 0 where the option fits the format, 2 where it does not. The --crf ranges differ: MP4
  // takes 51, WebM takes 52 and 63.
  const struct {
    const char* out;  // names of this test's own in the suite's folder
    std::vector<std::string> option;
    int status;
  } cases[] = {
      {"fits-loop.gif", {"--loop", "2"}, 0},    {"fits-loop.apng", {"--loop", "2"}, 0},
      {"fits-loop.webp", {"--loop", "2"}, 0},   {"fits-loop.mkv", {"--loop", "2"}, 2},
      {"fits-fast.gif", {"--gif-fast"}, 0},     {"fits-fast.webp", {"--gif-fast"}, 2},
      {"fits-fast.mp4", {"--gif-fast"}, 2},     {"fits-fast%02d.png", {"--gif-fast"}, 2},
      {"fits-crf.mp4", {"--crf", "51"}, 0},     {"fits-crf.webm", {"--crf", "63"}, 0},
      {"fits-crf52.webm", {"--crf", "52"}, 0},  {"fits-crf.mkv", {"--crf", "0"}, 2},
      {"fits-crf.webp", {"--crf", "0"}, 2},     {"fits-crf.apng", {"--crf", "10"}, 2},
      {"fits-crf%02d.png", {"--crf", "10"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " " + c.option[0]);
    std::vector<std::string> args = c.option;
    args.push_back(Show());
    args.push_back(Out(c.out));
    const testutil::RunResult r = Celexport(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      // A refusal must name the option followed by a space, and must leave no output behind.
      EXPECT_NE(r.err.find(c.option[0] + " "), std::string::npos) << r.err;
      EXPECT_FALSE(testutil::FileExists(Out(c.out)));
    }
  }
}

TEST_F(Export, CelinfoDescribesWholeDamagedAndMissingFiles) {
  // --speed 50 matches kSpeed, so the timing line can be checked.
  testutil::RunResult r = Celinfo({"--speed", "50", Show()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(kCells) + " frames, intact"), std::string::npos) << r.out;
  // 8 frames × 4 periods = 32 periods, and 32 × 14.268 ≈ 456.6 ms.
  EXPECT_NE(r.out.find("one pass at 50 ms: 32 retrace periods, 456.6 ms"), std::string::npos) << r.out;

  Bytes damaged = testutil::ReadFile(Show());
  // Cutting at 64004 keeps one frame; the tag 0x0BAD placed there is reported as damage in frame 2
  // at that offset.
  damaged.resize(64004);
  anim::Append(damaged, anim::Tag(0x0BAD));
  testutil::WriteFile(Out("BAD.ANM"), damaged);
  r = Celinfo({"--json", Show(), Out("BAD.ANM")});
  // One damaged file among the inputs makes celinfo exit 1, though it still prints JSON for both.
  EXPECT_EQ(r.status, 1);
  const std::string check =
      "import json, sys\n"
      "a, b = json.load(sys.stdin)\n"
      "assert a['intact'] and a['damage'] is None and a['frames'] == 8, a\n"
      "assert a['records']['full'] == 1 and a['records']['end_frame'] == 8 and a['records']['end'] == 1, a\n"
      "assert a['changed_pairs']['max'] <= 32000 and a['palette'] is False, a\n"
      "assert not b['intact'] and b['frames'] == 1 and b['damage'] == {'offset': 64004, 'frame': 2, 'kind': 'unknown "
      "tag 0x0BAD'}, b\n";
  // The JSON reaches Python on standard input; the asserts check both files' fields.
  testutil::RunOptions in;
  in.input = r.out;
  testutil::RunResult parsed = testutil::Run({"/usr/bin/python3", "-c", check}, in);
  EXPECT_EQ(parsed.status, 0) << parsed.err << r.out;

  r = Celinfo({Show(), Out("missing.anm")});
  // A missing file exits 2, yet the file that exists is still described on standard output.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.anm: No such file or directory"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("intact"), std::string::npos) << "the other files are still described";
}

// webpmux's frame durations of an animated WebP, in ms.
std::vector<int64_t> WebpDurations(const std::string& path) {
  // webpmux -info lists one row per frame; header lines do not parse as the seven fields.
  const testutil::RunResult r = testutil::Run({"webpmux", "-info", path});
  EXPECT_EQ(r.status, 0) << r.err;
  // "  1:   320   200    no        0        0       14       none    no  ..."
  std::vector<int64_t> durations;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, alpha;
    int64_t width, height, x, y, duration;
    // Rows count only when the seven fields parse and the first one ends in ':'; the duration is
    // the seventh field.
    if (fields >> number >> width >> height >> alpha >> x >> y >> duration && number.back() == ':')
      durations.push_back(duration);
  }
  return durations;
}

// A show whose block of facts stores any pace, 0 to 2^32 - 1 ms, is exported
// to every format: each picture stays what the show asks or, where that is
// longer than the format holds one, as long as it holds one, said once; the
// files are read back by their own tools.
TEST(ExportAtExtremes, EveryFormatTakesAnyStoredPace) {
  testutil::TempDir dir;
  constexpr int kFrames = 4;
  // Three stored paces: 0, two thousand million, and the largest 32-bit value.
  for (const uint32_t pace : {uint32_t{0}, uint32_t{2'000'000'000}, uint32_t{4'294'967'295}}) {
    facts::ShowFacts stored;
    stored.pace_ms = pace;
    const std::vector<uint8_t> block = facts::Block(stored);
    // A 4-frame show with the facts block appended after its records, so the stored pace governs
    // the export.
    Bytes show = anim::PairByPair(1, kFrames, 997, 0, 252);
    show.insert(show.end(), block.begin(), block.end());
    const std::string name = dir / ("P" + std::to_string(pace) + ".ANM");
    testutil::WriteFile(name, show);
    // Only these three paces are tried, so any nonzero one here exceeds what every format can hold
    // for a picture.
    const bool longer = pace > 0;  // a picture longer than any format holds
    for (const char* ext : {"gif", "apng", "webp", "mp4", "webm", "mkv", "png%d", "html"}) {
      const std::string out = dir / (std::to_string(pace) + "." + ext);
      SCOPED_TRACE(out);
      if (std::string(ext) == "html" && !CEL_WITH_WEB) continue;
      // The numbered-PNG case writes pace-%d.png, to keep it apart from the other outputs.
      const std::string target = std::string(ext) == "png%d" ? dir / (std::to_string(pace) + "-%d.png") : out;
      const testutil::RunResult r = Celexport({"-q", name, target});
      ASSERT_EQ(r.status, 0) << r.err;
      // the line that says pictures are shortened, once, where they are
      size_t said = 0;
      // Counts occurrences of the shortening message, resuming one byte past each match.
      for (size_t at = 0; (at = r.err.find("holds a picture for at most", at)) != std::string::npos; ++at) ++said;
      // Numbered PNGs and pages carry no delays, so they are never told they shorten a picture.
      const bool timed = std::string(ext) != "png%d" && std::string(ext) != "html";
      EXPECT_EQ(said, longer && timed ? 1u : 0u) << r.err;
      const std::string e = ext;
      if (e == "webp") {
        const std::vector<int64_t> d = WebpDurations(out);
        ASSERT_EQ(d.size(), size_t{kFrames});
        const auto [low, high] = std::minmax_element(d.begin(), d.end());
        // All WebP delays must lie within 1 ms of each other.
        EXPECT_LE(*high - *low, 1);
        // never wrapped round to a few ms: the longest a frame holds (under 2^24 ms), or the show's 14.3 ms
        EXPECT_LT(*high, 1 << 24);
        // Long paces must come out near the 2^24 ms ceiling; pace 0 must give at least 14 ms.
        EXPECT_GE(*low, longer ? (1 << 24) - 20 : 14);
      } else if (e == "gif" || e == "apng") {
        const Decoded d = Pillow(out);
        ASSERT_FALSE(d.durations.empty());
        // The largest delay each format stores: GIF 65535 hundredths, 655350 ms; APNG 65535/1 s,
        // 65535000 ms.
        const double most = e == "gif" ? 655350 : 65535000;
        for (double ms : d.durations) {
          EXPECT_LE(ms, most);
          // Every delay, the last included, must be within 2 s of that largest value when the pace
          // is too long.
          EXPECT_GE(ms, longer ? most - 2000 : 0);  // the last one too
        }
      } else if (e == "mp4" || e == "webm" || e == "mkv") {
        const Packets p = Probe(out);
        ASSERT_EQ(p.pts.size(), size_t{kFrames});
        std::vector<int64_t> pts = p.pts;
        std::sort(pts.begin(), pts.end());
        // Sorted pts must be strictly increasing, so no timestamp wrapped round or repeated.
        for (size_t i = 0; i + 1 < pts.size(); ++i) EXPECT_LT(pts[i], pts[i + 1]);
        if (e == "mp4") {
          // MP4 packet durations must fit in 32 signed bits.
          for (int64_t d : p.duration) EXPECT_LE(d, INT32_MAX);
        }
      }
    }
  }
}

}  // namespace
