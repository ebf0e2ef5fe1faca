// What every program's command line does alike: numbers read in a range, and
// one reply to a command line that can't be taken. The reply is two lines on
// standard error, the first naming what is wrong ("celexport: unknown option
// '--bogus'"), the second where help is ("Try 'celexport --help' for more
// information."), and the program ends with status 2.
#pragma once

#include <getopt.h>

#include <string>
#include <string_view>

namespace cli {

// The status of a command line that can't be taken.
inline constexpr int kUsageStatus = 2;

// Prints "PROGRAM: what" and the line that says where help is, on standard
// error; returns kUsageStatus. Names in what are the caller's to quote.
int Misuse(const char* program, const std::string& what);

// "unknown option '--bogus'": the option as given, without a value joined to
// it by '=', made printable.
std::string Unknown(std::string_view option);

// "option '--speed' needs a value".
std::string NeedsValue(std::string_view option);

// The reply to what getopt_long (with opterr = 0 and an option string that
// begins with ':' after any '+') returned for an option it could not take:
// '?' for an unknown option or a value given to one that takes none, ':' for
// a missing value.
int GetoptMisuse(const char* program, int returned, char* const argv[], const option* longs);

// A whole number from low to high, in decimal with an optional sign; false
// with *why naming the option, the range and the text ("option '--diff'
// takes a whole number from 0 to 255, not '300'").
bool Integer(std::string_view option, const char* text, long long low, long long high, long long* value,
             std::string* why);
// The same for a part of a value that the caller describes itself.
bool Integer(const char* text, long long low, long long high, long long* value);

// A decimal number (such as 2.5) from low to high; nothing that is not finite.
bool Decimal(std::string_view option, const char* text, double low, double high, double* value, std::string* why);

}  // namespace cli
