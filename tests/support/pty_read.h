// The test's side of a pseudo-terminal, read with no clock: each wait blocks
// for what it checks, and a program that never gets there is the test
// runner's to stop.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testutil {

// Hands what the program on the other side of a pseudo-terminal writes to
// feed until done holds. Nothing is timed: a program that never writes it is
// stopped by the test runner's guard. False when the terminal fails first.
template <typename Done, typename Feed>
bool ReadTerminalUntil(int master, Done done, Feed feed) {
  char buf[65536];
  while (!done()) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      feed(std::string(buf, static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    }
  }
  return true;
}

// Hands everything written to feed until nobody holds the terminal any more:
// once the program, and whatever it handed the terminal to, have closed it,
// this side reads what was written before and then the end. Nothing is timed.
template <typename Feed>
void ReadTerminalToEnd(int master, Feed feed) {
  ReadTerminalUntil(
      master, [] { return false; }, feed);
}

}  // namespace testutil
