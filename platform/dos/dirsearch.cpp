/*
 * Finds the files of one directory whose names match a DOS wildcard pattern. FindFirst splits the
 * specification into a directory and a pattern, opens the directory and hands the scan to
 * FindNext. FindExact instead takes a name that exists as it stands, whatever wildcards it holds.
 * The open DIR in FindData carries a search from one call to the next and is closed when it ends.
 */
#include "platform/dos/dirsearch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace dos {
namespace {

bool SameLetter(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// Iterative wildcard match with one back-track point for the last '*'.
bool Glob(const char* p, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && SameLetter(*p, *n))) {
      ++p;
      ++n;
    } else if (star) {
      // On a mismatch after a '*', that star swallows one more character of the name and matching
      // starts again: "a*c" on "abxc" retries from 'x', then from 'c', where it matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

// A plain file that the search may report: regular (links followed), not hidden.
bool Eligible(DIR* dir, const char* name) {
  if (name[0] == '.') return false;
  struct stat st;
  if (fstatat(dirfd(dir), name, &st, 0) != 0) return false;
  return S_ISREG(st.st_mode);
}

}  // namespace

bool MatchPattern(const char* pattern, const char* name) {
  if (Glob(pattern, name)) return true;
  size_t length = std::strlen(pattern);
  // "README.*" fails on "README" in Glob, which wants the dot, so the stem "README" is tried on
  // its own.
  if (length >= 2 && std::strcmp(pattern + length - 2, ".*") == 0 && !std::strchr(name, '.')) {
    std::string stem(pattern, length - 2);
    return Glob(stem.c_str(), name);
  }
  return false;
}

int FindFirst(const char* spec, unsigned /*attributes*/, FindData* data) {
  data->dir.reset();
  data->name.clear();
  const char* slash = std::strrchr(spec, '/');
  if (slash) {
    data->directory.assign(spec, static_cast<size_t>(slash - spec) + 1);
    data->pattern = slash + 1;
  } else {
    data->directory = ".";
    data->pattern = spec;
  }
  // An empty name part, as in "dir/", matches nothing.
  if (data->pattern.empty()) return 1;
  data->dir.reset(opendir(data->directory.c_str()));
  if (!data->dir) return 1;
  return FindNext(data);
}

int FindExact(const char* spec, FindData* data) {
  data->dir.reset();
  data->name.clear();
  const char* slash = std::strrchr(spec, '/');
  const char* name = slash ? slash + 1 : spec;
  struct stat st;
  if (*name == '\0' || *name == '.' || stat(spec, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  data->directory = slash ? std::string(spec, static_cast<size_t>(slash - spec) + 1) : ".";
  data->pattern = name;
  data->name = name;
  return 0;
}

int FindNext(FindData* data) {
  if (!data->dir) return 1;
  while (dirent* entry = readdir(data->dir.get())) {
    if (MatchPattern(data->pattern.c_str(), entry->d_name) && Eligible(data->dir.get(), entry->d_name)) {
      data->name = entry->d_name;
      return 0;
    }
  }
  // With the directory closed, later FindNext calls return 1 at once.
  data->dir.reset();
  return 1;
}

}  // namespace dos
