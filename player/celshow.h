// celshow: the command line and main loop.
#pragma once

#include <cstdint>

// The program (its main). Returns the exit status: 0 for a show that ran,
// 1 when it could not start (usage, file, memory), 2 for a show that met
// damaged data ("File error!").
int CelshowMain(int argc, char* argv[]);

// Called in the show's loop after each call of the frame decoder, with where
// the frame began and what the decoder returned; none unless one is set. The
// browser's page sets one to follow where the show is.
using FrameHook = void (*)(const uint8_t* frame, int32_t result);
void SetFrameHook(FrameHook hook);

// The banner and the usage text, as a command line without a show gives them.
void CelshowHelp();
