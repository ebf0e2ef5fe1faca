#include "platform/display/device.h"

#include <fcntl.h>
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
#include "platform/display/sound.h"
#include "platform/display/speakers.h"
#include "platform/display/terminal.h"
#include "platform/shared/block.h"
#include "platform/shared/clock.h"
#include "platform/pc/dac.h"
#include "platform/shared/locks.h"
#include "platform/pc/machine.h"
#include "platform/shared/monotonic.h"
#include "platform/shared/sound_link.h"
#include "platform/shared/terminal_link.h"

namespace display {
namespace {

// How often the device checks that its block is still the one in the folder.
constexpr int kPlaceCheckPeriods = 35;
// On the virtual clock the device sleeps until a program begins or ends a
// wait; it looks at stop requests and its window this often meanwhile.
constexpr int kVirtualIdleMs = 20;
// On the real clock the recording's sound stays this far behind the clock, so
// that a pass or a stop that the device sees a little late is recorded where it is.
constexpr int64_t kRecordSoundBehind = kSoundRate / 10;
// The recording's sound is rendered in pieces of at most this many frames.
constexpr int kSoundPiece = kSoundRate / 10;

volatile sig_atomic_t g_signalled = 0;
void OnSignal(int) { g_signalled = 1; }

// The screen as last shown, to tell a changed screen from the same one.
struct Shown {
  bool any = false;
  uint8_t mode = 0;
  uint64_t number = 0;  // the ring's number of the picture taken last; 0 for none
  std::array<uint8_t, pc::kScreenBytes> vram{};
  std::array<uint8_t, pc::kPaletteBytes> dac{};
};

class Device {
 public:
  // Takes over the folder and the block, whose lock it holds: the device
  // lets them go when it ends, however it ends.
  Device(const DeviceOptions& options, const pc::Folder& folder, pc::Block block)
      : options_(options), folder_(folder), block_(block), h_(*block.header), sound_(folder_, block_) {}
  ~Device() {
    Ready();
    Release();
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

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
    block_.terminal->cells_matched.store(0);
    const pc::DeviceState state = options_.headless ? pc::kDeviceHeadless : OpenScreen();
    const std::string self = "/proc/self/fd/" + std::to_string(block_.fd);
    probe_fd_ = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (options_.virtual_clock) {
      pc::UseVirtualClock(block_);
    } else {
      pc::UseRealClock(block_);  // a virtual clock left by a device that died
    }
    h_.device_state.store(state);
    start_ = pc::PcTime(h_);
    sound_recorded_ = PcSample(start_);
    sound_.Follow(start_, pc::ReadSoundState(h_));
    TakeScreenAsFound();
    Ready();
    if (options_.virtual_clock) {
      VirtualLoop();
    } else {
      RealLoop();
    }
    Finish();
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
    std::string why = why_window.empty()     ? why_terminal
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
  bool Stopping() const { return g_signalled || h_.stop_request.load(); }

  // The screen that the device finds when it starts, as its first picture; the
  // pictures latched before it came are not its business.
  void TakeScreenAsFound() {
    pc::ClockLock lock(h_);
    pictures_read_ = h_.pictures.load();
    h_.pictures_read.store(pictures_read_);
    pc::LatchedPicture now{};
    now.mode = h_.mode.load();
    now.mode_serial = h_.mode_serial.load();
    now.edge = pc::RetraceIndex(start_);
    pc::CopyDac(h_, now.dac);
    std::memcpy(now.vram, block_.vram, pc::kScreenBytes);
    Take(now, 0);
    changed_ = {};
    if (presenter_) presenter_->Show(Frame{shown_.mode, shown_.vram.data(), shown_.dac.data()}, pc::kWholeScreen);
    block_.terminal->shown_mode_serial.store(now.mode_serial, std::memory_order_release);
  }

  // Each period: latch the picture due at the retrace (unless a program has
  // done so on leaving its wait), then take the new pictures from the ring.
  void RealLoop() {
    for (int n = 0;; ++n) {
      const int64_t before = pc::PcTime(h_);
      WaitUntil(h_.epoch_ns.load() + pc::RetraceTime(pc::RetraceIndex(before) + 1));
      h_.heartbeat.fetch_add(1, std::memory_order_relaxed);
      if (Stopping()) return;
      bool programs;
      {
        pc::ClockLock lock(h_);
        programs = pc::ReapPrograms(block_, probe_fd_);
        pc::LatchDue(block_, pc::PcTime(h_), false);
      }
      TakeNewPictures();
      if (gone_) return EndWithoutScreen();
      const int64_t now = pc::PcTime(h_);
      sound_.Follow(now, pc::ReadSoundState(h_));
      if (sound_.Heard()) Speak();
      RecordSound(PcSample(now) - kRecordSoundBehind);
      if (options_.auto_started && shown_.mode == 0x03 && TextModeEnds()) return;
      if (window_closed_ && !programs) return ClosedAndDone();
      if (n % kPlaceCheckPeriods == 0 && !StillInPlace()) return;
    }
  }

  // The virtual clock moves when every program waits: to the earliest time
  // one waits for, or to the next key given in advance.
  void VirtualLoop() {
    size_t next_key = 0;
    for (int n = 0;; ++n) {
      const uint32_t seen = h_.activity.load(std::memory_order_acquire);
      bool moved = false;
      bool programs;
      int64_t was;
      pc::SoundState sound;
      {
        pc::ClockLock lock(h_);
        programs = pc::ReapPrograms(block_, probe_fd_);
        next_key = PushKeysDue(next_key);
        const int64_t next_event =
            next_key < options_.keys_at.size() ? options_.keys_at[next_key].ms * 1000000 : pc::kForever;
        // the sound as the programs left it before they all began to wait:
        // it holds for the time the clock moves on
        was = pc::PcTime(h_);
        sound = pc::ReadSoundState(h_);
        moved = pc::AdvanceVirtualClock(block_, next_event);
        if (moved) next_key = PushKeysDue(next_key);
      }
      h_.heartbeat.fetch_add(1, std::memory_order_relaxed);
      sound_.Follow(was, sound);
      RecordSound(PcSample(pc::PcTime(h_)));
      // what was latched is recorded before the programs go on, so that a
      // program that leaves its wait finds it in the recording
      TakeNewPictures();
      if (moved) pc::WakeClockWaiters(block_);
      if (Stopping()) return;
      if (gone_) return EndWithoutScreen();
      if (window_closed_ && !programs) return ClosedAndDone();
      if (n % 256 == 0 && !StillInPlace()) return;
      if (moved) continue;
      if (presenter_) {
        KeySink sink = [this](uint8_t scan, uint8_t ch) { pc::TypeKey(h_, scan, ch); };
        if (!presenter_->Wait(0, sink)) WindowClosed();
        if (presenter_->Gone()) {
          ScreenGone();
          return EndWithoutScreen();
        }
      }
      pc::WaitForActivity(block_, seen, kVirtualIdleMs);
    }
  }

  // Under the clock lock: the keys given for PC times up to now.
  size_t PushKeysDue(size_t next) {
    const int64_t now = h_.virtual_now.load();
    while (next < options_.keys_at.size() && options_.keys_at[next].ms * 1000000 <= now) {
      const KeyAt& k = options_.keys_at[next++];
      switch (pc::TypeKey(h_, k.scan, k.ch)) {
        case pc::TypedKey::kQueued: break;
        case pc::TypedKey::kBufferFull:
          Say("%s", "the keyboard buffer is full; a key given in advance was dropped");
          break;
        case pc::TypedKey::kNoShow: Say("%s", "no show was on the screen; a key given in advance was dropped"); break;
      }
    }
    return next;
  }

  // Ending: the picture still due (so that a recording ends with what was
  // shown), then the clock back to real time. A device that is stopped gives
  // a program still on the PC an Esc, so that it ends as if the user had
  // pressed it, rather than wait for ever for a key nobody can type.
  void Finish() {
    {
      pc::ClockLock lock(h_);
      const bool programs = pc::ReapPrograms(block_, probe_fd_);
      pc::LatchDue(block_, pc::PcTime(h_), true);
      if (Stopping() && programs) pc::RingPush(h_.ring, 0x01, 27);
    }
    TakeNewPictures();
    sound_.Follow(pc::PcTime(h_), pc::ReadSoundState(h_));
    RecordSound(PcSample(pc::PcTime(h_)));
    speakers_.reset();
    if (options_.virtual_clock) pc::UseRealClock(block_);
    const uint64_t lost = h_.pictures_lost.load();
    if (lost > 0 || recorder_) {
      std::fprintf(stderr, "celdisplay: %llu pictures recorded, %llu lost\n",
                   static_cast<unsigned long long>(recorded_), static_cast<unsigned long long>(lost));
    }
  }

  // Closing the window ends what it shows: a show on the PC gets an Esc, and
  // the device ends once the show has gone (the loops see to that); with no
  // show on the PC it ends at once.
  void WindowClosed() {
    if (window_closed_) return;
    window_closed_ = true;
    pc::ClockLock lock(h_);
    if (pc::ReapPrograms(block_, probe_fd_)) pc::RingPush(h_.ring, 0x01, 27);
  }

  // The window was taken away (destroyed by another client, or its
  // connection to the display lost). The window is asked nothing more; the
  // show on it gets an Esc, as when the user closes it, and the device ends
  // (EndWithoutScreen) as soon as its loop sees gone_.
  void ScreenGone() {
    Say("%s", "the window is gone; the show on it ends");
    WindowClosed();
    presenter_.reset();
    gone_ = true;
  }

  // Without its window the device ends at once, rather than wait unseen for
  // the show to read its Esc: the show, whatever it waits for (a delay of
  // days), sees its device gone and ends. A segmented show that waits for its
  // next segment ends here, as when its window is closed.
  void EndWithoutScreen() {
    bool programs;
    {
      pc::ClockLock lock(h_);
      programs = pc::ReapPrograms(block_, probe_fd_);
    }
    if (!programs) ClosedAndDone();
  }

  // The window was closed and no show is left on the PC: the screen goes back
  // to text mode, so that a segment that comes later finds no show to go on
  // with, and nothing typed is kept for later.
  void ClosedAndDone() {
    lock_ = pc::StartLock(folder_);
    pc::EndShowOnScreen(block_);
  }

  bool StillInPlace() {
    if (pc::BlockStillInPlace(folder_, block_)) return true;
    Say("%s", "the display block was removed or replaced; ending");
    return false;
  }

  void WaitUntil(int64_t when) {
    if (!presenter_) {
      // a stop request is seen at the next retrace
      pc::SleepUntilNs(when);
      return;
    }
    KeySink sink = [this](uint8_t scan, uint8_t ch) { pc::TypeKey(h_, scan, ch); };
    for (;;) {
      int64_t left = when - pc::MonotonicNs();
      if (left <= 0) return;
      int ms = static_cast<int>((left + 999999) / 1000000);
      if (!presenter_->Wait(ms, sink)) WindowClosed();
      if (presenter_->Gone()) return ScreenGone();  // the loop then ends the device
      if (Stopping()) return;
    }
  }

  // The sound on the speakers, once a show has given one, where the device
  // shows the screen (a window or a terminal) on the real clock; where there
  // is no audio output the show plays silently, said once.
  void Speak() {
    if (speakers_tried_ || options_.virtual_clock || !presenter_) return;
    speakers_tried_ = true;
    std::string why;
    speakers_ = Speakers::Open(sound_, h_, &why);
    if (!speakers_) Say("%s; the sound is not played", why);
  }

  // The sound the recording has not taken yet, up to PC sample `until`.
  void RecordSound(int64_t until) {
    if (!recorder_) return;
    const SoundPlan plan = sound_.Plan();
    std::vector<int16_t> piece(static_cast<size_t>(kSoundPiece) * kSoundChannels);
    const int64_t origin = PcSample(start_);
    while (sound_recorded_ < until) {
      const int n = static_cast<int>(std::min<int64_t>(until - sound_recorded_, kSoundPiece));
      // silence is written only up to a sound that follows it
      if (record_mix_.Render(plan, sound_recorded_, piece.data(), n)) {
        recorder_->RecordSound(sound_recorded_ - origin, piece.data(), n);
      }
      sound_recorded_ += n;
    }
  }

  // Takes every picture latched since the last look, in order: each one that
  // differs from the one before is recorded; the newest is shown.
  void TakeNewPictures() {
    const uint64_t written = h_.pictures.load(std::memory_order_acquire);
    if (written == pictures_read_) return;
    uint64_t next = pictures_read_ + 1;
    if (written - pictures_read_ > static_cast<uint64_t>(pc::kPictureRingSize)) {
      // the programs came round the ring before the device took these
      const uint64_t first = written - pc::kPictureRingSize + 1;
      h_.pictures_lost.fetch_add(first - next);
      next = first;
    }
    bool any = false;
    uint32_t mode_serial = 0;
    for (; next <= written; ++next) {
      const pc::LatchedPicture& slot = pc::PictureSlot(block_, next);
      if (slot.number.load(std::memory_order_acquire) != next) {
        h_.pictures_lost.fetch_add(1);
        continue;
      }
      std::memcpy(static_cast<void*>(&copy_), &slot, sizeof copy_);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.number.load(std::memory_order_relaxed) != next) {
        h_.pictures_lost.fetch_add(1);
        continue;
      }
      any |= Take(copy_, next);
      mode_serial = copy_.mode_serial;
    }
    pictures_read_ = written;
    h_.pictures_read.store(written, std::memory_order_release);
    if (any && presenter_) {
      presenter_->Show(Frame{shown_.mode, shown_.vram.data(), shown_.dac.data()}, changed_);
      if (presenter_->Gone()) ScreenGone();
    }
    changed_ = {};
    // the mode set that the screen has taken on (a program that set text mode waits for it)
    if (any) block_.terminal->shown_mode_serial.store(mode_serial, std::memory_order_release);
  }

