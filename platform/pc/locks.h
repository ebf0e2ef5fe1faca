// The locks of the PC, all on files of the private folder, all dropped by the
// kernel when their holder dies:
//   - start.lock (flock): held while a program decides on and starts a device,
//     and while a device decides to end;
//   - byte 0 of the block file (an open-file-description lock): the device's,
//     held for as long as it runs;
//   - bytes 1 to kMaxPrograms of the block file: the programs' places in the
//     PC's clock (platform/pc/clock.cpp).
#pragma once

#include "platform/pc/block.h"
#include "platform/pc/folder.h"

namespace pc {

// Exclusive lock on the folder's start.lock, held while a program decides on
// and starts a device, and while a device decides to end. -1 on failure.
int StartLock(const Folder& folder);
void StartUnlock(int fd);

// True when a live device holds the block's lock.
bool DeviceAlive(const Block& block);
// Takes the device's lock on the block; false when another device holds it.
bool LockAsDevice(const Block& block);
}  // namespace pc
