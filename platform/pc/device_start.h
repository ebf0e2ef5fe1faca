// Starting the display device, as the BIOS of the emulated PC does when a
// program sets the graphics mode and no device holds the screen.
#pragma once

#include <string>

#include "platform/pc/block.h"

namespace pc {

// The device program: celdisplay next to the running program, else in
// ../libexec/celtools/ beside its folder (an installed layout). Empty when none.
std::string FindDeviceProgram();

// Starts a device for the block, detached (its own session, no terminal, its
// output to a log in the folder), and waits until it holds the block's lock or
// has given up. The caller holds the folder's start lock. Says once on standard
// error when no device could be started; false then.
bool StartDevice(const Folder& folder, const Block& block);

}  // namespace pc
