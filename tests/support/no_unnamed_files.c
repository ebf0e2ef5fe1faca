/* Runs a program on file systems that have no unnamed files:
 *   no_unnamed_files PROGRAM [ARGUMENT...] */
#define _GNU_SOURCE /* O_TMPFILE */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tests/support/no_unnamed_files.h"

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: no_unnamed_files PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  if (RefuseUnnamedFiles() != 0) {
    fprintf(stderr, "no_unnamed_files: the filter could not be set: %s\n", strerror(errno));
    return 125;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "no_unnamed_files: %s: %s\n", argv[1], strerror(errno));
  return 127;
}
