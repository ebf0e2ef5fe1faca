// The cell list: every file that matches the file specification, sorted by
// byte order, the first 100 of them kept, with the sequence played backwards
// appended for ping-pong. The cells are read from the folder that the
// specification names.
#include "compiler/names.h"

#include <algorithm>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "platform/dos/console.h"
#include "platform/dos/dirsearch.h"
#include "show/show_writer.h"

std::array<std::array<char, kNameSize>, kMaxListNames> NameList;
int NamesFound = 0;

namespace {

// The folder part of the file specification, up to and including its last
// '/'; empty for the current folder.
std::string CellFolder;

}  // namespace

void SearchNames(const char* fileSpec) {
  const char* slash = std::strrchr(fileSpec, '/');
  CellFolder.assign(fileSpec, slash ? static_cast<size_t>(slash - fileSpec) + 1 : 0);

  std::vector<std::string> found_names;
  dos::FindData found;
  // a file of exactly that name is the one cell, whatever wildcard characters it holds
  int done = dos::FindExact(fileSpec, &found);
  if (done) done = dos::FindFirst(fileSpec, dos::kAttrNormal, &found);
  while (!done) {
    if (found.name.size() >= kNameSize) {
      // An entry holds 79 characters; a cut name would open another file or none.
      dos::ConsolePrintf("WARNING:  Name longer than %zu characters, skipping [%s]\n", kNameSize - 1,
                         dos::Printable(found.name).c_str());
    } else {
      found_names.push_back(found.name);
    }
    done = dos::FindNext(&found);
  }

  // The directory reports its names in no useful order: the limit takes the
  // first names in the order the cells are compiled in.
  SortNames(found_names);
  size_t kept = std::min(found_names.size(), size_t{kMaxFiles});
  for (size_t i = 0; i < kept; ++i) {
    std::memcpy(NameList[NamesFound].data(), found_names[i].c_str(), found_names[i].size() + 1);
    ++NamesFound;
  }
  if (found_names.size() >= size_t{kMaxFiles}) {
    dos::ConsolePrintf("WARNING:  Max files reached, ignoring extra files\n");
    size_t left_out = found_names.size() - kept;
    if (left_out == 1) {
      dos::ConsolePrintf("          1 file left out: [%s]\n", dos::Printable(found_names[kept]).c_str());
    } else if (left_out > 1) {
      dos::ConsolePrintf("          %zu files left out: [%s] to [%s]\n", left_out,
                         dos::Printable(found_names[kept]).c_str(), dos::Printable(found_names.back()).c_str());
    }
  }
}

void SortNames(std::vector<std::string>& names) {
  // bytes compared as unsigned values, as strcmp does: case counts, and digits are not numbers
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
}

std::string CellPath(int index) { return CellFolder + NameList[index].data(); }

void AddPingPong() {
  const int n = NamesFound;
  // the show's order (the last cell is not repeated at the turn; the first one closes the list)
  const int total = static_cast<int>(show::FramesInOrder(n, true));
  for (int k = n; k < total; ++k) NameList[NamesFound++] = NameList[show::PictureOfFrame(k, n)];
}

void GetNames(const char* fileSpec, bool pingPong) {
  SearchNames(fileSpec);
  if (NamesFound == 0) ErrorExit(code::kNoFiles);
  if (pingPong) AddPingPong();
  dos::ConsolePrintf("Total cells in animation:  %d\n", NamesFound);
}
