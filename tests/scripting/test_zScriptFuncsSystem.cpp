// Script functions over the machine's facts on a simulated machine: computer identity, version
// and platform, accounts (GetUserInfo), boot mode, system messages, the program's command line and
// the Internet cache.

#include <gtest/gtest.h>

#include "ScriptHostFixture.h"
#include "core/zComputerInfo.h"
#include "core/zNetAPI.h"
#include "platform/WinModule.h"
#include "support/SimMachine.h"

namespace {

using scripttest::U8;

// Checks script functions that report facts about the machine against values set in a simulated
// one. The constructor writes the settings and Reload turns them into the running machine, so a
// setting has to be made before that call. Tests then compare what Eval or Run returns with those
// values, and some change shared state first, such as the module table or the program's command
// line.
class SystemFuncsTest : public scripttest::ScriptHostTest {
 protected:
  SystemFuncsTest() {
    sim.Set("Machine", "ComputerName", "SYSPC");
    sim.Set("Machine", "UserName", "Tester");
    sim.Set("Machine", "Version", "10.0.19045");
    sim.Set("Machine", "BootMode", "1");
    sim.Set("Network", "IPAddress", "10.1.2.3");
    sim.Set("AccountPolicy", "MinPasswordLength", "8");
    sim.Set("AccountPolicy", "MaxPasswordAge", "forever");
    sim.Set("User.1", "Name", "Helper");
    sim.Set("User.1", "Comment", "added by the intruder");
    sim.Set("User.1", "UserComment", "");
    sim.Set("User.1", "Flags", "0x201");
    sim.Set("User.1", "LogonHours", "none");
    Reload();
  }
  // The old machine goes before the new one is built. UnloadNetAPI comes last so that network
  // functions bound earlier are not used against the new machine.
  void Reload() {
    machine.reset();
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    UnloadNetAPI();
  }
  ~SystemFuncsTest() override { UnloadNetAPI(); }
};

TEST_F(SystemFuncsTest, IdentityVersionAndPlatform) {
  // The expected hash comes from the native function, so the test fixes only the agreement and the
  // length of 32 characters.
  EXPECT_EQ(Eval("GetComputerHash"), U8(GetComputerHash()));
  EXPECT_EQ(Eval("GetComputerHash").size(), 32u);
  EXPECT_EQ(Eval("GetComputerIP"), "10.1.2.3");
  // the true version through the native call, the platform from the machine
  ASSERT_TRUE(
      Run("var a, b, c, d: DWord; begin if GetOSVersion(a, b, c, d) then OutRes := "
          "IntToStr(a) + '.' + IntToStr(b) + '.' + IntToStr(c) + '/' + IntToStr(d); end."));
  // The last number is the platform, where 2 stands for Windows NT; the first three come from the
  // Version setting 10.0.19045.
  EXPECT_EQ(U8(host->OutRes), "10.0.19045/2");
  EXPECT_EQ(Eval("BoolToStr(IsNT, True)"), "True");
}

TEST_F(SystemFuncsTest, UserInfoOfTheLocalAccounts) {
  // The name is given with blanks and in lower case, yet must find the account Helper. The list
  // starts with two lines to show which ones the call touches.
  ASSERT_TRUE(
      Run("var L: TStringList; begin L := TStringList.Create;\n"
          "L.Add('usri2_comment=stale'); L.Add('mine=kept');\n"
          "if GetUserInfo('  helper ', L) then OutRes := L.Text; L.Free; end."));
  TStringList lines;
  lines.SetText(host->OutRes);
  EXPECT_EQ(U8(lines.Values(u"mine")), "kept");  // lines of other names stay
  EXPECT_EQ(U8(lines.Values(u"usrmod0_min_passwd_len")), "8");
  // The policy setting "forever" arrives as the largest 32-bit value, 2^32 - 1.
  EXPECT_EQ(U8(lines.Values(u"usrmod0_max_passwd_age")), "4294967295");  // no limit
  EXPECT_EQ(U8(lines.Values(u"usrmod2_domain_name")), "SYSPC");
  EXPECT_EQ(U8(lines.Values(u"usri1_name")), "Helper");
  EXPECT_EQ(U8(lines.Values(u"usri1_comment")), "added by the intruder");
  // The setting 0x201 is written in decimal: 2 * 256 + 1 = 513.
  EXPECT_EQ(U8(lines.Values(u"usri2_flags")), "513");
  EXPECT_EQ(U8(lines.Values(u"usri2_logon_server")), "\\\\*");
  EXPECT_EQ(U8(lines.Values(u"usri4_password_expired")), "0");
  EXPECT_EQ(lines.IndexOfName(u"usri2_usr_comment"), -1);  // an empty value writes no line
  EXPECT_EQ(lines.IndexOfName(u"usri4_logon_hours"), -1);  // no bitmap
  EXPECT_EQ(lines.IndexOfName(u"usri1_password"), -1);     // passwords are never written
  // the stale comment of an account without one is removed
  ASSERT_TRUE(
      Run("var L: TStringList; begin L := TStringList.Create; L.Add('usri2_comment=stale');\n"
          "if GetUserInfo('Tester', L) then OutRes := L.Text; L.Free; end."));
  lines.SetText(host->OutRes);
  EXPECT_EQ(lines.IndexOfName(u"usri2_comment"), -1);
  EXPECT_EQ(U8(lines.Values(u"usri2_priv")), "2");
  EXPECT_EQ(U8(lines.Values(u"usri4_logon_hours")), "255");
  // blanks: the account that runs the program; no list: false; an unknown account: the policy
  EXPECT_EQ(Eval("BoolToStr(GetUserInfo('  ', nil), True)"), "False");
  // Blanks select Tester, the machine's UserName. After L.Clear the unknown account adds only the
  // 9 policy lines and still returns true, which gives "Tester|9".
  ASSERT_TRUE(
      Run("var L: TStringList; begin L := TStringList.Create;\n"
          "if GetUserInfo('   ', L) then OutRes := L.Values['usri1_name'];\n"
          "L.Clear; if GetUserInfo('nobody', L) then OutRes := OutRes + '|' + IntToStr(L.Count); "
          "L.Free; end."));
  EXPECT_EQ(U8(host->OutRes), "Tester|9");
  // without the network management library: no lines, still true
  platform::Modules().RemoveModule(u"netapi32.dll");
  // The library must also be unloaded after its module is removed, or functions already bound
  // would go on answering.
  UnloadNetAPI();
  ASSERT_TRUE(
      Run("var L: TStringList; begin L := TStringList.Create;\n"
          "if GetUserInfo('Helper', L) then OutRes := IntToStr(L.Count); L.Free; end."));
  EXPECT_EQ(U8(host->OutRes), "0");
  platform::ResetModules();
}

TEST_F(SystemFuncsTest, BootModeMessagesAndTheCommandLine) {
  EXPECT_EQ(Eval("IntToStr(GetSystemBootMode)"), "1");
  EXPECT_EQ(Eval("SysErrorMessage(2)"), "The system cannot find the file specified");
  EXPECT_EQ(Eval("SysErrorMessage(5)"), "Access is denied");
  // Zero and a code without a message both give an empty text rather than a placeholder.
  EXPECT_EQ(Eval("SysErrorMessage(0)"), "");
  EXPECT_EQ(Eval("SysErrorMessage(123456)"), "");
  ShellSettings().ProgramFile = u"C:\\QVT\\qvt.exe";
  ShellSettings().Arguments = {u"SCRIPT=C:\\cure.pas", u" Mode = quick = yes", u"plain"};
  // The count leaves out the program file, which is parameter 0, so valid indexes run from 0 to 3.
  // Outside that range GetParamStr returns an empty text.
  EXPECT_EQ(Eval("IntToStr(GetParamCount)"), "3");
  EXPECT_EQ(Eval("GetParamStr(0)"), "C:\\QVT\\qvt.exe");
  EXPECT_EQ(Eval("GetParamStr(3)"), "plain");
  EXPECT_EQ(Eval("GetParamStr(4) + GetParamStr(-1)"), "");
  // The argument " Mode = quick = yes" is split at its first "=": the name " Mode " is compared
  // without blanks, and the rest, including the second "=", is the value.
  EXPECT_EQ(Eval("GetParamByName(' mode ')"), " quick = yes");  // any case, blanks kept after "="
  EXPECT_EQ(Eval("GetParamByName('script')"), "C:\\cure.pas");
  EXPECT_EQ(Eval("GetParamByName('plain') + GetParamByName('')"), "");
}

TEST_F(SystemFuncsTest, InternetCache) {
  // The folder lies in the profile of Tester, the simulated user, so it depends on the UserName
  // setting of the fixture.
  const std::string cache =
      "Users/Tester/AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5/";
  sim.File('C', cache + "X1/a.htm", "a").File('C', cache + "X2/b.js", "b");
  EXPECT_EQ(Eval("IntToStr(GetIECacheItemsCount)"), "2");
  // "True0" joins the result of clearing with the count taken afterwards. Clearing a cache that is
  // already empty succeeds as well.
  EXPECT_EQ(Eval("BoolToStr(ClearIECache, True) + IntToStr(GetIECacheItemsCount)"), "True0");
  EXPECT_EQ(Eval("BoolToStr(ClearIECache, True)"), "True");
}

}  // namespace
