#include "player/celshow.h"

int main(int argc, char* argv[]) { return CelshowMain(argc, argv); }
