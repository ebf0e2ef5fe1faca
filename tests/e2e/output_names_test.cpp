// Names, as the real programs meet them: what stands beside an output is never
// removed for its name alone, a file that exists is that file even when its
// name holds wildcard characters, and no name turns the text of a message
// around on the terminal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/anim_builder.h"
#include "tests/support/cells.h"
#include "tests/support/snapshot.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

// A show of count frames, each a different screen.
Bytes Film(int count) {
  Bytes film;
  for (int i = 0; i < count; ++i) anim::Append(film, anim::Cat({anim::Full(anim::Pattern(i)), anim::EndFrame()}));
  anim::Append(film, anim::End());
  return film;
}

using testutil::Snapshot;

// Runs a program of ours, as it is or where no unnamed file can be made.
testutil::RunResult Ours(bool unnamed, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (!unnamed) argv.push_back(CEL_NO_UNNAMED_FILES);
  argv.push_back(testutil::BinPath(program));
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::Run(argv);
}

// Files and a folder whose names come near the hidden names the programs
// make: every program that writes beside them, as it makes its output and as
// it replaces it, leaves them byte for byte, and nothing else hidden.
TEST(OutputNames, WhatLooksLikeOursBesideAnOutputIsLeftAlone) {
  testutil::TempDir in;
  testutil::WriteFile(in / "show.anm", Film(3));
  cells::WriteIPI(in / "a.ipi", 320, 200, cells::DrawCell(1));
  ASSERT_EQ(testutil::Shell("convert -size 64x48 xc:grey '" + (in / "a.png") + "'").status, 0);
  const struct {
    const char* program;
    std::vector<std::string> first, again;  // {} stands for the output folder
    std::vector<std::string> made;          // what the output folder then holds
  } writers[] = {
    {"celimport", {"-q", in / "a.png", "{}/OUT.ANM"}, {"-q", "-y", in / "a.png", "{}/OUT.ANM"}, {"OUT.ANM"}},
    {"celpress", {in / "*.ipi", "{}/OUT.ANM"}, {in / "*.ipi", "{}/OUT.ANM"}, {"OUT.ANM"}},
    {"celexport", {"-q", in / "show.anm", "{}/out.gif"}, {"-q", "-y", in / "show.anm", "{}/out.gif"}, {"out.gif"}},
    {"celexport",
     {"-q", in / "show.anm", "{}/f%03d.png"},
     {"-q", "-y", in / "show.anm", "{}/f%03d.png"},
     {"f001.png", "f002.png", "f003.png"}},
    {"celinfo",
     {"--sheet", "{}/sheet.png", in / "show.anm"},
     {"-y", "--sheet", "{}/sheet.png", in / "show.anm"},
     {"sheet.png"}},
#if CEL_WITH_WEB
    {"celhtml", {in / "show.anm", "{}/page.html"}, {"-y", in / "show.anm", "{}/page.html"}, {"page.html"}},
#endif
  };
  const std::vector<std::string> look_alikes = {".cel123456", ".celebrate", ".celestial", ".celtools1"};
  for (bool unnamed : {true, false}) {
    for (const auto& w : writers) {
      SCOPED_TRACE(std::string(w.program) + " " + w.first.back() + (unnamed ? "" : ", no unnamed files"));
      testutil::TempDir out;
      for (const char* n : {".celestial", ".celtools1", ".cel123456"}) testutil::WriteFile(out / n, std::string(n));
      ASSERT_EQ(mkdir((out / ".celebrate").c_str(), 0755), 0);
      testutil::WriteFile(out / ".celebrate/a.txt", std::string("the party's list"));
      const std::map<std::string, std::string> before = Snapshot(out.path());
      for (const auto* args : {&w.first, &w.again}) {
        std::vector<std::string> given;
        for (std::string a : *args) given.push_back(a.starts_with("{}") ? out.path() + a.substr(2) : a);
        const testutil::RunResult r = Ours(unnamed, w.program, given);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::map<std::string, std::string> now = Snapshot(out.path());
        for (const std::string& m : w.made) EXPECT_EQ(now.erase("/" + m), 1u) << m;
        EXPECT_EQ(now, before);
      }
    }
  }
}

// A name that exists is that name: a picture named im*.png or what?.png beside
// img1.png and whatX.png makes a show of one frame, and so does a cell of such
// a name for celpress. A wildcard that names no file is expanded as before.
TEST(OutputNames, AFileNamedWithWildcardCharactersIsThatOneFile) {
  testutil::TempDir dir;
  ASSERT_EQ(testutil::Shell("cd '" + dir.path() +
                            "' && convert -size 64x48 xc:grey 'im*.png' && cp 'im*.png' img1.png && "
                            "cp 'im*.png' img2.png && cp 'im*.png' 'what?.png' && cp 'im*.png' whatX.png")
                .status,
            0);
  for (const char* n : {"im*.ipi", "img1.ipi", "img2.ipi", "what?.ipi", "whatX.ipi"})
    cells::WriteIPI(dir / n, 320, 200, cells::DrawCell(2));
  testutil::RunOptions here;
  here.cwd = dir.path();
  const struct {
    const char* program;
    const char* spec;
    int frames;
  } cases[] = {
      {"celimport", "im*.png", 1},  {"celimport", "what?.png", 1}, {"celimport", "img?.png", 2},
      {"celimport", "wha*.png", 2}, {"celpress", "im*.ipi", 1},    {"celpress", "what?.ipi", 1},
      {"celpress", "img?.ipi", 2},  {"celpress", "wha*.ipi", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.spec);
    const std::vector<std::string> args = std::string(c.program) == "celimport"
                                              ? std::vector<std::string>{"-q", "-y", c.spec, "OUT.ANM"}
                                              : std::vector<std::string>{c.spec, "OUT.ANM"};
    const testutil::RunResult r = testutil::RunOurs(c.program, args, here);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const testutil::RunResult info = testutil::RunOurs("celinfo", {"--json", dir / "OUT.ANM"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"frames\": " + std::to_string(c.frames) + ","), std::string::npos) << info.out;
  }
}

// The marks and controls of direction in a name are shown as bytes: the
// complaint about a missing show, the complaint about a missing picture, and
// the line that plays a new show never hold one raw.
TEST(OutputNames, NoNameTurnsAMessageAround) {
  testutil::TempDir dir;
  ASSERT_EQ(testutil::Shell("convert -size 64x48 xc:grey '" + (dir / "a.png") + "'").status, 0);
  const std::string rlo = "\xE2\x80\xAE";  // U+202E, right-to-left override
  const std::string evil = "evil" + rlo + "gpj";
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"celinfo", {dir / (evil + ".anm")}, 2},
      {"celimport", {"-q", dir / (evil + ".png"), dir / "OUT.ANM"}, 1},
      {"celimport", {"-q", dir / "a.png", dir / (evil + ".anm")}, 0},
      {"celexport", {dir / ("no" + evil + ".anm"), dir / "out.gif"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ", status " + std::to_string(c.status));
    const testutil::RunResult r = testutil::RunOurs(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string said = r.out + r.err;
    EXPECT_EQ(said.find(rlo), std::string::npos) << said;
    EXPECT_NE(said.find("evil\\xe2\\x80\\xaegpj"), std::string::npos) << "the name is there, shown: " << said;
  }
  // the show was made under its own name
  EXPECT_TRUE(testutil::FileExists(dir / (evil + ".anm")));
}

}  // namespace
