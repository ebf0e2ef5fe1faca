/*
 * Hands the command line to CelpressMain and returns its status.
 */
#include "compiler/celpress.h"

int main(int argc, char** argv) { return CelpressMain(argc, argv); }
