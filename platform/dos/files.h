// File services of the DOS runtime that POSIX lacks under the same name.
// Inputs are opened through io/input.h, outputs written through io/output_file.h.
#pragma once

namespace dos {

// Length in bytes of the file open on the handle; -1 when it has none.
long filelength(int handle);

}  // namespace dos
