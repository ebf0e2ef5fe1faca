// A PC of the test's own (its XDG_RUNTIME_DIR) with a recording headless
// display device, and the real celshow run against it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/version.h"
#include "platform/shared/block.h"
#include "platform/shared/clock.h"
#include "platform/shared/locks.h"
#include "tests/support/testutil.h"

namespace e2e {

using testutil::Bytes;

// A file opened for writing, closed once the program that writes it has started.
struct OutputFile {
  explicit OutputFile(const std::string& path)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  int fd;
};

// A program run in the background with extra environment, its output and
// errors into a file; killed if still there at the end.
class Background : private OutputFile, public testutil::Child {
 public:
  Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& out_file)
      : OutputFile(out_file), testutil::Child(argv, Options(env, fd)) {
    close(fd);
  }

 private:
  static testutil::SpawnOptions Options(const std::map<std::string, std::string>& env, int out) {
    testutil::SpawnOptions o;
    o.env = env;
    o.out = o.err = out;
    o.own_group = false;
    return o;
  }
};

// celshow's banner, as it prints it when a show ends in text mode.
inline const std::string kCelshowTitle =
    "Celshow v" + std::string(cli::kShortVersion) + " animation player (unlimited file size)";
inline const std::string kCelshowBanner =
    kCelshowTitle + "\nCopyright (c) 2026 the celtools authors. GNU GPL version 3 or later.\n\n";

// One line of the recording's index.
struct Shot {
  int sequence;
  double ms;
  int mode;
  std::string file;
};

// Waits, polling every few milliseconds, until the condition holds. The time
// limit only keeps a broken program from holding the suite up: on the
// virtual clock nothing that a test waits for depends on how fast the machine is.
template <typename F>
bool WaitFor(F condition, int timeout_ms = 60000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The index of a recording folder, line by line.
inline std::vector<Shot> ReadIndex(const std::string& recording) {
  std::vector<Shot> shots;
  std::ifstream in(recording + "/index.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Shot s;
    std::string mode;
    f >> s.sequence >> s.ms >> mode >> s.file;
    s.mode = std::stoi(mode, nullptr, 16);
    shots.push_back(s);
  }
  return shots;
}

// The graphics screens of a recording folder in order, as RGB bytes.
inline std::vector<Bytes> RecordedScreens(const std::string& recording) {
  std::vector<Bytes> screens;
  for (const Shot& s : ReadIndex(recording)) {
    if (s.mode != 0x13) continue;
    testutil::Picture p = testutil::ReadPNM(recording + "/" + s.file);
    EXPECT_EQ(p.width, pc::kScreenWidth);
    EXPECT_EQ(p.height, pc::kScreenHeight);
    EXPECT_EQ(p.channels, 3);
    screens.push_back(p.pixels);
  }
  return screens;
}

// A PC of the test's own (its own XDG_RUNTIME_DIR) and a work folder, with
// the programs run on it as a user runs them. What display device it has is
// up to the test: a window on an X server, or the recording device below.
class Pc {
 public:
  explicit Pc(const std::map<std::string, std::string>& env = {}) : env_(env) {
    env_["XDG_RUNTIME_DIR"] = runtime_.path();
  }

  const std::string& runtime() const { return runtime_.path(); }
  std::string Path(const std::string& name) const { return work_ / name; }
  const std::map<std::string, std::string>& env() const { return env_; }

  std::string Write(const std::string& name, const Bytes& data) const {
    testutil::WriteFile(Path(name), data);
    return Path(name);
  }

  testutil::RunResult Celshow(const std::vector<std::string>& args, int timeout_ms = 30000) const {
    testutil::RunOptions o;
    o.env = env_;
    o.timeout_ms = timeout_ms;
    return testutil::RunOurs("celshow", args, o);
  }
  // celshow in the background, its output and errors into celshow.out.
  std::unique_ptr<Background> CelshowInBackground(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{testutil::BinPath("celshow")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Background>(argv, env_, Path("celshow.out"));
  }
  std::string CelshowOutput() const {
    const Bytes b = testutil::ReadFile(Path("celshow.out"));
    return std::string(b.begin(), b.end());
  }
  testutil::RunResult Display(const std::vector<std::string>& args) const {
    testutil::RunOptions o;
    o.env = env_;
    o.timeout_ms = 10000;
    return testutil::RunOurs("celdisplay", args, o);
  }

 protected:
  testutil::TempDir runtime_;
  testutil::TempDir work_;
  std::map<std::string, std::string> env_;
};

// A PC whose recording device runs on the virtual clock: every picture, time
// and key of a show is exact, whatever the load on the machine. Keys for the
// show are given in advance, at PC times ("1000:27", "2500:0:72").
class RecordingPc : public Pc {
 public:
  explicit RecordingPc(const std::vector<std::string>& keys_at = {}) {
    // the recording device is the screen: nothing opens a window
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
    // the device closes its end of the pipe once it holds the PC
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const int child_end = fcntl(ready[1], F_DUPFD, 10);  // without close-on-exec: the device inherits it
    std::vector<std::string> argv{
        testutil::BinPath("celdisplay"), "--headless", "--record", Recording(), "--virtual-clock", "--ready-fd",
        std::to_string(child_end)};
    for (const std::string& k : keys_at) {
      argv.push_back("--key-at");
      argv.push_back(k);
    }
    device_ = std::make_unique<Background>(argv, env_, work_ / "device.log");
    close(child_end);
    close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) > 0) {
    }
    close(ready[0]);
    ready_ = Display({"--status"}).status == 0;
  }
  ~RecordingPc() { Stop(); }

  bool ready() const { return ready_; }
  std::string Recording() const { return work_ / "rec"; }

  // Puts keys into the keyboard buffer: "27", "0:72".
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args;
    for (const auto& k : keys) {
      args.push_back("--key");
      args.push_back(k);
    }
    EXPECT_EQ(Display(args).status, 0);
  }
  // Stops the device (it records what it shows at that moment first).
  int Stop() {
    if (!device_) return 0;
    int status = Display({"--stop"}).status;
    device_->Wait(60000);
    device_.reset();
    return status;
  }

  std::vector<Shot> Index() const { return ReadIndex(Recording()); }
  // The recorded graphics screens in order, as RGB bytes.
  std::vector<Bytes> Screens() const { return RecordedScreens(Recording()); }
  // The modes of the recording, one letter per screen: G for graphics, T for text.
  std::string Modes() const {
    std::string m;
    for (const Shot& s : Index()) m += s.mode == 0x13 ? 'G' : 'T';
    return m;
  }

 private:
  std::unique_ptr<Background> device_;
  bool ready_ = false;
};

