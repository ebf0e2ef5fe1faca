// The directory search: find first and find next over a file specification
// with the wildcards * and ?, as the DOS runtime offered them.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace dos {

// Search attribute 0: ordinary files only (no directories, no hidden files).
inline constexpr unsigned kAttrNormal = 0;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The state of one search and the name of the file it found last. A name is
// reported bare, without the directory part of the specification.
struct FindData {
  std::string name;
  // the search in progress; released when the search ends or the record goes away
  std::unique_ptr<DIR, DirCloser> dir;
  std::string directory;
  std::string pattern;
};

// Starts a search: the specification is an optional directory part (up to the
// last '/') and a name pattern. Fills data->name with the first regular file
// whose name matches and returns 0; returns non-zero when none matches or the
// directory can't be read.
int FindFirst(const char* spec, unsigned attributes, FindData* data);
// The next matching file of the same search: 0 and data->name, or non-zero at the end.
int FindNext(FindData* data);

// A name that exists is that name, whatever wildcard characters it holds:
// when the specification names exactly a file that the search would report
// (regular, links followed, not hidden), fills data->name with it and returns
// 0, and FindNext then finds no more. Non-zero when there is none; the search
// is then FindFirst's.
int FindExact(const char* spec, FindData* data);

// True when the name matches the pattern: * any run of characters, ? any one
// character, letters without regard to case; a pattern ending in ".*" also
// matches the name without any extension, so "*.*" matches every name.
bool MatchPattern(const char* pattern, const char* name);

}  // namespace dos
