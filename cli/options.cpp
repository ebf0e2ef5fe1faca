/*
 * Builds a program's --help text from its Options table and reads argv against the same table.
 * Parse walks the arguments, finds each option's row by long name or short letter, and fetches its
 * value from after '=', from the rest of a letter cluster, or from the next argument. Take then
 * reads that value as the row's Takes says and calls the row's handler. HelpText pads each row's
 * left part to one column, two past the widest listed row when Options.column is 0.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/command_line.h"
#include "cli/quote.h"
#include "cli/standard_options.h"

namespace cli {
namespace {

// Long names line up whether or not a row has a letter: "  -s, --" and "      --" are both eight
// characters, so "  -s, --speed MS" and "      --name" start the name at the same place.
std::string Left(const Option& o) {
  std::string left = o.letter ? std::string("  -") + o.letter + ", --" : std::string("      --");
  left += o.name;
  if (o.takes != Takes::kNothing && !o.value.empty()) left += " " + o.value;
  return left;
}

const Option* Long(const Options& options, std::string_view name) {
  for (const Option& o : options.table) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const Option* Short(const Options& options, char letter) {
  for (const Option& o : options.table) {
    if (o.letter && o.letter == letter) return &o;
  }
  return nullptr;
}

// Reads the value of o as given by the name `as` (such as "--speed" or "-s")
// and hands it over; returns the handler's answer or the misuse.
int Take(const Options& options, const Option& o, const std::string& as, const char* text) {
  // Rows with no handler are answered here: the one named "help" prints the help text, any other
  // prints the version line, and both end the program with status 0.
  if (!o.handle) {
    if (o.name == "help") {
      std::fputs(HelpText(options).c_str(), stdout);
    } else {
      std::fputs(VersionLine(options.program).c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
  }
  Given given;
  given.text = text ? text : "";
  std::string why;
  switch (o.takes) {
    case Takes::kNothing:
    case Takes::kText: break;
    case Takes::kInteger:
      if (!Integer("--" + o.name, text, o.min, o.max, &given.integer, &why)) return Misuse(options.program, why);
      break;
    case Takes::kDecimal:
      if (!Decimal("--" + o.name, text, o.low, o.high, &given.decimal, &why)) return Misuse(options.program, why);
      break;
    case Takes::kChoice: {
      size_t i = 0;
      while (i < o.choices.size() && o.choices[i] != given.text) ++i;
      if (i == o.choices.size()) {
        // "luma or max", "fit, fill or stretch"
        std::string words;
        for (size_t k = 0; k < o.choices.size(); ++k) {
          // Words are joined with ", " and the last with " or ": three choices give "fit, fill or
          // stretch".
          if (k > 0) words += k + 1 == o.choices.size() ? " or " : ", ";
          words += o.choices[k];
        }
        return Misuse(options.program,
                      "option '--" + o.name + "' takes " + words + ", not '" + Terminal(given.text) + "'");
      }
      given.choice = i;
      break;
    }
  }
  (void)as;
  return o.handle(given);
}

}  // namespace

std::string HelpText(const Options& options) {
  size_t column = options.column;
  if (column == 0) {
    for (const Option& o : options.table) {
      // Hidden rows do not widen the column; "  -s, --speed MS" (16 characters) makes it 18.
      if (!o.hidden) column = std::max(column, Left(o).size() + 2);
    }
  }
  std::string text = options.usage;
  if (!options.heading.empty()) text += options.heading + "\n";
  for (const Option& o : options.table) {
    if (o.hidden) continue;
    std::string left = Left(o);
    // a left part too wide for the column has its help begin on the next line
    if (left.size() + 2 > column) {
      left += "\n";
      left += std::string(column, ' ');
    } else {
      left.resize(column, ' ');
    }
    text += left;
    // Each '\n' in the help is followed by spaces up to the column, so later help lines are
    // indented like the first.
    for (const char c : o.help) {
      text += c;
      if (c == '\n') text += std::string(column, ' ');
    }
    text += "\n";
  }
  return text + options.trailer;
}

int Parse(const Options& options, int argc, char* const argv[], std::vector<std::string>* operands) {
  const char* program = options.program;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and anything after "--" are operands, kept in the order given.
    if (ended || arg.size() < 2 || arg[0] != '-') {
      operands->emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      // The name stops before '=': "--speed=5" looks up "speed" and takes "5" as the value.
      const std::string name(arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2));
      const Option* o = Long(options, name);
      if (!o) return Misuse(program, Unknown(arg));
      const std::string as = "--" + name;
      const char* value = nullptr;
      if (o->takes == Takes::kNothing) {
        if (eq != std::string_view::npos) return Misuse(program, "option '" + Terminal(as) + "' takes no value");
      } else if (eq != std::string_view::npos) {
        value = argv[i] + eq + 1;
      } else if (i + 1 < argc) {
        // The next argument is taken as the value and skipped even when it begins with '-'.
        value = argv[++i];
      } else {
        return Misuse(program, NeedsValue(as));
      }
      // Any status other than kGoOn ends the reading at once; later arguments are neither read nor
      // checked.
      if (const int status = Take(options, *o, as, value); status != kGoOn) return status;
      continue;
    }
    // one short letter or several grouped, the last of them perhaps with its value
    for (size_t k = 1; k < arg.size(); ++k) {
      const Option* o = Short(options, arg[k]);
      const std::string as = std::string("-") + arg[k];
      if (!o) return Misuse(program, Unknown(as));
      const char* value = nullptr;
      if (o->takes != Takes::kNothing) {
        if (k + 1 < arg.size()) {
          // In "-s5" the value is "5": the rest of the cluster after the letter.
          value = argv[i] + k + 1;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return Misuse(program, NeedsValue(as));
        }
      }
      if (const int status = Take(options, *o, as, value); status != kGoOn) return status;
      // Once a letter has taken a value, the rest of the argument was that value, so no more
      // letters are read from it.
      if (value) break;
    }
  }
  return kGoOn;
}

}  // namespace cli
