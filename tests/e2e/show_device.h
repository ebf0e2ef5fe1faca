// A PC of the test's own (its XDG_RUNTIME_DIR) with a recording headless
// display device, and the real celshow run against it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/block.h"
#include "platform/pc/clock.h"
#include "tests/support/testutil.h"

extern char** environ;

namespace e2e {

using testutil::Bytes;

// A program run in the background with extra environment; killed if still there at the end.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& out_file) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, waiting up to timeout_ms; -1 when it is still running.
  int Wait(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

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

// A PC whose recording device runs on the virtual clock: every picture, time
// and key of a show is exact, whatever the load on the machine. Keys for the
// show are given in advance, at PC times ("1000:27", "2500:0:72").
class RecordingPc {
 public:
  explicit RecordingPc(const std::vector<std::string>& keys_at = {}) {
    env_["XDG_RUNTIME_DIR"] = runtime_.path();
    // the recording device is the screen: nothing opens a window
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
    // the device closes its end of the pipe once it holds the PC
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const int child_end = fcntl(ready[1], F_DUPFD, 10);  // without close-on-exec: the device inherits it
    std::vector<std::string> argv{testutil::BinPath("celdisplay"), "--headless", "--record", Recording(),
                                  "--virtual-clock", "--ready-fd", std::to_string(child_end)};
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
  const std::string& runtime() const { return runtime_.path(); }
  std::string Recording() const { return work_ / "rec"; }
  std::string Path(const std::string& name) const { return work_ / name; }
  const std::map<std::string, std::string>& env() const { return env_; }

  std::string Write(const std::string& name, const Bytes& data) const {
    testutil::WriteFile(Path(name), data);
    return Path(name);
  }

  testutil::RunResult Celshow(const std::vector<std::string>& args, int timeout_ms = 30000) const {
    std::vector<std::string> argv{testutil::BinPath("celshow")};
    argv.insert(argv.end(), args.begin(), args.end());
    testutil::RunOptions o;
    o.env = env_;
    o.timeout_ms = timeout_ms;
    return testutil::Run(argv, o);
  }
  std::unique_ptr<Background> CelshowInBackground(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{testutil::BinPath("celshow")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Background>(argv, env_, Path("celshow.out"));
  }
  testutil::RunResult Display(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{testutil::BinPath("celdisplay")};
    argv.insert(argv.end(), args.begin(), args.end());
    testutil::RunOptions o;
    o.env = env_;
    o.timeout_ms = 10000;
    return testutil::Run(argv, o);
  }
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

  std::vector<Shot> Index() const {
    std::vector<Shot> shots;
    std::ifstream in(Recording() + "/index.tsv");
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
  // The recorded graphics screens in order, as RGB bytes.
  std::vector<Bytes> Screens() const {
    std::vector<Bytes> screens;
    for (const Shot& s : Index()) {
      if (s.mode != 0x13) continue;
      testutil::Picture p = testutil::ReadPNM(Recording() + "/" + s.file);
      EXPECT_EQ(p.width, pc::kScreenWidth);
      EXPECT_EQ(p.height, pc::kScreenHeight);
      EXPECT_EQ(p.channels, 3);
      screens.push_back(p.pixels);
    }
    return screens;
  }
  // The modes of the recording, one letter per screen: G for graphics, T for text.
  std::string Modes() const {
    std::string m;
    for (const Shot& s : Index()) m += s.mode == 0x13 ? 'G' : 'T';
    return m;
  }

 private:
  testutil::TempDir runtime_;
  testutil::TempDir work_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Background> device_;
  bool ready_ = false;
};

// The test program as a program of the PC of a RecordingPc: while it runs,
// the virtual clock stands, so that something can be done at a known PC time
// (a key typed in a terminal, say) before the show goes on.
class ClockHold {
 public:
  explicit ClockHold(const std::string& runtime) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string why;
    pc::Folder folder = pc::PrivateFolder(&why);
    ok_ = folder && pc::OpenBlock(folder, pc::OpenMode::kExisting, &block_, &why);
    pc::CloseFolder(&folder);
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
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
