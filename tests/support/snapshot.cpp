/*
 * Records a folder's tree into a map from each path below it to its owner, its mode and, for
 * regular files, its bytes. Subfolders are entered depth-first.
 */
#include "tests/support/snapshot.h"

#include <sys/stat.h>

#include "tests/support/testutil.h"

namespace testutil {

namespace {

void SnapshotInto(const std::string& root, const std::string& at, std::map<std::string, std::string>* all) {
  for (const std::string& n : FileNames(root + at)) {
    const std::string path = at + "/" + n;
    struct stat st {};
    // lstat describes a symbolic link itself, so a link is never taken for a folder and entered.
    lstat((root + path).c_str(), &st);
    std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      const Bytes b = ReadFile(root + path);
      what += " " + std::string(b.begin(), b.end());
    }
    (*all)[path] = what;
    if (S_ISDIR(st.st_mode)) SnapshotInto(root, path, all);
  }
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  SnapshotInto(dir, "", &all);
  return all;
}

}  // namespace testutil
