// The four forms of a name, each checked on every byte value and on the ways
// UTF-8 goes wrong, against readers nobody here wrote: bash reads the shell
// form back, Python's json and html modules the JSON and HTML forms.
#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// Every byte alone, all of them in one name, and names that are no UTF-8 or
// that a careless quoting would get wrong.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int b = 0; b < 256; ++b) names.push_back(std::string(1, static_cast<char>(b)));
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  names.push_back(every);
  for (const char* s : {
           "cell\xFF.gif",
           "\x80x",
           "\xE2\x82",
           "\xE2(x",
           "\xC0\xAF",
           "\xE0\x80\xAF",
           "\xED\xA0\x80",
           "\xED\xB2\x80",
           "\xF4\x90\x80\x80",
           "\xF8\x88\x80\x80\x80",
           "\xC2\x9B"
           "2J",
           "\xC2\xA0",
           "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E",
           "\xDB\x80\xDB",
           "\xE2\x80\xA8\xE2\x80\xA9",
           "tab\there.ANM",
           "it's",
           "'",
           "''",
           "\\",
           "\\'",
           "a\\x41",
           "$HOME",
           "$(id)",
           "`id`",
           "!!",
           "a b",
           "*",
           "?",
           "[ab]",
           "{a,b}",
           "~root",
           "-n",
           "#c",
           "a=b",
           "=",
           ";",
           "&",
           "|",
           "<>",
           "\"",
           "\"'\"",
           "\x1B]0;owned\x07",
           "line\nend",
           "</script>",
           "&amp;",
           "\xEF\xBB\xBF",
           "x\x7F",
           "evil\xE2\x80\xAEgpj.anm",
           "\xE2\x81\xA7x\xE2\x81\xA9",
           "a\xD8\x9C\xE2\x80\x8F"
           "b",
       }) {
    names.push_back(s);
  }
  // a name with a tab, a quote and a line end between text that is no UTF-8
  names.push_back("\xFF\t'\n\xFE");
  return names;
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Runs a Python program on the forms (one a line in a file); it prints one
// line for each, which comes back.
std::vector<std::string> PythonLines(const std::string& program, const std::vector<std::string>& forms) {
  testutil::TempDir dir;
  std::string text;
  for (const std::string& f : forms) text += f + "\n";
  testutil::WriteFile(dir / "forms", text);
  const testutil::RunResult r = testutil::Run({"python3", "-c", program, dir / "forms"});
  EXPECT_EQ(r.status, 0) << r.err;
  return Lines(r.out);
}

TEST(Quote, TheShellFormIsReadBackByBashAsTheSameBytesInAnyLocale) {
  std::vector<std::string> names;
  std::string script;
  for (const std::string& name : Names()) {
    if (name.find('\0') != std::string::npos) continue;  // no argument can hold a NUL
    names.push_back(name);
    script += "printf '%s\\0' " + cli::Shell(name) + "\n";
  }
  for (const char* locale : {"C", "C.UTF-8"}) {
    testutil::RunOptions o;
    o.env = {{"LC_ALL", locale}};
    const testutil::RunResult r = testutil::Run({"bash", "-c", script}, o);
    ASSERT_EQ(r.status, 0) << locale << ": " << r.err;
    std::vector<std::string> read;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\0', start)) != std::string::npos; start = end + 1) {
      read.push_back(r.out.substr(start, end - start));
    }
    ASSERT_EQ(read.size(), names.size()) << locale;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(Hex(read[i]), Hex(names[i])) << locale << ": " << cli::Terminal(cli::Shell(names[i]));
    }
  }
}