// The private folder of the PC under runtime (an XDG_RUNTIME_DIR), found as a
// program there finds it; the test's own XDG_RUNTIME_DIR is left as it was.
inline pc::Folder FolderUnder(const std::string& runtime, std::string* why) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  pc::Folder folder = pc::PrivateFolder(why);
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  return folder;
}

// Looks at the PC of the private folder under runtime (an XDG_RUNTIME_DIR)
// without taking part in it; false when it has none.
inline bool LookAtPc(const std::string& runtime, const std::function<void(const pc::Block&)>& look, int index = 0) {
  std::string why;
  pc::Folder folder = FolderUnder(runtime, &why);
  pc::Block block;
  const bool opened = folder && pc::OpenBlock(folder, pc::OpenMode::kExisting, &block, &why, index);
  pc::CloseFolder(&folder);
  if (!opened) return false;
  look(block);
  pc::CloseBlock(&block);
  return true;
}

// Blocks until holds is true of the PC under runtime (an XDG_RUNTIME_DIR):
// looked at again each time a program on it joins or leaves it, or begins or
// ends a wait, which is when the states of its programs change. The PC is
// made when there is none yet, as a program that comes first would make it.
// Nothing is timed: a PC that never gets there is the test runner's to stop.
inline void WaitOnPc(const std::string& runtime, const std::function<bool(const pc::Block&)>& holds, int index = 0) {
  std::string why;
  pc::Folder folder = FolderUnder(runtime, &why);
  pc::Block block;
  bool opened = false;
  if (folder) {
    const int lock = pc::StartLock(folder);
    opened = pc::OpenBlock(folder, pc::OpenMode::kCreate, &block, &why, index);
    pc::StartUnlock(lock);
  }
  pc::CloseFolder(&folder);
  ASSERT_TRUE(opened) << why;
  std::atomic<uint32_t>& activity = block.header->activity;
  for (;;) {
    const uint32_t seen = activity.load(std::memory_order_acquire);
    if (holds(block)) break;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&activity), FUTEX_WAIT, seen, nullptr, nullptr, 0);
  }
  pc::CloseBlock(&block);
}

