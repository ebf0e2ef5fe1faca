// delay and filelength of the DOS runtime.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/dos/files.h"
#include "platform/dos/time.h"
#include "tests/support/testutil.h"

namespace {

TEST(Delay, SleepsTheGivenTimeAndNothingForZeroOrLess) {
  struct Case {
    long ms;
    double min_ms, max_ms;
  };
  const Case cases[] = {{0, 0, 5}, {-1, 0, 5}, {-2147483647L, 0, 5}, {30, 30, 200}};
  for (const Case& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    dos::delay(c.ms);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, c.min_ms) << c.ms;
    EXPECT_LT(ms, c.max_ms) << c.ms;
  }
}

TEST(FileLength, OfOpenFilesAndBadHandles) {
  testutil::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{64006}}) {
    testutil::WriteFile(dir / "f", testutil::Bytes(size, 7));
    int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos::filelength(fd), static_cast<long>(size));
    close(fd);
  }
  EXPECT_EQ(dos::filelength(-1), -1);
}

}  // namespace
