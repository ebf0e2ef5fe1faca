// The cell list: the names that match the file specification, sorted, with
// the ping-pong tail.
#pragma once

#include <array>
#include <cstddef>

inline constexpr size_t kNameSize = 80;    // 79 characters and the terminator
inline constexpr int kMaxFiles = 100;      // names kept by the search
inline constexpr int kMaxListNames = 200;  // room for the ping-pong tail
extern std::array<std::array<char, kNameSize>, kMaxListNames> NameList;
extern int NamesFound;

// Builds the sorted cell list (and the ping-pong tail) and prints its messages;
// ends the run with code 6 when nothing matches.
void GetNames(const char* fileSpec, bool pingPong);
// The pieces of GetNames: the search (appends to NameList), the exchange sort, the tail.
void SearchNames(const char* fileSpec);
void SortNames();
void AddPingPong();
