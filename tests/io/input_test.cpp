// The one way in: only a regular file is opened, and the open never waits on
// what stands under the name.
#include "io/input.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

TEST(Input, ReadsARegularFileWholeAndThroughALink) {
  testutil::TempDir dir;
  std::string text(200000, 'x');
  text[123456] = 'y';
  testutil::WriteFile(dir / "show.anm", text);
  ASSERT_EQ(symlink((dir / "show.anm").c_str(), (dir / "link").c_str()), 0);
  for (const char* name : {"show.anm", "link"}) {
    std::vector<uint8_t> data;
    std::string why;
    ASSERT_TRUE(io::ReadInput((dir / name).c_str(), &data, &why)) << name << ": " << why;
    EXPECT_EQ(std::string(data.begin(), data.end()), text) << name;
  }
  EXPECT_TRUE(io::IsLink((dir / "link").c_str()));
  EXPECT_FALSE(io::IsLink((dir / "show.anm").c_str()));
  EXPECT_EQ(io::ResolvedName((dir / "link").c_str()), io::ResolvedName((dir / "show.anm").c_str()));
  EXPECT_EQ(io::ResolvedName((dir / "none").c_str()), "");
}

// A FIFO with no writer would hold a plain open() for ever; a folder, a device
// and a socket never end or block. Each is refused at once, by what it is.
TEST(Input, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testutil::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_name = dir / "sock";
  ASSERT_LT(sock_name.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, sock_name.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string name;
    const char* why;
    io::FileKind kind;
  };
  const Case cases[] = {
      {dir / "fifo", "not a regular file (a FIFO)", io::FileKind::kOther},
      {dir / "folder", "not a regular file (a folder)", io::FileKind::kOther},
      {"/dev/null", "not a regular file (a device)", io::FileKind::kOther},
      {sock_name, "No such device or address", io::FileKind::kOther},  // open() itself refuses a socket
      {dir / "none", "No such file or directory", io::FileKind::kMissing},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(io::OpenInput(c.name.c_str(), &why), -1) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(io::GetFileKind(c.name.c_str()), c.kind) << c.name;
    std::vector<uint8_t> data;
    EXPECT_FALSE(io::ReadInput(c.name.c_str(), &data, &why)) << c.name;
  }
  close(sock);
}

}  // namespace
