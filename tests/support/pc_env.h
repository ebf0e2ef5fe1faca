// Every test program that uses the emulated PC gives it a private folder of
// its own (a fresh XDG_RUNTIME_DIR) and never starts a display device.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/pc/pc.h"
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

inline PcEnvironment* const g_env =
    static_cast<PcEnvironment*>(::testing::AddGlobalTestEnvironment(new PcEnvironment));

}  // namespace testpc
