// The player's display mode and palette, through the video BIOS.
#pragma once

#include <cstdint>

// Mode 13h with the 64-level grey palette.
void SetGraphicsMode();
// Text mode 3.
void RestoreTextMode();
// Loads the 256 DAC registers through the video BIOS from a table of
// pc::kPaletteBytes: red, green, blue intensities (0 to 63) in register order;
// the table is copied to conventional memory first. Nothing happens when no
// conventional memory can be had for it.
void LoadPalette(const uint8_t* table);
