// Preloaded into a program by a test: the first read of the file named by
// CEL_SHRINK_FILE first cuts that file to CEL_SHRINK_TO bytes, as when a file
// shrinks between the moment its size is taken and the moment it is read.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real_read)(int, void*, size_t);
  static int done;
  if (!real_read) real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const char* file = getenv("CEL_SHRINK_FILE");
  const char* to = getenv("CEL_SHRINK_TO");
  if (!done && file && to) {
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && stat(file, &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      done = 1;
      if (truncate(file, atoll(to)) != 0) abort();
    }
  }
  return real_read(fd, buf, count);
}

// The same read, where the compiler checks the buffer's size.
ssize_t __read_chk(int fd, void* buf, size_t count, size_t size) {
  (void)size;
  return read(fd, buf, count);
}
