// TFileSearch: the folder walk of scripts over the stand-in's find functions, registered into the
// script library through its registration hook.

#include <filesystem>
#include <fstream>

#include "ScriptHostFixture.h"
#include "core/zSharedFunctions.h"
#include "scripting/zFileSearch.h"
#include "scripting/zScriptLibrary.h"
#include "support/TestSupport.h"

using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

using testsupport::WriteHostFile;

class FileSearchTest : public ScriptHostTest {
 protected:
  FileSearchTest() {
    RegisterFileSearch();
    WriteHostFile(sim.HostPath('C', "Windows/notepad.exe"), "MZ12345");
    WriteHostFile(sim.HostPath('C', "Windows/win.ini"), "[x]");
  }
  ~FileSearchTest() override { SetFileSearchRegistrar(nullptr); }
};

}  // namespace

TEST_F(FileSearchTest, WalksTheWindowsFolderThroughTheMacro) {
  ASSERT_TRUE(
      Run("var FS: TFileSearch; begin FS := TFileSearch.Create(nil); OutRes := '';\n"
          "  FS.FindFirst('%WinDir%\\*');\n"
          "  while FS.Found do begin\n"
          "    OutRes := OutRes + FS.FileName;\n"
          "    if FS.ISDir then OutRes := OutRes + '/';\n"
          "    if not FS.ISDir then OutRes := OutRes + '=' + IntToStr(FS.FileSize);\n"
          "    OutRes := OutRes + ' ';\n"
          "    FS.FindNext;\n"
          "  end;\n"
          "  if not FS.FindNext and not FS.Found then OutRes := OutRes + 'end';\n"
          "  FS.FindClose; FS.Free; end."))
      << U8(host->LastError());
  const std::string out = U8(host->OutRes);
  EXPECT_EQ(out.rfind("./ ../ ", 0), 0u) << out;
  EXPECT_NE(out.find("notepad.exe=7 "), std::string::npos) << out;
  EXPECT_NE(out.find("win.ini=3 "), std::string::npos) << out;
  EXPECT_NE(out.find("System32/ "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "end") << out;
}

TEST_F(FileSearchTest, MasksFoldersAndClosing) {
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      // a mask that matches nothing, and a folder that does not exist: false, no message
      {"OutRes := BoolToStr(FS.FindFirst('C:\\Windows\\*.none'), True) + BoolToStr(FS.Found, True) "
       "+ "
       "BoolToStr(FS.FindFirst('C:\\nowhere\\*'), True);",
       "FalseFalseFalse"},
      // closing without a search answers true; a closed search finds nothing further
      {"OutRes := BoolToStr(FS.FindClose, True); FS.FindFirst('C:\\Windows\\*.exe'); "
       "OutRes := OutRes + FS.FileName + IntToStr(FS.FileAttr and $10) + BoolToStr(FS.FindClose, "
       "True) + "
       "BoolToStr(FS.Found, True) + BoolToStr(FS.FindNext, True);",
       "Truenotepad.exe0TrueFalseFalse"},
      // a second FindFirst starts again; the search left open is closed when the object goes
      {"FS.FindFirst('C:\\Windows\\*.ini'); FS.FindFirst('C:\\Windows\\win.*'); OutRes := "
       "FS.FileName; FS.Free; "
       "FS := TFileSearch.Create(nil); FS.FindFirst('C:\\Windows\\*');",
       "win.ini"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run(std::string("var FS: TFileSearch; begin FS := TFileSearch.Create(nil); ") +
                    c.script + " end."))
        << c.script << ": " << U8(host->LastError());
    EXPECT_EQ(U8(host->OutRes), c.want) << c.script;
  }
  // a method of an object that is no TFileSearch (here nil) ends the run as a run-time error
  EXPECT_FALSE(Run("var FS: TFileSearch; begin FS := nil; FS.FindNext; OutRes := 'ran'; end."));
  EXPECT_NE(U8(host->OutRes), "ran");
  // the check-only compile knows the class and its members
  EXPECT_TRUE(
      Run("var FS: TFileSearch; d: TDateTime; begin FS := TFileSearch.Create(nil); "
          "d := FS.FileTime + FS.FileLastWriteTime + FS.FileLastAccessTime; end.",
          true));
}

TEST_F(FileSearchTest, SizesAndTimesOfTheEntry) {
  // a file above 4 GiB gives its whole size (a sparse file: nothing is written)
  const std::string big = sim.HostPath('C', "Windows/big.bin");
  WriteHostFile(big, "");
  std::error_code ec;
  std::filesystem::resize_file(big, (uint64_t(5) << 30) + 17, ec);
  if (ec) GTEST_SKIP() << "no sparse files here";
  TFileSearch fs;
  ASSERT_TRUE(fs.FindFirst(u"C:\\Windows\\BIG.BIN"));
  EXPECT_EQ(fs.FileSize(), (Int64(5) << 30) + 17);
  EXPECT_EQ(fs.FileName(), u"big.bin");
  EXPECT_FALSE(fs.ISDir());
  // the times are those of the entry, in local time
  win::WIN32_FILE_ATTRIBUTE_DATA fa;
  ASSERT_TRUE(win::GetFileAttributesExW(u"C:\\Windows\\big.bin", win::GetFileExInfoStandard, &fa));
  EXPECT_EQ(fs.FileLastWriteTime(), FileTimeToLocalDateTime(fa.ftLastWriteTime));
  EXPECT_EQ(fs.FileLastAccessTime(), FileTimeToLocalDateTime(fa.ftLastAccessTime));
  EXPECT_EQ(fs.FileTime(), FileTimeToLocalDateTime(fa.ftCreationTime));
  EXPECT_GT(fs.FileLastWriteTime(), 40000.0);
  // the native class takes its mask as it is: no macros
  EXPECT_FALSE(fs.FindFirst(u"%WinDir%\\big.bin"));
  EXPECT_FALSE(fs.Found());
  std::filesystem::remove(big);
}
