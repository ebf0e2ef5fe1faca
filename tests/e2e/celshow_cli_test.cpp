// celshow's command line and the failures of its start-up, run as a program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>

#include "cli/version.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"

namespace {

const std::string& kBanner = e2e::kCelshowBanner;

// What celshow prints when it is started with too few arguments: the banner,
// the complaint and the usage, as the expected text ({VERSION} stands for
// the version the build gives the banner).
std::string WithoutArguments() {
  const testutil::Bytes b =
      testutil::ReadFile(testutil::SourcePath("tests/e2e/expected/celshow_without_arguments.txt"));
  std::string text(b.begin(), b.end());
  const std::string mark = "{VERSION}";
  if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), cli::kShortVersion);
  return text;
}

struct StartCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
  std::string out;                // "@" stands for the test's folder
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

std::string InFolder(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
  return s;
}

class StartUp : public ::testing::TestWithParam<StartCase> {};

// Each of these ends before the display is touched: no PC folder, no device.
TEST_P(StartUp, EndsBeforeTheDisplayIsTouched) {
  const StartCase& c = GetParam();
  testutil::TempDir runtime, work;
  testutil::WriteFile(work / "empty.anm", testutil::Bytes{});
  mkdir((work / "folder.anm").c_str(), 0755);
  ASSERT_EQ(mkfifo((work / "fifo.anm").c_str(), 0600), 0);
  // a socket in the file system: nothing can open it as a file
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (work / "socket.anm").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::string> argv{testutil::BinPath("celshow")};
  for (const auto& a : c.args) argv.push_back(InFolder(a, work.path()));
  testutil::RunOptions o;
  o.env["XDG_RUNTIME_DIR"] = runtime.path();
  const testutil::RunResult r = testutil::Run(argv, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, InFolder(c.out, work.path()));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(testutil::FileExists(runtime / "celshow")) << "the emulated PC was not even switched on";
  close(sock);
}

INSTANTIATE_TEST_SUITE_P(
    Celshow, StartUp,
    ::testing::Values(StartCase{"no_arguments", {}, WithoutArguments()},
                      StartCase{"only_the_file", {"@/x.anm"}, WithoutArguments()},
                      StartCase{"missing_file", {"@/missing.anm", "10"}, "Unable to open file:  @/missing.anm.\n"},
                      StartCase{"missing_file_as_typed",
                                {"nowhere/../x.anm", "10", "FIRST"},
                                "Unable to open file:  nowhere/../x.anm.\n"},
                      StartCase{"empty_file", {"@/empty.anm", "10"}, "Unable to malloc 0.\n"},
                      // only a regular file is read: nothing else can hold the show up
                      StartCase{"a_folder",
                                {"@/folder.anm", "10"},
                                "Not a regular file (a folder):  @/folder.anm.\nUnable to read file:  @/folder.anm.\n"},
                      StartCase{"a_fifo_without_writer",
                                {"@/fifo.anm", "10"},
                                "Not a regular file (a FIFO):  @/fifo.anm.\nUnable to read file:  @/fifo.anm.\n"},
                      StartCase{"a_device_without_end",
                                {"/dev/zero", "10"},
                                "Not a regular file (a device):  /dev/zero.\nUnable to read file:  /dev/zero.\n"},
                      StartCase{"a_socket", {"@/socket.anm", "10"}, "Unable to open file:  @/socket.anm.\n"},
                      // a name cannot steer the terminal: its controls are shown, not sent
                      StartCase{"a_missing_name_with_escapes",
                                {"@/C\x1b]0;PWNED\x07\x1b[2J\n\xff", "10"},
                                "Unable to open file:  @/C\\e]0;PWNED\\x07\\e[2J\\n\\xff.\n"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(StartUp, LongRepeatArgumentIsACount) {
  // longer than any buffer for the keyword: no keyword, the number in front counts
  e2e::RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const auto film = anim::Cat({anim::Full(anim::Pattern(4)), anim::EndFrame(), anim::End()});
  const std::string repeat = "2" + std::string(200, 'x');
  const auto r = pc.Celshow({pc.Write("f.anm", film), "20", repeat});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(pc.Modes().back(), 'T');
}

TEST(StartUp, ShortReadPlaysOnlyWhatWasRead) {
  // The file shrinks after its size was taken, before it is read (a preloaded
  // library cuts it at the first read): only the first frame is read, and the
  // show meets the end of what it read where it wanted a record.
  e2e::RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const testutil::Bytes first = anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame()});
  const std::string path =
      pc.Write("shrinks.anm", anim::Cat({first, anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::End()}));
  testutil::RunOptions o;
  o.env = pc.env();
  o.env["LD_PRELOAD"] = CEL_SHRINK_ON_READ;
  o.env["CEL_SHRINK_FILE"] = path;
  o.env["CEL_SHRINK_TO"] = std::to_string(first.size());
  // a sanitizer's runtime need not come first: the preloaded library does
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  const auto r = testutil::RunOurs("celshow", {path, "0", "1"}, o);
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(testutil::ReadFile(path), first) << "the file was cut as it was read";
  EXPECT_EQ(r.out, "File error!\n" + kBanner) << "no end record in what was read";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(e2e::FramesShown(pc.Screens()), std::vector<testutil::Bytes>{e2e::GreyRgb(anim::Pattern(1))})
      << "only the frame that was read";
}

}  // namespace
