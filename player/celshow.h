// celshow: the command line and main loop, the display mode and the grey palette.
#pragma once

#include <cstdint>

// The program (its main). Returns the exit status: 0 for a show that ran,
// 1 when it could not start (usage, file, memory), 2 for a show that met
// damaged data ("File error!").
int CelshowMain(int argc, char* argv[]);

// Mode 13h with the 64-level grey palette.
void SetGraphicsMode();
// Text mode 3.
void RestoreTextMode();
// Loads 256 DAC registers from a table of red, green, blue intensities (0 to 63)
// through the video BIOS; the table is copied to conventional memory first.
// Nothing happens when no conventional memory can be had for it.
void LoadPalette(const uint8_t* table);
