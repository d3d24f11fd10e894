// A repair says only what happened, on the machine it was made for, through the real program: on
// an offline image shown read-only (a read-only bind mount, as "mount -o ro" gives), every script
// function and fix that changes a machine says its refusal with the reason and the run ends with 8,
// no line says a change made, and the image stays as it was; a scan that deletes what it finds
// schedules no deletion at reboot there. Tasks whose names differ only in case: the one spelt
// exactly is deleted, none where neither is. The program's sealing key is used only as a regular
// file of this user, mode 0600, of its length: anything else is said once and no record is made.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/WinTaskSched.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;

const String kNotify = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\";
const String kCache =
    u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
const char kClsid[] = "{11111111-2222-3333-4444-555555555555}";

// Every file below the folder with its size and last change: what a run must leave as it was.
std::map<std::string, std::string> TreeFacts(const fs::path& AFolder) {
  std::map<std::string, std::string> facts;
  for (const auto& e : fs::recursive_directory_iterator(AFolder)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    facts[e.path().string()] = std::to_string(st.st_size) + "/" +
                               std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
  }
  return facts;
}

class RefusedRepairsEndToEnd : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    img = root / "img";
  }
  // An image with something for every changing function to change.
  void MakeImage() {
    testsupport::ImageFixture image(img.string());
    image.Text(u"HKLM\\SOFTWARE\\QvtTest", u"Old", u"x")
        .Text(u"HKLM\\SOFTWARE\\QvtTest\\Sub", u"V", u"y")
        .Text(kNotify + u"evilpkg", u"DllName", u"evil.dll")
        .Text(kNotify + u"otherpkg", u"DllName", u"other.dll")
        .Text(u"HKLM\\SOFTWARE\\Classes\\CLSID\\" + UTF8ToString(kClsid) + u"\\InprocServer32", u"",
              u"C:\\Windows\\System32\\evil.dll")
        .Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Evil",
              u"C:\\Windows\\System32\\evil.exe")
        .Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc", u"Type", 16)
        .Dword(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc", u"Start", 2)
        .Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc", u"ImagePath",
              u"C:\\Windows\\System32\\evil.exe", true)
        .Text(kCache + u"Tree\\HoldUpdater", u"ID", u"{E0000000-0000-0000-0000-000000000001}")
        .Text(kCache + u"Tasks\\{E0000000-0000-0000-0000-000000000001}", u"Path", u"\\HoldUpdater")
        .Text(kCache + u"Tree\\Ghost", u"ID", u"{E0000000-0000-0000-0000-000000000002}")
        .Text(
            u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
            u"Options\\sethc.exe",
            u"Debugger", u"C:\\Windows\\system32\\cmd.exe")
        .Dword(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
               u"HideFileExt", 1)
        .File("Windows/System32/evil.exe", testsupport::kEicar)
        .File("Windows/System32/evil.dll", "MZ evil library")
        .File("Windows/System32/cmd.exe", "MZ cmd")
        .File("Windows/System32/Tasks/HoldUpdater",
              testsupport::TaskXmlFile("C:\\Windows\\System32\\evil.exe"))
        .File("ProgramData/junk/a.tmp", "junk")
        .File("Windows/a.txt", "text");
    platform::JobFileFacts job;
    job.applicationName = u"C:\\Windows\\System32\\evil.exe";
    const std::vector<uint8_t> b = platform::BuildJobFile(job);
    image.File("Windows/Tasks/old.job", std::string(b.begin(), b.end()));
    image.Load().reset();  // writes the hives
    fs::create_directories(img / "ProgramData" / "empty");
  }

  fs::path img;
};