// Whether a program on the PC is in a wait of its own kind: for a key
// (pc::kProgramWaitingForKey), or, for pc::kProgramWaiting, a delay that
// lasts more than a day from now.
inline bool AProgramWaits(const pc::Block& b, pc::ProgramState how) {
  for (const pc::ProgramSlot& p : b.header->programs) {
    if (p.pid.load() == 0 || p.state.load() != how) continue;
    if (how == pc::kProgramWaitingForKey) return true;
    if (p.wake_at - pc::PcTime(*b.header) > int64_t{86400} * 1000000000) return true;
  }
  return false;
}

// Blocks until the process ends; it need not be the test's child (a device
// started by celshow). Nothing is timed.
inline void WaitForExit(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // gone already
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  close(fd);
}

// The process of a program on that PC that waits for a key; 0 for none.
inline pid_t WaitsForAKey(const std::string& runtime, int index = 0) {
  pid_t waits = 0;
  LookAtPc(
      runtime,
      [&](const pc::Block& b) {
        for (const pc::ProgramSlot& p : b.header->programs) {
          if (p.pid.load() != 0 && p.state.load() == pc::kProgramWaitingForKey) waits = p.pid.load();
        }
      },
      index);
  return waits;
}

// Whether the process has taken over the signal (its handler is installed).
inline bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// The test program as a program of the PC of a RecordingPc: while it runs,
// the virtual clock stands, so that something can be done at a known PC time
// (a key typed in a terminal, say) before the show goes on.
class ClockHold {
 public:
  explicit ClockHold(const std::string& runtime) {
    std::string why;
    pc::Folder folder = FolderUnder(runtime, &why);
    ok_ = folder && pc::OpenBlock(folder, pc::OpenMode::kExisting, &block_, &why);
    pc::CloseFolder(&folder);
    if (ok_) slot_ = pc::JoinClock(block_);
    ok_ = ok_ && slot_ >= 0;
    EXPECT_TRUE(ok_) << why;
  }
  ~ClockHold() { Release(); }
  bool ok() const { return ok_; }
  // Whether the program of that process has come onto the PC.
  bool OnThePc(pid_t pid) const {
    for (const pc::ProgramSlot& p : block_.header->programs) {
      if (p.pid.load() == pid) return true;
    }
    return false;
  }
  int64_t Now() const { return pc::PcTime(*block_.header); }
  // Lets the clock run to PC time t (ns), and holds it there again.
  void RunUntil(int64_t t) { pc::WaitUntil(block_, slot_, t); }
  void Release() {
    if (!block_.header) return;
    pc::LeaveClock(block_, slot_);
    pc::CloseBlock(&block_);
  }

 private:
  pc::Block block_;
  int slot_ = -1;
  bool ok_ = false;
};

// What the screen shows for grey-level bytes under the player's grey palette:
// index i is intensity i / 4, widened from 6 to 8 bits.
inline Bytes GreyRgb(const Bytes& screen) {
  Bytes rgb(screen.size() * 3);
  for (size_t i = 0; i < screen.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(screen[i] / 4);
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = pc::Widen6(v);
  }
  return rgb;
}

// The screens of a show as recorded, without the black screen that the mode
// set may leave for a moment before the first frame.
inline std::vector<Bytes> FramesShown(const std::vector<Bytes>& screens) {
  std::vector<Bytes> out = screens;
  if (!out.empty() && out.front() == Bytes(out.front().size(), 0)) out.erase(out.begin());
  return out;
}

}  // namespace e2e
