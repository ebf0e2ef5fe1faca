/*
 * Entry point that passes its arguments to CelinfoMain and exits with its result.
 */
#include "export/celexport.h"

int main(int argc, char* argv[]) { return CelinfoMain(argc, argv); }
