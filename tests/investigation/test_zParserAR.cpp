// The command-line parser over a simulated machine: a table of command lines and the files found,
// the level and reset rules, the replacement rules, rules that would never stop, the parse
// without rules, the folders of paths with blanks, and the loader's errors.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/zSharedFunctions.h"
#include "investigation/zParserAR.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

class ParserTest : public ::testing::Test {
 protected:
  ParserTest() : sim(dir / "m") {
    sim.File('C', "Program Files/My App/app.exe", "MZ");
    sim.File('C', "Program Files/Other/tool.exe", "MZ");
    sim.File('C', "Windows/system32/rundll32.exe", "MZ");
    sim.File('C', "Windows/system32/shell32.dll", "MZ");
    sim.File('C', "Windows/system32/notepad.exe", "MZ");
    sim.File('C', "Tools/run.exe", "MZ");
    sim.File('C', "Tools/a.exe", "MZ");
    sim.File('C', "Tools/b.exe", "MZ");
    sim.File('C', "Tools/job.bat", "@echo off");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    parser = std::make_unique<TParserAR>(u"C:\\BASE\\");
  }
  void Rule(Word mode, int16_t level, const String& sample, const String& replace = String()) {
    TParserARRule r;
    r.ParseMode = mode;
    r.DR = level;
    r.SampleTxt = sample;
    r.ReplaceTxt = replace;
    parser->ParserARRules.push_back(r);
  }
  // The names found, "|" after each; a level above 0 written as "=n".
  std::string Names() const {
    std::string s;
    for (int i = 0; i < parser->ParsedNames.Count(); ++i) {
      s += UTF8Encode(parser->ParsedNames.Strings(i));
      if (parser->ParsedNames.Objects(i) > 0) {
        s += '=';
        s += std::to_string(parser->ParsedNames.Objects(i));
      }
      s += "|";
    }
    return s;
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<TParserAR> parser;
};

}  // namespace

TEST_F(ParserTest, CommandLinesAndTheFilesTheyName) {
  Rule(PAR_SUFFIX, 0, u" %1", u"");  // any rule: the rule-driven parse
  struct Case {
    const char16_t* line;
    const char* files;
  } cases[] = {
      // a blank inside a path is kept when the text up to the next backslash is a folder
      {u"C:\\Program Files\\My App\\app.exe /background", "C:\\Program Files\\My App\\app.exe|"},
      {u"\"C:\\Program Files\\My App\\app.exe\" -min", "C:\\Program Files\\My App\\app.exe|"},
      // a quoted drive path counts even when the file is missing
      {u"\"C:\\Program Files\\Gone App\\x.exe\" -run", "C:\\Program Files\\Gone App\\x.exe|"},
      // so does an unquoted one: its blanks belong to the path up to the program's extension
      {u"C:\\Program Files\\Gone App\\Sub Dir\\x.exe -run",
       "C:\\Program Files\\Gone App\\Sub Dir\\x.exe|"},
      {u"C:\\Gone Vendor\\Common Files\\1.0\\svc.exe",
       "C:\\Gone Vendor\\Common Files\\1.0\\svc.exe|"},
      {u"C:\\Tools\\run.exe C:\\Gone Dir\\x.dll,Entry", "C:\\Tools\\run.exe|C:\\Gone Dir\\x.dll|"},
      {u"C:\\Gone\\prog -config C:\\Gone\\x.ini", "C:\\Gone\\prog|C:\\Gone\\x.ini|"},
      // the launcher and the DLL through the search path; the control-panel name is refused
      {u"rundll32.exe shell32.dll,Control_RunDLL desk.cpl",
       "C:\\Windows\\system32\\rundll32.exe|C:\\Windows\\system32\\shell32.dll|"},
      {u"C:\\Tools\\run.exe > C:\\Tools\\out.log", "C:\\Tools\\run.exe|C:\\Tools\\out.log|"},
      {u"C:\\Tools\\run.exe\t>>C:\\Tools\\out.log", "C:\\Tools\\run.exe|C:\\Tools\\out.log|"},
      {u"C:\\Tools\\a.exe;C:\\Tools\\b.exe", "C:\\Tools\\a.exe|C:\\Tools\\b.exe|"},
      {u"\"C:\\Tools\\run.exe\" C:\\Tools\\run.exe", "C:\\Tools\\run.exe|"},  // listed once
      {u"C:/Tools/run.exe /s", "C:\\Tools\\run.exe|"},
      {u"C:\\\\Tools\\\\run.exe", "C:\\Tools\\run.exe|"},
      {u"C:\\Tools\\job", "C:\\Tools\\job.bat|"},  // a default extension
      {u"notepad.exe %1", "C:\\Windows\\system32\\notepad.exe|"},
      {u"C:\\Tools\\missing.exe -x", "C:\\Tools\\missing.exe|"},
      {u"C:\\", ""},
      {u"    ", ""},
      {u"nosuchprogram -x", ""},
      {u"helper.dll", "helper.dll|"},  // no drive, but a program extension
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parser->Parse(c.line, true)) << UTF8Encode(c.line);
    EXPECT_EQ(Names(), c.files) << UTF8Encode(c.line);
  }
}

