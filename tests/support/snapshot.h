// What a folder holds, to tell whether anything in it changed.
#pragma once

#include <map>
#include <string>

namespace testutil {

// Everything under a folder, each file and folder by its path below it
// ("/a/b") with its owner, mode and bytes: two snapshots compare equal only
// when nothing in it changed.
std::map<std::string, std::string> Snapshot(const std::string& dir);

}  // namespace testutil
