// Every test program that uses the emulated PC gives it a private folder of
// its own (a fresh XDG_RUNTIME_DIR) and never starts a display device.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/pc/pc.h"
#include "platform/pc/real_mode_call.h"
#include "platform/pc/test_switches.h"
#include "tests/support/testutil.h"

namespace testpc {

class PcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testutil::TempDir>();
    setenv("XDG_RUNTIME_DIR", dir_->path().c_str(), 1);
    pc::SetDeviceAutostart(false);
    pc::Screen();  // power on with that folder
  }
  void TearDown() override { dir_.reset(); }
  const std::string& folder() const { return dir_->path(); }

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

// Sets a video mode as a program does: int 10h function 0 through DPMI's
// real-mode call.
inline void SetMode(uint16_t ax) {
  static const uint32_t rmi = pc::ProgramData(pc::kRealModeCallSize);
  pc::RealModeCall call{};
  call.eax = ax;
  pc::PackRealModeCall(call, pc::Linear(rmi, pc::kRealModeCallSize));
  pc::Registers r{};
  r.eax = 0x0300, r.ebx = 0x10, r.edi = rmi;
  pc::SegmentRegisters s{};
  s.es = pc::DataSelector();
  pc::int386x(0x31, &r, &r, &s);
}

// Waits, as the player does, until the retrace bit of port 0x3DA is set.
inline void WaitForRetrace() {
  while (!(pc::inp(0x3DA) & 0x08)) {
  }
}

inline PcEnvironment* const g_env = static_cast<PcEnvironment*>(::testing::AddGlobalTestEnvironment(new PcEnvironment));

}  // namespace testpc
