/*
 * Runs celedit by passing the command line to CeleditMain and exiting with its status.
 */
#include "edit/celedit.h"

int main(int argc, char* argv[]) { return edit::CeleditMain(argc, argv); }