  // Records a picture that differs from the one before, and adds what
  // changed to what the next Show redraws; true when it did. number is the
  // picture's in the ring (0 for none): the picture knows what changed since
  // the one before it, which is the one taken last unless some were lost.
  bool Take(const pc::LatchedPicture& p, uint64_t number) {
    const uint8_t mode = static_cast<uint8_t>(p.mode);
    const bool follows = number != 0 && number == shown_.number + 1;
    shown_.number = number;
    bool changed = !shown_.any || mode != shown_.mode;
    pc::ScreenRect rect = pc::kWholeScreen;
    if (mode == 0x13 && !changed) {
      if (std::memcmp(p.dac, shown_.dac.data(), pc::kPaletteBytes) != 0) {
        changed = true;
      } else {
        // the ring's rectangle held to the screen: the block is shared, and only a hint
        rect = follows ? pc::Clip(p.changed) : pc::ChangedRect(shown_.vram.data(), p.vram);
        changed = !rect.empty();
      }
    }
    if (!changed) return false;
    changed_ = pc::Union(changed_, rect);
    const bool first = !shown_.any;
    shown_.any = true;
    shown_.mode = mode;
    if (mode == 0x13) {
      std::memcpy(shown_.dac.data(), p.dac, pc::kPaletteBytes);
      std::memcpy(shown_.vram.data(), p.vram, pc::kScreenBytes);
    }
    // The text screen that the device finds when it starts is no change of its own.
    if (recorder_ && !(first && mode == 0x03)) {
      const int64_t at = pc::RetraceTime(p.edge) - start_;
      // only a screen written whole is recorded; one the recording could not
      // take (a full disk stopped it) is lost, and --status says so
      if (recorder_->Record(Frame{mode, shown_.vram.data(), shown_.dac.data()},
                            static_cast<double>(std::max<int64_t>(at, 0)) / 1e6)) {
        ++recorded_;
      } else {
        h_.pictures_lost.fetch_add(1);
      }
    }
    return true;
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

  void Release() {
    speakers_.reset();
    presenter_.reset();  // gives a terminal back while the block is still there
    h_.device_state.store(pc::kDeviceNone);
    h_.device_pid.store(0);
    if (probe_fd_ >= 0) close(probe_fd_);
    probe_fd_ = -1;
    pc::CloseBlock(&block_);  // drops the device's lock
    pc::StartUnlock(lock_);
    lock_ = -1;
    pc::CloseFolder(&folder_);
  }

  DeviceOptions options_;
  pc::Folder folder_;
  pc::Block block_;
  pc::BlockHeader& h_;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<Recorder> recorder_;
  Shown shown_;
  pc::ScreenRect changed_;  // what differs from the frame shown last
  pc::LatchedPicture copy_{};
  uint64_t pictures_read_ = 0;
  uint64_t recorded_ = 0;
  SoundDesk sound_;
  std::unique_ptr<Speakers> speakers_;
  bool speakers_tried_ = false;
  SoundMix record_mix_;
  int64_t sound_recorded_ = 0;  // the PC sample up to which the recording has the sound
  int64_t start_ = 0;
  int probe_fd_ = -1;
  int lock_ = -1;
  bool window_closed_ = false;
  bool gone_ = false;  // the window was taken away
};

}  // namespace

void Say(const char* format, const std::string& what) {
  std::fprintf(stderr, "celdisplay: ");
  std::fprintf(stderr, format, what.c_str());
  std::fprintf(stderr, "\n");
}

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
    opened = pc::OpenBlock(folder, pc::OpenMode::kExisting, &block, &why, options.pc);
  } else {
    int lock = pc::StartLock(folder);
    opened = pc::OpenBlock(folder, pc::OpenMode::kCreate, &block, &why, options.pc);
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
  return device.Run();
}

}  // namespace display
