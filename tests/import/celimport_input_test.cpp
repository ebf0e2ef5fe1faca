// What celimport lets in and how much work a small file can ask of it: it
// reads the one file it is named (never what a playlist, a manifest, a concat
// list or a network description names, whatever the file is called), only
// formats of a list, and refuses before anything is written a show longer than
// --max-duration, a picture of more pixels than it takes, and a show that
// asks more work than --max-work or more reading than --max-read; a WebP is
// checked against its file before it is read. Every source is made when the
// test runs, by ffmpeg, Pillow, libwebp's encoder or by hand where a header
// must claim what no tool writes; what celimport opens is watched with
// strace, and its memory is bounded by the shell (ulimit -v).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "import/source.h"
#include "tests/import/animation_builder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

void Make(const std::string& command) { ASSERT_EQ(testutil::Shell(command).status, 0) << command; }

std::set<std::string> Names(const std::string& folder) {
  const std::vector<std::string> names = testutil::FileNames(folder);
  return {names.begin(), names.end()};
}

// celimport run in the folder by the shell, with a limit on the size of any
// file it writes (ulimit -f, in KiB): a run that writes more is ended by SIGXFSZ.
// With -y: the cases write one output name in turn.
testutil::RunResult CelimportLimited(const testutil::TempDir& dir, const std::string& args, int maxKib = 1024) {
  testutil::RunOptions o;
  o.timeout_ms = 600000;
  return testutil::Shell("cd '" + dir.path() + "' && ulimit -f " + std::to_string(maxKib) + " && exec '" +
                             testutil::BinPath("celimport") + "' -q -y " + args,
                         o);
}

// celimport run as CelimportLimited runs it, its address space limited to
// memKib KiB (ulimit -v): a run that needs more fails to allocate it. Under
// AddressSanitizer, which can't run so bounded, only what it says is checked.
testutil::RunResult CelimportInMemory(const testutil::TempDir& dir, const std::string& args, int memKib,
                                      int maxKib = 1024) {
  testutil::RunOptions o;
  o.timeout_ms = 600000;
  return testutil::Shell("cd '" + dir.path() + "' && ulimit -f " + std::to_string(maxKib) + " && " +
                             testutil::AddressLimit(memKib) + "exec '" + testutil::BinPath("celimport") + "' -q -y " +
                             args,
                         o);
}

// The number of frames celimport says it wrote ("OUT.ANM: 5 frames, ..."), -1 without.
long FramesSaid(const std::string& out) {
  const size_t at = out.find(".ANM: ");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 6));
}

// A TCP server on the loopback interface that accepts nothing: a connection
// to it waits, complete, in its queue, where Pending() sees it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // True when someone has connected.
  bool Pending() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Files that name other things to read are refused by what they hold, under
