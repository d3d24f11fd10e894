// Script functions of the COM, Winlogon, autostart, Winsock and task clean-up group on a
// simulated machine.

#include <gtest/gtest.h>

#include "core/zRegistry.h"
#include "ScriptHostFixture.h"

namespace {

// Seeds a simulated registry and disk, runs script calls against them and reads the registry back
// to see which keys survived. The fixture loads this export text together with two files, and Key
// opens a new TRegistry for each look. The tests lean on details of the data: {GONE} names a file
// that is not created, {ABC} also stands under Extensions, and the Notify keys differ in how their
// DllName ends.
const char kReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{ABC}\\InprocServer32]\r\n"
    "@=\"C:\\\\data\\\\srv.dll\"\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{GONE}\\InprocServer32]\r\n"
    "@=\"C:\\\\data\\\\missing.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{ABC}]\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\sys]\r\n"
    "\"DllName\"=\"evil.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\full]\r\n"
    "\"DllName\"=\"C:\\\\x\\\\EVIL.DLL\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\tail]\r\n"
    "\"DllName\"=\"C:\\\\x\\\\notevil.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\bak]\r\n"
    "\"DllName\"=\"C:\\\\x\\\\evil.dll.bak\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\keep]\r\n"
    "\"DllName\"=\"good.dll\"\r\n";

// Ends in a backslash so that a test can append the bare key name.
const String kNotify = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\";

class ComCleanupTest : public scripttest::ScriptHostTest {
 protected:
  ComCleanupTest() {
    // Released before the new machine is built: with a plain assignment the new scope would be
    // constructed while the old one still stood.
    machine.reset();
    sim.File('C', "data/srv.dll", "MZ");
    sim.File('C', "Windows/System32/evil.dll", "MZ");
    sim.RegFile("com.reg", kReg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
  }
  static bool Key(win::HKEY root, const String& k) {
    TRegistry reg;
    reg.SetRootKey(root);
    return reg.KeyExists(k);
  }
};

TEST_F(ComCleanupTest, ClassTestsTakeEveryIdentifierForm) {
  // Braces, letter case and outer blanks do not matter: each form leads to the key {ABC}.
  for (const char* form : {"'{abc}'", "'ABC'", "' abc '"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(Eval(std::string("CLSIDExists(") + form + ")"), "True");
    EXPECT_EQ(Eval(std::string("CLSIDFileName(") + form + ")"), "C:\\data\\srv.dll");
    EXPECT_EQ(Eval(std::string("CLSIDFileExists(") + form + ")"), "True");
    // {ABC} has a key under Internet Explorer\Extensions. {GONE} is registered as a class but has
    // no such key, hence the False further down.
    EXPECT_EQ(Eval(std::string("BHOExists(") + form + ")"), "True");
  }
  EXPECT_EQ(Eval("CLSIDExists('nosuch')"), "False");
  EXPECT_EQ(Eval("CLSIDFileExists('gone')"), "False");  // registered, file missing
  EXPECT_EQ(Eval("CLSIDFileExists('nosuch')"), "False");
  EXPECT_EQ(Eval("BHOExists('gone')"), "False");
}

TEST_F(ComCleanupTest, WinlogonByFileNameMatchesTheEndOfThePath) {
  // The name is trimmed and compared with the end of DllName in any letter case. C:\x\EVIL.DLL and
  // C:\x\notevil.dll both end in evil.dll and go, while evil.dll.bak does not.
  ASSERT_TRUE(Run("begin DelWinlogonNotifyByFileName(' Evil.dll '); end."));
  EXPECT_FALSE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"sys"));   // a file of the system folder
  EXPECT_FALSE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"full"));
  EXPECT_FALSE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"tail"));  // ends in notevil.dll
  EXPECT_TRUE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"bak"));
  EXPECT_TRUE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"keep"));
  EXPECT_TRUE(Logged("$QVT1072 evil.dll"));
}

TEST_F(ComCleanupTest, WinlogonByKeyNameAndBlankNames) {
  // Blank names must delete nothing. An empty text is the end of every path, so without this rule
  // a blank file name would match all the Notify keys.
  ASSERT_TRUE(Run("begin DelWinlogonNotifyByKeyName(''); DelWinlogonNotifyByKeyName('  '); "
                  "DelWinlogonNotifyByFileName(''); end."));
  EXPECT_TRUE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"keep"));
  ASSERT_TRUE(Run("begin DelWinlogonNotifyByKeyName('keep'); DelWinlogonNotifyByKeyName('none'); end."));
  EXPECT_FALSE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"keep"));
  EXPECT_TRUE(Key(win::HKEY_LOCAL_MACHINE, kNotify + u"sys"));
  EXPECT_TRUE(Logged("$QVT1071 keep"));
  // A key that does not exist leaves no line, so the log names only what was really removed.
  EXPECT_FALSE(Logged("$QVT1071 none"));
}

TEST_F(ComCleanupTest, NothingToCleanAnswersQuietly) {
  EXPECT_EQ(Eval("DelAutorunByFileName('c:\\nosuch\\file.exe')"), "False");
  EXPECT_EQ(Eval("CheckSPI"), "0");  // no catalogs on this machine: no faults
  EXPECT_TRUE(Run("begin DelSPIByFileName('%SystemRoot%\\x.dll', true); "
                  "DeleteSchedulerTask('NoTask', 3); OutRes := 'ok'; end."));
  // The text is set by the last statement, so it shows that the script got past both clean-up
  // calls without a fault.
  EXPECT_EQ(scripttest::U8(host->OutRes), "ok");
}

}  // namespace
