// Time as the DOS runtime offers it.
#pragma once

namespace dos {

// Sleeps for the given number of milliseconds; 0 or a negative count returns at once.
void delay(long milliseconds);

// Where the time goes: the emulated PC's clock, plugged in when the PC is part
// of the program; a plain sleep otherwise.
void SetDelayHook(void (*hook)(long milliseconds));

}  // namespace dos
