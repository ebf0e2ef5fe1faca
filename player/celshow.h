// celshow: the command line and main loop.
#pragma once

// The program (its main). Returns the exit status: 0 for a show that ran,
// 1 when it could not start (usage, file, memory), 2 for a show that met
// damaged data ("File error!").
int CelshowMain(int argc, char* argv[]);
