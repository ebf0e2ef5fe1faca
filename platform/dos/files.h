// File names as the file system resolves them.
#pragma once

#include <string>

namespace dos {

// The full name of the file that a name refers to, links followed; empty when
// no such file exists.
std::string ResolvedName(const char* name);

}  // namespace dos
