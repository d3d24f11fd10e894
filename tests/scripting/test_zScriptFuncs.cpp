// The built groups of the library: general functions (conversions, coding, GUI commands, the
// settings link), registry functions (typed writes, binary text, views, reads and tests) and file
// functions (existence, sizes, copies, searches into script lists).

#include <filesystem>
#include <fstream>

#include "ScriptHostFixture.h"
#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zScriptServices.h"
#include "core/zShellSettings.h"
#include "pascal/PascalScope.h"
#include "platform/Machine.h"
#include "platform/RegistryStore.h"
#include "platform/WinReg.h"
#include "support/TestSupport.h"

using scripttest::ScriptHostTest;
using scripttest::U16;
using scripttest::U8;

namespace {

using testsupport::WriteHostFile;

// Wraps a name as a Pascal string literal in UTF-8 for use in script text. A quote inside the name
// is not doubled, so callers must pass names without an apostrophe.
std::string Q(const String& s) {
  std::string r(1, '\'');
  r += U8(s);
  r += '\'';
  return r;
}

}  // namespace

// ---- general ----

TEST_F(ScriptHostTest, TextAndNumberConversions) {
  // Each row is a script expression and the text it must give. StrToIntDef reads '$1F' and '0X1f'
  // as 1 * 16 + 15 = 31, while '12a' is no number as a whole and gives the default 7.
  // StringReplace ignores case and leaves the text alone when the searched text is empty. The
  // doubled quote in the URL64Encode row is Pascal's escape for one apostrophe. Base64Decode skips
  // the foreign '*', and URL64Decode turns '%%' into one percent sign.
  struct Case {
    const char* Expr;
    const char* Want;
  } cases[] = {
      {"StringReplace('aXa', 'x', 'b')", "aba"},
      {"StringReplace('abc', '', 'z')", "abc"},
      {"IntToStr(StrToIntDef('$1F', 7))", "31"},
      {"IntToStr(StrToIntDef('0X1f', 7))", "31"},
      {"IntToStr(StrToIntDef('  -12', 7))", "-12"},
      {"IntToStr(StrToIntDef('12a', 7))", "7"},
      {"IntToStr(StrToIntDef('', 7))", "7"},
      {"IntToHEX(255, 4)", "00FF"},
      {"IntToHEX(-1, 2)", "FFFFFFFF"},  // a negative Integer in its 32 bits, as Delphi's
      {"IntToHEX(-4294967296, 2)", "FFFFFFFF00000000"},
      {"FloatToStr(StrToFloat(' 1.5 '))", "1.5"},
      {"FloatToStr(StrToFloat('1,5'))", "1.5"},
      {"FloatToStr(StrToFloat('1,000.5'))", "0"},  // both marks become the separator: no number
      {"FloatToStr(GetQVTVersion)", "5.77"},
      {"Base64Encode('hello')", "aGVsbG8="},
      {"Base64Decode('aGV*sbG8=')", "hello"},
      {"URL64Encode('a b/\xc3\xbc')", "a+b%2F%C3%BC"},
      {"URL64Encode('!$''()*-.@_')", "!$'()*-.@_"},
      {"URL64Decode('a+b%2F%C3%BC%%')", "a b/\xc3\xbc%"},
      {"TranslateStr('plain')", "plain"},
      {"BoolToStr(IsNT, True)", "True"},
  };
  // The rows are independent, so a failing one names its expression and the rest still run.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Expr), c.Want) << c.Expr;
  // a broken percent escape ends the run
  EXPECT_EQ(Eval("URL64Decode('%4')"), "ERROR Script Runtime Error");
  // The second character is no hex digit here, while the case before is one digit short. Both must
  // fail as run-time errors rather than give partly decoded text.
  EXPECT_EQ(Eval("URL64Decode('%G1')"), "ERROR Script Runtime Error");
}

// Entries of gui read "number:NAME=text", where the number is the first argument of the GUI link
// call.
TEST_F(ScriptHostTest, GUICommandsAndTheSettingsLink) {
  // Nine commands give ten messages because the end of the run adds MAIN-ENABLE. A watchdog time
  // of 30 is sent on as it is, while both 0 and -5 become the disabling command.
  EXPECT_TRUE(
      Run("begin RunScan; ExitQVT; ActivateWatchDog(30); ActivateWatchDog(0); ActivateWatchDog(-5);"
          " LockInterface; UnLockInterface; SetStatusBarText('s'); ClearLog; end."));
  std::vector<std::string> seen;
  for (const auto& g : gui) seen.push_back(U8(g));
  std::vector<std::string> want = {
      "1:MAIN-START=",           "1:MAIN-TERMINATE=",       "1:MAIN-SETWATCHDOG=30",
      "1:MAIN-DISABLEWATCHDOG=", "1:MAIN-DISABLEWATCHDOG=", "1:MAIN-LOCKINTERFACE=",
      "1:MAIN-UNLOCKINTERFACE=", "1:MAIN-STATUSBAR=s",      "1:MAIN-CLEARLOG=",
      "1:MAIN-ENABLE="};
  // The whole sequence is compared, so a message that is added, lost or moved breaks the test, not
  // just a changed name.
  EXPECT_EQ(seen, want);

  // Blank text and texts starting with '#' stay away from the settings link. The '#' commands are
  // matched without regard to blanks or case, so ' # refreshexplorer ' runs, and the unknown
  // '#other' is dropped without ending the run. Other text goes through unchanged, which is why
  // the blank after 'X=1' is still expected.
  EXPECT_TRUE(
      Run("begin SetupQVT('  '); SetupQVT('#other'); SetupQVT(' # refreshexplorer '); "
          "SetupQVT('X=1 '); end."));
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(U8(setup[0]), "X=1 ");
  EXPECT_TRUE(Logged("Execute RefreshExplorer"));

  // Emptied because the exact number of lines is asserted next, and the settings commands above
  // have already logged.
  log.clear();
  EXPECT_TRUE(Run("begin AddToLog('line'); end."));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(U8(log[0].first), "line");
  EXPECT_EQ(log[0].second, ltInfo);
  // Switching the log off silences AddToLog, but the run itself must still succeed.
  host->LogEnabled = false;
  log.clear();
  EXPECT_TRUE(Run("begin AddToLog('line'); end."));
  EXPECT_TRUE(log.empty());
}

// The service name has to be repeatable: the same index gives the same eight characters in
// separate runs, and index 2 gives another name than index 1.
TEST_F(ScriptHostTest, ProgramFacts) {
  std::string name = Eval("GetQVTSvcName(1)");
  EXPECT_EQ(name.size(), 8u) << name;
  EXPECT_EQ(Eval("GetQVTSvcName(1)"), name);
  EXPECT_NE(Eval("GetQVTSvcName(2)"), name);
  log.clear();
  // Index 0 is refused inside the function. As a general function it logs the failure and answers
  // an empty result, so the script carries on.
  EXPECT_EQ(Eval("GetQVTSvcName(0)"), "");
  EXPECT_TRUE(Logged("$QVT0654 GETQVTSVCNAME, $QVT0631 - "));
  // The folder is given with a forward slash and no ending separator, so the result shows both
  // corrections: 'C:/QVT' becomes 'C:\QVT\'.
  ShellSettings().ProgramFolder = u"C:/QVT";
  EXPECT_EQ(Eval("GetQVTDirectory"), "C:\\QVT\\");
  ShellSettings().DatabaseFolder = u"C:\\data\\";
  EXPECT_EQ(Eval("FloatToStr(GetQVTDBDate('*.qvt'))"), "0");
}

TEST_F(ScriptHostTest, WaitingAndTicks) {
  // Zero and negative waits must return at once. The difference of two Cardinal tick counts is
  // tested against a loose 5000, so that a slow machine does not fail the test.
  EXPECT_TRUE(
      Run("var t: cardinal; begin t := GetTickCount; Sleep(0); Sleep(-3); SleepMS(1); SleepMS(20);"
          " OutRes := BoolToStr(GetTickCount - t < 5000, True); end."));
  EXPECT_EQ(U8(host->OutRes), "True");
}