// A script that calls every changing function on the read-only image, each row after a marker
// line: the row's refusal is said in its own part of the log with the reason (the read-only hive
// or disk), no line of that part says the change made, and the run ends with 8. A second script
// runs the wizard's and the report's fixes: said not fixed, recorded for undo nowhere. The image
// stays as it was.
TEST_F(RefusedRepairsEndToEnd, EveryChangeOnAReadOnlyImageIsSaidRefused) {
  MakeImage();
  const std::map<std::string, std::string> before = TreeFacts(img);
  testsupport::ReadOnlyBind readOnly(img.string());
  if (!readOnly.Mounted()) GTEST_SKIP() << "not available here: " << readOnly.Why();
  const fs::path report = root / "report.htm";
  struct TRow {
    std::string Call;     // the script's statements
    std::string Refused;  // in the row's line of refusal
    std::string Done;     // in no line of the row (empty: the function says no success)
  };
  // One script of rows, each after a marker line; the run's exit code, then each row's part of
  // the log: its refusal said with the reason, no line of it saying the change made.
  auto runRows = [&](const std::vector<TRow>& ARows, int AExitCode) {
    std::string script = "begin\r\n";
    for (size_t i = 0; i < ARows.size(); ++i)
      script += "  AddToLog('ROW " + std::to_string(i) + "');\r\n  " + ARows[i].Call + ";\r\n";
    script += "  AddToLog('ROW END');\r\nend.\r\n";
    const ProgramResult r = RunScript(script, {"MACHINE=" + img.string()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, AExitCode) << Log() << r.err;
    std::vector<std::vector<std::string>> parts(ARows.size());
    int at = -1;
    for (const std::string& line : log) {
      if (line.rfind("ROW ", 0) == 0) {
        at = line == "ROW END" ? -1 : std::stoi(line.substr(4));
        continue;
      }
      if (at >= 0) parts[size_t(at)].push_back(line);
    }
    for (size_t i = 0; i < ARows.size(); ++i) {
      bool said = false;
      for (const std::string& line : parts[i])
        said = said || (line.find(ARows[i].Refused) != std::string::npos &&
                        (line.find("read-only") != std::string::npos ||
                         line.find("write protected") != std::string::npos));
      EXPECT_TRUE(said) << ARows[i].Call << "\n" << Log();
      for (const std::string& line : parts[i])
        EXPECT_TRUE(ARows[i].Done.empty() || line.find(ARows[i].Done) == std::string::npos)
            << ARows[i].Call << ": " << line;
    }
    EXPECT_FALSE(HasLine(log, "A reboot is needed")) << Log();
  };
  const std::string kScheduled = "Deletion at reboot scheduled";
  runRows(
      {
          {"RegKeyStrParamWrite('HKLM', 'SOFTWARE\\QvtTest', 'New', 'x')", "Value not written: New",
           "Value written"},
          {"RegKeyDel('HKLM', 'SOFTWARE\\QvtTest\\Sub')",
           "Key not deleted: HKEY_LOCAL_MACHINE\\SOFTWARE", "Key deleted"},
          {"RegKeyParamDel('HKLM', 'SOFTWARE\\QvtTest', 'Old')", "Value not deleted: Old",
           "Value deleted"},
          {"RegKeyCreate('HKLM', 'SOFTWARE\\QvtTest\\Made')", "Key not created:", "Key created"},
          {std::string("DelCLSID('") + kClsid + "')", "Key not deleted: HKEY_CLASSES_ROOT\\CLSID",
           "CLSID deleted"},
          {"DelWinlogonNotifyByFileName('evil.dll')",
           "Key not deleted:", "Entry of the deleted file"},
          {"DelWinlogonNotifyByKeyName('otherpkg')",
           "Key not deleted:", "Winlogon notification deleted"},
          {"DelAutorunByFileName('C:\\Windows\\System32\\evil.exe')",
           "Entries of the file not removed", "deleted:"},
          {"DeleteSchedulerTask('HoldUpdater')", "Task not deleted: HoldUpdater", kScheduled},
          {"DeleteSchedulerTask('old.job')", "Task not deleted: old", kScheduled},
          {"DeleteSchedulerTask('Ghost', 1)",
           "registry entries of the task were not all removed: Ghost", "deleted:"},
          {"DeleteService('EvilSvc')", "Key not deleted:", "Key deleted"},
          {"SetServiceStart('EvilSvc', 4)", "Start type of the service not changed: EvilSvc",
           "Value written"},
          {"DeleteFile('C:\\Windows\\System32\\evil.exe')",
           "The file was not deleted:", kScheduled},
          {"DeleteFileMask('C:\\ProgramData\\junk', '*.tmp', true)",
           "The file was not deleted:", kScheduled},
          {"DeleteDirectory('C:\\ProgramData\\empty')", "Folder not deleted:", ""},
          {"RenameFile('C:\\Windows\\a.txt', 'C:\\Windows\\b.txt')", "File not renamed:", ""},
          {"SetAttr('C:\\Windows\\a.txt', 2)", "Attributes not set:", ""},
          {"SysCleanAddFile('C:\\Windows\\System32\\evil.dll'); ExecuteSysClean",
           "The clean-up after deletion did not remove every entry", "removed:"},
          {"BC_DeleteFile('C:\\Windows\\System32\\evil.exe'); BC_Activate",
           "The boot-time clean-up was not set up", kScheduled},
      },
      8);
  // The fixes of the wizard and of the report: said not fixed with the reason; what they found
  // ranks before the refusals in the exit code (2).
  runRows(
      {
          {"ExecuteWizard('tsw', 1, 1, true)", " - not fixed (", " - fixed"},
          {"ExecuteSysCheck('" + report.string() + "')", " - not fixed (", "Problems fixed"},
      },
      2);
  // The report's own fixes: none made, none recorded.
  const std::string xml = testsupport::ReadHostFile((root / "report.xml").string());
  EXPECT_NE(xml.find("<WIZARD-ESC"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Fixed=\"1\""), std::string::npos) << xml;
  for (const char* undo : {"tsw.zbk", "ESC.zbk"}) EXPECT_FALSE(fs::exists(prog / "Backup" / undo));
  EXPECT_EQ(TreeFacts(img), before);
}

// A scan that deletes what it finds on the read-only image: the file is said not deleted with the
// reasons, no deletion at reboot is said scheduled and no reboot asked for.
TEST_F(RefusedRepairsEndToEnd, AScanDeletesNothingOnAReadOnlyImageAndSaysWhy) {
  MakeImage();
  const std::map<std::string, std::string> before = TreeFacts(img);
  testsupport::ReadOnlyBind readOnly(img.string());
  if (!readOnly.Mounted()) GTEST_SKIP() << "not available here: " << readOnly.Why();
  const ProgramResult r = Run({"RUN=Y", "MACHINE=" + img.string(), "DelVir=Y", "ScanProcess=N",
                               "ScanSystem=N", "ScanSystemIPU=N", "RootKitDetect=N",
                               "KeyloggerSearch=N", "SCANFILE=C:\\Windows\\System32\\evil.exe"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_TRUE(HasLine(log, "The file was not deleted: C:\\Windows\\System32\\evil.exe",
                      "deletion at reboot not scheduled: Registry hive"))
      << Log();
  EXPECT_TRUE(HasLine(log, "The file was not deleted:", "write protected")) << Log();
  EXPECT_FALSE(HasLine(log, "Deletion at reboot scheduled")) << Log();
  EXPECT_FALSE(HasLine(log, "A reboot is needed")) << Log();
  EXPECT_EQ(TreeFacts(img), before);
}

// Two tasks whose names differ only in case (an image copied onto a Linux disk): a name spelt as
// neither deletes none and says so; the one spelt exactly goes, the other stays.
TEST_F(RefusedRepairsEndToEnd, OfTwoTasksThatDifferInCaseOnlyTheOneSpeltExactlyIsDeleted) {
  testsupport::ImageFixture image(img.string());
  image.File("Windows/System32/Tasks/HoldUpdater", testsupport::TaskXmlFile("C:\\clean.exe"))
      .File("Windows/System32/Tasks/holdupdater", testsupport::TaskXmlFile("C:\\evil.exe"));
  image.Load().reset();
  const fs::path tasks = img / "Windows/System32/Tasks";
  const ProgramResult r = RunScript(
      "begin DeleteSchedulerTask('HOLDUPDATER'); DeleteSchedulerTask('holdupdater'); end.",
      {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 8) << Log();
  EXPECT_TRUE(HasLine(log, "Task not deleted: HOLDUPDATER",
                      "more than one task answers this name and none is spelt exactly so: "))
      << Log();
  EXPECT_TRUE(fs::exists(tasks / "HoldUpdater"));
  EXPECT_FALSE(fs::exists(tasks / "holdupdater")) << Log();
}

// What stands at the program's key instead of a key of its own: each said once, with what it is,
// no record made and none said copied, the run ended with 8 (a FIFO does not hold it up).
TEST_F(RefusedRepairsEndToEnd, AKeyThatIsNoKeyOfThisProgramSealsNoRecord) {
  const fs::path file = root / "evil.exe", key = prog / "qvt.key";
  testsupport::WriteHostFile(file.string(), "MZ evil");
  const std::string script =
      "begin QuarantineFile('" + UTF8Encode(testsupport::HostDrivePath(file.string())) +
      "', 'x'); QuarantineFile('" + UTF8Encode(testsupport::HostDrivePath(file.string())) +
      "', 'y'); end.";
  auto keyOf = [&](size_t ASize, mode_t AMode) {
    testsupport::WriteHostFile(key.string(), std::string(ASize, 'k'));
    chmod(key.c_str(), AMode);
  };
  const struct {
    const char* Name;
    std::function<void()> Make;
    const char* Why;
  } cases[] = {
      {"fifo", [&] { mkfifo(key.c_str(), 0600); }, "not a regular file"},
      {"readable by others", [&] { keyOf(32, 0644); }, "of mode 0644, not 0600"},
      {"cut short", [&] { keyOf(7, 0600); }, "of 7 bytes, not 32"},
      {"link",
       [&] {
         keyOf(32, 0600);
         fs::rename(key, root / "k");
         fs::create_symlink(root / "k", key);
       },
       "a link"},
      {"folder", [&] { fs::create_directory(key); }, "a folder"},
      // Only root can give a file to another user.
      {"another user's",
       [&] {
         keyOf(32, 0600);
         (void)!chown(key.c_str(), 65534, 65534);
       },
       "owned by another user"},
  };
  for (const auto& c : cases) {
    fs::remove_all(key);
    fs::remove_all(prog / "Quarantine");
    c.Make();
    struct stat st {};
    if (std::string(c.Name) == "another user's" &&
        (lstat(key.c_str(), &st) != 0 || st.st_uid == geteuid()))
      continue;
    const ProgramResult r = RunScript(script, {}, 60);
    ASSERT_FALSE(r.timedOut) << c.Name;
    EXPECT_EQ(r.exitCode, 8) << c.Name << Log();
    int said = 0;
    for (const std::string& line : log)
      if (line.find("sealing key") != std::string::npos ||
          line.find("seals quarantine") != std::string::npos)
        said += line.find(c.Why) != std::string::npos ? 1 : 100;
    EXPECT_EQ(said, 1) << c.Name << Log();
    EXPECT_FALSE(HasLine(log, "Copied to the quarantine")) << c.Name << Log();
    bool record = false;
    if (fs::exists(prog / "Quarantine"))
      for (const auto& e : fs::recursive_directory_iterator(prog / "Quarantine"))
        record = record || e.path().extension() == ".ini";
    EXPECT_FALSE(record) << c.Name;
  }
}

}  // namespace
