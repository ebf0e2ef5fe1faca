#include "platform/display/device.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/display/presenter.h"
#include "platform/dos/console.h"
#include "platform/display/recorder.h"
#include "platform/display/terminal.h"
#include "platform/pc/block.h"
#include "platform/pc/terminal_link.h"

namespace display {
namespace {

// The picture is taken this long before the next retrace begins. Programs draw
// right after a retrace starts, so a frame is whole well before; halfway
// through the period leaves as much room for a program that wakes late to draw
// as for the device that wakes late to look (on a busy machine either may be
// late by a few milliseconds, more than a lead of 1 ms allows).
constexpr int64_t kPictureLeadNs = pc::kRetracePeriodNs / 2;
// How often the device checks that its block is still the one in the folder.
constexpr int kPlaceCheckPeriods = 35;

volatile sig_atomic_t g_signalled = 0;
void OnSignal(int) { g_signalled = 1; }

void Say(const char* format, const std::string& what) {
  std::fprintf(stderr, "celdisplay: ");
  std::fprintf(stderr, format, what.c_str());
  std::fprintf(stderr, "\n");
}

// The screen as last shown, to tell a changed screen from the same one.
struct Shown {
  bool any = false;
  uint8_t mode = 0;
  std::array<uint8_t, pc::kScreenBytes> vram{};
  std::array<uint8_t, 768> dac{};
};

class Device {
 public:
  Device(const DeviceOptions& options, const pc::Folder& folder, pc::Block block)
      : options_(options), folder_(folder), block_(block), h_(*block.header) {}

  int Run() {
    if (!options_.record.empty()) {
      std::string why;
      recorder_ = std::make_unique<Recorder>();
      if (!recorder_->Open(options_.record, &why)) {
        Say("%s", why);
        return 1;
      }
    }
    // the counts of --status are this device's
    block_.terminal->pictures.store(0);
    block_.terminal->dropped.store(0);
    h_.device_state.store(options_.headless ? pc::kDeviceHeadless : OpenScreen());
    Ready();
    Loop();
    // a recording that stopped on a failure was said when it stopped; the status says it too
    if (recorder_ && !recorder_->Close()) return 1;
    return 0;
  }

  // A window when a desktop can be reached, else the terminal that the program
  // handed over, else none; or the screen the program's CELSHOW_SCREEN names.
  pc::DeviceState OpenScreen() {
    const pc::TerminalRequest want = pc::ReadRequest(*block_.terminal, nullptr);
    if (want.screen == "none") return pc::kDeviceHeadless;
    std::string why_window, why_terminal;
    if (want.screen != "terminal") {
      presenter_ = options_.open_window ? options_.open_window(&why_window) : OpenWindow(&why_window);
      if (presenter_) return pc::kDeviceWindow;
    }
    // Only a device started for a program takes up a terminal: the one that
    // program runs in. One started by hand has no program to go with.
    if (want.screen != "window" && options_.auto_started) {
      presenter_ = OpenTerminalScreen(*block_.terminal, &why_terminal);
      if (presenter_) return pc::kDeviceTerminal;
    }
    std::string why = why_window.empty() ? why_terminal
                      : why_terminal.empty() ? why_window
                                             : why_window + "; " + why_terminal;
    Say("%s; running without a screen", why);
    return pc::kDeviceNoDisplay;
  }

  void Ready() {
    if (options_.ready_fd >= 0) {
      close(options_.ready_fd);
      options_.ready_fd = -1;
    }
  }