// any name; celimport opens nothing they name, connects nowhere and binds no
// port, and writes nothing.
TEST(CelimportInput, ReadsOnlyTheFileItIsNamed) {
  ASSERT_TRUE(testutil::HaveTool("strace")) << "strace watches what celimport opens (scripts/setup installs it)";
  testutil::TempDir dir;
  Listener server;
  ASSERT_GT(server.port(), 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v mpeg2video secret.ts");
  ASSERT_EQ(mkfifo((dir / "pipe.ts").c_str(), 0600), 0);
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nENTRY\n#EXT-X-ENDLIST\n";
  auto playlist = [&](const std::string& entry) {
    std::string text = media;
    return text.replace(text.find("ENTRY"), 5, entry);
  };
  testutil::WriteFile(dir / "second.m3u8", playlist("secret.ts"));
  const std::string mpd =
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
      " <BaseURL>" +
      http +
      "</BaseURL>\n <Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
      "bandwidth=\"1000\"><BaseURL>secret.mp4</BaseURL></Representation></AdaptationSet></Period>\n</MPD>\n";
  const std::string sdp =
      "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 0.0.0.0\nt=0 0\n"
      "m=video 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n";
  struct {
    const char* name;
    std::string text;
    const char* said;
  } cases[] = {
      {"list.m3u8", playlist("secret.ts"), "a playlist"},
      {"list.mp4", playlist("secret.ts"), "a playlist"},
      {"fileurl.m3u8", playlist("file://" + dir / "secret.ts"), "a playlist"},
      {"fileurl.mkv", playlist("file://" + dir / "secret.ts"), "a playlist"},
      {"http.m3u8", playlist(http + "secret.ts"), "a playlist"},
      {"http.gif", playlist(http + "secret.ts"), "a playlist"},
      {"fifo.m3u8", playlist("pipe.ts"), "a playlist"},
      {"master.m3u8",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nsecond.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2000\n" + http +
           "media.m3u8\n",
       "a playlist"},
      {"plain.m3u", http + "secret.ts\n", "a playlist"},
      {"dash.mpd", mpd, "a streaming manifest"},
      {"dash.webm", mpd, "a streaming manifest"},
      {"list.ffconcat", "ffconcat version 1.0\nfile secret.ts\n", "a concat list"},
      {"list.avi", "file 'secret.ts'\n", "a concat list"},
      {"camera.sdp", sdp, "a network stream's description"},
      {"camera.mov", sdp, "a network stream's description"},
  };
  for (const auto& c : cases) {
    testutil::WriteFile(dir / c.name, c.text);
    const std::set<std::string> before = Names(dir.path());
    testutil::RunOptions o;
    o.cwd = dir.path();
    o.timeout_ms = 600000;
    testutil::RunResult r =
        testutil::Run({"strace", "-f", "-qq", "-o", dir / "trace", "-e", "trace=%network,open,openat,mknod,mknodat",
                       testutil::BinPath("celimport"), "-q", c.name, "OUT.ANM"},
                      o);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(std::string(c.name) + ": " + c.said), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM")) << c.name;
    const Bytes traced = testutil::ReadFile(dir / "trace");
    const std::string trace(traced.begin(), traced.end());
    EXPECT_NE(trace.find(std::string("\"") + c.name + "\""), std::string::npos) << "the trace sees the input open";
    for (const char* never : {"secret", "second.m3u8", "pipe.ts", "AF_INET", "bind(", "connect("})
      EXPECT_EQ(trace.find(never), std::string::npos) << c.name << " led to " << never << ":\n" << trace;
    std::set<std::string> after = Names(dir.path());
    after.erase("trace");
    std::set<std::string> expected = before;
    expected.erase("trace");
    EXPECT_EQ(after, expected) << c.name;
  }
  EXPECT_FALSE(server.Pending()) << "the loopback server got a connection";
}

// The containers and raw streams people record with are let in.
TEST(CelimportInput, TakesTheFormatsPeopleRecordWith) {
  testutil::TempDir dir;
  struct {
    const char* name;
    const char* encode;
  } cases[] = {
      {"clip.mp4", "-c:v libx264"},
      {"clip.mov", "-c:v libx264"},
      {"clip.3gp", "-c:v h263 -s 176x144"},
      {"clip.mkv", "-c:v libx264"},
      {"clip.webm", "-c:v libvpx"},
      {"clip.avi", "-c:v mpeg4"},
      {"clip.ts", "-c:v mpeg2video"},
      {"clip.mpg", "-c:v mpeg2video -f vob"},
      {"clip.ogv", "-c:v libtheora"},
      {"clip.flv", "-c:v flv"},
      {"clip.wmv", "-c:v wmv2"},
      {"clip.h264", "-c:v libx264"},
  };
  for (const auto& c : cases) {
    Make("cd '" + dir.path() + "' && ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=10:duration=0.5 " +
         c.encode + " " + c.name);
    testutil::RunResult r = CelimportLimited(dir, std::string(c.name) + " OUT.ANM");
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NEAR(FramesSaid(r.out), 5, 1) << c.name << ": " << r.out;
  }
}

// Formats that FFmpeg reads but celimport's list leaves out are refused by name.
TEST(CelimportInput, RefusesFormatsOffItsList) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 clip.nut && "
       "ffmpeg -v error -f lavfi -i sine=duration=0.2 tone.wav && cp clip.nut clip.mp4");
  for (const char* name : {"clip.nut", "clip.mp4", "tone.wav"}) {
    testutil::RunResult r = CelimportLimited(dir, std::string(name) + " OUT.ANM");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(std::string(name) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is not among the formats celimport reads"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM")) << name;
  }
}

