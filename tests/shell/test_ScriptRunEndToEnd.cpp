// Scripts given on the command line (SCRIPT=), through the real program (a copy of the built
// program folder, offscreen, on this computer): the antimalware check every script run takes,
// secure deletion of a link, the driver names and the XML base64 mode with its usage line.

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