 private:
  void Loop() {
    const int64_t epoch = h_.epoch_ns;
    start_ns_ = pc::MonotonicNs();
    int64_t period = NextPeriod(epoch, start_ns_);
    for (int n = 0;; ++n) {
      const int64_t picture = epoch + (period + 1) * pc::kRetracePeriodNs - kPictureLeadNs;
      WaitUntil(picture);
      h_.heartbeat.fetch_add(1, std::memory_order_relaxed);
      // the last picture too when stopped, so that a recording ends with what was shown
      TakePicture(std::min(picture, pc::MonotonicNs()));
      if (g_signalled || h_.stop_request.load()) return;
      if (options_.auto_started && shown_.mode == 0x03 && TextModeEnds()) return;
      if (n % kPlaceCheckPeriods == 0 && !pc::BlockStillInPlace(folder_, block_)) {
        Say("%s", "the display block was removed or replaced; ending");
        return;
      }
      // A picture taken late, after the next retrace began, stands for the period of
      // that retrace: go on with the one after it, so that no period gets two pictures
      // and after a long stall the missed periods are not made up.
      period = std::max(period + 1, RetraceIndex(epoch, pc::MonotonicNs()) + 1);
    }
  }

  // The index of the retrace that began last: period p runs from retrace p to p + 1.
  static int64_t RetraceIndex(int64_t epoch, int64_t now) {
    return now < epoch ? -1 : (now - epoch) / pc::kRetracePeriodNs;
  }

  // The retrace period whose picture time is still ahead.
  static int64_t NextPeriod(int64_t epoch, int64_t now) {
    int64_t t = now - epoch + kPictureLeadNs;
    return t < 0 ? -1 : t / pc::kRetracePeriodNs;
  }

  void WaitUntil(int64_t when) {
    if (!presenter_) {
      pc::SleepUntilNs(when);
      return;
    }
    KeySink sink = [this](uint8_t scan, uint8_t ch) { pc::RingPush(h_.ring, scan, ch); };
    for (;;) {
      int64_t left = when - pc::MonotonicNs();
      if (left <= 0) return;
      int ms = static_cast<int>((left + 999999) / 1000000);
      const bool open = presenter_->Wait(ms, sink);
      // closing the window is Esc, once for each close
      if (!open && !window_closed_) pc::RingPush(h_.ring, 0x01, 27);
      window_closed_ = !open;
      if (g_signalled || h_.stop_request.load()) return;
    }
  }

  void TakePicture(int64_t when) {
    // the mode set that the picture shows, or a later one
    const uint32_t mode_serial = h_.mode_serial.load(std::memory_order_acquire);
    TakePictureOf(when);
    block_.terminal->shown_mode_serial.store(mode_serial, std::memory_order_release);
  }

  void TakePictureOf(int64_t when) {
    const uint8_t mode = static_cast<uint8_t>(h_.mode.load(std::memory_order_acquire));
    bool changed = !shown_.any || mode != shown_.mode;
    if (mode == 0x13) {
      uint32_t serial = h_.dac_serial.load(std::memory_order_acquire);
      std::array<uint8_t, 768> dac;
      std::memcpy(dac.data(), h_.dac, dac.size());
      std::atomic_thread_fence(std::memory_order_acquire);
      // being loaded: look again at the next picture
      if ((serial & 1) || h_.dac_serial.load(std::memory_order_acquire) != serial) return;
      if (dac != shown_.dac) changed = true;
      if (std::memcmp(block_.vram, shown_.vram.data(), pc::kScreenBytes) != 0) changed = true;
      if (changed) {
        shown_.dac = dac;
        std::memcpy(shown_.vram.data(), block_.vram, pc::kScreenBytes);
      }
    }
    if (!changed) return;
    const bool first = !shown_.any;
    shown_.any = true;
    shown_.mode = mode;
    Frame frame{mode, shown_.vram.data(), shown_.dac.data()};
    // The text screen that the device finds when it starts is no change of its own.
    if (recorder_ && !(first && mode == 0x03)) {
      recorder_->Record(frame, static_cast<double>(when - start_ns_) / 1e6);
    }
    if (presenter_) presenter_->Show(frame);
  }

  // An auto-started device ends with text mode, unless a program has set the
  // graphics mode again meanwhile (checked under the start lock, which mode
  // sets also take).
  bool TextModeEnds() {
    lock_ = pc::StartLock(folder_);
    if (h_.mode.load() == 0x03) return true;
    pc::StartUnlock(lock_);
    lock_ = -1;
    return false;
  }

