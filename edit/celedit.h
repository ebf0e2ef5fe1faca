// celedit: the program (its main), kept in the library so that tests can run it.
#pragma once

namespace edit {

int CeleditMain(int argc, char* argv[]);

}  // namespace edit
