// The cell list: the names that match the file specification, sorted, the
// first 100 kept, with the ping-pong tail; and where the cells are read from.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

inline constexpr size_t kNameSize = 80;    // 79 characters and the terminator
inline constexpr int kMaxFiles = 100;      // names kept by the search
inline constexpr int kMaxListNames = 200;  // room for the ping-pong tail
extern std::array<std::array<char, kNameSize>, kMaxListNames> NameList;
extern int NamesFound;

// Builds the sorted cell list (and the ping-pong tail) and prints its messages;
// ends the run with code 6 when nothing matches.
void GetNames(const char* fileSpec, bool pingPong);
// The pieces of GetNames: the search (every match sorted, the first 100
// appended to NameList, with a warning naming those left out), the sort, the tail.
void SearchNames(const char* fileSpec);
void SortNames(std::vector<std::string>& names);
void AddPingPong();
// The name to open cell index by: the folder of the file specification and the
// entry's name.
std::string CellPath(int index);
