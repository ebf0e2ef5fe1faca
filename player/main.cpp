#include "cli/standard_options.h"
#include "player/celshow.h"

int main(int argc, char* argv[]) {
  // --help or --version alone; with more arguments it is the name of a show, as any other
  if (argc == 2 && cli::Answer(argv[1], "celshow", CelshowHelp)) return 0;
  return CelshowMain(argc, argv);
}
