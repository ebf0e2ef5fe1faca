// What celimport lets in and how much work a small file can ask of it: it
// reads the one file it is named (never what a playlist, a manifest, a concat
// list or a network description names, whatever the file is called), only
// formats of a list, and refuses before anything is written a show longer than
// --max-duration and a picture of more pixels than it takes. Every source is
// made when the test runs, by ffmpeg, Pillow or by hand where a header must
// claim what no tool writes; what celimport opens is watched with strace.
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
testutil::RunResult CelimportLimited(const testutil::TempDir& dir, const std::string& args, int maxKib = 1024) {
  testutil::RunOptions o;
  o.timeout_ms = 600000;
  return testutil::Shell("cd '" + dir.path() + "' && ulimit -f " + std::to_string(maxKib) + " && exec '" +
                             testutil::BinPath("celimport") + "' -q " + args,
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
      " <BaseURL>" + http + "</BaseURL>\n <Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
      "bandwidth=\"1000\"><BaseURL>secret.mp4</BaseURL></Representation></AdaptationSet></Period>\n</MPD>\n";
  const std::string sdp = "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 0.0.0.0\nt=0 0\n"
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
    testutil::RunResult r = testutil::Run({"strace", "-f", "-qq", "-o", dir / "trace", "-e",
                                           "trace=%network,open,openat,mknod,mknodat",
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
      {"clip.mp4", "-c:v libx264"},          {"clip.mov", "-c:v libx264"},  {"clip.3gp", "-c:v h263 -s 176x144"},
      {"clip.mkv", "-c:v libx264"},          {"clip.webm", "-c:v libvpx"},  {"clip.avi", "-c:v mpeg4"},
      {"clip.ts", "-c:v mpeg2video"},        {"clip.mpg", "-c:v mpeg2video -f vob"},
      {"clip.ogv", "-c:v libtheora"},        {"clip.flv", "-c:v flv"},      {"clip.wmv", "-c:v wmv2"},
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
    testutil::RunResult r = testutil::RunOurs("celimport", {"--max-duration", value, "a.mp4", "OUT.ANM"}, o);
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_NE(r.err.find("--max-duration takes a number of seconds"), std::string::npos) << r.err;
  }
}

// A PNG of the given size whose pixels are all 0x80, or (pixels false) whose
// data ends at once.
void WritePng(const std::string& path, int width, int height, bool pixels) {
  Make("/usr/bin/python3 -c \"\n"
       "import struct, zlib\n"
       "w, h = " + std::to_string(width) + ", " + std::to_string(height) + "\n"
       "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
       "c = zlib.compressobj(9)\n"
       "data = b''.join(c.compress(b'\\\\0' + b'\\\\x80' * (3 * w)) for _ in range(h)) if " +
       (pixels ? "True" : "False") + " else c.compress(b'\\\\0' * 100)\n"
       "data += c.flush()\n"
       "open('" + path + "', 'wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))"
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
