// Scripts given on the command line (SCRIPT=), through the real program (a copy of the built
// program folder, offscreen, on this computer): the antimalware check every script run takes,
// the language as Pascal means it, what a failed script says, secure deletion of a link, the
// driver names and the XML base64 mode with its usage line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

class ScriptRunEndToEnd : public testsupport::ProgramTest {};

// A script from the command line takes the antimalware check the editor's Run takes; where no
// product can check it, that is said and the script runs.
TEST_F(ScriptRunEndToEnd, CommandLineScriptPassesTheAntimalwareCheck) {
  ProgramResult r = RunScript("begin AddToLog('the script ran'); end.", {"DEBUG=Y"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasLine(log, "[DEBUG]>Run script, AMSI Check, Res = -1")) << Log();
  EXPECT_TRUE(HasLine(log, "no antimalware product checks the script before it runs")) << Log();
  EXPECT_TRUE(HasLine(log, "the script ran")) << Log();
}

// Secure deletion of a link erases nothing through it: the file it points to keeps its bytes and
// its mode, the refusal is said, and the link itself is gone.
TEST_F(ScriptRunEndToEnd, SecureDeletionNeverWritesThroughALink) {
  const fs::path target = root / "precious.txt", link = root / "link.txt";
  std::ofstream(target) << "keep me";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, link);
  ProgramResult r =
      RunScript("begin DeleteFileSecure('" + link.string() + "', 'R0D'); AddToLog('done'); end.");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(ReadHostFile(target), "keep me");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(HasLine(log, "Not written through a link", "link.txt")) << Log();
  EXPECT_TRUE(HasLine(log, "done")) << Log();
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link))) << Log();
}

// The driver names: 0 is no driver, said plainly.
TEST_F(ScriptRunEndToEnd, DriverNameOfIndexZeroIsAClearError) {
  ProgramResult r = RunScript(
      "begin AddToLog('[' + GetQVTSvcName(0) + ']'); AddToLog(IntToStr(Length(GetQVTSvcName(1))));"
      " end.");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "GETQVTSVCNAME", "0 is not a driver number")) << Log();
  EXPECT_FALSE(HasLine(log, "Division by zero")) << Log();
  EXPECT_TRUE(HasLine(log, "[]")) << Log();
  EXPECT_TRUE(HasLine(log, "8")) << Log();
}

