// celexport's outputs go through the one output module: written unnamed
// beside the name and given it at the end; an existing file is replaced only with
// -y; a device or a FIFO (or a link to one) is written through.
#pragma once

#include <string>

#include "io/output_file.h"

namespace cel {

class OutputFile : public io::OutputFile {
 public:
  using io::OutputFile::Open;
  bool Open(const std::string& path, bool overwrite, std::string* why) { return Open(path, Rules(overwrite), why); }
  static io::OutputRules Rules(bool overwrite) {
    io::OutputRules rules;
    rules.replace = overwrite;
    return rules;
  }
};

}  // namespace cel
