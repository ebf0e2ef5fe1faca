#include "cli/command_line.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cli/quote.h"

namespace cli {
namespace {

// (built up in place: g++ 12 at -O3 takes "'" + string + "'" for an overlapping copy)
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += Terminal(text);
  quoted += '\'';
  return quoted;
}

// %g without an exponent for the numbers an option's range is made of.
std::string Figure(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

bool Refuse(std::string_view option, const std::string& kind, const char* text, std::string* why) {
  *why = "option " + Quoted(option) + " takes " + kind + ", not " + Quoted(text);
  return false;
}

}  // namespace

int Misuse(const char* program, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, what.c_str(), program);
  return kUsageStatus;
}

std::string Unknown(std::string_view option) {
  if (option.starts_with("--")) option = option.substr(0, option.find('='));
  return "unknown option " + Quoted(option);
}

std::string NeedsValue(std::string_view option) { return "option " + Quoted(option) + " needs a value"; }

int GetoptMisuse(const char* program, int returned, char* const argv[], const option* longs) {
  // the argument getopt_long was reading (for a short option in the middle of
  // a cluster, such as -zq, it has not moved on: optopt names that one)
  const std::string_view arg = optind > 0 ? argv[optind - 1] : "";
  // a long option's own code past the letters (optopt then says it) never is a short option
  const bool letter = optopt > 0 && optopt < 256;
  const std::string short_option = std::string("-") + static_cast<char>(optopt);
  if (returned == ':') return Misuse(program, NeedsValue(arg.starts_with("--") || !letter ? arg : short_option));
  if (optopt == 0) return Misuse(program, Unknown(arg));
  // a long option that takes no value, given one (--quiet=1): getopt_long
  // says so with that option's short letter
  if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    for (const option* o = longs; o && o->name; ++o) {
      if (o->val == optopt && o->has_arg == no_argument && name == o->name) {
        return Misuse(program, "option " + Quoted(arg.substr(0, arg.find('='))) + " takes no value");
      }
    }
  }
  return Misuse(program, Unknown(letter ? short_option : std::string(arg)));
}

bool Integer(const char* text, long long low, long long high, long long* value) {
  // strtoll would skip blanks before the number; nobody means them
  if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

bool Integer(std::string_view option, const char* text, long long low, long long high, long long* value,
             std::string* why) {
  if (Integer(text, low, high, value)) return true;
  const std::string kind = high == LLONG_MAX
                               ? "a whole number of " + std::to_string(low) + " or more"
                               : "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return Refuse(option, kind, text, why);
}

bool Decimal(std::string_view option, const char* text, double low, double high, double* value, std::string* why) {
  const std::string kind = high >= std::numeric_limits<double>::max()
                               ? "a number of " + Figure(low) + " or more"
                               : "a number from " + Figure(low) + " to " + Figure(high);
  if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return Refuse(option, kind, text, why);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high) return Refuse(option, kind, text, why);
  *value = v;
  return true;
}

}  // namespace cli