// A show longer than --max-duration is refused before anything is written,
// however small the file that asks for it; the cuts asked for count first.
TEST(CelimportInput, MaxDurationBoundsTheShow) {
  testutil::TempDir dir;
  // 100,000 pictures of one pixel, a tenth of a second each: 3.7 MB for 2 h 46 min
  Make("cd '" + dir.path() +
       "' && /usr/bin/python3 -c \"from PIL import Image\n"
       "f=[Image.new('P',(1,1),i%2) for i in range(100000)]\n"
       "for im in f: im.putpalette([0,0,0,255,255,255])\n"
       "f[0].save('bomb.gif',save_all=True,append_images=f[1:],duration=100,loop=0,optimize=False)\"");
  // three pictures whose packets say each lasts 2^31 - 1 ticks of a tenth of a second
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -c:v libx264 -pix_fmt yuv420p "
       "-video_track_timescale 10 short.mp4 && /usr/bin/python3 -c \"\n"
       "b=bytearray(open('short.mp4','rb').read())\n"
       "i=b.find(b'stts')\n"
       "for k in range(int.from_bytes(b[i+8:i+12],'big')): b[i+16+8*k:i+20+8*k]=(0x7fffffff).to_bytes(4,'big')\n"
       "open('ages.mp4','wb').write(b)\"");
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=3 -c:v libx264 -pix_fmt yuv420p "
       "clip.mp4 && convert -size 64x48 xc:red a.png && convert -size 64x48 xc:blue b.png");
  struct {
    std::string args;
    const char* said;  // empty: made, with this many frames
    long frames;
  } cases[] = {
      {"bomb.gif OUT.ANM",
       "bomb.gif: 100,000 frames make a show of 2 h 46 min; celimport stops at 10 min (--max-duration)", 0},
      {"ages.mp4 OUT.ANM", "ages.mp4: 3 frames make a show of 4971 days; celimport stops at 10 min (--max-duration)",
       0},
      {"--max-duration 2.5 clip.mp4 OUT.ANM",
       "clip.mp4: 30 frames make a show of 3 s; celimport stops at 2.5 s (--max-duration)", 0},
      {"--start 1 --max-duration 1.5 clip.mp4 OUT.ANM",
       "clip.mp4: 20 frames make a show of 2 s; celimport stops at 1.5 s (--max-duration)", 0},
      // (8 frames of 7009 retrace periods: 800.03 s, in which 8,001 pictures begin)
      {"--speed 100000 --max-frames 8 bomb.gif OUT.ANM",
       "bomb.gif: 8,001 frames make a show of 13 min 20 s; celimport stops at 10 min (--max-duration)", 0},
      {"--max-duration 0 --speed 100000 --max-frames 8 bomb.gif OUT.ANM", "", 8},
      {"--max-duration 0 clip.mp4 OUT.ANM", "", 30},
      {"--max-duration 3 clip.mp4 OUT.ANM", "", 30},
      {"--max-duration 1 --duration 1 clip.mp4 OUT.ANM", "", 10},
      {"--max-duration 1 --max-frames 10 clip.mp4 OUT.ANM", "", 10},
      {"--max-duration 1 --speed 100000 a.png b.png OUT.ANM", "", 2},
  };
  for (const auto& c : cases) {
    const std::set<std::string> before = Names(dir.path());
    // a refusal writes nothing; the shows made here are a few MB
    testutil::RunResult r = CelimportLimited(dir, c.args, *c.said ? 1024 : 64 * 1024);
    if (*c.said) {
      EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
      EXPECT_EQ(Names(dir.path()), before) << c.args;
    } else {
      EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
      EXPECT_EQ(FramesSaid(r.out), c.frames) << c.args << ": " << r.out;
    }
  }
}

TEST(CelimportInput, MaxDurationTakesSeconds) {
  testutil::TempDir dir;
  for (const char* value : {"x", "-1", "", "1e999"}) {
    testutil::RunOptions o;
    o.cwd = dir.path();
    testutil::RunResult r = testutil::RunOurs("celimport", {"-y", "--max-duration", value, "a.mp4", "OUT.ANM"}, o);
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_NE(r.err.find("option '--max-duration' takes a number of 0 or more"), std::string::npos) << r.err;
  }
}

// A PNG of the given size whose pixels are all 0x80, or (pixels false) whose
// data ends at once.
void WritePng(const std::string& path, int width, int height, bool pixels) {
  Make(
      "/usr/bin/python3 -c \"\n"
      "import struct, zlib\n"
      "w, h = " +
      std::to_string(width) + ", " + std::to_string(height) +
      "\n"
      "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
      "c = zlib.compressobj(9)\n"
      "data = b''.join(c.compress(b'\\\\0' + b'\\\\x80' * (3 * w)) for _ in range(h)) if " +
      (pixels ? "True" : "False") +
      " else c.compress(b'\\\\0' * 100)\n"
      "data += c.flush()\n"
      "open('" +
      path +
      "', 'wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, "
      "0))"
      " + chunk(b'IDAT', data) + chunk(b'IEND', b''))\"");
}

