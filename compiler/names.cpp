// The cell list: the files that match the file specification, at most 100, sorted
// by byte order, with the sequence played backwards appended for ping-pong.
#include "compiler/names.h"

#include <cstring>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "platform/dos/console.h"
#include "platform/dos/dirsearch.h"

std::array<std::array<char, kNameSize>, kMaxListNames> NameList;
int NamesFound = 0;

void SearchNames(const char* fileSpec) {
  dos::FindData found;
  int done = dos::FindFirst(fileSpec, dos::kAttrNormal, &found);
  while (!done) {
    if (found.name.size() >= kNameSize) {
      // An entry holds 79 characters; a cut name would open another file or none.
      dos::ConsolePrintf("WARNING:  Name longer than %zu characters, skipping [%s]\n", kNameSize - 1,
                         dos::Printable(found.name).c_str());
    } else {
      std::memcpy(NameList[NamesFound].data(), found.name.c_str(), found.name.size() + 1);
      ++NamesFound;
      if (NamesFound == kMaxFiles) {
        dos::ConsolePrintf("WARNING:  Max files reached, ignoring extra files\n");
        break;
      }
    }
    done = dos::FindNext(&found);
  }
}

void SortNames() {
  for (int pass = 0; pass < NamesFound - 1; ++pass) {
    for (int j = 0; j < NamesFound - 1; ++j) {
      if (std::strcmp(NameList[j].data(), NameList[j + 1].data()) > 0) std::swap(NameList[j], NameList[j + 1]);
    }
  }
}

void AddPingPong() {
  int n = NamesFound;
  // the last cell is not repeated at the turn; the first one closes the list
  for (int i = n - 2; i >= 0; --i) NameList[NamesFound++] = NameList[i];
}

void GetNames(const char* fileSpec, bool pingPong) {
  SearchNames(fileSpec);
  if (NamesFound == 0) ErrorExit(code::kNoFiles);
  SortNames();
  if (pingPong) AddPingPong();
  dos::ConsolePrintf("Total cells in animation:  %d\n", NamesFound);
}
