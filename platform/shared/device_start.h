// Starting the display device, as the BIOS of the emulated PC does when a
// program sets the graphics mode and no device holds the screen.
#pragma once

#include <string>

#include "platform/shared/block.h"

namespace pc {

// What a program says on standard error when nobody will see the show: keys
// typed in its terminal still reach it.
inline constexpr const char* kRunsUnseen = "the show runs unseen; Esc ends it";

// The device program: celdisplay next to the running program (in the build's
// bin/ and where it is installed), else in ../libexec/celtools/ beside its
// folder, where earlier versions were installed. Empty when none.
std::string FindDeviceProgram();

// Starts a device for the block, detached (its own session, no terminal, its
// output to a log in the folder), and waits until it holds the block's lock or
// has given up. The caller holds the folder's start lock. Says once on standard
// error when no device could be started; false then.
bool StartDevice(const Folder& folder, const Block& block);

}  // namespace pc