TEST_F(ScriptHostTest, AddLineToTxtFileAppends) {
  // The encoding setting decides the bytes in the file. With UTF-8 the last letter of the second
  // line takes two bytes, which the comparison below relies on.
  ShellSettings().LogEncoding = TLogEncoding::Utf8;
  String name = Win("logs\\out.txt");
  std::filesystem::create_directories(Host("logs"));
  // The first call has to create the file and the second to append to it; the expression is True
  // only if both succeed. The folder is made beforehand.
  EXPECT_EQ(Eval("BoolToStr(AddLineToTxtFile(" + Q(name) + ", 'one') and AddLineToTxtFile(" +
                 Q(name) + ", 'zw\xc3\xb6'), True)"),
            "True");
  // Opened in binary mode so that the CR LF line ends are compared as they were written.
  std::ifstream f(Host("logs/out.txt"), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "one\r\nzw\xc3\xb6\r\n");
  EXPECT_EQ(Eval("BoolToStr(AddLineToTxtFile('', 'x'), True)"), "False");
}

TEST_F(ScriptHostTest, GeneralFailuresAreLoggedAndTheRunGoesOn) {
  // an argument that does not convert fails inside the general callback: logged, empty result
  pascal::Value args[1] = {pascal::Value(String(u"abc"))};
  // The call is built by hand and handed straight to Dispatch, which leaves the compiler out of
  // it. Args points into the local array, so the array has to live as long as the call is used.
  pascal::Call call;
  call.Name = u"ACTIVATEWATCHDOG";
  call.Args = args;
  call.ArgCount = 1;
  EXPECT_TRUE(host->Dispatch(call).IsEmpty());
  EXPECT_TRUE(Logged("$QVT0654 ACTIVATEWATCHDOG, $QVT0631 - "));
  // the registry group lets such a failure through (a run-time error of the script)
  call.Name = u"REGKEYEXISTS";
  // Nothing but the function name has changed since the last call, so the different outcome comes
  // from the group that handles it. Code that calls Dispatch directly must be ready for exceptions
  // from this group.
  EXPECT_THROW(host->Dispatch(call), Exception);
}

// ---- registry ----

TEST_F(ScriptHostTest, RegistryTypedWrites) {
  // Writes always go to the same value 'v', so each step starts from what the last successful
  // write left there. The order of the checks below matters for that reason.
  auto write = [&](const char* type, const char* value) {
    return Eval(std::string("BoolToStr(RegKeyParamWrite('HKLM', 'SOFTWARE\\Test', 'v', '") + type +
                "', '" + value + "'), True)");
  };
  auto readInt = [&] {
    return Eval("IntToStr(RegKeyIntParamRead('HKLM', 'SOFTWARE\\Test', 'v'))");
  };
  EXPECT_EQ(write("reg_dword", "0x1F"), "True");
  EXPECT_EQ(readInt(), "31");
  EXPECT_EQ(write("REG_DWORD", "$1F"), "True");
  EXPECT_EQ(readInt(), "31");
  // Text that is no number is not refused: it is stored as 0 and the write answers True.
  EXPECT_EQ(write("REG_DWORD", "abc"), "True");
  EXPECT_EQ(readInt(), "0");
  // Cleared so that the following checks see the lines of the REG_QWORD attempt alone. That type
  // is not taken: the answer is False, a failure line appears without a success line, and the 0
  // from the step before is still there.
  log.clear();
  EXPECT_EQ(write("REG_QWORD", "1"), "False");
  EXPECT_TRUE(Logged("$QVT2016 v ($QVT0336 HKEY_LOCAL_MACHINE\\SOFTWARE\\Test)"));  // not written
  EXPECT_FALSE(Logged("$QVT0413"));
  EXPECT_EQ(readInt(), "0");
  // The type name is trimmed and compared without case. Reading the value back gives the text with
  // its variable unexpanded.
  EXPECT_EQ(write(" reg_expand_sz ", "%SystemRoot%\\x"), "True");
  EXPECT_EQ(Eval("RegKeyStrParamRead('HKLM', 'SOFTWARE\\Test', 'v')"), "%SystemRoot%\\x");
  // a text value read as a number, a missing value: all bits set
  EXPECT_EQ(readInt(), "4294967295");
  // A missing value answers 4294967295, which is 2^32 - 1, and not an error.
  EXPECT_EQ(Eval("IntToStr(RegKeyIntParamRead('HKLM', 'SOFTWARE\\Test', 'none'))"), "4294967295");
  // The same number can also be stored as a real value, so a script cannot tell it from a missing
  // one by RegKeyIntParamRead alone; RegKeyParamExists answers that question.
  EXPECT_TRUE(Run("begin RegKeyIntParamWrite('HKCU', 'Software\\Q', 'n', 4294967295); end."));
  EXPECT_EQ(Eval("IntToStr(RegKeyIntParamRead('HKCU', 'Software\\Q', 'n'))"), "4294967295");
}

TEST_F(ScriptHostTest, RefusedRegistryChangesAreLoggedAsRefused) {
  // The value has to be written before the rights are cut down, because afterwards this write
  // would be refused as well.
  ASSERT_TRUE(Run("begin RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Locked', 'v', 'old'); end."));
  // The key grants reading only: every change to it is refused.
  ASSERT_TRUE(platform::Current().registry->SetGranted(
      platform::RegistryStore::SplitPath(u"HKLM\\SOFTWARE\\Locked"), win::KEY_READ));
  // Drops what the preparing write logged, since the lines are compared as a complete list.
  log.clear();
  // The run must end successfully although five of its seven calls are refused: a refusal is a
  // logged error, not a run-time error. The last two calls find nothing to delete and must add no
  // line.
  EXPECT_TRUE(
      Run("begin RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Locked', 'v', 'new');"
          " RegKeyBinParamWrite('HKLM', 'SOFTWARE\\Locked', 'b', '01');"
          " RegKeyCreate('HKLM', 'SOFTWARE\\Locked\\Sub');"
          " RegKeyParamDel('HKLM', 'SOFTWARE\\Locked', 'v');"
          " RegKeyDel('HKLM', 'SOFTWARE\\Locked');"
          // nothing to do is not a refusal
          " RegKeyParamDel('HKLM', 'SOFTWARE\\Locked', 'none'); RegKeyDel('HKLM', "
          "'SOFTWARE\\Missing'); end."));
  std::vector<std::string> lines;
  for (auto& [m, level] : log) {
    lines.push_back(U8(m));
    EXPECT_EQ(level, ltError) << U8(m);
  }
  // (the key's rights give no reason of their own: "not taken")
  std::vector<std::string> want = {
      "$QVT2016 v ($QVT0336 HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked) ($QVT7201)",
      "$QVT2016 b ($QVT0336 HKLM\\SOFTWARE\\Locked) ($QVT7201)",
      "$QVT2017 HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked\\Sub ($QVT7201)",
      "$QVT2019 v ($QVT0336 HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked) ($QVT7201)",
      "$QVT2018 HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked ($QVT7201)",
  };
  // The lines come in the order of the calls. The binary write names the root as the script
  // spelled it, 'HKLM', while the others use the full root name.
  EXPECT_EQ(lines, want);
  // The log alone would not prove the refusal, so the old value is read back too.
  EXPECT_EQ(Eval("RegKeyStrParamRead('HKLM', 'SOFTWARE\\Locked', 'v')"), "old");
}

