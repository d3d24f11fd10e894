// The script editor's command reference through the builder: a source with groups, commands of
// several kinds and a template written and dumped in source order, and source errors located.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rtl/SysUtils.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Dump.h"
#include "tools/qvtdb/VseDb.h"

namespace {

// Gives each test a temporary folder of its own, where Build leaves vse.src and, once the source
// is accepted, vse.qvt for the dump to read back.
class VseDbTest : public ::testing::Test {
 protected:
  // The output stream is a temporary, so the source is closed and complete on disk before the
  // builder opens it. The && keeps a refused source from producing vse.qvt, and error then holds
  // the text of the step that failed.
  bool Build(const std::string& source, std::string& error) {
    std::ofstream(dir / "vse.src", std::ios::binary) << source;
    TBytes file;
    return qvtdb::BuildVseDatabase(dir / "vse.src", file, error) &&
           qvtdb::WriteOutput(dir / "vse.qvt", file, error);
  }
  testsupport::TempDir dir;
};

// The version statement stands between the two groups and holds for the commands after it:
// RegKeyDel is dumped with 5, StrToIntDef and TStrings.Add with 5.5.
TEST_F(VseDbTest, WritesGroupsCommandsAndTemplatesInSourceOrder) {
  std::string error;
  ASSERT_TRUE(
      Build("# reference\n"
            "date 2026-12-01\n"
            "group 2 1 $QVT6011\n"
            "procedure RegKeyDel \"procedure RegKeyDel(ARoot, AName : string)\" $QVT6200\n"
            "template \"begin\\n  RegKeyDel('HKLM', 'x');\\nend.\" $QVT6040\n"
            "version 5.5\n"
            "group 1 0 General\n"
            "function  StrToIntDef \"function StrToIntDef(S : string; D : integer) : integer\"\n"
            "method TStrings.Add \"function Add(S: string): Integer\" adds a line\n"
            "constant mrOk \"const mrOk: Integer = 1\" $QVT6300\n"
            "class TStringList \"type TStringList = class(TStrings)\" $QVT6301\n",
            error))
      << error;
  std::ostringstream out;
  ASSERT_TRUE(qvtdb::DumpDatabase(dir / "vse.qvt", "", out, error)) << out.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("kind: vse (key row 2)"), std::string::npos) << text;
  EXPECT_NE(text.find("min engine version: 5\n"), std::string::npos) << text;
  // Two groups, one template and five commands make 8 records; the comment, date and version lines
  // add none.
  EXPECT_NE(text.find("records: 8"), std::string::npos) << text;
  // Commands are numbered 1 to 5 across both groups, and the template takes no number. The
  // backslash-n pairs typed in the template's source come back as real CR LF line ends.
  const char* inOrder[] = {
      "group 2 1 $QVT6011",
      "  1 procedure RegKeyDel \"procedure RegKeyDel(ARoot, AName : string)\" $QVT6200 (5)",
      "  template of group 2 $QVT6040: \"begin\r\n  RegKeyDel('HKLM', 'x');\r\nend.\"",
      "group 1 0 General",
      "  2 function StrToIntDef \"function StrToIntDef(S : string; D : integer) : integer\"  (5.5)",
      "  3 method TStrings.Add \"function Add(S: string): Integer\" adds a line (5.5)",
      "  4 constant mrOk",
      "  5 class TStringList"};
  size_t at = 0;
  for (const char* line : inOrder) {
    // The search starts at the previous match, so a line dumped ahead of its predecessor is not
    // found even though the text holds it.
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
}

TEST_F(VseDbTest, SourceErrorsAreLocated) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"function F \"function F\"\n", "vse.src:1: a command belongs to a group"},
      {"template \"x\"\n", "vse.src:1: a template belongs to a group"},
      {"group 1 1 G\ngroup 1 1 H\n", "vse.src:2: group 1 is already defined"},
      {"group x 1 G\n", "vse.src:1: group <id>"},
      {"group 1 2 G\n", "vse.src:1: group <id>"},
      {"group 1 1 G\nfunction F \"procedure F\"\n", "vse.src:2: the declaration of a function"},
      {"group 1 1 G\nmethod T.F \"property F: Integer\"\n", "begins with function or procedure"},
      {"group 1 1 G\nfunction F \"function G: Integer\"\n", "declares G, not F"},
      {"group 1 1 G\nfunction \"function F\"\n", "vse.src:2: function <name>"},
      {"group 1 1 G\nconstant C \"const C = 1\n", "vse.src:2: unclosed quote"},
      {"group 1 1 G\nroutine F \"function F\"\n", "vse.src:2: unknown statement"},
      {"version five\n", "vse.src:1: version"},
      {"date tomorrow\n", "vse.src:1: bad date"},
  };
  // The error string is new for each case, so a text left by an earlier one cannot satisfy the
  // check. Messages are compared as fragments, which leaves the rest of the wording free.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Build(c.source, error)) << c.source;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
