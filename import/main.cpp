/*
 * Program entry that passes its arguments straight to CelimportMain and returns its result as the
 * exit status.
 */
#include "import/celimport.h"

int main(int argc, char** argv) { return importer::CelimportMain(argc, argv); }