TEST_F(ParserTest, LevelAndResetRules) {
  Rule(PAR_LEVEL, 1, u"*\\temp\\*");
  Rule(PAR_LEVEL, 3, u"*run.exe -x*\r\n*evil*");
  Rule(PAR_LEVEL, 2, u"*run.exe*");  // later rules are not asked once one matched
  const String line = u"C:\\Tools\\run.exe -x";
  EXPECT_TRUE(parser->Parse(line, true));
  EXPECT_EQ(parser->DR, 3);
  EXPECT_EQ(Names(), "C:\\Tools\\run.exe -x=3|C:\\Tools\\run.exe|");
  // the same line listed as harmless
  Rule(PAR_RESET, 0, u"c:\\tools\\run.exe -x");
  EXPECT_FALSE(parser->Parse(u"  C:\\TOOLS\\run.exe -x ", true));
  EXPECT_EQ(parser->DR, 0);
  EXPECT_EQ(Names(), "C:\\TOOLS\\run.exe|");
}

// Level masks match without case, in ASCII and beyond it, and a mask with "?" or a letter beyond
// ASCII is matched as well.
TEST_F(ParserTest, LevelMasksWithoutCaseAndBeyondASCII) {
  Rule(PAR_LEVEL, 2, u"*\\temp\\*.exe*\r\n*\\$recycle.bin\\*");
  Rule(PAR_LEVEL, 3, u"*mshta*http*");
  Rule(PAR_LEVEL, 1, u"*?\u00E4*");
  const std::pair<const char16_t*, int> cases[] = {
      {u"C:\\Users\\Bob\\AppData\\Local\\TEMP\\x.EXE /s", 2},
      {u"c:\\$Recycle.Bin\\s-1\\a.exe", 2},
      {u"MSHTA.exe HTTP://x", 3},
      {u"C:\\Temp\\x.dll", 0},
      {u"C:\\Temp\\\u00E4\\x.exe", 2},
      {u"C:\\Program Files\\x\u00C4.exe", 1},
      {u"C:\\Program Files\\\u00E4.exe", 1},
      {u"temp.exe", 0},
  };
  for (const auto& [line, level] : cases) {
    parser->Parse(line, true);
    EXPECT_EQ(parser->DR, level) << UTF8Encode(line);
  }
}