// Pictures and canvases that claim more pixels than celimport takes (2^27)
// are refused with their size, before their pixels are decoded; one just
// within the limit is read.
TEST(CelimportInput, RefusesPicturesOfMorePixelsThanItTakes) {
  testutil::TempDir dir;
  WritePng(dir / "huge.png", 65535, 65535, false);
  WritePng(dir / "over.png", 11586, 11586, false);
  WritePng(dir / "within.png", 11585, 11585, true);
  // a GIF whose screen is 65535x65535; a JPEG whose frame is 65500x65500; an
  // animated WebP whose canvas is 11586x11586 (each made small, its size then
  // changed in its header)
  Make("cd '" + dir.path() +
       "' && convert -size 8x8 xc:red small.gif && convert -size 8x8 xc:red small.jpg && "
       "convert -size 8x8 xc:red r.png && convert -size 8x8 xc:blue b.png && "
       "img2webp -loop 0 -d 100 r.png -d 100 b.png -o small.webp && /usr/bin/python3 -c \"\n"
       "b = bytearray(open('small.gif', 'rb').read()); b[6:10] = bytes([255, 255, 255, 255])\n"
       "open('screen.gif', 'wb').write(b)\n"
       "b = bytearray(open('small.jpg', 'rb').read()); i = b.find(bytes([255, 0xC0]))\n"
       "b[i + 5:i + 9] = (65500).to_bytes(2, 'big') * 2\n"
       "open('frame.jpg', 'wb').write(b)\n"
       "b = bytearray(open('small.webp', 'rb').read()); i = b.find(b'VP8X')\n"
       "b[i + 12:i + 18] = (11585).to_bytes(3, 'little') * 2\n"
       "open('canvas.webp', 'wb').write(b)\"");
  struct {
    const char* name;
    const char* size;
  } cases[] = {{"huge.png", "65535x65535"},
               {"over.png", "11586x11586"},
               {"screen.gif", "65535x65535"},
               {"frame.jpg", "65500x65500"},
               {"canvas.webp", "11586x11586"}};
  for (const auto& c : cases) {
    testutil::RunResult r = CelimportLimited(dir, std::string(c.name) + " OUT.ANM");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(std::string(c.name) + ": the picture is " + c.size + ", more pixels than celimport takes"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM")) << c.name;
  }
  // 134,212,225 pixels: the decoder's padded rows pass its limit, and the picture is read
  testutil::RunResult r = CelimportLimited(dir, "within.png OUT.ANM");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FramesSaid(r.out), 1);
}

}  // namespace

namespace {

// A canvas of 11585x11585 (the most pixels celimport takes), each frame a
// rectangle of it: a GIF of that many one-pixel frames is a few hundred
// bytes, and once asked for all the canvas's pixels again at every frame.
Bytes TinyFrames(int count) {
  std::vector<animbuild::GifFrame> frames(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    frames[i].left = i * 37 % 11585;
    frames[i].top = i * 91 % 11585;
    frames[i].values = {static_cast<uint8_t>(1 + i % 3)};
  }
  return animbuild::Gif(11585, 11585, frames);
}

}  // namespace

