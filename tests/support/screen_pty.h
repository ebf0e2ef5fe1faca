// A pseudo-terminal handed to the device's terminal screen as a program's
// terminal, with the test as the terminal: it reads what the screen writes and
// hands it to the test's own model of a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/terminal.h"
#include "platform/shared/block.h"
#include "platform/shared/terminal_link.h"
#include "platform/pc/vga.h"
#include "tests/support/pty_read.h"

namespace testutil {

class ScreenPty {
 public:
  // cols x rows cells of 10x20 pixels, in the given protocol, with the
  // variables that tell the terminal's kind.
  ScreenPty(int cols, int rows, const std::string& protocol, const std::vector<std::string>& env)
      : page_(std::make_unique<pc::TerminalPage>()) {
    pc::InitRobustMutex(&page_->request_lock);
    pc::InitRobustMutex(&page_->held_lock);
    char name[256];
    winsize ws = Size(cols, rows);
    if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    pc::TerminalRequest r;
    r.screen = "terminal";
    r.protocol = protocol;
    r.path = name;
    r.env = env;
    pc::HandOver(*page_, r);
    screen_ = display::OpenTerminalScreen(*page_, &why_);
  }
  ~ScreenPty() {
    // the screen gives the terminal back as it ends: what it writes meanwhile is read
    std::atomic<bool> ended = false;
    std::thread drain([&] {
      char buf[65536];
      while (!ended) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master_, buf, sizeof buf) <= 0) break;
      }
    });
    screen_.reset();
    ended = true;
    drain.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  ScreenPty(const ScreenPty&) = delete;
  ScreenPty& operator=(const ScreenPty&) = delete;

  bool ok() const { return screen_ != nullptr; }
  const std::string& why() const { return why_; }
  const pc::TerminalPage& page() const { return *page_; }

  // Shows a picture (without waiting for it to be drawn).
  void Show(uint8_t mode, const std::vector<uint8_t>& vram, const std::vector<uint8_t>& dac,
            const pc::ScreenRect& changed) {
    screen_->Show(display::Frame{mode, vram.data(), dac.data()}, changed);
  }

  void Resize(int cols, int rows) {
    winsize ws = Size(cols, rows);
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Hands what the screen writes to feed until done holds (ReadTerminalUntil).
  template <typename Done, typename Feed>
  bool ReadUntil(Done done, Feed feed) {
    return ReadTerminalUntil(master_, done, feed);
  }

 private:
  static winsize Size(int cols, int rows) {
    return winsize{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols),
                   static_cast<unsigned short>(cols * 10), static_cast<unsigned short>(rows * 20)};
  }

  std::unique_ptr<pc::TerminalPage> page_;
  int master_ = -1, slave_ = -1;
  std::string why_;
  std::unique_ptr<display::Presenter> screen_;
};

}  // namespace testutil