TEST_F(ScriptHostTest, RegistryBinaryText) {
  // Written tells whether the value may exist afterwards, and Bytes what it must hold. '1FF' is
  // 511, of which the low byte 0xFF is kept. '01,02,' has an empty last item, which voids the
  // whole text: the two good bytes before it are not written either.
  struct Case {
    const char* Value;
    bool Written;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"01, 02,FF", true, {1, 2, 0xFF}},
      {"1FF", true, {0xFF}},
      {"01,02,", false, {}},
      {"", false, {}},
      {"0x01", false, {}},
  };
  for (const auto& c : cases) {
    // The key is removed before each case so that a value from the case before cannot pass for a
    // new one. The result is not looked at because on the first round there is no key to remove.
    Run("begin RegKeyDel('HKLM', 'SOFTWARE\\Bin'); end.");
    // Text that cannot be read as bytes is dropped without ending the run, so the run is expected
    // to succeed for the rejected cases too.
    EXPECT_TRUE(Run(std::string("begin RegKeyBinParamWrite('HKLM', 'SOFTWARE\\Bin', 'b', '") +
                    c.Value + "'); end."));
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    // The key itself may be missing when nothing was written, so it has to open before the value
    // is looked for.
    bool has = reg.OpenKeyReadOnly(u"SOFTWARE\\Bin") && reg.ValueExists(u"b");
    EXPECT_EQ(has, c.Written) << c.Value;
    if (has) {
      uint8_t buf[16] = {};
      // ReadBinaryData answers the number of bytes read. The comparison takes just that many, so
      // extra or missing bytes show up as well as wrong ones.
      Integer n = reg.ReadBinaryData(u"b", buf, sizeof(buf));
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.Bytes) << c.Value;
    }
  }
}

TEST_F(ScriptHostTest, RegistryKeysTestsAndLists) {
  // Short and full root names lead to the same key. The mixed case of 'A' and 'b' is kept and
  // appears again in the enumeration below.
  EXPECT_TRUE(
      Run("begin RegKeyCreate('HKLM', 'SOFTWARE\\Tree\\A'); RegKeyCreate('HKEY_LOCAL_MACHINE', "
          "'SOFTWARE\\Tree\\b');"
          " RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Tree', 'one', '1'); RegKeyStrParamWrite('HKLM', "
          "'SOFTWARE\\Tree', 'two', '2'); end."));
  EXPECT_TRUE(Logged("$QVT0414 HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\A"));
  EXPECT_EQ(Eval("BoolToStr(RegKeyExists('HKLM', 'SOFTWARE\\Tree\\A'), True)"), "True");
  // A blank key and an unknown root are plain "no" answers, not errors. A blank key in particular
  // must not count as the root, which does exist.
  EXPECT_EQ(Eval("BoolToStr(RegKeyExists('HKLM', '  '), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(RegKeyExists('XYZ', 'SOFTWARE'), True)"), "False");
  // RegKeyExistsEx accepts another case and an ending backslash.
  EXPECT_EQ(Eval("BoolToStr(RegKeyExistsEx('HKLM', 'SOFTWARE\\tree\\'), True)"), "True");
  EXPECT_EQ(Eval("BoolToStr(RegKeyExistsEx('HKLM', 'SOFTWARE\\Tree\\C'), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(RegKeyParamExists('HKLM', 'SOFTWARE\\Tree', 'ONE'), True)"), "True");
  EXPECT_EQ(Eval("BoolToStr(RegKeyParamExists('HKLM', 'SOFTWARE\\Tree', 'three'), True)"), "False");
  // The list starts with 'old' to show that an enumeration replaces its contents. The failing one
  // must empty it too: the count is 0 although 'one' and 'two' were in it just before. A nil list
  // answers False instead of ending the run.
  EXPECT_TRUE(Run(
      "var L: TStringList; begin L := TStringList.Create; L.Add('old');"
      " if RegKeyEnumKey('HKLM', 'SOFTWARE\\Tree', L) then OutRes := L.CommaText;"
      " if RegKeyEnumVal('HKLM', 'SOFTWARE\\Tree', L) then OutRes := OutRes + '|' + L.CommaText;"
      " if not RegKeyEnumKey('HKLM', 'SOFTWARE\\None', L) then OutRes := OutRes + '|' + "
      "IntToStr(L.Count);"
      " if not RegKeyEnumKey('HKLM', 'SOFTWARE\\Tree', nil) then OutRes := OutRes + '|nil'; "
      "L.Free; end."));
  EXPECT_EQ(U8(host->OutRes), "A,b|one,two|0|nil");
  log.clear();
  // The key still holds the value 'two' and the subkeys 'A' and 'b' when it is deleted, so
  // RegKeyDel has to take the whole tree.
  EXPECT_TRUE(
      Run("begin RegKeyParamDel('HKLM', 'SOFTWARE\\Tree', 'one'); RegKeyDel('HKLM', "
          "'SOFTWARE\\Tree'); end."));
  EXPECT_TRUE(Logged("$QVT0418 one $QVT0339 HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree"));
  EXPECT_TRUE(Logged("$QVT0417 HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree"));
  EXPECT_EQ(Eval("BoolToStr(RegKeyExists('HKLM', 'SOFTWARE\\Tree'), True)"), "False");
  // the default view flags are put back after a call with a view selector
  Cardinal saved = RegDefaultExtAccesFlags;
  // The third argument switches the registry view through a process-wide variable. If it were not
  // put back, every later registry access relying on the default would look into the wrong view.
  EXPECT_TRUE(
      Run("begin RegKeyExists('HKLM', 'SOFTWARE', 'x64'); RegKeyExists('HKLM', 'SOFTWARE', '256'); "
          "end."));
  EXPECT_EQ(RegDefaultExtAccesFlags, saved);
  EXPECT_EQ(Eval("IntToStr(GetRedirectorsMode)"), "0");
}

