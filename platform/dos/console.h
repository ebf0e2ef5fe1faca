// The console: standard output, shown as the PC's code page 437 would show it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace dos {

// Writes bytes to standard output; byte 0xDB (a full block) becomes U+2588,
// unless it begins a UTF-8 character (of a name); every other byte passes unchanged.
void ConsoleWrite(const char* bytes, size_t count);
// printf to the console, through ConsoleWrite.
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ConsoleVPrintf(const char* format, va_list args);

// A name (of a file, or an argument) as it may be printed: control characters,
// escape sequences and bytes that are not UTF-8 are made visible as \e, \n,
// \x07, \xff and so on, so that no name can steer the terminal. A name of
// printable text comes back byte for byte; once anything in a name is made
// visible, its backslashes are doubled too, so that the result reads one way only.
std::string Printable(std::string_view name);

// A name as a shell reads it back: as it is when it holds only safe
// characters, else in single quotes.
std::string ShellWord(const std::string& name);

// A hook that also gets every byte written to the console (the emulated PC uses it
// to draw text on the graphics screen); null for none.
using ConsoleHook = void (*)(const char* bytes, size_t count);
void SetConsoleHook(ConsoleHook hook);

// Takes the text (as it would go to standard output) instead of standard
// output when it returns true; null for none. The hook is called either way.
using ConsoleDivert = bool (*)(const char* bytes, size_t count);
void SetConsoleDivert(ConsoleDivert divert);

}  // namespace dos
