// celpress's one fatal path and its help text.
#pragma once

#include <string>

// The text of a code's message (the box pads it to 51 characters); "UNKNOWN ERROR!" for codes outside the table.
const char* ErrorMessage(int code);
void PrintErrorString(int code);
// A reader's note of why a library refused a file ("PNG: invalid signature"),
// printed under the box of the code that the reader returns.
void SetErrorReason(const std::string& reason);
// The note set last; empty when none.
const std::string& ErrorReason();
// Prints the boxed message of the code, rings the bell and ends the run with the code as status.
[[noreturn]] void ErrorExit(int code);
// A program that shares celpress's writer but ends its failures its own way
// (a line of its own and its own status) sets this; ErrorExit then calls it
// instead of printing the box. It must end the program.
using FatalHandler = void (*)(int code);
void SetFatalHandler(FatalHandler handler);
// Prints the help text, after the box of the code unless it is 0, and ends the run with the code.
[[noreturn]] void PrintUsage(int code);
// PrintUsage with a note printed between the error box and the help text.
[[noreturn]] void PrintUsage(int code, const char* note);
