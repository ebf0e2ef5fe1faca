// The locks of the PC, all on files of the private folder, all dropped by the
// kernel when their holder dies:
//   - start.lock (flock): held while a program decides on and starts a device,
//     and while a device decides to end;
//   - byte 0 of the block file (an open-file-description lock): the device's,
//     held for as long as it runs;
//   - bytes 1 to kMaxPrograms of the block file: the programs' places in the
//     PC's clock (platform/shared/clock.cpp);
//   - byte kMaxPrograms + 1 of the block file: the show's, held by the program
//     that shows on the PC (a complete show, or one segment) for as long as it
//     runs, so that no other show takes the PC meanwhile.
#pragma once

#include <string>

#include "platform/shared/block.h"
#include "platform/shared/folder.h"

namespace pc {

// Exclusive lock on the folder's start.lock, held while a program decides on
// and starts a device, and while a device decides to end. -1 on failure.
int StartLock(const Folder& folder);
void StartUnlock(int fd);

// True when a live device holds the block's lock.
bool DeviceAlive(const Block& block);
// An open file description of the block's own, with which DeviceHoldsLock
// asks the same in a signal handler (it allocates nothing). -1 on failure.
int OpenDeviceProbe(const Block& block);
bool DeviceHoldsLock(int probe_fd);
// Takes the device's lock on the block; false when another device holds it.
bool LockAsDevice(const Block& block);

// True while a program shows on the PC of the block (its show lock is held).
bool ShowOnThePc(const Block& block);

// Chooses the PC for a program that starts a show or a segment and takes its
// show lock, under the folder's start lock (which the caller holds). In order:
//   - the PC whose segmented show waits for its next segment from the same
//     terminal (graphics mode, no show on it, the terminal handed over last is
//     ours; "" for programs without a terminal);
//   - a PC whose segmented show, begun without a terminal, waits for its next
//     segment from anywhere;
//   - the first PC that shows nothing: text mode, or graphics mode that no
//     device shows any more, and no show on it;
//   - a new PC.
// False, with the reason, when every PC is taken or none can be made.
bool ClaimPc(const Folder& folder, const std::string& terminal, Block* block, std::string* why);
}  // namespace pc
