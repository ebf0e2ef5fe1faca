// celexport and celinfo: the programs (their main), kept in the library so that tests can run them.
#pragma once

int CelexportMain(int argc, char* argv[]);
int CelinfoMain(int argc, char* argv[]);