TEST(Quote, TheShellFormIsPlainWhereItCanBeAndSafeOnATerminal) {
  const struct {
    std::string name, word;
  } cases[] = {
      {"OUT.ANM", "OUT.ANM"},
      {"../shows/a-b_c,d:e@f%g+h.ANM", "../shows/a-b_c,d:e@f%g+h.ANM"},
      {"", "''"},
      {"my show.ANM", "'my show.ANM'"},
      {"it's.ANM", "'it'\\''s.ANM'"},
      {"caf\xC3\xA9.ANM", "'caf\xC3\xA9.ANM'"},
      {"tab\there.ANM", "$'tab\\there.ANM'"},
      {"it's\n\\.ANM", "$'it\\'s\\n\\\\.ANM'"},
      {"\x1B[2J\x07", "$'\\e[2J\\x07'"},
      {"\xFF", "$'\\xff'"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::Shell(c.name), c.word) << c.word;
  // nothing of a word steers the terminal it is printed on
  for (const std::string& name : Names()) {
    const std::string word = cli::Shell(name);
    EXPECT_EQ(cli::Terminal(word), word) << Hex(name);
  }
}

TEST(Quote, TheJsonFormIsJsonThatDecodesBackToTheBytes) {
  std::vector<std::string> forms, script_forms;
  for (const std::string& name : Names()) {
    forms.push_back(cli::Json(name));
    script_forms.push_back(cli::JsonInScript(name));
  }
  // strict UTF-8 reading of the whole document, each line one JSON value
  const std::string program =
      "import json,sys\n"
      "for line in open(sys.argv[1], encoding='utf-8', errors='strict').read().split('\\n')[:-1]:\n"
      "    v = json.loads(line)\n"
      "    assert isinstance(v, str)\n"
      "    print(v.encode('utf-8', 'surrogateescape').hex())\n";
  const std::vector<std::string> names = Names();
  for (const auto* set : {&forms, &script_forms}) {
    const std::vector<std::string> decoded = PythonLines(program, *set);
    ASSERT_EQ(decoded.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(decoded[i], Hex(names[i])) << (*set)[i];
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(cli::Terminal(forms[i]), forms[i]) << "safe on a terminal: " << Hex(names[i]);
    EXPECT_EQ(script_forms[i].find_first_of("<>&"), std::string::npos) << script_forms[i];
  }
  EXPECT_EQ(cli::Json("a\xFF\"\\\n\x1B\xC2\x9B\xC3\xA9"), "\"a\\udcff\\\"\\\\\\n\\u001b\\u009b\xC3\xA9\"");
}

TEST(Quote, TheHtmlFormIsTextThatDecodesBackToTheBytes) {
  std::vector<std::string> forms;
  for (const std::string& name : Names()) forms.push_back(cli::Html(name));
  const std::string program =
      "import html,sys\n"
      "for line in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]:\n"
      "    text = html.unescape(line.decode('utf-8', 'surrogateescape'))\n"
      "    print(text.encode('utf-8', 'surrogateescape').hex())\n";
  // a line end in a name would split its line: those are checked by hand below
  std::vector<std::string> names, lines;
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i].find('\n') != std::string::npos) continue;
    names.push_back(Names()[i]);
    lines.push_back(forms[i]);
  }
  const std::vector<std::string> decoded = PythonLines(program, lines);
  ASSERT_EQ(decoded.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(decoded[i], Hex(names[i])) << lines[i];
    EXPECT_EQ(lines[i].find_first_of("<>\"'"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(cli::Html("line\n<b>&\"'"), "line\n&lt;b&gt;&amp;&quot;&#39;");
}

TEST(Quote, TheTerminalFormLetsNoControlThrough) {
  for (const std::string& name : Names()) {
    const std::string shown = cli::Terminal(name);
    for (unsigned char c : shown) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << Hex(name) << " byte " << int(c);
    EXPECT_EQ(cli::Terminal(shown), shown) << "shown once is shown for good: " << Hex(name);
  }
  EXPECT_EQ(cli::Terminal("a\xC2\x9B"
                          "b\\\xFF"),
            "a\\xc2\\x9bb\\\\\\xff");
}

// The marks and controls of direction would show a name's letters in another
// order ("evil\u202egpj.anm" as "evilmna.jpg"): the terminal form and the
// shell form show each byte of them, JSON each as \uXXXX. Their neighbours,
// and the joiner that emoji are made with, are plain text.
TEST(Quote, DirectionControlsAreMadeVisible) {
  const auto utf8 = [](uint32_t cp) {
    std::string s;
    if (cp < 0x800) {
      s += static_cast<char>(0xC0 | cp >> 6);
    } else {
      s += static_cast<char>(0xE0 | cp >> 12);
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    }
    return s + static_cast<char>(0x80 | (cp & 0x3F));
  };
  const auto bytes = [](const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    return out;
  };
  const struct {
    uint32_t cp;
    const char* json;  // empty: not a control
  } cases[] = {
      {0x061C, "\\u061c"}, {0x200E, "\\u200e"}, {0x200F, "\\u200f"}, {0x202A, "\\u202a"}, {0x202B, "\\u202b"},
      {0x202C, "\\u202c"}, {0x202D, "\\u202d"}, {0x202E, "\\u202e"}, {0x2066, "\\u2066"}, {0x2067, "\\u2067"},
      {0x2068, "\\u2068"}, {0x2069, "\\u2069"}, {0x061B, ""},        {0x200D, ""},        {0x2010, ""},
      {0x202F, ""},        {0x2065, ""},        {0x206A, ""},
  };
  for (const auto& c : cases) {
    const std::string mark = utf8(c.cp);
    const std::string name = "evil" + mark + "gpj.anm";
    SCOPED_TRACE(Hex(mark));
    if (*c.json) {
      EXPECT_EQ(cli::Terminal(name), "evil" + bytes(mark) + "gpj.anm");
      EXPECT_EQ(cli::Shell(name), "$'evil" + bytes(mark) + "gpj.anm'");
      EXPECT_EQ(cli::Json(name), "\"evil" + std::string(c.json) + "gpj.anm\"");
    } else {
      EXPECT_EQ(cli::Terminal(name), name);
      EXPECT_EQ(cli::Shell(name), "'" + name + "'");
      EXPECT_EQ(cli::Json(name), "\"" + name + "\"");
    }
  }
}

}  // namespace