TEST_F(ScriptHostTest, RegistryKeyDeletionTheVirtualStoreAndRoots) {
  // A new registry object is opened for each question, so no key left open by an earlier check can
  // influence the answer.
  auto exists = [](win::HKEY root, const String& key) {
    TRegistry reg;
    reg.SetRootKey(root);
    return reg.KeyExists(key);
  };
  const String machineKey = u"SOFTWARE\\Vendor\\App";
  const String storeKey = u"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Vendor\\App";
  // Makes the machine key with a subkey and its copy in the user's virtual store. The text is kept
  // because the same state is needed again after both have been deleted.
  const std::string create =
      "begin RegKeyCreate('HKLM', 'SOFTWARE\\Vendor\\App\\Sub'); RegKeyCreate('HKCU', "
      "'Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Vendor\\App'); end.";
  ASSERT_TRUE(Run(create));
  // with the option on, the user's virtual store copy of the machine key goes
  ShellSettings().UAC_VirtualStore = true;
  log.clear();
  // With the option on, one call removes the virtual store copy and leaves the machine key. Root
  // and key are spelled in another case than at their creation, and the logged path keeps the
  // script's spelling 'Software'.
  ASSERT_TRUE(Run("begin RegKeyDel('hklm', 'Software\\Vendor\\App'); end."));
  EXPECT_FALSE(exists(win::HKEY_CURRENT_USER, storeKey));
  EXPECT_TRUE(exists(win::HKEY_LOCAL_MACHINE, machineKey));
  EXPECT_EQ(LastLog(),
            "$QVT0417 "
            "HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\Software\\Vendor\\App");
  // other roots and keys outside SOFTWARE are deleted where they are
  ASSERT_TRUE(
      Run("begin RegKeyCreate('HKLM', 'SYSTEM\\Junk'); RegKeyDel('HKLM', 'SYSTEM\\Junk'); end."));
  EXPECT_FALSE(exists(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\Junk"));
  // With the option off, the same request reaches the machine key itself, including its subkey.
  ShellSettings().UAC_VirtualStore = false;
  ASSERT_TRUE(Run("begin RegKeyDel('HKLM', 'SOFTWARE\\Vendor\\App'); end."));
  EXPECT_FALSE(exists(win::HKEY_LOCAL_MACHINE, machineKey));
  // a root, or the root of a hive, is never deleted
  ASSERT_TRUE(Run(create));
  // From here on HKCU means the hive of this user under HKEY_USERS. That gives the refusal test a
  // real user hive with a key in it to lose.
  host->UserSID = u"S-1-5-21-7-7-7-1000";
  ASSERT_TRUE(Run("begin RegKeyCreate('HKCU', 'Software\\Mine'); end."));
  log.clear();
  // Six spellings that come down to a root or a hive: bare backslashes, backslashes between
  // blanks, 'SOFTWARE\' with its ending separator, and a user's SID directly below HKU. A check
  // for an empty key name alone would let most of these through.
  ASSERT_TRUE(
      Run("begin RegKeyDel('HKLM', '\\'); RegKeyDel('HKLM', ' \\\\ '); RegKeyDel('HKCU', '\\');"
          " RegKeyDel('HKLM', 'SOFTWARE\\'); RegKeyDel('HKU', 'S-1-5-21-7-7-7-1000');"
          " RegKeyDel('HKCR', '\\'); end."));
  // each refusal is said, nothing is deleted
  ASSERT_EQ(log.size(), 6u);
  // The key part is printed as given, so a separator followed by the lone backslash makes two.
  EXPECT_EQ(U8(log[0].first), "$QVT2018 HKEY_LOCAL_MACHINE\\\\");
  EXPECT_EQ(U8(log[4].first), "$QVT2018 HKEY_USERS\\S-1-5-21-7-7-7-1000");
  for (auto& [m, l] : log) EXPECT_EQ(l, 10);
  // One key of the machine hive and one of the user hive stand for everything that a wrong
  // deletion would have taken.
  EXPECT_TRUE(exists(win::HKEY_LOCAL_MACHINE, machineKey));
  EXPECT_TRUE(exists(win::HKEY_USERS, u"S-1-5-21-7-7-7-1000\\Software\\Mine"));
}

TEST_F(ScriptHostTest, RegistryUserSIDAndExport) {
  // A SID set on the host sends HKCU writes to that user's hive, which is checked through
  // HKEY_USERS.
  host->UserSID = u"S-1-5-21-1";
  EXPECT_TRUE(Run("begin RegKeyStrParamWrite('HKCU', 'Software\\U', 'v', 'x'); end."));
  TRegistry reg;
  reg.SetRootKey(win::HKEY_USERS);
  EXPECT_TRUE(reg.KeyExists(u"S-1-5-21-1\\Software\\U"));
  // The host's own SID has to be gone before the process-wide default can be tested, or it would
  // be unclear which of them chose the hive.
  host->UserSID.clear();
  // the process-wide default user of the registry objects holds for the host's registry object too
  String savedSID = RegDefaultUserSID;
  RegDefaultUserSID = u"S-1-5-21-7";
  EXPECT_TRUE(Run("begin RegKeyStrParamWrite('HKCU', 'Software\\D', 'v', 'x'); end."));
  // Put back straight after the run: the variable is shared by the whole process, and later HKCU
  // accesses would otherwise land in the hive of the test user.
  RegDefaultUserSID = savedSID;
  EXPECT_TRUE(reg.KeyExists(u"S-1-5-21-7\\Software\\D"));
  EXPECT_TRUE(Run("begin RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Exp', 'v', 'x'); end."));
  // ExpRegKeyEx fills a list and answers False for a missing key. The number of lines stands
  // between the two answers in OutRes, so the checks look at the first four and the last five
  // characters and leave the number open.
  EXPECT_TRUE(
      Run("var L: TStringList; begin L := TStringList.Create;"
          " OutRes := BoolToStr(ExpRegKeyEx('HKLM', 'SOFTWARE\\Exp', L), True) + IntToStr(L.Count);"
          " OutRes := OutRes + BoolToStr(ExpRegKeyEx('HKLM', 'SOFTWARE\\NoSuchKey', L), True); "
          "L.Free; end."));
  EXPECT_EQ(U8(host->OutRes).substr(0, 4), "True");
  EXPECT_EQ(U8(host->OutRes).substr(U8(host->OutRes).size() - 5), "False");
  log.clear();
  // An unknown root is refused with a logged line that names the position of the call.
  EXPECT_EQ(Eval("BoolToStr(ExpRegKey('XYZ', 'SOFTWARE', " + Q(Win("exp.reg")) + "), True)"),
            "False");
  EXPECT_TRUE(Logged("$QVT0630 [2, EXPREGKEY]"));
  // Unlike ExpRegKeyEx, the export to a file answers True for a missing key and writes the header
  // with a blank line. The folder 'out' does not exist before, so the call has to create it.
  EXPECT_EQ(Eval("BoolToStr(ExpRegKey('HKLM', 'SOFTWARE\\NoSuchKey', " + Q(Win("out\\exp.reg")) +
                 "), True)"),
            "True");
  std::ifstream f(Host("out/exp.reg"), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "REGEDIT4\r\n\r\n");
  // A key larger than the pieces the file is written in: the file holds the lines of the export
  // as one text, in the ANSI code page or in UTF-8 with its mark.
  EXPECT_TRUE(
      Run("var i: integer; begin for i := 1 to 1500 do RegKeyStrParamWrite('HKLM', "
          "'SOFTWARE\\Big\\Sub', 'value ' + IntToStr(i), 'data \u00e9 of ' + "
          "IntToStr(i)); end."));
  // The export itself starts with the blank line after the header.
  TStringList lines;
  // The header is added by hand because ExportRegKey supplies what follows it, starting with the
  // blank line.
  lines.Add(u"REGEDIT4");
  ExportRegKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", lines);
  // Guards the comparison below: with too few lines the file might fit into one piece, and the
  // joins between pieces would go untested.
  ASSERT_GT(lines.Count(), 1500);
  // The same file name is used in both rounds, so the second export must replace the first
  // completely. The accented letter in the data makes the two encodings differ beyond the mark at
  // the start.
  for (bool utf8 : {false, true}) {
    ShellSettings().UnicodeDef = utf8;
    EXPECT_EQ(
        Eval("BoolToStr(ExpRegKey('HKLM', 'SOFTWARE\\Big', " + Q(Win("big.reg")) + "), True)"),
        "True");
    std::ifstream big(Host("big.reg"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(big)), {});
    const TBytes want = EncodeText(lines.Text(), utf8 ? TEncoding::UTF8 : TEncoding::ANSI);
    EXPECT_EQ(bytes, std::string(want.begin(), want.end())) << utf8;
  }
  // The settings object is shared, so the flag goes back to the ANSI choice for exports that
  // follow.
  ShellSettings().UnicodeDef = false;
}

// ---- files ----

TEST_F(ScriptHostTest, FileTestsAndSizes) {
  WriteHostFile(Host("a.txt"), "12345");
  std::filesystem::create_directories(Host("sub"));
  // The rows mark out how a folder, a file and a missing name differ. FileExists says no to a
  // folder where FileExistsMask says yes. GetFileSize gives 0 for a folder and -1 for a missing
  // name, so 0 does not mean "not there". FolderIsEmpty is True for a missing folder as well, so a
  // script has to ask DirectoryExists to know the difference. 'C:\data' is not empty because it
  // holds the file and folder made above.
  struct Case {
    std::string Expr;
    const char* Want;
  } cases[] = {
      {"BoolToStr(FileExists(" + Q(Win("a.txt")) + "), True)", "True"},
      {"BoolToStr(FileExists(" + Q(Win("sub")) + "), True)", "False"},
      {"BoolToStr(FileExistsMask(" + Q(Win("sub")) + "), True)", "True"},
      {"BoolToStr(FileExistsMask(" + Q(Win("*.txt")) + "), True)", "True"},
      {"BoolToStr(FileExists(" + Q(Win("none.txt")) + "), True)", "False"},
      {"IntToStr(GetFileSize(" + Q(Win("a.txt")) + "))", "5"},
      {"IntToStr(GetFileSize(" + Q(Win("sub")) + "))", "0"},
      {"IntToStr(GetFileSize(" + Q(Win("none")) + "))", "-1"},
      {"BoolToStr(DirectoryExists(" + Q(Win("sub")) + "), True)", "True"},
      {"BoolToStr(DirectoryExists(''), True)", "False"},
      {"BoolToStr(FolderIsEmpty(" + Q(Win("sub")) + "), True)", "True"},
      {"BoolToStr(FolderIsEmpty(" + Q(Win("missing")) + "), True)", "True"},
      {"BoolToStr(FolderIsEmpty('C:\\data'), True)", "False"},
      {"CalkFileMD5(" + Q(Win("a.txt")) + ")", "827CCB0EEA8A706C4C34A16891F84E7B"},
      {"CalkFileSHA1(" + Q(Win("a.txt")) + ")", "8CB2237D0679CA88DB6464EAC60DA96345513964"},
      {"NormalDir('c:/data//sub')", "c:\\data\\sub\\"},
      {"NormalDir('%SystemRoot%\\x')", "C:\\Windows\\x\\"},
      {"ExtractFileName('C:\\a\\b.txt')", "b.txt"},
      {"ExtractFilePath('C:\\a\\b.txt')", "C:\\a\\"},
      {"ExtractFileExt('C:\\a\\b.txt')", ".txt"},
      {"GetSystemDisk", "C"},
      {"IntToStr(GetAttr(" + Q(Win("none")) + "))", "-1"},
      {"GetFileVersion(" + Q(Win("a.txt")) + ", 3)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Expr), c.Want) << c.Expr;
}

TEST_F(ScriptHostTest, CopyRenameAndCreate) {
  WriteHostFile(Host("src.txt"), "src");
  WriteHostFile(Host("dst.txt"), "dst");
  log.clear();
  // An existing target is not overwritten: the copy answers False and logs both names. The
  // contents are read back to show that the target was not emptied on the way.
  EXPECT_EQ(Eval("BoolToStr(CopyFile(" + Q(Win("src.txt")) + ", " + Q(Win("dst.txt")) + "), True)"),
            "False");
  EXPECT_TRUE(Logged("$QVT0357:" + U8(Win("src.txt")) + "->" + U8(Win("dst.txt"))));
  std::ifstream d(Host("dst.txt"));
  std::string kept((std::istreambuf_iterator<char>(d)), {});
  EXPECT_EQ(kept, "dst");
  EXPECT_EQ(Eval("BoolToStr(CopyFile(" + Q(Win("src.txt")) + ", " + Q(Win("new.txt")) + "), True)"),
            "True");
  EXPECT_EQ(
      Eval("BoolToStr(RenameFile(" + Q(Win("new.txt")) + ", " + Q(Win("moved.txt")) + "), True)"),
      "True");
  EXPECT_TRUE(std::filesystem::exists(Host("moved.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("new.txt")));
  // None of the three folders exists yet, so the parents have to be made along with the last one.
  EXPECT_TRUE(Run("begin CreateDirectory(" + Q(Win("x\\y\\z")) + "); end."));
  EXPECT_TRUE(std::filesystem::is_directory(Host("x/y/z")));
}

TEST_F(ScriptHostTest, SearchesIntoScriptLists) {
  WriteHostFile(Host("s/a.exe"), "1");
  WriteHostFile(Host("s/b.dll"), "1");
  WriteHostFile(Host("s/c.txt"), "1");
  WriteHostFile(Host("s/deep/d.exe"), "1");
  // Runs one search and answers "count:names". The list starts with 'old' to show whether a search
  // empties it or adds to it, and it is sorted so that the order of the folder walk does not
  // matter. When names are added, the count covers the found names and not 'old'.
  auto run = [&](const std::string& body) {
    EXPECT_TRUE(
        Run("var L: TStringList; n: integer; begin L := TStringList.Create; L.Add('old'); " + body +
            " L.Sort; OutRes := IntToStr(n) + ':' + L.CommaText; L.Free; end."))
        << U8(host->LastError());
    return U8(host->OutRes);
  };
  std::string dir = U8(Win("s"));
  // With both flags off the list is replaced and holds bare names, and the file in the subfolder
  // is not found.
  EXPECT_EQ(run("n := SearchFiles('" + dir + "', '*.*', L, False, False);"), "3:a.exe,b.dll,c.txt");
  // With both flags on, 'old' stays and the found name carries its full path.
  EXPECT_EQ(run("n := SearchFiles('" + dir + "', '*.exe', L, True, True);"),
            "1:" + U8(Win("s\\a.exe")) + ",old");
  EXPECT_EQ(run("n := SearchFolders('" + dir + "', '*', L, False, False);"), "1:deep");
  // SearchFilesEx has no such flags: it adds full paths to what the list holds. Masks are split at
  // commas and matched without case.
  EXPECT_EQ(run("n := SearchFilesEx('" + dir + "', '*.EXE,*.dll', L, False);"),
            "2:" + U8(Win("s\\a.exe")) + "," + U8(Win("s\\b.dll")) + ",old");
  // A blank after the comma becomes part of the mask, so ' *.dll' matches nothing and one file is
  // found instead of two.
  EXPECT_EQ(run("n := SearchFilesEx('" + dir + "', '*.exe, *.dll', L, False);"),
            "1:" + U8(Win("s\\a.exe")) + ",old");
  // The last argument takes the search into subfolders, which brings in the file below 'deep'.
  EXPECT_EQ(run("n := SearchFilesEx('" + dir + "', '*.exe', L, True);"),
            "2:" + U8(Win("s\\a.exe")) + "," + U8(Win("s\\deep\\d.exe")) + ",old");
  // A nil list gives a count of 0, not an error. L was not passed and keeps its single entry.
  EXPECT_EQ(run("n := SearchFiles('" + dir + "', '*', nil, False, False);"), "0:old");
}

// ---- deletion ----

TEST_F(ScriptHostTest, DeleteFileRecordsTheNames) {
  WriteHostFile(Host("del/a.exe"), "1");
  log.clear();
  EXPECT_EQ(Eval("BoolToStr(DeleteFile(" + Q(Win("del\\a.exe")) + "), True)"), "True");
  EXPECT_FALSE(std::filesystem::exists(Host("del/a.exe")));
  EXPECT_TRUE(Logged("$QVT1081: " + U8(Win("del\\a.exe"))));
  // Every run begins with an empty list, so the single entry belongs to the run just done.
  ASSERT_EQ(host->DeletedFilesList().Count(), 1);
  EXPECT_EQ(host->DeletedFilesList()[0], Win("del\\a.exe"));
  // a mode with neither view deletes nothing but still records the name; expanded and normalised
  // names both go in when they differ
  WriteHostFile(Host("del/b.exe"), "1");
  EXPECT_TRUE(
      Run("begin OutRes := BoolToStr(DeleteFile('C:\\data\\\\del\\b.exe', 'none'), True); end."));
  EXPECT_EQ(U8(host->OutRes), "False");
  EXPECT_TRUE(std::filesystem::exists(Host("del/b.exe")));
  // The list records requests, not successes: the file is still there, yet both spellings are
  // listed. The name as given has a doubled backslash and comes first, the normalised one second.
  // Where the two are equal, as for a.exe above, there is one entry.
  ASSERT_EQ(host->DeletedFilesList().Count(), 2);
  EXPECT_EQ(U8(host->DeletedFilesList()[0]), "C:\\data\\\\del\\b.exe");
  EXPECT_EQ(U8(host->DeletedFilesList()[1]), "C:\\data\\del\\b.exe");
}

TEST_F(ScriptHostTest, DeleteFileMaskWalksTheTree) {
  WriteHostFile(Host("t/a.exe"), "1");
  WriteHostFile(Host("t/b.tmp"), "1");
  WriteHostFile(Host("t/keep.txt"), "1");
  WriteHostFile(Host("t/sub/c.EXE"), "1");
  WriteHostFile(Host("t/sub/keep.txt"), "1");
  WriteHostFile(Host("t/empty/d.tmp"), "1");
  // Masks are split at ';', the blank after it is ignored, and '*.exe' also matches 'c.EXE'. The
  // third argument lets the deletion go into subfolders.
  EXPECT_EQ(Eval("BoolToStr(DeleteFileMask(" + Q(Win("t")) + ", '*.exe; *.tmp', True), True)"),
            "True");
  EXPECT_FALSE(std::filesystem::exists(Host("t/a.exe")));
  EXPECT_FALSE(std::filesystem::exists(Host("t/b.tmp")));
  EXPECT_FALSE(std::filesystem::exists(Host("t/sub/c.EXE")));
  EXPECT_TRUE(std::filesystem::exists(Host("t/keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(Host("t/sub/keep.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("t/empty")));  // emptied subfolders go
  EXPECT_TRUE(std::filesystem::exists(Host("t")));         // the named folder stays
  // The four entries are a.exe, b.tmp, c.EXE and d.tmp. The removed folder 'empty' is not
  // recorded.
  EXPECT_EQ(host->DeletedFilesList().Count(), 4);
  // A list of separators and blanks holds no mask at all. It must answer False and not be taken as
  // "everything".
  EXPECT_EQ(Eval("BoolToStr(DeleteFileMask(" + Q(Win("t")) + ", ' ;; ', True), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(DeleteFileMask(" + Q(Win("t")) + ", '', True), True)"), "False");
  // with a formula each file is erased by it, emptied subfolders too
  EXPECT_TRUE(Run("begin DeleteFileMask(" + Q(Win("t")) + ", '*.txt', True, '0X'); end."));
  // keep.txt was the last file in both folders. 'sub' goes because it has become empty, while 't'
  // stays because it is the folder named in the call.
  EXPECT_FALSE(std::filesystem::exists(Host("t/keep.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("t/sub")));
  EXPECT_TRUE(std::filesystem::exists(Host("t")));
  // Puts a file back so that 't' is a folder with contents for the next step. The empty folder is
  // named with an ending backslash, which must not matter.
  WriteHostFile(Host("t/keep.txt"), "1");
  // DeleteDirectory removes an empty folder only
  std::filesystem::create_directories(Host("e"));
  EXPECT_TRUE(Run("begin DeleteDirectory(" + Q(Win("t")) + "); DeleteDirectory(" + Q(Win("e\\")) +
                  "); end."));
  EXPECT_TRUE(std::filesystem::exists(Host("t")));
  EXPECT_FALSE(std::filesystem::exists(Host("e")));
}

// ---- dialogs ----

TEST_F(ScriptHostTest, DialogsGoThroughTheMessageBox) {
  struct Shown {
    std::string Msg;
    Integer Type;
    Cardinal Buttons;
  };
  std::vector<Shown> shown;
  // Takes the place of the real message box: it records what would be shown and answers mrYes at
  // once, so no dialog waits for a user. The unnamed arguments are not recorded.
  SetMessageBoxService([&](const String& m, Integer t, Cardinal b, Integer, Integer, Integer) {
    shown.push_back({U8(m), t, b});
    return mrYes;
  });
  // The expected 6 is the value of mrYes and shows that the answer of the service comes back to
  // the script.
  EXPECT_EQ(Eval("IntToStr(MessageDlg('Sure?', mtConfirmation, [mbYes, mbNo, mbHelp], 0))"), "6");
  EXPECT_TRUE(Run("begin ShowMessage('hello'); end."));
  // The service holds a reference to the local vector, so it has to be removed before the test
  // ends.
  SetMessageBoxService(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Msg, "Sure?");
  EXPECT_EQ(shown[0].Type, mtConfirmation);
  // The set written in the script arrives as a bit mask with one bit for each button.
  EXPECT_EQ(shown[0].Buttons, MsgDlgBit(mbYes) | MsgDlgBit(mbNo) | MsgDlgBit(mbHelp));
  EXPECT_EQ(shown[1].Msg, "hello");
}

// ---- class clean-up ----

TEST_F(ScriptHostTest, DelCLSIDRemovesTheClassAndItsHooks) {
  const String id = u"{0A1B2C3D-0000-1111-2222-333344445555}";
  // Creates a key and, if a name is given, a value in it. The ASSERT leaves the lambda alone when
  // it fails; the test goes on to its next line.
  auto key = [](win::HKEY root, const String& path, const String& value = String()) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(path, true));
    if (!value.empty()) reg.WriteString(value, u"x");
  };
  key(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\" + id + u"\\InprocServer32");
  key(win::HKEY_LOCAL_MACHINE,
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", id);
  // A value of another name in the same key. It must survive, which shows that the clean-up
  // deletes the value of the class and not the key that lists it.
  key(win::HKEY_LOCAL_MACHINE,
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", u"other");
  key(win::HKEY_LOCAL_MACHINE,
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" + id);
  key(win::HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Internet Explorer\\ToolBar", id);
  key(win::HKEY_LOCAL_MACHINE,
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler", id);
  log.clear();
  // without braces and in another case: the same class
  EXPECT_TRUE(
      Run("begin DelCLSID(' 0A1B2C3D-0000-1111-2222-333344445555 '); DelCLSID(''); DelBHO('  '); "
          "end."));
  TRegistry reg;
  // The class was created under HKLM\SOFTWARE\Classes and is looked up through HKEY_CLASSES_ROOT,
  // the view in which Windows shows those keys.
  reg.SetRootKey(win::HKEY_CLASSES_ROOT);
  EXPECT_FALSE(reg.KeyExists(u"CLSID\\" + id));
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"));
  EXPECT_FALSE(reg.ValueExists(id));
  EXPECT_TRUE(reg.ValueExists(u"other"));
  // In Delphi's TRegistry a path without a leading backslash is taken from the open key, so that
  // key is closed before a path from the root is tested.
  reg.CloseKey();
  EXPECT_FALSE(reg.KeyExists(
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" + id));
  std::vector<std::string> lines;
  for (auto& [m, l] : log) lines.push_back(U8(m));
  // The class is named with braces in every line although the script gave it without them. The
  // list is compared as a whole, which also shows that the two calls with blank arguments log
  // nothing.
  std::vector<std::string> want = {
      "$QVT0415 " + U8(id),
      "$QVT0418 " + U8(id) +
          " $QVT0339 HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell "
          "Extensions\\Approved",
      "$QVT0425" + U8(id), "$QVT0423" + U8(id), "$QVT0420 " + U8(id)};
  EXPECT_EQ(lines, want);
  // core reaches the same clean-up through the host link
  TScriptHostLink& link = *host;
  EXPECT_FALSE(link.DelCLSID(id));  // nothing left to delete
}

// ---- environment, INI and HOSTS ----

TEST_F(ScriptHostTest, StateAndHostLinks) {
  // Another path with forward slashes and no ending separator, to be corrected in the result.
  ShellSettings().TempFolder = u"C:/data/tmp";
  EXPECT_EQ(Eval("GetTempDirectoryPath"), "C:\\data\\tmp\\");
  // Answers the questions of the host by message name through the last argument. Messages it does
  // not know are accepted with their result left as it was.
  onGUI = [](const String& msg, const String&, Variant& r) {
    if (msg == u"MAIN-VIRCOUNT") r = Variant(3);
    if (msg == u"MAIN-PODVIRCOUNT") r = Variant(5);
    if (msg == u"SCANPATH") r = Variant(String(u"C:\\"));
    return true;
  };
  EXPECT_EQ(Eval("IntToStr(GetDetectedCount) + '/' + IntToStr(GetSuspCount) + '/' + GetScanPath"),
            "3/5/C:\\");
  // Comes back as a Cardinal with all bits set, the unsigned form of -1.
  EXPECT_EQ(Eval("IntToStr(GetLastError)"), "4294967295");
  EXPECT_EQ(Eval("BoolToStr(IsWow64, True)"), "False");
  EXPECT_EQ(Eval("GetEnvironmentVariable('QVT_NO_SUCH_VARIABLE_X')"), "");
  // Without a handler the answer is empty; once one is set, its answer reaches the script.
  EXPECT_EQ(Eval("GetInternalEnv('x')"), "");
  host->OnGetInternalEnv = [](const String& n) { return u"env:" + n; };
  EXPECT_EQ(Eval("GetInternalEnv('x')"), "env:x");
  // Setting the same name twice leaves one entry with the later type and value. Entries have the
  // form name=type;value, for example 'A=string;two'.
  EXPECT_TRUE(
      Run("begin SetScriptVariable('A', ' integer ', '1'); SetScriptVariable('A', 'string', "
          "'two'); end."));
  ASSERT_EQ(host->ScriptVariables().Count(), 1);
  EXPECT_EQ(U8(host->ScriptVariables()[0]), "A=string;two");
  // the next run starts with no script variables
  EXPECT_TRUE(Run("begin end."));
  EXPECT_EQ(host->ScriptVariables().Count(), 0);
  // For a log that does not exist the function answers False and sets its three result variables
  // to zero. They join to '000', since none of them is left unassigned.
  EXPECT_TRUE(
      Run("var n, a, b: variant; begin if not GetEventLogInfo('NoSuchLog', n, a, b) then"
          " OutRes := IntToStr(n) + FloatToStr(a) + FloatToStr(b); end."));
  EXPECT_EQ(U8(host->OutRes), "000");
}

TEST_F(ScriptHostTest, IniFiles) {
  std::string ini = U8(Win("set.ini"));
  // Sections and keys are found in any case: 'Main' and 'Key' are written, 'main' and 'KEY' are
  // read.
  EXPECT_EQ(Eval("BoolToStr(INIStrParamWrite('" + ini + "', 'Main', 'Key', 'v 1'), True)"), "True");
  EXPECT_EQ(Eval("INIStrParamRead('" + ini + "', 'main', 'KEY', 'def')"), "v 1");
  EXPECT_EQ(Eval("INIStrParamRead('" + ini + "', 'main', 'none', 'def')"), "def");
  EXPECT_EQ(Eval("BoolToStr(INISectionExists('" + ini + "', 'MAIN'), True)"), "True");
  // Erasing a key that is not there counts as success. The True of the next line therefore proves
  // little by itself, and the key is read back to see that it has gone.
  EXPECT_EQ(Eval("BoolToStr(INIEraseParam('" + ini + "', 'Main', 'none'), True)"), "True");
  EXPECT_EQ(Eval("BoolToStr(INIEraseParam('" + ini + "', 'Main', 'Key'), True)"), "True");
  EXPECT_EQ(Eval("INIStrParamRead('" + ini + "', 'Main', 'Key', 'gone')"), "gone");
  EXPECT_EQ(Eval("BoolToStr(INIEraseSection('" + ini + "', 'Main'), True)"), "True");
  EXPECT_EQ(Eval("BoolToStr(INISectionExists('" + ini + "', 'Main'), True)"), "False");
  // a name without folder lies in the Windows folder
  EXPECT_EQ(Eval("BoolToStr(INIStrParamWrite('qvt_test.ini', 'S', 'K', 'w'), True)"), "True");
  EXPECT_TRUE(std::filesystem::exists(sim.HostPath('C', "Windows/qvt_test.ini")));
}

TEST_F(ScriptHostTest, ClearHostsFile) {
  std::string name = Eval("GetHostsFileName");
  // The name is compared without case because the spelling of the system folders may vary.
  EXPECT_TRUE(SameText(U16(name), u"C:\\Windows\\System32\\Drivers\\Etc\\hosts")) << name;
  std::filesystem::create_directories(sim.HostPath('C', "Windows/System32/Drivers/Etc"));
  // Hides the fixture's member of the same name for the rest of this test. Eval still works on the
  // script host, but a "host->" added below would not compile.
  std::string host = sim.HostPath('C', "Windows/System32/Drivers/Etc/hosts");
  // The folder exists and the file does not, so the first call has to create it, with a comment
  // line and the localhost entry.
  EXPECT_EQ(Eval("BoolToStr(ClearHostsFile, True)"), "True");
  auto read = [&] {
    std::ifstream f(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  EXPECT_EQ(read(), "# Hosts file, cleared by QVT\r\n127.0.0.1       localhost\r\n");
  // Comment lines stay as they are, the indented one too. Blank lines and address entries go, and
  // the localhost entry is added at the end.
  WriteHostFile(host, "# one\r\n\r\n1.2.3.4 bad.example\r\n  # two\r\n5.6.7.8 worse.example\r\n");
  EXPECT_EQ(Eval("BoolToStr(ClearHostsFile, True)"), "True");
  EXPECT_EQ(read(), "# one\r\n  # two\r\n127.0.0.1       localhost\r\n");
}

// ---- file buffer ----

TEST_F(ScriptHostTest, FileBufferReads) {
  // The length is given because the text contains zero bytes; without it the string would end
  // after the third byte. The offsets used below refer to 4D 5A 90 00 03 00.
  WriteHostFile(Host("b.bin"), std::string("\x4D\x5A\x90\x00\x03\x00", 6));
  WriteHostFile(Host("abc.txt"), "ABCD");
  std::string f = Q(Win("b.bin"));
  EXPECT_EQ(Eval("BoolToStr(LoadFileToBuffer(" + f + "), True) + IntToStr(GetBufferSize)"),
            "True6");
  // the buffer stays for the next run on the same host
  struct Case {
    std::string Expr;
    const char* Want;
  } cases[] = {
      {"IntToStr(GetBufferByte(0))", "77"},
      {"IntToStr(GetBufferByte(-1))", "3"},  // Length - 1 + (-1): position 4
      {"IntToStr(GetBufferByte(6))", "0"},
      {"IntToStr(GetBufferWord(0))", "23117"},
      {"IntToStr(GetBufferWord(5))", "0"},
      {"IntToStr(GetBufferDWord(2))", "196752"},
      {"IntToStr(GetBufferDWord(3))", "0"},  // Length - 3: three bytes remain, no dword
      {"IntToStr(SearchSign('4D 5A', 0, 0))", "0"},
      {"IntToStr(SearchSign('5A ? 00', 0, 0))", "1"},
      {"IntToStr(SearchSign('*90', 0, 0))", "0"},
      {"IntToStr(SearchSign('!4D 5A', 0, 0))", "-1"},
      {"IntToStr(SearchSign('~40,F0', 0, 0))", "0"},
      {"IntToStr(SearchSign('~F0', 0, 0))", "-1"},
      {"IntToStr(SearchSign('?0 5A', 0, 0))", "0"},
      {"IntToStr(SearchSign('03 00', 0, 0))", "4"},  // a match may end on the last byte
      {"IntToStr(SearchSign('90 00', 2, 2))", "2"},  // a region of exactly the pattern's length
      {"IntToStr(SearchSign('90 00', 2, 1))", "-1"},
      {"IntToStr(SearchSign('4D', 7, 0))", "-1"},
      {"IntToStr(SearchSign('', 0, 0))", "-1"},
      {"SearchSign('* 90', 0, 0)", "ERROR Script Runtime Error"},
      {"SearchSign('ZZ', 0, 0)", "ERROR Script Runtime Error"},
  };
  // Words and dwords are little-endian: 4D 5A reads as 5A4D, which is 23117, and 90 00 03 00 from
  // offset 2 as 30090 hex, which is 196752. A read that would pass the end gives 0. SearchSign
  // answers where the match starts, so '*90' gives 0 although the byte 90 lies at 2. In '?0' the
  // digit is not compared, since 4D matches it. A '*' with no byte attached is a pattern error.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Expr), c.Want) << c.Expr;
  // The last two bytes, 03 00, are loaded and read as the word 3. Here -2 means size - 2 = 4,
  // whereas the buffer functions count a negative offset from Length - 1.
  EXPECT_EQ(
      Eval("BoolToStr(LoadFileToBufferEx(" + f + ", -2, 0), True) + IntToStr(GetBufferWord(0))"),
      "True3");
  std::string a = Q(Win("abc.txt"));
  // Ten bytes are asked for from offset 1 of four. The length is cut to the three that remain, and
  // the load still answers True.
  EXPECT_EQ(Eval("BoolToStr(LoadFileToBufferEx(" + a + ", 1, 10), True) + GetBufferStr(0, 0)"),
            "TrueBCD");
  // The buffer still holds 'BCD'. The first call gives 'C', the second starts at 3 - 1 - 1 = 1 and
  // gives 'CD', and the last two, an offset past the end and a negative length, give nothing.
  EXPECT_EQ(
      Eval("GetBufferStr(1, 1) + GetBufferStr(-1, 5) + GetBufferStr(3, 0) + GetBufferStr(0, -1)"),
      "CCD");
  // A failed load also empties the buffer, so the old contents cannot be mistaken for those of the
  // missing file.
  EXPECT_EQ(Eval("BoolToStr(LoadFileToBuffer(" + Q(Win("none.bin")) +
                 "), True) + IntToStr(GetBufferSize)"),
            "False0");
  EXPECT_EQ(
      Eval("BoolToStr(LoadFileToBuffer(" + a + ") and FreeBuffer, True) + IntToStr(GetBufferSize)"),
      "True0");
}

// "*" items scan forward from where the items before them end: their answers carry over from one
// start to the next, and one that finds its byte nowhere ends the search. Offsets and lengths at
// the ends of the 64-bit range stay inside the buffer.
TEST_F(ScriptHostTest, FileBufferSearchAndFarOffsets) {
  // The offsets are 0: 00, 1: FF, 2: 00, 3: 00, 4: FF, 5: 01, 6: 00, 7: 03.
  WriteHostFile(Host("s.bin"), std::string("\x00\xFF\x00\x00\xFF\x01\x00\x03", 8));
  EXPECT_EQ(Eval("BoolToStr(LoadFileToBuffer(" + Q(Win("s.bin")) + "), True)"), "True");
  // The lowest number is written as a subtraction because its digits without the sign would exceed
  // the 64-bit range.
  const std::string lo = "(-9223372036854775807 - 1)", hi = "9223372036854775807";
  struct Case {
    std::string Expr;
    const char* Want;
  } cases[] = {
      {"IntToStr(SearchSign('00 *FF 01', 0, 0))",
       "2"},  // the second "*" scan starts past the first
      {"IntToStr(SearchSign('00 *FF 00', 0, 0))", "0"},
      {"IntToStr(SearchSign('00 *FF 03', 0, 0))", "-1"},
      {"IntToStr(SearchSign('03 *00', 0, 0))", "-1"},  // nothing after the last byte
      {"IntToStr(SearchSign('01 ?1 03', 0, 0))", "5"},
      {"IntToStr(SearchSign('00', " + lo + ", " + hi + "))", "0"},
      {"IntToStr(SearchSign('03', " + hi + ", " + hi + "))", "-1"},
      {"IntToStr(GetBufferByte(" + lo + ")) + IntToStr(GetBufferByte(" + hi + "))", "00"},
      {"IntToStr(Length(GetBufferStr(" + lo + ", " + hi + ")))", "8"},
  };
  // For '00 *FF 01', start 0 finds FF at 1 but 00 follows it. Start 2 finds FF at 4 with 01 behind
  // it, so the answer is 2. An extreme low offset acts as 0 and an extreme length as "to the end".
  // Adding the two largest numbers would overflow, so the offset has to be tested against the size
  // first.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.Expr), c.Want) << c.Expr;
  EXPECT_EQ(Eval("BoolToStr(LoadFileToBufferEx(" + Q(Win("s.bin")) + ", " + lo + ", " + hi +
                 "), True) + IntToStr(GetBufferSize)"),
            "True8");
  // Two bytes remain from offset 6 of 8, so the huge length is cut to 2.
  EXPECT_EQ(Eval("BoolToStr(LoadFileToBufferEx(" + Q(Win("s.bin")) + ", 6, " + hi +
                 "), True) + IntToStr(GetBufferSize)"),
            "True2");
}

TEST_F(ScriptHostTest, FileBufferOfAnInnerRunIsItsOwn) {
  WriteHostFile(Host("outer.bin"), "outer");
  WriteHostFile(Host("inner.bin"), "in");
  std::string inner = "begin LoadFileToBuffer(" + Q(Win("inner.bin")) + "); end.";
  // Starts the inner script on the same host when RunScan sends MAIN-START, that is, while the
  // outer run is still going.
  onGUI = [&](const String& msg, const String&, Variant&) {
    if (msg == u"MAIN-START") host->ExecuteScript(u"", U16(inner), u"", false);
    return true;
  };
  // Loads the outer file in a run of its own; the buffer then stays on the host for the next run.
  EXPECT_EQ(
      Eval("IntToStr(Ord(LoadFileToBuffer(" + Q(Win("outer.bin")) + "))) + GetBufferStr(0, 0)"),
      "1outer");
  // The inner run loads 'in' during RunScan. The outer script must read its own 'outer'
  // afterwards, so the buffer has to be put aside and restored around the inner run.
  EXPECT_TRUE(Run("begin RunScan; OutRes := GetBufferStr(0, 0); end."));
  EXPECT_EQ(U8(host->OutRes), "outer");
}

// ---- report data, menu, progress, quarantine filter ----

TEST_F(ScriptHostTest, ReportDataMenuAndProgress) {
  // These lists and the menu belong to the process and not to the host, so entries left by other
  // code would spoil the counts below.
  ScriptDataList().Clear();
  ScriptFileInfoList().Clear();
  EngineContext().SysCheckMenu.clear();
  InitThreadLogging();  // a fresh progress object
  // Set after InitThreadLogging so that lines sent through the thread's logger reach the test's
  // log.
  ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
  WriteHostFile(Host("f.txt"), "x");
  // The doubled quotes are Pascal's escape, so the stored menu command reads DeleteFile('x');.
  EXPECT_TRUE(Run("begin AddDataToXML('<A x=\"1\"/>'); AddFileInfoToXML(" + Q(Win("f.txt")) +
                  "); AddSyscheckMenu('Fix', 'DeleteFile(''x'');', 2); GlobalProgressAddMax(10);"
                  " GlobalProgressAddMax(-3); GlobalProgressStep; GlobalProgressStep(4);"
                  " OutRes := XMLStr('a<b&\"c\"'); end."));
  EXPECT_EQ(U8(host->OutRes), "a&lt;b&amp;&quot;c&quot;");
  ASSERT_EQ(ScriptDataList().Count(), 1);
  EXPECT_EQ(U8(ScriptDataList()[0]), "<A x=\"1\"/>");
  ASSERT_EQ(ScriptFileInfoList().Count(), 1);
  std::string item = U8(ScriptFileInfoList()[0]);
  // Compared by its beginning and its end, which leaves the attributes in between open.
  EXPECT_EQ(item.rfind("<ITEM File=\"" + U8(Win("f.txt")) + "\" CheckResult=\"-1\" ", 0), 0u)
      << item;
  EXPECT_EQ(item.substr(item.size() - 3), " />");
  ASSERT_EQ(EngineContext().SysCheckMenu.size(), 1u);
  EXPECT_EQ(U8(EngineContext().SysCheckMenu[0].CmdText), "DeleteFile('x');");
  EXPECT_EQ(EngineContext().SysCheckMenu[0].AddMode, 2);
  // The negative amount is ignored: the maximum stays at 10 and does not fall to 7.
  EXPECT_EQ(ThreadProgress()->Max(), 10);
  // A step without a number counts as 1, and with the following 4 that makes 5.
  EXPECT_EQ(ThreadProgress()->Current(), 5);
  EXPECT_TRUE(Run("begin ClearXMLData; ClearXMLFileInfo; ClearSyscheckMenu; end."));
  EXPECT_EQ(ScriptDataList().Count(), 0);
  EXPECT_EQ(ScriptFileInfoList().Count(), 0);
  EXPECT_TRUE(EngineContext().SysCheckMenu.empty());
}

TEST_F(ScriptHostTest, QuarantineFilterList) {
  // The filter list is shared by the process, so it is emptied before entries are counted.
  ClearQuarantineFilter();
  EXPECT_TRUE(
      Run("begin AddQuarantineFilter('%SystemRoot%\\*.EXE'); "
          "AddQuarantineFilter('%SystemRoot%\\*.EXE'); end."));
  // Equal entries are not merged: adding the same filter twice gives two.
  ASSERT_EQ(QuarantineFilterList().Count(), 2);
  // The entry is stored with its variable expanded and in lower case, so '%SystemRoot%\*.EXE'
  // becomes 'c:\windows\*.exe'.
  EXPECT_EQ(U8(QuarantineFilterList()[0]), "c:\\windows\\*.exe");
  EXPECT_TRUE(Run("begin ClearQuarantineFilter; end."));
  EXPECT_EQ(QuarantineFilterList().Count(), 0);
}
