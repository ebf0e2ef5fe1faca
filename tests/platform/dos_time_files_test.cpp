// delay and filelength of the DOS runtime.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dos/files.h"
#include "platform/dos/time.h"
#include "tests/support/pc_env.h"
#include "tests/support/testutil.h"
#include "tests/support/virtual_clock.h"

namespace {

// The virtual clock makes elapsed time exact, so each case checks nanoseconds equal to
// milliseconds times 1,000,000 (30 ms gives 30,000,000 ns). Zero, minus one and a large negative
// value must leave the clock where it was.
TEST(Delay, TakesTheGivenTimeAndNothingForZeroOrLess) {
  testpc::VirtualClock clock;
  struct Case {
    long ms;
    int64_t ns;
  };
  const Case cases[] = {{0, 0}, {-1, 0}, {-2147483647L, 0}, {30, 30000000}, {1, 1000000}, {2000, 2000000000}};
  for (const Case& c : cases) {
    const int64_t t0 = clock.Now();
    dos::delay(c.ms);
    EXPECT_EQ(clock.Now() - t0, c.ns) << c.ms;
  }
}

// Sizes 0, 1 and 64006 cover an empty file, a single byte and a length past 16 bits. A handle of
// -1 must give -1.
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