// Work is bounded by the whole job. A canvas of 11585x11585 with 48 or
// 2,000 one-pixel frames, or an animated WebP of 188 bytes with 3 frames on
// it, costs what its frames change, not the canvas at each frame: each is
// made within 1 GiB. A GIF whose 48 frames each claim the whole canvas asks
// 48 canvases of work and is refused before anything is decoded, with the
// limit and the option that lifts it; a small --max-work refuses the others
// just as early, within 200 MiB (which the canvas alone would pass).
TEST(CelimportInput, WorkIsBoundedByTheWholeJob) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "dots48.gif", TinyFrames(48));
  testutil::WriteFile(dir / "dots2000.gif", TinyFrames(2000));
  std::vector<animbuild::GifFrame> claims(48);
  for (auto& f : claims) f = {0, 0, 11585, 11585, 0, 10, -1, {}, true};
  const Bytes claiming = animbuild::Gif(11585, 11585, claims);
  testutil::WriteFile(dir / "claims.gif", claiming);
  const Bytes red = animbuild::Plain(2, 2, 255, 0, 0), blue = animbuild::Plain(2, 2, 0, 0, 255);
  const Bytes webp = animbuild::WebP(11585, 11585,
                                     {{0, 0, 2, 2, 100, false, false, &red},
                                      {5000, 3000, 2, 2, 100, false, false, &blue},
                                      {11582, 11582, 2, 2, 100, false, true, &red}});
  testutil::WriteFile(dir / "dots.webp", webp);
  ASSERT_LE(webp.size(), 200u);
  // 2^31 pixels, and 16384 more for each byte of the input
  const std::string kDefault = importer::Thousands((int64_t{1} << 31) + 16384 * static_cast<int64_t>(claiming.size()));
  struct {
    std::string args;
    int memKib;
    std::string said;  // empty: made, with this many frames
    long frames;
  } cases[] = {
      {"dots48.gif OUT.ANM", 1 << 20, "", 48},
      {"dots2000.gif OUT.ANM", 1 << 20, "", 2002},
      {"dots.webp OUT.ANM", 1 << 20, "", 3},
      {"claims.gif OUT.ANM", 200 << 10,
       "claims.gif: the show asks 12,895,571,472 pixels decoded, composited and scaled; celimport stops at " +
           kDefault + " (--max-work)",
       0},
      {"--max-work 1000000 dots48.gif OUT.ANM", 200 << 10,
       "dots48.gif: the show asks 279,622,416 pixels decoded, composited and scaled; celimport stops at 1,000,000 "
       "(--max-work)",
       0},
      {"--max-work 100000 dots.webp OUT.ANM", 200 << 10,
       "pixels decoded, composited and scaled; celimport stops at 100,000 (--max-work)", 0},
      // the limit lifted: the work it asks is done
      {"--max-work 0 --max-frames 2 claims.gif OUT.ANM", 1 << 20, "", 2},
  };
  for (const auto& c : cases) {
    const std::set<std::string> before = Names(dir.path());
    testutil::RunResult r = CelimportInMemory(dir, c.args, c.memKib);
    if (!c.said.empty()) {
      EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
      EXPECT_EQ(Names(dir.path()), before) << c.args;
    } else {
      EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
      EXPECT_EQ(FramesSaid(r.out), c.frames) << c.args << ": " << r.out;
      unlink((dir / "OUT.ANM").c_str());
    }
  }
}

