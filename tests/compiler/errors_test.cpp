// The error box, the message table and the ways out of the program.
#include <gtest/gtest.h>

#include <string>

#include "compiler/errors.h"
#include "platform/dos/console.h"

namespace {

// Collects every byte the console hook receives for the current box.
std::string g_console;
void Capture(const char* bytes, size_t count) { g_console.append(bytes, count); }

// What PrintErrorString hands the console, before the full block becomes UTF-8.
std::string BoxBytes(int code) {
  // The buffer is cleared, console output goes to Capture and stdout is captured and thrown away;
  // the hook is removed afterwards so later tests do not append here.
  g_console.clear();
  dos::SetConsoleHook(Capture);
  testing::internal::CaptureStdout();
  PrintErrorString(code);
  testing::internal::GetCapturedStdout();
  dos::SetConsoleHook(nullptr);
  return g_console;
}

// Each line is 76 wide: side lines are 2 + 72 + 2, and the message line is 2 + 14 for " FATAL
// ERROR [" + 3 digits + 4 for "]:  " + 51 + 2, so messages are padded to 51; the box ends with a
// blank line and the bell character.
std::string Expected(const std::string& code, const std::string& message) {
  const std::string blocks(76, '\xDB');
  const std::string side = "\xDB\xDB" + std::string(72, ' ') + "\xDB\xDB\n";
  std::string padded = message + std::string(51 - message.size(), ' ');
  return "\n" + blocks + "\n" + side + "\xDB\xDB FATAL ERROR [" + code + "]:  " + padded + "\xDB\xDB\n" + side +
         blocks + "\n\n\x07";
}

struct BoxCase {
  int code;
  const char* shown;
  const char* message;
};

class ErrorBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ErrorBoxTest, FiveLinesOfSeventySix) {
  const BoxCase& c = GetParam();
  std::string box = BoxBytes(c.code);
  EXPECT_EQ(box, Expected(c.shown, c.message));
  // every line of the box is 76 characters wide
  size_t start = 1;
  for (int line = 0; line < 5; ++line) {
    size_t end = box.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - start, 76u) << "line " << line;
    start = end + 1;
  }
}

// Codes 7, 199 and 218 show the unknown message, so gaps in the table and codes past its end fall
// back to it; codes are always shown as three digits, 0 as 000.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorBoxTest,
    ::testing::Values(BoxCase{0, "000", "No error occured"}, BoxCase{1, "001", "Resolutions must be 320x200 ONLY"},
                      BoxCase{2, "002", "Invalid command line parameters"}, BoxCase{3, "003", "Unable to create file"},
                      BoxCase{4, "004", "Unable to read from file"}, BoxCase{5, "005", "Unable to write to file"},
                      BoxCase{6, "006", "Unable to find any files"}, BoxCase{7, "007", "UNKNOWN ERROR!"},
                      BoxCase{199, "199", "UNKNOWN ERROR!"}, BoxCase{200, "200", "Not a valid BMP file"},
                      BoxCase{201, "201", "Invalid Targa file type (only type 2 supported)"},
                      BoxCase{202, "202", "Invalid image file type"}, BoxCase{203, "203", "Not a valid GIF file"},
                      BoxCase{204, "204", "Not a compatible BMP file type"},
                      BoxCase{205, "205", "Interlace not allowed in GIF files"},
                      BoxCase{206, "206", "Not enough memory to load image file"},
                      BoxCase{207, "207", "Not enough memory to process image colors"},
                      BoxCase{208, "208", "Unable to open image file"},
                      BoxCase{209, "209", "Unable to read from image file"},
                      BoxCase{210, "210", "Not a valid BMP file"}, BoxCase{211, "211", "Not a valid PCX file"},
                      BoxCase{212, "212", "PCX files must be 256 or 24-bit true-color"},
                      BoxCase{213, "213", "PCX files must be RLE encoded"},
                      BoxCase{214, "214", "Unable to write to image file"}, BoxCase{215, "215", "Bad code in GIF file"},
                      BoxCase{216, "216", "Not a valid PNG file"}, BoxCase{217, "217", "Not a valid JPEG file"},
                      BoxCase{218, "218", "UNKNOWN ERROR!"}));

// Negative codes fall back to the same unknown message as gaps in the table.
TEST(ErrorBoxTest, NegativeCodeIsUnknown) { EXPECT_STREQ(ErrorMessage(-1), "UNKNOWN ERROR!"); }

struct ExitCase {
  int code;
  int status;
};

class ErrorExitDeathTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ErrorExitDeathTest, CodeIsTheExitStatus) {
  // ErrorExit ends the process with the code itself as the status; every listed code fits in the
  // 0..255 range of an exit status.
  EXPECT_EXIT(ErrorExit(GetParam().code), ::testing::ExitedWithCode(GetParam().status), "");
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorExitDeathTest,
                         ::testing::Values(ExitCase{1, 1}, ExitCase{5, 5}, ExitCase{6, 6}, ExitCase{7, 7},
                                           ExitCase{209, 209}, ExitCase{215, 215}));

TEST(PrintUsageDeathTest, StatusIsTheCode) {
  // PrintUsage exits too, with its argument as the status, 0 included.
  EXPECT_EXIT(PrintUsage(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(PrintUsage(2), ::testing::ExitedWithCode(2), "");
}

}  // namespace
