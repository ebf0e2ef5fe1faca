/*
 * Program entry point that passes its arguments to CelexportMain and returns that status.
 */
#include "export/celexport.h"

int main(int argc, char* argv[]) { return CelexportMain(argc, argv); }