namespace {

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file of size bytes (sparse: nothing is written past the head) that starts with head.
void WriteSparse(const std::string& path, const Bytes& head, off_t size) {
  testutil::WriteFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

}  // namespace

// A WebP is checked against its file before anything reads it: a RIFF size
// past the file's end, a first chunk that is no WebP's, and a picture or a
// frame that claims more bytes than its pixels need are refused at once. A
// file of 1 GiB (sparse) is refused within 200 MiB, so nothing reads it
// whole because its header says so.
TEST(CelimportInput, WebPSizesAreCheckedAgainstTheFile) {
  testutil::TempDir dir;
  constexpr off_t kGiB = off_t{1} << 30;
  const Bytes still = animbuild::Plain(2, 2, 255, 0, 0);  // "VP8L", its size, its bitstream
  // a still whose picture chunk says it runs to the end of a 1 GiB file
  Bytes head{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  head.insert(head.end(), still.begin(), still.end());
  Put32(head, 4, static_cast<uint32_t>(kGiB - 8));
  Put32(head, 16, static_cast<uint32_t>(kGiB - 20));
  WriteSparse(dir / "still.webp", head, kGiB);
  // an animation of one frame of 2x2 whose frame runs to the end of the file
  const Bytes red = animbuild::Plain(2, 2, 255, 0, 0);
  Bytes anim = animbuild::WebP(64, 64, {{0, 0, 2, 2, 100, false, false, &red}});
  Put32(anim, 4, static_cast<uint32_t>(kGiB - 8));
  const size_t anmf = 12 + 18 + 14;  // past the header, VP8X and ANIM
  Put32(anim, anmf + 4, static_cast<uint32_t>(kGiB - anmf - 8));
  WriteSparse(dir / "frame.webp", anim, kGiB);
  // a WebP's header, then nothing but zeros
  WriteSparse(dir / "zeros.webp", Bytes(head.begin(), head.begin() + 12), kGiB);
  // a small animation whose RIFF size says 1 GiB
  Bytes cut = animbuild::WebP(64, 64, {{0, 0, 2, 2, 100, false, false, &red}});
  const size_t cutSize = cut.size();
  Put32(cut, 4, static_cast<uint32_t>(kGiB - 8));
  testutil::WriteFile(dir / "cut.webp", cut);
  struct {
    const char* name;
    std::string said;
  } cases[] = {
      {"still.webp",
       "a picture of 2x2 pixels that claims 1,073,741,824 bytes; a WebP of its size needs at most "
       "16,777,280"},
      {"frame.webp",
       "frame 1 of 2x2 pixels claims 1,073,741,772 bytes; a picture of its size needs at most "
       "1,048,656"},
      {"zeros.webp", "not a valid WebP file: it holds no picture it says the size of"},
      {"cut.webp", "the file is cut short: it says it holds 1,073,741,824 bytes, and has " +
                       importer::Thousands(static_cast<int64_t>(cutSize))},
  };
  for (const auto& c : cases) {
    testutil::RunResult r = CelimportInMemory(dir, std::string(c.name) + " OUT.ANM", 200 << 10);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(std::string(c.name) + ": " + c.said), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM")) << c.name;
  }
}

// An animation whose frames all last 0 ms has no length, and says so,
// whatever --start; a --start past the end of one that has a length says that.
TEST(CelimportInput, AnAnimationWithoutLengthSaysSo) {
  testutil::TempDir dir;
  const Bytes red = animbuild::Plain(2, 2, 255, 0, 0);
  testutil::WriteFile(
      dir / "still.webp",
      animbuild::WebP(2, 2, std::vector<animbuild::WebPFrame>(100000, {0, 0, 2, 2, 0, false, false, &red})));
  testutil::WriteFile(
      dir / "short.webp",
      animbuild::WebP(2, 2, std::vector<animbuild::WebPFrame>(3, {0, 0, 2, 2, 100, false, false, &red})));
  struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"still.webp OUT.ANM", "still.webp: its 100,000 frames all last 0 ms: the animation has no length"},
      {"--start 1 still.webp OUT.ANM", "still.webp: its 100,000 frames all last 0 ms: the animation has no length"},
      {"--start 5 short.webp OUT.ANM", "short.webp: --start is past the end of the video"},
  };
  for (const auto& c : cases) {
    testutil::RunResult r = CelimportLimited(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
    EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM")) << c.args;
  }
}

// The bytes read from the files are bounded too: a show that reads more
// than --max-read is refused with that limit, and a limit of 0 lifts it.
TEST(CelimportInput, MaxReadBoundsTheBytesRead) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 -c:v libx264 -pix_fmt yuv420p "
       "clip.mp4 && convert -size 64x48 xc:red a.png && convert -size 64x48 xc:blue b.png");
  struct {
    const char* args;
    const char* said;  // empty: made
  } cases[] = {
      {"--max-read 20000 clip.mp4 OUT.ANM",
       "clip.mp4: the show asks more than 20,000 bytes read from its files; celimport stops there (--max-read)"},
      {"--max-read 100 a.png b.png OUT.ANM",
       "a.png: the show asks more than 100 bytes read from its files; celimport stops there (--max-read)"},
      {"--max-read 0 clip.mp4 OUT.ANM", ""},
      {"clip.mp4 OUT.ANM", ""},
  };
  for (const auto& c : cases) {
    testutil::RunResult r = CelimportLimited(dir, c.args, 64 * 1024);
    if (*c.said) {
      EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
      EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM")) << c.args;
    } else {
      EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
      EXPECT_EQ(FramesSaid(r.out), 20) << c.args << ": " << r.out;
      unlink((dir / "OUT.ANM").c_str());
    }
  }
}

TEST(CelimportInput, MaxWorkAndMaxReadTakeWholeNumbers) {
  testutil::TempDir dir;
  for (const char* option : {"--max-work", "--max-read"})
    for (const char* value : {"x", "-1", "", "1.5", "9999999999999999999"}) {
      testutil::RunOptions o;
      o.cwd = dir.path();
      testutil::RunResult r = testutil::RunOurs("celimport", {"-y", option, value, "a.mp4", "OUT.ANM"}, o);
      EXPECT_EQ(r.status, 2) << option << " " << value;
      EXPECT_NE(r.err.find(std::string("option '") + option + "' takes a whole number from 0 to"), std::string::npos)
          << r.err;
    }
}