TEST_F(ParserTest, ReplacementRules) {
  Rule(PAR_PREFIX, 0, u"rundll32 ", u"C:\\Windows\\system32\\rundll32.exe ");
  Rule(PAR_PREFIX, 0, u"\\??\\", u"");
  Rule(PAR_SUFFIX, 0, u" %*", u"");
  Rule(PAR_REPLACE, 0, u"$(Runtime.System32)", u"C:\\Windows\\system32\\");
  struct Case {
    const char16_t* line;
    const char* files;
  } cases[] = {
      {u"RunDll32 shell32.dll,Entry",
       "C:\\Windows\\system32\\rundll32.exe|C:\\Windows\\system32\\shell32.dll|"},
      {u"\\??\\C:\\Tools\\run.exe", "C:\\Tools\\run.exe|"},
      {u"C:\\Tools\\run.exe %*", "C:\\Tools\\run.exe|"},
      {u"$(runtime.system32)notepad.exe", "C:\\Windows\\system32\\notepad.exe|"},
  };
  for (const Case& c : cases) {
    parser->Parse(c.line, true);
    EXPECT_EQ(Names(), c.files) << UTF8Encode(c.line);
  }
  String s = u"  rundll32 x.dll  %* ";
  EXPECT_TRUE(parser->Prepare(s));
  EXPECT_EQ(s, u"C:\\Windows\\system32\\rundll32.exe x.dll");
  String plain = u"C:\\Tools\\run.exe";
  EXPECT_FALSE(parser->Prepare(plain));
}

TEST_F(ParserTest, RulesThatKeepMatchingEnd) {
  Rule(PAR_PREFIX, 0, u"a", u"a");
  Rule(PAR_SUFFIX, 0, u"b", u"bb");
  parser->Parse(u"a C:\\Tools\\run.exe b", true);
  EXPECT_NE(Names().find("C:\\Tools\\run.exe|"), std::string::npos) << Names();
  // a replacement that grows the line on every recursive pass: the parse still ends
  Rule(PAR_REPLACE, 0, u"q", u"q q;q");
  parser->Parse(u"q", true);
  EXPECT_EQ(Names(), "");
}

TEST_F(ParserTest, WithoutRulesOneNameAlways) {
  EXPECT_TRUE(parser->Parse(u"\"C:\\Tools\\run.exe\" -x", true));
  EXPECT_EQ(Names(), "C:\\Tools\\run.exe|");
  EXPECT_TRUE(parser->Parse(u"   ", true));
  ASSERT_EQ(parser->ParsedNames.Count(), 1);
  EXPECT_EQ(parser->ParsedNames.Strings(0), u"");
  EXPECT_EQ(parser->ParsedNames.Objects(0), 0);
}

TEST_F(ParserTest, FoldersWithBlanksAndTheirMap) {
  const TStringList& list = parser->NoTrimList();
  EXPECT_GE(list.IndexOf(u"C:\\Program Files\\My App"), 0);
  EXPECT_GE(list.IndexOf(u"C:\\Program Files\\Other"), 0);
  EXPECT_GE(list.IndexOf(u"C:\\Program Files"), 0);
  const String line = u"x c:\\program files\\my app\\a.exe";
  const String map = parser->GenerateNoTrimMap(line);
  ASSERT_EQ(map.size(), line.size());
  // "c:\program files\my app" and the character after it
  EXPECT_EQ(map, String(2, u'0') + String(24, u'1') + String(line.size() - 26, u'0'));
}

TEST_F(ParserTest, LoadErrors) {
  TParserAR p(u"C:\\BASE\\");
  EXPECT_FALSE(p.LoadBinDatabase());
  EXPECT_EQ(p.LastError(), u"QVT-003 $QVT1109 par.qvt. $QVT0656");
  sim.File('C', "BASE/par.qvt", std::string("QVT not a database at all") + std::string(15, '.'));
  EXPECT_FALSE(p.LoadBinDatabase());
  EXPECT_EQ(p.LastError(), u"QVT-003 $QVT1109 par.qvt. $QVT0656;QVT-001 $QVT1109 par.qvt $QVT0721");
  EXPECT_TRUE(p.ParserARRules.empty());
}
