// The DAC's sequence count and lock: a reader never takes half of one palette
// and half of the next that a writer is loading, waits for a writer that is
// kept from running however long, and is never held up by one that died in
// the middle of a change.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/shared/block.h"
#include "platform/pc/dac.h"

namespace {

// A header in memory that a child process shares, with its DAC lock made as
// the shared block makes it.
class SharedHeader {
 public:
  SharedHeader() {
    void* p = mmap(nullptr, sizeof(pc::BlockHeader), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    h_ = new (p) pc::BlockHeader{};
    pc::InitRobustMutex(&h_->dac_lock);
  }
  ~SharedHeader() {
    if (h_) munmap(h_, sizeof(pc::BlockHeader));
  }
  SharedHeader(const SharedHeader&) = delete;
  SharedHeader& operator=(const SharedHeader&) = delete;
  pc::BlockHeader* get() const { return h_; }

 private:
  pc::BlockHeader* h_ = nullptr;
};

bool AllOf(const uint8_t* bytes, uint8_t v) {
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) {
    if (bytes[i] != v) return false;
  }
  return true;
}

TEST(Dac, ACopyIsAlwaysOnePaletteWhole) {
  SharedHeader shared;
  pc::BlockHeader* h = shared.get();
  ASSERT_NE(h, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0; n < 20000; ++n) {
      pc::DacChange change(*h);
      // register by register, as the video BIOS loads a table
      const uint8_t v = static_cast<uint8_t>(n & 0x3F);
      for (size_t i = 0; i < sizeof h->dac; ++i) reinterpret_cast<volatile uint8_t*>(h->dac)[i] = v;
    }
    done.store(true);
  });
  uint8_t copy[pc::kPaletteBytes];
  int mixed = 0;
  while (!done.load()) {
    pc::CopyDac(*h, copy);
    if (!AllOf(copy, copy[0])) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "copies that held two palettes";
}

// The state letter of a thread of this process (R running, S sleeping, ...).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

TEST(Dac, AReaderWaitsForAWriterKeptFromRunningHoweverLong) {
  // The writer stops half way through its change until the reader has gone
  // to sleep waiting for it (or, wrongly, has come back with a copy).
  SharedHeader shared;
  pc::BlockHeader* h = shared.get();
  ASSERT_NE(h, nullptr);
  std::memset(h->dac, 1, sizeof h->dac);
  std::mutex m;
  std::condition_variable cv;
  bool in_change = false;
  bool go = false;
  std::thread writer([&] {
    pc::DacChange change(*h);
    std::memset(h->dac, 2, sizeof h->dac / 2);
    std::unique_lock<std::mutex> lock(m);
    in_change = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    std::memset(h->dac + sizeof h->dac / 2, 2, sizeof h->dac / 2);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return in_change; });
  }
  std::atomic<pid_t> reader_tid{0};
  std::atomic<bool> reader_done{false};
  uint8_t copy[pc::kPaletteBytes];
  std::thread reader([&] {
    reader_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    pc::CopyDac(*h, copy);
    reader_done.store(true);
  });
  while (reader_tid.load() == 0) std::this_thread::yield();
  while (!reader_done.load() && ThreadState(reader_tid.load()) != 'S') std::this_thread::yield();
  const bool came_back_early = reader_done.load();
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();
  writer.join();
  reader.join();
  EXPECT_FALSE(came_back_early) << "the reader gave up on a writer that lives";
  EXPECT_TRUE(AllOf(copy, 2)) << "the copy is the writer's new palette, whole";
}

TEST(Dac, AWriterThatDiesInItsChangeHoldsNobodyUp) {
  // Whoever comes first after the death, a reader or the next writer, finds
  // the registers as the dead writer left them and the count even again.
  for (const bool reader_first : {true, false}) {
    SCOPED_TRACE(reader_first ? "a reader comes first" : "a writer comes first");
    SharedHeader shared;
    pc::BlockHeader* h = shared.get();
    ASSERT_NE(h, nullptr);
    std::memset(h->dac, 1, sizeof h->dac);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alignas(pc::DacChange) static unsigned char room[sizeof(pc::DacChange)];
      new (room) pc::DacChange(*h);  // never ended
      std::memset(h->dac, 2, sizeof h->dac / 2);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(h->dac_serial.load() & 1, 1u) << "the dead writer left the count odd";

    uint8_t copy[pc::kPaletteBytes];
    if (reader_first) {
      pc::CopyDac(*h, copy);
      EXPECT_EQ(copy[0], 2) << "the registers as the dead writer left them";
      EXPECT_EQ(copy[sizeof copy - 1], 1) << "the registers as the dead writer left them";
      EXPECT_EQ(h->dac_serial.load() & 1, 0u);
    }
    {
      pc::DacChange change(*h);
      std::memset(h->dac, 3, sizeof h->dac);
    }
    EXPECT_EQ(h->dac_serial.load() & 1, 0u);
    pc::CopyDac(*h, copy);
    EXPECT_TRUE(AllOf(copy, 3));
  }
}

TEST(Dac, EachChangeLeavesTheCountEvenAndMoved) {
  SharedHeader shared;
  pc::BlockHeader* h = shared.get();
  ASSERT_NE(h, nullptr);
  for (int i = 1; i <= 3; ++i) {
    {
      pc::DacChange change(*h);
      EXPECT_EQ(h->dac_serial.load() & 1, 1u) << "odd while the registers change";
    }
    EXPECT_EQ(h->dac_serial.load(), 2u * i);
  }
}

}  // namespace
