// The player's display mode and palette, through the video BIOS.
#pragma once

#include <cstddef>
#include <cstdint>

// A palette table: 256 entries of red, green, blue intensities (0 to 63).
inline constexpr size_t kPaletteBytes = 768;

// Mode 13h with the 64-level grey palette.
void SetGraphicsMode();
// Text mode 3.
void RestoreTextMode();
// Loads 256 DAC registers from a table of kPaletteBytes through the video BIOS;
// the table is copied to conventional memory first. Nothing happens when no
// conventional memory can be had for it.
void LoadPalette(const uint8_t* table);
