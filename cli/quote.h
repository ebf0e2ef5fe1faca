// A name (of a file, or an argument) as each of its readers needs it. A name is
// bytes: mostly UTF-8, but a file name may hold any byte but NUL and '/', and
// an argument any byte but NUL, so every form here takes any bytes.
//
//   Terminal  for a person: control characters (the direction controls
//             too), escape sequences and bytes that are not UTF-8 made visible
//             (\e, \n, \x07, \xff, \xe2\x80\xae), so that no name can steer
//             the terminal or turn the text around it. Not reversible: it is
//             for reading.
//   Shell     for pasting into bash: a word that bash reads back as exactly
//             these bytes.
//   Html      for the text or an attribute value of an HTML page.
//   Json      for a JSON document: a string that decodes back to these bytes.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Text of printable UTF-8 comes back byte for byte. Anything else (C0 and C1
// controls, DEL, the marks and controls of direction U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069, a malformed, overlong or truncated
// sequence, a surrogate, a code point past U+10FFFF) is written \e, \n, \r,
// \t or \xHH, a byte at a time; once anything in a name is made visible, its backslashes are doubled
// too, so that the result reads one way only.
std::string Terminal(std::string_view text);

// One word of bash: a plain word (letters, digits and ._/+,:@%-) as it is;
// other printable text in single quotes ('it'\''s'); text with anything that
// the terminal form would make visible in bash's $'...' quotes, that written
// as the terminal form writes it (\t, \xff), a byte at a time, with \\ and
// \', so that the word is also safe to print on a terminal. A
// NUL can be in no name nor argument, and no word of bash can hold one.
std::string Shell(std::string_view text);

// & < > " ' as &amp; &lt; &gt; &quot; &#39;; every other byte as it is.
std::string Html(std::string_view text);

// A JSON string, quotes included, that any JSON reader takes. UTF-8 is kept
// as it is, but for the controls (C0, DEL, C1 and those of direction, as
// \uXXXX, so that the document is safe on a terminal too) and " and \. A byte that is not part of
// well-formed UTF-8 is written as the lone surrogate \udcXX, XX the byte
// (0x80 to 0xff): the convention of Python's surrogateescape, so that
// json.loads(text) followed by .encode('utf-8', 'surrogateescape') gives back
// the bytes exactly.
std::string Json(std::string_view text);

// The same, also safe inside an HTML <script> element: < > & and U+2028,
// U+2029 as \uXXXX as well.
std::string JsonInScript(std::string_view text);

}  // namespace cli
