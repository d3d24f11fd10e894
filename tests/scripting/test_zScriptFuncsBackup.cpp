#include <gtest/gtest.h>

#include "ScriptHostFixture.h"
#include "core/zBackupEngine.h"

using scripttest::ScriptHostTest;

namespace {

// The registry functions record the state before each change in the host's own undo store; undoing
// that id brings the registry back.
TEST_F(ScriptHostTest, RegistryChangesLeaveUndoRecords) {
  ASSERT_NE(host->BackupEngine, nullptr);
  host->BackupEngine->SetBackupId(u"fix");
  ASSERT_TRUE(Run("begin RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Test', 'v', 'first'); end."));
  host->BackupEngine->ClearDB();  // the state before the script below: v = first
  ASSERT_TRUE(Run(
      "begin\n"
      "  RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Test', 'v', 'second');\n"
      "  RegKeyIntParamWrite('HKLM', 'SOFTWARE\\Test', 'n', 5);\n"
      "  RegKeyCreate('HKLM', 'SOFTWARE\\Made');\n"
      "  RegKeyDel('HKLM', 'SOFTWARE\\Test');\n"
      "end."));
  EXPECT_EQ(Eval("BoolToStr(RegKeyExists('HKLM', 'SOFTWARE\\Test'), True)"), "False");
  EXPECT_TRUE(host->BackupEngine->BackUpExists(u"FIX"));

  host->BackupEngine->UndoChanges(u"fix", true);
  EXPECT_EQ(Eval("RegKeyStrParamRead('HKLM', 'SOFTWARE\\Test', 'v')"), "first");
  EXPECT_EQ(Eval("BoolToStr(RegKeyParamExists('HKLM', 'SOFTWARE\\Test', 'n'), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(RegKeyExists('HKLM', 'SOFTWARE\\Made'), True)"), "False");
}

TEST_F(ScriptHostTest, SetBackupScriptsRecordsTheFixScripts) {
  host->BackupEngine->SetBackupId(u"S1");
  ASSERT_TRUE(Run("begin SetBackupScripts('c', 'u'); SetBackupScripts('c2', 'u2', 'e2'); end."));
  ASSERT_EQ(host->BackupEngine->Count(), 1);  // the second call replaces the first
  const TBackupRec& r = *host->BackupEngine->BackupDB()[0].Rec;
  EXPECT_EQ(r.RecType, brScripts);
  EXPECT_EQ(r.X1, u"c2");
  EXPECT_EQ(r.X2, u"u2");
  EXPECT_EQ(r.X3, u"e2");
  // without an undo store nothing happens
  host->SetBackupEngine(nullptr);
  EXPECT_TRUE(Run("begin SetBackupScripts('c', 'u'); RegKeyCreate('HKLM', 'SOFTWARE\\X'); end."));
}

}  // namespace