// A script as its author writes it, run by the program: writes through var parameters reach the
// items and fields named (the library's own too), sized integers keep their range, a conditional
// block takes one branch, the standard routines are there, and a script the first one runs from a
// file runs without a second antimalware check (the host makes none).
TEST_F(ScriptRunEndToEnd, ScriptsKeepWhatTheyWriteAndMeanWhatPascalMeans) {
  const fs::path inner = root / "inner.pas";
  std::ofstream(inner) << "begin AddToLog('inner ran'); end.";
  ProgramResult r = RunScript(
      "type TVer = record Major, Minor, Build, Platform: dword; end;\n"
      "var v: TVer; d: array[0..2] of Word; a: array[0..3] of Integer; b: Byte; i, j, n: Integer;\n"
      "  m1, m2, m3, m4: dword; L: TStringList;\n"
      "procedure Swap(var x, y: Integer); var t: Integer; begin t := x; x := y; y := t; end;\n"
      "begin\n"
      "  a[0] := 4; a[1] := 2; a[2] := 3; a[3] := 1;\n"
      "  for i := 0 to 2 do for j := 0 to 2 - i do if a[j] > a[j + 1] then Swap(a[j], a[j + 1]);\n"
      "  AddToLog('sorted=' + IntToStr(a[0]) + IntToStr(a[1]) + IntToStr(a[2]) + IntToStr(a[3]));\n"
      "  GetOSVersion(m1, m2, m3, m4);\n"
      "  if GetOSVersion(v.Major, v.Minor, v.Build, v.Platform) and (v.Platform = m4) and (m4 > 0) and\n"
      "     (v.Major = m1) and (v.Minor = m2) and (v.Build = m3) then AddToLog('version in fields');\n"
      "  DecodeDate(EncodeDate(2024, 3, 17), d[0], d[1], d[2]);\n"
      "  AddToLog('date=' + IntToStr(d[0]) + '-' + IntToStr(d[1]) + '-' + IntToStr(d[2]));\n"
      "  for i := 0 to High(Byte) do n := n + 1;\n"
      "  b := 255; Inc(b);\n"
      "  AddToLog('bytes=' + IntToStr(n) + ' ' + IntToStr(b) + ' ' + IntToHex(-1, 8));\n"
      "  {$IFDEF NEVER} AddToLog('both branches'); {$ELSE} AddToLog('one branch'); {$ENDIF}\n"
      "  L := TStringList.Create; L.Delimiter := ';'; L.StrictDelimiter := True;\n"
      "  L.DelimitedText := 'x y;z';\n"
      "  AddToLog('std=' + IntToStr(Max(2, 5)) + ' ' + L[0] + ' ' + LeftStr('abc', 2) + ' ' + IntToStr(Sqr(3)));\n"
      "  L.Free;\n"
      "  ExecuteScript('" + inner.string() + "');\n"
      "end.\n",
      {"DEBUG=Y"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err << Log();
  for (const char* line : {"sorted=1234", "version in fields", "date=2024-3-17",
                           "bytes=256 0 FFFFFFFF", "one branch", "std=5 x y ab 9", "inner ran"})
    EXPECT_TRUE(HasLine(log, line)) << line << "\n" << Log();
  EXPECT_FALSE(HasLine(log, "both branches")) << Log();
  int checks = 0;
  for (const auto& l : log) checks += l.find("AMSI Check") != std::string::npos;
  EXPECT_EQ(checks, 1) << Log();
}

// A script that fails says on the terminal what failed and where; an empty one says it is empty.
TEST_F(ScriptRunEndToEnd, AFailedScriptSaysWhyOnTheTerminal) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"var i, z: Integer;\nbegin\n  i := 1 div z;\nend.\n",
       "qvt: The script failed: Division by zero [3:10]"},
      {"begin\n  AddToLog('x')\nend", "qvt: The script failed: '.' expected but end of file found [4:1]"},
      {"", "qvt: The script failed: the script is empty, it holds nothing to run"},
  };
  for (const auto& c : cases) {
    ProgramResult r = RunScript(c.text);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 8) << c.text << "\n" << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.text << "\n" << r.err;
  }
}

// XML texts are base64 only when the option asks for it; the usage text says the same.
TEST_F(ScriptRunEndToEnd, XmlBase64ModeIsOffUnlessAskedFor) {
  const std::string script = "begin AddToLog('xml=' + XMLStr('a<b')); end.";
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "xml=a&lt;b"},
      {{"XMLBase64Mode=N"}, "xml=a&lt;b"},
      {{"XMLBase64Mode=Y"}, "xml=YTxi"},
  };
  for (const Case& c : cases) {
    ProgramResult r = RunScript(script, c.args);
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(HasLine(log, c.line)) << c.line << "\n" << Log();
  }
  // A value that is no yes or no is refused as an unknown option is: nothing runs.
  ProgramResult refused = RunScript(script, {"XMLBase64Mode=maybe"});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_FALSE(HasLine(log, "xml=")) << Log();
  // The usage text, its wrapped lines joined.
  ProgramResult help = testsupport::RunWithArgs(prog / "qvt", {"--help"}, 60);
  std::string joined;
  for (char ch : help.out)
    if (!(ch == ' ' || ch == '\n') || (!joined.empty() && joined.back() != ' '))
      joined += ch == '\n' ? ' ' : ch;
  EXPECT_NE(joined.find("XMLBase64Mode=Y|N XML reports hold their texts in base64 (default N)"),
            std::string::npos)
      << help.out;
}

}  // namespace