 public:
  void Release() {
    presenter_.reset();  // gives a terminal back while the block is still there
    h_.device_state.store(pc::kDeviceNone);
    h_.device_pid.store(0);
    pc::CloseBlock(&block_);  // drops the device's lock
    pc::StartUnlock(lock_);
    lock_ = -1;
    pc::CloseFolder(&folder_);
  }

 private:
  DeviceOptions options_;
  pc::Folder folder_;
  pc::Block block_;
  pc::BlockHeader& h_;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<Recorder> recorder_;
  Shown shown_;
  int64_t start_ns_ = 0;
  int lock_ = -1;
  bool window_closed_ = false;
};

bool OpenExisting(pc::Block* block) {
  std::string why;
  pc::Folder folder = pc::PrivateFolder(&why);
  const bool opened = folder && pc::OpenBlock(folder, pc::OpenMode::kExisting, block, &why);
  pc::CloseFolder(&folder);
  if (!opened) Say("%s", why);
  return opened;
}

int Stop() {
  pc::Block block;
  std::string why;
  pc::Folder folder = pc::PrivateFolder(&why);
  if (!folder) {
    Say("%s", why);
    return 1;
  }
  const bool opened = pc::OpenBlock(folder, pc::OpenMode::kExisting, &block, &why);
  pc::CloseFolder(&folder);
  if (!opened || !pc::DeviceAlive(block)) {
    // a device that was killed may have left a terminal covered
    if (block.header && pc::UncoverAfterDeadDevice(block)) Say("%s", "gave back the terminal left covered");
    else Say("%s", "no device is running");
    if (block.header) pc::CloseBlock(&block);
    return 0;
  }
  block.header->stop_request.store(1);
  const int64_t deadline = pc::MonotonicNs() + 5000000000LL;
  while (pc::DeviceAlive(block)) {
    if (pc::MonotonicNs() > deadline) {
      Say("%s", "the device did not stop");
      pc::CloseBlock(&block);
      return 1;
    }
    usleep(2000);
  }
  // The device gave its terminal back; a show killed in it may have left it raw too.
  const pc::TerminalPage& page = *block.terminal;
  const std::string terminal(page.up_path, strnlen(page.up_path, sizeof page.up_path));
  std::string ignored;
  const int fd = terminal.empty() ? -1 : pc::OpenTerminal(terminal, true, &ignored);
  if (fd >= 0) {
    pc::RestoreSettingsLeftRaw(*block.terminal, fd);
    close(fd);
  }
  pc::CloseBlock(&block);
  return 0;
}

int Status() {
  pc::Block block;
  if (!OpenExisting(&block)) return 1;
  int status = 1;
  if (pc::DeviceAlive(block)) {
    const uint32_t state = block.header->device_state.load();
    const char* how = state == pc::kDeviceWindow     ? "window"
                      : state == pc::kDeviceTerminal ? "terminal"
                                                     : "headless";
    std::printf("running\t%d\t%s", block.header->device_pid.load(), how);
    if (state == pc::kDeviceTerminal) {
      // pictures drawn, and pictures dropped because the terminal was not ready for them
      std::printf("\tdrawn %llu\tdropped %llu",
                  static_cast<unsigned long long>(block.terminal->pictures.load()),
                  static_cast<unsigned long long>(block.terminal->dropped.load()));
    }
    std::printf("\n");
    status = 0;
  } else {
    std::printf("stopped\n");
  }
  pc::CloseBlock(&block);
  return status;
}

// N (1..255) for a character, 0:S (S 1..255) for an extended key.
bool ParseKey(const char* text, uint8_t* scan, uint8_t* ch) {
  auto number = [](const char* s, long* v) {
    char* end = nullptr;
    errno = 0;
    *v = std::strtol(s, &end, 0);
    return end != s && *end == '\0' && errno == 0;
  };
  long v = 0;
  if (std::strncmp(text, "0:", 2) == 0) {
    if (!number(text + 2, &v) || v < 1 || v > 255) return false;
    *scan = static_cast<uint8_t>(v);
    *ch = 0;
    return true;
  }
  if (!number(text, &v) || v < 1 || v > 255) return false;
  *scan = 0;
  *ch = static_cast<uint8_t>(v);
  return true;
}

int SendKeys(const std::vector<const char*>& keys) {
  std::vector<std::pair<uint8_t, uint8_t>> parsed;
  for (const char* k : keys) {
    uint8_t scan, ch;
    if (!ParseKey(k, &scan, &ch)) {
      Say("not a key: %s (give N for 1..255, or 0:S for an extended key)", dos::Printable(k));
      return 2;
    }
    parsed.emplace_back(scan, ch);
  }
  pc::Block block;
  if (!OpenExisting(&block)) return 1;
  int status = 0;
  for (size_t i = 0; i < parsed.size(); ++i) {
    if (!pc::RingPush(block.header->ring, parsed[i].first, parsed[i].second)) {
      Say("the keyboard buffer is full; %s dropped", dos::Printable(keys[i]));
      status = 1;
    }
  }
  pc::CloseBlock(&block);
  return status;
}

void Usage() {
  std::fprintf(stderr,
               "usage: celdisplay [--headless] [--record DIR]   run the display device until stopped\n"
               "       celdisplay --stop                        stop the running device\n"
               "       celdisplay --key N | --key 0:S            put a key (1..255) or an extended key\n"
               "                                                into the keyboard buffer\n"
               "       celdisplay --status                      tell whether a device runs, on which screen,\n"
               "                                                and on a terminal the pictures drawn and dropped\n"
               "The screen is a window, else the terminal of the program that sets the graphics\n"
               "mode; CELSHOW_SCREEN=window|terminal|none and CELSHOW_TERMINAL=kitty|sixel|iterm|symbols\n"
               "in that program's environment choose.\n");
}

}  // namespace

int RunDevice(const DeviceOptions& options) {
  std::string why;
  pc::Folder folder = pc::PrivateFolder(&why);
  if (!folder) {
    Say("%s", why);
    return 1;
  }
  pc::Block block;
  bool opened;
  if (options.auto_started) {
    // The program that started us made the block and holds the start lock.
    opened = pc::OpenBlock(folder, pc::OpenMode::kExisting, &block, &why);
  } else {
    int lock = pc::StartLock(folder);
    opened = pc::OpenBlock(folder, pc::OpenMode::kCreate, &block, &why);
    pc::StartUnlock(lock);
  }
  if (!opened) {
    pc::CloseFolder(&folder);
    Say("%s", why);
    return 1;
  }
  if (!pc::LockAsDevice(block)) {
    pc::CloseBlock(&block);
    pc::CloseFolder(&folder);
    if (options.auto_started) return 0;  // another device came first: it serves the block
    Say("%s", "a device is already running");
    return 1;
  }
  block.header->stop_request.store(0);
  block.header->device_pid.store(getpid());

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Device device(options, folder, block);
  int status = device.Run();
  device.Ready();
  device.Release();
  return status;
}

int Main(int argc, char* argv[]) {
  DeviceOptions options;
  std::vector<const char*> keys;
  bool stop = false, status = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        Say("%s needs a value", what);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--headless") {
      options.headless = true;
    } else if (a == "--auto") {
      options.auto_started = true;
    } else if (a == "--record") {
      const char* v = value("--record");
      if (!v) return 2;
      options.record = v;
    } else if (a == "--ready-fd") {
      const char* v = value("--ready-fd");
      if (!v) return 2;
      options.ready_fd = std::atoi(v);
    } else if (a == "--key") {
      const char* v = value("--key");
      if (!v) return 2;
      keys.push_back(v);
    } else if (a == "--stop") {
      stop = true;
    } else if (a == "--status") {
      status = true;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      Say("unknown argument: %s", dos::Printable(a));
      Usage();
      return 2;
    }
  }
  if (stop) return Stop();
  if (status) return Status();
  if (!keys.empty()) return SendKeys(keys);
  return RunDevice(options);
}

}  // namespace display
