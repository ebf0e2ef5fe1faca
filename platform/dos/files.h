// File services of the DOS runtime that POSIX lacks under the same name.
#pragma once

namespace dos {

// Length in bytes of the file open on the handle; -1 when it has none.
long filelength(int handle);

}  // namespace dos
