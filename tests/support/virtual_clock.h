// A headless display device on a virtual clock, run in a thread of the test
// program for the test program's own PC: waiting for the retrace, a delay or
// a key then takes no real time, and PC time is exact.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/display/device.h"
#include "platform/dos/keyboard.h"
#include "platform/shared/block.h"
#include "platform/shared/clock.h"

namespace testpc {

class VirtualClock {
 public:
  explicit VirtualClock(display::DeviceOptions options = {}) {
    std::string why;
    pc::Folder folder = pc::PrivateFolder(&why);
    EXPECT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kExisting, &block_, &why)) << why;
    pc::CloseFolder(&folder);
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    options.headless = !options.open_window;
    options.virtual_clock = true;
    options.ready_fd = ready[1];
    device_ = std::thread([options] { display::RunDevice(options); });
    char c;
    while (read(ready[0], &c, 1) > 0) {
    }
    close(ready[0]);
  }
  ~VirtualClock() {
    block_.header->stop_request.store(1);
    if (device_.joinable()) device_.join();
    // the device leaves an Esc for a program still on the PC (this one)
    while (dos::kbhit()) dos::getch();
    pc::CloseBlock(&block_);
  }
  // Once the device has ended by itself (it is not asked to).
  void WaitForDeviceEnd() { device_.join(); }
  // PC time in nanoseconds since retrace 0.
  int64_t Now() const { return pc::PcTime(*block_.header); }
  const pc::Block& block() const { return block_; }

 private:
  pc::Block block_;
  std::thread device_;
};

}  // namespace testpc
