// Names as the programs print them: text as it is, anything that could steer a
// terminal or is no UTF-8 made visible.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/console.h"

namespace {

// One row of a table: a label that names the row in failure messages, the name as given, and the
// exact text dos::Printable must return for it.
struct Case {
  const char* what;
  std::string name;
  std::string shown;
};

// The backslash row passes untouched because nothing in it needs escaping, so a literal "\x07"
// typed into a name is left as written. Backslashes are doubled only in a result that already
// holds an escape.
TEST(Printable, PlainTextIsPrintedByteForByte) {
  const Case cases[] = {
      {"a DOS name", "CELL0001.BMP", "CELL0001.BMP"},
      {"a path with blanks and punctuation", "../my cells/a b~#$%&'()*+,;=@[]^`{|}.gif",
       "../my cells/a b~#$%&'()*+,;=@[]^`{|}.gif"},
      {"a backslash on its own", "dir\\x07.pcx", "dir\\x07.pcx"},
      {"two-, three- and four-byte UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E.tga",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E.tga"},
      {"the last code points of each length", "\xDF\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF",
       "\xDF\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
      {"U+00A0 follows the C1 controls", "\xC2\xA0", "\xC2\xA0"},
      {"empty", "", ""},
  };
  // Streaming c.what into the expectation labels each failure with its row, so one loop reports
  // every row on its own.
  for (const Case& c : cases) EXPECT_EQ(dos::Printable(c.name), c.shown) << c.what;
}

// Esc is shown as \e, and line feed, carriage return and tab as \n, \r and \t. Every other byte
// that is shown escaped becomes \x with two lowercase hex digits. Each byte of a broken or
// forbidden UTF-8 sequence is escaped by itself, while the valid text around it is kept.
TEST(Printable, ControlsEscapesAndBrokenUtf8AreMadeVisible) {
  const Case cases[] = {
      {"a title and a clear screen", "C\x1B]0;PWNED\x07\x1B[2J.BMP", "C\\e]0;PWNED\\x07\\e[2J.BMP"},
      {"line ends and a tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"NUL-free C0 and DEL", std::string("\x01\x1F\x7F", 3), "\\x01\\x1f\\x7f"},
      {"a C1 CSI, which some terminals obey",
       "a\xC2\x9B"
       "2J",
       "a\\xc2\\x9b2J"},
      {"a byte that is no UTF-8", "cell\xFF.gif", "cell\\xff.gif"},
      {"a lone continuation byte", "\x80x", "\\x80x"},
      {"a truncated sequence", "\xE2\x82", "\\xe2\\x82"},
      {"a sequence cut by a plain byte", "\xE2(x", "\\xe2(x"},
      {"an overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      // once something is shown escaped, a backslash is doubled so the result reads one way
      {"a backslash beside a control", "a\\x07\x07", "a\\\\x07\\x07"},
      {"text around survives", "caf\xC3\xA9\x1B", "caf\xC3\xA9\\e"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::Printable(c.name), c.shown) << c.what;
}

// Bytes 1 to 255 go in together as one string, so the input holds every control and many broken
// sequences side by side. NUL is not among them.
TEST(Printable, NothingThatReachesTheTerminalIsAControl) {
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  const std::string shown = dos::Printable(every);
  // Using unsigned char keeps bytes from 0x80 up at 128 to 255, so the UTF-8 left in the result
  // passes the >= 0x20 test instead of reading as negative.
  for (unsigned char c : shown) {
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c);
  }
}

}  // namespace
