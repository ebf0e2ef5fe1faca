// The show library's writer and the show's order: pictures written as the
// tests' own encoder expects them (tests/support/cells.cpp), each frame
// handed to the file whole, and a file that refuses said, not ended on.
#include "show/show_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "show/facts.h"
#include "show/records.h"
#include "show/screen.h"
#include "tests/support/anim_builder.h"
#include "tests/support/cells.h"

namespace {

using anim::Bytes;

// What a file open for reading and writing holds, from its start.
Bytes Contents(int fd) {
  Bytes out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// The order of every program that makes a show: celpress's cell list,
// celimport's frames, the studio's.
TEST(FrameOrder, PingPongGoesBackToTheFirstWithoutTheLastTwice) {
  struct Case {
    int64_t count;
    bool ping_pong;
    std::vector<int64_t> pictures;
  };
  const std::vector<Case> cases = {
      {1, false, {0}},
      {1, true, {0}},
      {2, true, {0, 1, 0}},
      {3, false, {0, 1, 2}},
      {3, true, {0, 1, 2, 1, 0}},
      {4, true, {0, 1, 2, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> shown;
    for (int64_t k = 0; k < show::FramesInOrder(c.count, c.ping_pong); ++k)
      shown.push_back(show::PictureOfFrame(k, c.count));
    EXPECT_EQ(shown, c.pictures) << c.count << (c.ping_pong ? " ping-pong" : "");
  }
  // celpress's most: 100 cells make 199 frames, the 100th the turn
  EXPECT_EQ(show::FramesInOrder(100, true), 199);
  EXPECT_EQ(show::PictureOfFrame(99, 100), 99);
  EXPECT_EQ(show::PictureOfFrame(100, 100), 98);
  EXPECT_EQ(show::PictureOfFrame(198, 100), 0);
}

// The pictures go through one buffer of the caller's, written over after each
// frame: the writer compares with its own copy of the picture before.
TEST(ShowWriter, WritesEachFrameAsTheChangesFromThePictureBefore) {
  std::vector<Bytes> greys;
  for (int i = 0; i < 5; ++i) greys.push_back(cells::GreyOf(cells::DrawCell(i)));
  const Bytes last = greys.back();
  greys.push_back(last);  // a frame of no change
  Bytes drift = greys.back();
  for (size_t i = 0; i < drift.size(); i += 3) drift[i] = static_cast<uint8_t>(drift[i] ^ 4);
  greys.push_back(drift);  // changes of 4, left out by a minimum of 4

  for (unsigned diffmin : {0u, 4u}) {
    const int fd = memfd_create("show", 0);
    ASSERT_GE(fd, 0);
    show::ShowWriter writer(fd, diffmin);
    Bytes picture(show::kScreenPixels);
    for (const Bytes& grey : greys) {
      picture = grey;
      ASSERT_TRUE(writer.Frame(picture)) << writer.why();
      std::fill(picture.begin(), picture.end(), 0xFF);
    }
    EXPECT_EQ(writer.frames(), static_cast<int64_t>(greys.size()));
    facts::ShowFacts f;
    f.pace_ms = 93;
    const Bytes block = facts::Block(f);
    ASSERT_TRUE(writer.End(block)) << writer.why();
    EXPECT_EQ(Contents(fd), anim::Cat({cells::ExpectedAnimation(greys, diffmin), block})) << diffmin;
    close(fd);
  }
  // and played back, every screen as it was given
  const int fd = memfd_create("show", 0);
  show::ShowWriter writer(fd, 0);
  for (const Bytes& grey : greys) ASSERT_TRUE(writer.Frame(grey));
  ASSERT_TRUE(writer.End());
  bool complete = false;
  EXPECT_EQ(cells::PlayAnimation(Contents(fd), &complete), greys);
  EXPECT_TRUE(complete);
  close(fd);
}

TEST(ShowWriter, APaletteGoesWithTheFirstFrame) {
  Bytes table(show::kPaletteBytes);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i % 64);
  const Bytes screen = anim::Pattern(5);
  const int fd = memfd_create("show", 0);
  ASSERT_GE(fd, 0);
  show::ShowWriter writer(fd, 0);
  writer.Palette(table);
  EXPECT_EQ(Contents(fd), Bytes{}) << "held until the frame is whole";
  ASSERT_TRUE(writer.Frame(screen));
  ASSERT_TRUE(writer.End());
  EXPECT_EQ(Contents(fd), anim::Cat({anim::Palette(table), anim::Full(screen), anim::EndFrame(), anim::End()}));
  close(fd);
}

// A full disk, a closed file, a picture of another size: false and why, and
// the writer takes nothing more once the file has refused.
TEST(ShowWriter, AFileThatRefusesIsSaidAndNothingEnds) {
  const Bytes screen = anim::Pattern(1);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  show::ShowWriter writer(full, 0);
  EXPECT_FALSE(writer.Frame(screen));
  EXPECT_NE(writer.why().find("space"), std::string::npos) << writer.why();
  EXPECT_FALSE(writer.Frame(screen));
  EXPECT_FALSE(writer.End());
  close(full);

  show::ShowWriter closed(-1, 0);
  EXPECT_FALSE(closed.Frame(screen));
  EXPECT_FALSE(closed.why().empty());

  const int fd = memfd_create("show", 0);
  show::ShowWriter sized(fd, 0);
  EXPECT_FALSE(sized.Frame(Bytes(show::kScreenPixels - 1)));
  EXPECT_NE(sized.why().find("63999"), std::string::npos) << sized.why();
  EXPECT_EQ(sized.frames(), 0);
  EXPECT_EQ(Contents(fd), Bytes{});
  close(fd);
}

}  // namespace
