/*
 * Runs DeleteFileSecure and DeleteDirectory from scripts on files of the simulated machine, where
 * a formula string decides what happens to the target: '1' overwrites the three bytes with FF and
 * keeps the file, while ' r x ' removes it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ScriptHostFixture.h"
#include "support/TestSupport.h"

using scripttest::ScriptHostTest;

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

std::string Q(const String& s) { return "'" + scripttest::U8(s) + "'"; }

TEST_F(ScriptHostTest, SecureDeleteFunctions) {
  WriteHostFile(Host("s/a.bin"), "abc");
  EXPECT_EQ(Eval("BoolToStr(DeleteFileSecure(" + Q(Win("s\\a.bin")) + ", '1'), True)"), "True");
  EXPECT_EQ(ReadHostFile(Host("s/a.bin")), "\xFF\xFF\xFF");
  EXPECT_EQ(Eval("BoolToStr(DeleteFileSecure(" + Q(Win("s\\a.bin")) + ", 'b0'), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(DeleteFileSecure(" + Q(Win("s\\a.bin")) + ", ' r x '), True)"), "True");
  EXPECT_FALSE(std::filesystem::exists(Host("s/a.bin")));

  // DeleteDirectory with a formula renames and removes an empty folder
  std::filesystem::create_directories(Host("s/empty"));
  EXPECT_TRUE(Run("begin DeleteDirectory(" + Q(Win("s\\empty")) + ", 'YX'); end."));
  EXPECT_FALSE(std::filesystem::exists(Host("s/empty")));
  // An empty parent shows that the folder was not just left behind under its new name.
  EXPECT_TRUE(std::filesystem::is_empty(Host("s")));
}

}  // namespace
