#include "platform/dos/files.h"

#include <climits>
#include <cstdlib>

namespace dos {

std::string ResolvedName(const char* name) {
  char resolved[PATH_MAX];
  if (!realpath(name, resolved)) return {};
  return resolved;
}

}  // namespace dos
