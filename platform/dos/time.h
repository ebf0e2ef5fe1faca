// Time as the DOS runtime offers it.
#pragma once

namespace dos {

// Sleeps for the given number of milliseconds; 0 or a negative count returns at once.
void delay(long milliseconds);

}  // namespace dos
