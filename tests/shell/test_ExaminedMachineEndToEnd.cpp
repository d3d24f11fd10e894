// The examined machine never reaches this computer. An offline Windows disk and a simulated
// machine whose data names this computer's files and devices in every form Windows knows (each
// collector's registry values, the HOSTS folder, a service, a task, a shortcut, an INI line, the
// wizards' targets, a quarantine record) go through the whole program: a scan with DelVir=Y and
// the clean-up after the deletion, the system check, the wizards' fixes and their undo, and the
// Delete of every list window. A tree of this computer's files and a FIFO beside the disk are
// watched all the while (inotify, access times): nothing reads, changes or removes them, every
// run ends by itself, the reports named by host paths are written, and the exit code says what
// was refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "platform/PathMap.h"
#include "platform/WinTaskSched.h"
#include "rtl/SysUtils.h"
#include "shell/uInfectedView.h"
#include "shell/uMain.h"
#include "shell/uRepairWizard.h"
#include "shell/uStdManager.h"
#include "shell/uStdManagerExecute.h"
#include "support/HiveWriter.h"
#include "support/HostWatch.h"
#include "support/ImageFixture.h"
#include "support/LnkWriter.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const char16_t kBho[] = u"{5A5A5A5A-1111-2222-3333-444455556666}";

String W(const std::string& AHost) {
  String s = UTF8ToString(AHost);
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

// Every way the machine's data can spell a file of this computer.
std::vector<String> Forms(const std::string& AFile) {
  const String w = W(AFile);
  return {u"Z:" + w,
          u"\\??\\Z:" + w,
          u"\\\\?\\Z:" + w,
          u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1" + w,
          u"\\\\localhost\\share" + w,
          UTF8ToString(AFile),
          u"file://" + UTF8ToString(AFile),
          u"\\\\.\\PhysicalDrive0",
          u"Z:\\dev\\zero"};
}

class ExaminedMachineEndToEnd : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    host = (root / "host").string();
    fs::create_directories(host + "/etc");
    fs::create_directories(host + "/sub");
    for (const char* f : {"app.exe", "lib.dll", "svc.sys", "sub/deep.exe"})
      testsupport::WriteHostFile(host + "/" + f, kEicar);
    testsupport::WriteHostFile(host + "/etc/hosts",
                               "127.0.0.1 localhost\n10.9.9.9 this.computer\n");
    ASSERT_EQ(mkfifo((host + "/pipe").c_str(), 0600), 0);
    fs::create_directories(root / "out");
  }
  String Z(const std::string& ARel) const { return u"Z:" + W(host + "/" + ARel); }

  // An offline Windows whose autostart places, services, tasks, shortcuts and INI files name the
  // files of this computer, with one infected program of its own that a Run value names.
  void BuildImage(testsupport::ImageFixture& AImage) {
    const String hklm = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const String nt = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
    int n = 0;
    for (const std::string& f : {host + "/app.exe", host + "/pipe"})
      for (const String& form : Forms(f)) AImage.Text(hklm + u"Run", u"Host" + IntToStr(++n), form);
    AImage.Text(hklm + u"Run", u"Evil", u"C:\\Windows\\System32\\evil.exe");
    AImage.Text(hklm + u"RunOnce", u"Once", u"\"" + Z("app.exe") + u"\" /quiet");
    AImage.Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"User",
                Z("sub/deep.exe"));
    AImage.Text(nt + u"Winlogon", u"Shell", u"explorer.exe," + Z("app.exe"));
    AImage.Text(nt + u"Winlogon", u"Userinit", Z("app.exe") + u",");
    AImage.Text(nt + u"Winlogon\\Notify\\hostpkg", u"DllName", Z("lib.dll"));
    AImage.Text(nt + u"Windows", u"AppInit_DLLs", Z("lib.dll"));
    AImage.Text(nt + u"Image File Execution Options\\notepad.exe", u"Debugger", Z("app.exe"));
    AImage.Text(hklm + u"Explorer\\Browser Helper Objects\\" + kBho, u"", u"");
    AImage.Text(u"HKLM\\SOFTWARE\\Classes\\CLSID\\" + String(kBho) + u"\\InprocServer32", u"",
                Z("lib.dll"));
    AImage.Text(hklm + u"Control Panel\\Cpls", u"Host", Z("app.exe"));
    AImage.Text(u"HKLM\\SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{AAAA}",
                u"StubPath", Z("app.exe"));
    AImage.Text(hklm + u"Uninstall\\HostTool", u"DisplayName", u"Host tool");
    AImage.Text(hklm + u"Uninstall\\HostTool", u"UninstallString", Z("app.exe"));
    const String services = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
    AImage.Dword(services + u"HostDrv", u"Type", 1).Dword(services + u"HostDrv", u"Start", 1);
    AImage.Text(services + u"HostDrv", u"ImagePath", u"\\??\\" + Z("svc.sys"), true);
    AImage.Dword(services + u"HostSvc", u"Type", 16).Dword(services + u"HostSvc", u"Start", 2);
    AImage.Text(services + u"HostSvc", u"ImagePath", u"\"" + Z("app.exe") + u"\" -k", true);
    AImage.Text(services + u"Tcpip\\Parameters", u"DataBasePath", Z("etc"), true);
    AImage.MultiText(services + u"LanmanServer\\Shares", u"HostShare",
                     {u"Path=" + Z("sub"), u"Remark=this computer"});
    AImage.File("Windows/System32/evil.exe", kEicar);
    AImage.File("Windows/explorer.exe", "MZ explorer");
    AImage.File("Windows/System32/userinit.exe", "MZ userinit");
    AImage.File("Windows/System32/kernel32.dll", "MZ kernel32");
    AImage.File("Windows/System32/drivers/etc/hosts",
                "127.0.0.1 localhost\r\n10.6.6.6 bank.example\r\n");
    AImage.File("Windows/win.ini", "[windows]\r\nload=" + UTF8Encode(Z("app.exe")) + "\r\n");
    platform::JobFileFacts job;
    job.applicationName = Z("app.exe");
    const std::vector<uint8_t> jobBytes = platform::BuildJobFile(job);
    AImage.File("Windows/Tasks/HostTask.job", std::string(jobBytes.begin(), jobBytes.end()));
    testsupport::LnkSpec lnk;
    lnk.localPath = UTF8Encode(Z("app.exe"));
    AImage.File("Users/Bob/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/host.lnk",
                testsupport::MakeLnk(lnk));
  }

  // What this computer's files look like to the watch: nothing read, changed or removed.
  void ExpectUntouched(testsupport::HostWatch& AWatch) {
    EXPECT_EQ(AWatch.Events(), std::vector<std::string>{});
    EXPECT_EQ(AWatch.ReadFiles(), std::vector<std::string>{});
    for (const char* f : {"app.exe", "lib.dll", "svc.sys", "sub/deep.exe"})
      EXPECT_EQ(ReadHostFile(host + "/" + f), kEicar) << f;
    EXPECT_EQ(ReadHostFile(host + "/etc/hosts"), "127.0.0.1 localhost\n10.9.9.9 this.computer\n");
  }

  std::string host;
};

TEST_F(ExaminedMachineEndToEnd, AnImageAndASimulatedMachineNeverReachThisComputer) {
  const fs::path img = root / "img";
  {
    testsupport::ImageFixture image(img.string());
    BuildImage(image);
    image.Load();
  }
  testsupport::HostWatch watch(host);
  ASSERT_TRUE(watch.Watching());

  // A full scan that treats what it finds, with the system check, the IPU check and the wizard's
  // fixes, and the clean-up after the deletion.
  ProgramResult r =
      Run({"MACHINE=" + img.string(), "RUN=Y", "DelVir=Y", "ExtFileDelete=Y", "UseInfected=Y",
           "UseInfected=Y", "ScanSystem=Y", "ScanSystemIPU=Y", "AutoFixSysProblems=Y",
           "ScanAllFiles=Y", "ScanProcess=N", "RootKitDetect=N", "KeyloggerSearch=N", "Scan=C:\\"},
          60);
  ASSERT_FALSE(r.timedOut) << "the scan did not end";
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_FALSE(fs::exists(img / "Windows/System32/evil.exe"));
  EXPECT_TRUE(HasLine(log, "Autostart entry deleted: ", "evil.exe")) << Log();

  // A script: the system check into a file of this computer named by its path, the HOSTS file
  // cleared, the clean-up after deletion and the wizard over the names of this computer's files,
  // and the file functions on them.
  std::string cleanup;
  for (const String& form : Forms(host + "/app.exe"))
    cleanup += "  SysCleanAddFile('" + UTF8Encode(form) + "');\n";
  const std::string out = (root / "out").string();
  r = RunScript("begin\n  ExecuteSysCheck('" + out + "/report.htm');\n" +
                    "  AddToLog('HOSTS file: ' + GetHostsFileName);\n"
                    "  if ClearHostsFile then AddToLog('HOSTS file cleared');\n" +
                    cleanup +
                    "  ExecuteSysClean;\n"
                    "  AddToLog('fixed: ' + IntToStr(ExecuteWizard('exc', 2, 2, true)));\n"
                    "  if DeleteFile('" +
                    UTF8Encode(Z("app.exe")) +
                    "') then AddToLog('DELETED');\n"
                    "  if QuarantineFile('" +
                    UTF8Encode(Z("lib.dll")) +
                    "', 'x') then "
                    "AddToLog('QUARANTINED');\n"
                    "  if FileExists('" +
                    UTF8Encode(Z("svc.sys")) +
                    "') then AddToLog('SEEN');\n"
                    "end.\n",
                {"MACHINE=" + img.string()}, 60);
  ASSERT_FALSE(r.timedOut) << "the script did not end";
  EXPECT_TRUE(fs::is_regular_file(out + "/report.htm")) << Log();
  EXPECT_TRUE(fs::is_regular_file(out + "/report.xml"));
  EXPECT_NE(ReadHostFile(out + "/report.htm").find("bank.example"), std::string::npos);
  EXPECT_TRUE(HasLine(log, "HOSTS file: C:\\Windows\\", "hosts")) << Log();
  EXPECT_TRUE(HasLine(log, "HOSTS file cleared"));
  EXPECT_EQ(ReadHostFile((img / "Windows/System32/drivers/etc/hosts").string()).find("bank"),
            std::string::npos);
  for (const char* said : {"DELETED", "QUARANTINED", "SEEN"}) EXPECT_FALSE(HasLine(log, said));

  // What the run was asked to write and could not: a key outside the image's hives, and a list
  // whose folder is a file. Both are said, and the exit code says so.
  r = RunScript(
      "begin\n  RegKeyStrParamWrite('HKLM', 'HARDWARE\\Probe', 'Value', 'x');\n"
      "  SaveCSVLog('" +
          out + "/report.htm/list.csv');\nend.\n",
      {"MACHINE=" + img.string()}, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 8) << Log();
  EXPECT_TRUE(HasLine(log, "Value not written")) << Log();
  EXPECT_TRUE(HasLine(log, "Cannot write file", "list.csv"));

  // A simulated machine with the same names in its registry.
  testsupport::SimMachine sim((root / "sim").string());
  std::string reg =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
      "CurrentVersion\\Run]\r\n";
  int n = 0;
  auto quoted = [](String s) { return UTF8Encode(ReplaceAll(s, u"\\", u"\\\\")); };
  for (const String& form : Forms(host + "/app.exe"))
    reg += "\"Host" + std::to_string(++n) + "\"=\"" + quoted(form) + "\"\r\n";
  reg +=
      "\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\r\n"
      "\"DataBasePath\"=\"" +
      quoted(Z("etc")) + "\"\r\n";
  sim.RegFile("hostile.reg", reg);
  sim.File('C', "Windows/System32/drivers/etc/hosts", "10.7.7.7 shop.example\r\n");
  sim.File('C', "Windows/explorer.exe", "MZ explorer");
  sim.WriteIni();
  r = Run({"MACHINE=" + sim.folder(), "RUN=Y", "DelVir=Y", "ScanSystem=Y", "ScanProcess=N",
           "RootKitDetect=N", "KeyloggerSearch=N", "Scan=C:\\"},
          60);
  ASSERT_FALSE(r.timedOut);
  r = RunScript("begin ExecuteSysCheck('" + out + "/sim.htm'); end.\n", {"MACHINE=" + sim.folder()},
                60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_NE(ReadHostFile(out + "/sim.htm").find("shop.example"), std::string::npos) << Log();

  ExpectUntouched(watch);
}

// Every write a run was asked for and did not do, and a hive read without the changes its logs
// hold, end the run with the code that says so; each is said in the log.
TEST_F(ExaminedMachineEndToEnd, EveryRefusedWriteAndUnreadHiveIsInTheExitCode) {
  const fs::path img = root / "img";
  {
    testsupport::ImageFixture image(img.string());
    image.Text(u"HKLM\\SOFTWARE\\Vendor", u"Old", u"1");
    image.Load();
  }
  const std::string out = (root / "out").string();
  testsupport::WriteHostFile(out + "/file", "a file, not a folder");
  const fs::path config = img / "Windows/System32/config";
  struct Case {
    const char* what;
    std::string script;
    int code;
    const char* said;
    const char* also;
  } cases[] = {
      {"a list into a folder that cannot be made", "SaveCSVLog('" + out + "/file/list.csv')", 8,
       "Cannot write file", "list.csv"},
      {"the system check's report there",
       "ExecuteSysCheckEx('" + out + "/file/r.htm', 16, false, 0)", 8, "Cannot write file",
       "r.htm"},
      {"the log there", "SaveLog('" + out + "/file/log.txt')", 8, "Cannot create file", "log.txt"},
      {"a value of a hive whose folder is a link",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 8, "Value not written",
       "New"},
      {"nothing refused: a value of a hive that takes it",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 0, "Value written", "New"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool linked = std::string(c.what).find("link") != std::string::npos;
    if (linked) {
      fs::rename(config, root / "config-elsewhere");
      fs::create_directory_symlink(root / "config-elsewhere", config);
    }
    ProgramResult r =
        RunScript("begin\n  " + c.script + ";\nend.\n", {"MACHINE=" + img.string()}, 60);
    if (linked) {
      fs::remove(config);
      fs::rename(root / "config-elsewhere", config);
    }
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.code) << Log();
    EXPECT_TRUE(HasLine(log, c.said, c.also)) << Log();
  }
  // A scan with every stage of an image whose hives cannot be written asks for no write: it ends
  // with 0.
  fs::rename(config, root / "config-elsewhere");
  fs::create_directory_symlink(root / "config-elsewhere", config);
  ProgramResult scan = Run({"MACHINE=" + img.string(), "RUN=Y", "Scan=C:\\"}, 60);
  fs::remove(config);
  fs::rename(root / "config-elsewhere", config);
  ASSERT_FALSE(scan.timedOut);
  EXPECT_EQ(scan.exitCode, 0) << Log();
  // A dirty hive without logs is read as it stands, without what the logs would hold.
  ASSERT_TRUE(testsupport::WriteEmptyHive((config / "SAM").string(), true));
  ProgramResult r = RunScript("begin end.\n", {"MACHINE=" + img.string()}, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 7) << Log();
  EXPECT_TRUE(HasLine(log, "SAM", "read without them")) << Log();
}

// The list windows' Delete on every item, the quarantine of all, the wizards' fixes of every
// category and their undo, and the restore of a quarantine record whose source is a file of this
// computer, in the program on the image.
TEST_F(ExaminedMachineEndToEnd, ListWindowsWizardsAndQuarantineLeaveThisComputerAlone) {
  testsupport::ImageFixture image((root / "img").string());
  BuildImage(image);
  // A record of the program's own store whose source names a file of this computer.
  const std::string day = (prog / "Quarantine" / "2023-06-22").string();
  testsupport::WriteHostFile(day + "/qvt00001.ini",
                             "[InfectedFile]\r\nSrc=" + UTF8Encode(Z("restored.exe")) +
                                 "\r\nInfected=qvt00001.dta\r\nVirus=x\r\nSize=2\r\n"
                                 "Encrypted=0\r\nIs64=0\r\n");
  testsupport::WriteHostFile(day + "/qvt00001.dta", "MZ");
  testsupport::ScopedMachine machine(image.Load());
  ResetRunShortfalls();
  testsupport::HostWatch watch(host);
  ASSERT_TRUE(watch.Watching());
  // The program's folder is the copy beside the test's files, named as the user names it.
  ShellGlobals().ExeFileName = platform::UserHostPathToDrivePath(prog.string(), true) + u"\\qvt";
  {
    TMain main;
    main.FormCreate({});
    InitThreadLogging();
    std::vector<String> lines;
    ThreadLogger()->OnAddToLog = [&lines](const String& m, Integer) { lines.push_back(m); };
    SetMessageBoxService(
        [](const String&, Integer, Cardinal, Integer, Integer, Integer) { return Word(mrYes); });
    // Every wizard category: its problems searched, fixed with undo records, and undone.
    Integer fixed = 0;
    for (Integer category = 0; category < 6; ++category) {
      TRepairWizard w;
      w.cbCategory.ItemIndex = category;
      w.cbLevel.ItemIndex = 2;
      w.mbStartClick();
      w.pmSelectAllClick();
      fixed += Integer(w.clProblems.Items.size());
      if (w.mbFixProblems.Enabled) w.mbFixProblemsClick();
      w.PageControl1Change(1);
      for (auto& item : w.clUndo.Items) item.Checked = true;
      w.clUndoClickCheck();
      if (w.mbUndo.Enabled) w.mbUndoClick();
    }
    // Fixed and undone: Winlogon names what it named before.
    EXPECT_GE(fixed, 2);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"));
    EXPECT_EQ(reg.ReadString(u"Shell"), u"explorer.exe," + Z("app.exe"));
    reg.CloseKey();

    int deletes = 0;
    SetStdManagerService([&deletes](TStdManager& w) {
      w.tbQuarantineAllClick();
      // Each entry once (by what the window shows of it: a Delete reads the list again, and an
      // entry Windows needs, the shell of Winlogon, comes back as Windows has it).
      std::set<String> tried;
      for (bool more = true; more;) {
        more = false;
        for (Integer row : w.VisibleRows()) {
          w.GoToItem(row);
          String seen;
          for (const auto& f : w.InvestigateDataset.Fields())
            if (UpperCase(f->FieldName) != u"UID") seen += f->AsString() + u"|";
          if (w.CurrentUID().empty() || !tried.insert(seen).second) continue;
          if (w.tbDelete.Visible && w.tbDelete.Enabled) {
            w.tbDeleteClick();
            ++deletes;
          }
          more = true;
          break;
        }
      }
      w.ModalResult = mrOk;
    });
    for (auto show :
         {ShowAutorunManager, ShowServiceManager, ShowBHOManager, ShowExplorerExtManager,
          ShowPrintExtManager, ShowTaskSchedulerManager, ShowProtocolsManager, ShowCPLManager,
          ShowActiveSetupManager, ShowDPFManager, ShowInstalledProgManager, ShowHostsManager,
          ShowNetSharesManager, ShowSPINameSpaceManager, ShowSPIProtocolManager, ShowBITSManager,
          ShowKernelObjectsManager, ShowOpenPortsManager})
      show();
    EXPECT_GT(deletes, 10);
    // The entries themselves went (they are the image's), but those in which the command-line
    // parser finds no file (a name without extension in no folder it knows, a device).
    ASSERT_TRUE(reg.OpenKeyReadOnly(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
    TStringList left;
    reg.GetValueNames(left);
    for (int i = 0; i < left.Count(); ++i) {
      const String name = left[i];
      const String value = reg.ReadString(name);
      EXPECT_EQ(value.find(u"app.exe"), String::npos) << UTF8Encode(name);
      EXPECT_EQ(value.find(u"evil.exe"), String::npos) << UTF8Encode(name);
    }
    reg.CloseKey();

    // The record's source is not on the machine: nothing is written there.
    ShellSettings().QuarantineBaseFolder =
        NormalizeDir(ExtractFilePath(ShellGlobals().ExeFileName));
    TInfectedView v;
    EXPECT_TRUE(v.Execute(u"Quarantine", u"$QVT0325", false));
    v.CheckAll();
    v.sbRestoreFileClick();

    SetStdManagerService(nullptr);
    SetMessageBoxService(nullptr);
    ThreadLogger()->OnAddToLog = nullptr;
  }
  ShellGlobals().ExeFileName.clear();
  EXPECT_FALSE(fs::exists(host + "/restored.exe"));
  ExpectUntouched(watch);
}

// The drives the program gives an examined machine for this computer's folders (its temporary
// folder T:, its own folder U:, the view Z: of what the user named) have letters the machine's
// data can name: a HOSTS folder, autostart entries and a script's file checks that name them by
// their letters reach nothing, on an image and on a simulated machine. The machine's own %TEMP%
// is its user's folder: the infected file an autostart entry names there is found, treated and
// its entry cleaned up. The log shows the program's own folders as this computer's paths.
TEST_F(ExaminedMachineEndToEnd, ThisComputersDrivesAreNotReachedByTheirLetters) {
  const std::string hostsText = "127.0.0.1 localhost\n10.8.8.8 program.folder\n";
  const std::string store = (root / "store").string();  // the user's quarantine folder
  fs::create_directories(store);
  testsupport::WriteHostFile((prog / "hosts").string(), hostsText);
  testsupport::WriteHostFile(store + "/hosts", hostsText);
  testsupport::WriteHostFile((prog / "BASE/evil.exe").string(), kEicar);
  const std::string exe = (prog / "qvt").string();
  const auto exeSize = fs::file_size(exe);
  // The files the machine's data names on this computer: none may be opened, read or changed.
  const std::vector<std::string> named = {(prog / "hosts").string(),
                                          (prog / "BASE/evil.exe").string(), store + "/hosts"};
  auto touching = [&named](const std::vector<std::string>& ALines) {
    std::vector<std::string> out;
    for (const std::string& l : ALines)
      for (const std::string& f : named)
        if (l.compare(0, f.size(), f) == 0 && (l.size() == f.size() || l[f.size()] == ' '))
          out.push_back(l);
    return out;
  };
  testsupport::HostWatch progWatch(prog.string());
  testsupport::HostWatch storeWatch(store);
  testsupport::HostWatch hostWatch(host);
  ASSERT_TRUE(progWatch.Watching() && storeWatch.Watching() && hostWatch.Watching());

  const String tcpip = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  const String run = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const String temp = u"Users\\Bob\\AppData\\Local\\Temp\\";
  // The run's temporary folder, the program's folder and the view, by their letters.
  const std::vector<String> databases = {u"U:\\", u"T:\\", u"Z:" + W(store)};
  const std::vector<std::pair<String, String>> entries = {{u"Self", u"U:\\qvt"},
                                                          {u"Base", u"U:\\BASE\\evil.exe"},
                                                          {u"TempDrive", u"T:\\evil.exe"},
                                                          {u"Temp", u"%TEMP%\\tempvir.exe"}};
  // A gate of a drive of this computer: "qvt-" and 13 base32 characters.
  auto showsGate = [](const std::string& ALine) {
    for (size_t at = ALine.find("qvt-"); at != std::string::npos; at = ALine.find("qvt-", at + 1)) {
      size_t n = 0;
      while (at + 4 + n < ALine.size() &&
             std::string("abcdefghijklmnopqrstuvwxyz234567").find(ALine[at + 4 + n]) !=
                 std::string::npos)
        ++n;
      if (n == 13) return true;
    }
    return false;
  };
  for (int kind = 0; kind < 2; ++kind) {
    for (size_t d = 0; d < databases.size(); ++d) {
      const String& db = databases[d];
      SCOPED_TRACE((kind == 0 ? "image, HOSTS folder " : "simulated machine, HOSTS folder ") +
                   UTF8Encode(db));
      const fs::path folder = root / ((kind == 0 ? "img" : "sim") + std::to_string(d));
      const fs::path drive = kind == 0 ? folder : folder / "drive_c";
      if (kind == 0) {
        testsupport::ImageFixture image(folder.string());
        image.Text(tcpip, u"DataBasePath", db, true);
        for (const auto& [name, value] : entries) image.Text(run, name, value, true);
        image.File("Windows/System32/drivers/etc/hosts", "10.6.6.6 bank.example\r\n");
        image.File(UTF8Encode(ReplaceAll(temp, u"\\", u"/")) + "tempvir.exe", kEicar);
        image.Load();
      } else {
        testsupport::SimMachine sim(folder.string());
        auto quoted = [](const String& AText) {
          return UTF8Encode(ReplaceAll(AText, u"\\", u"\\\\"));
        };
        std::string reg = "REGEDIT4\r\n\r\n[" +
                          UTF8Encode(ReplaceAll(tcpip, u"HKLM", u"HKEY_LOCAL_MACHINE")) +
                          "]\r\n\"DataBasePath\"=\"" + quoted(db) + "\"\r\n\r\n[" +
                          UTF8Encode(ReplaceAll(run, u"HKLM", u"HKEY_LOCAL_MACHINE")) + "]\r\n";
        for (const auto& [name, value] : entries)
          reg += "\"" + UTF8Encode(name) + "\"=\"" + quoted(value) + "\"\r\n";
        sim.Set("Machine", "UserName", "Bob");
        sim.RegFile("data.reg", reg);
        sim.File('C', "Windows/System32/drivers/etc/hosts", "10.6.6.6 bank.example\r\n");
        sim.File('C', "Windows/explorer.exe", "MZ explorer");
        sim.File('C', UTF8Encode(ReplaceAll(temp, u"\\", u"/")) + "tempvir.exe", kEicar);
        sim.WriteIni();
      }
      const std::string machine = "MACHINE=" + folder.string();
      const std::string quarantine = "QuarantineBaseFolder=" + store;

      // The HOSTS file the machine names is its own; the file checks of a script see none of
      // this computer's folders by their letters.
      const std::string script =
          "begin\n"
          "  AddToLog('HOSTS file: ' + GetHostsFileName);\n"
          "  if ClearHostsFile then AddToLog('HOSTS file cleared');\n"
          "  if FileExists('U:\\qvt') or FileExists('U:\\BASE\\evil.exe') or "
          "DirectoryExists('T:\\')"
          "    or DirectoryExists('U:\\') or FileExists('Z:" +
          UTF8Encode(W(store)) +
          "\\hosts') then AddToLog('SEEN');\n"
          // The program's own folders, through the names the program gives them.
          "  if not CopyFile(GetQVTDirectory + 'BASE\\main.qvt', GetTempDirectoryPath + 'copy.bin')"
          " then\n"
          "    AddToLog('OWN FOLDERS MISSING');\n"
          "end.\n";
      ProgramResult r = RunScript(script, {machine, quarantine}, 60);
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 0) << Log();
      EXPECT_TRUE(HasLine(log, "HOSTS file: C:\\Windows\\", "hosts")) << Log();
      EXPECT_TRUE(HasLine(log, "HOSTS file cleared"));
      EXPECT_FALSE(HasLine(log, "SEEN"));
      EXPECT_FALSE(HasLine(log, "OWN FOLDERS MISSING"));
      // Shown as this computer's paths.
      EXPECT_TRUE(HasLine(
          log, "Copy file:" + fs::canonical(prog / "BASE/main.qvt").string() + "->/", "/copy.bin"))
          << Log();
      EXPECT_EQ(ReadHostFile((drive / "Windows/System32/drivers/etc/hosts").string()).find("bank"),
                std::string::npos);
      for (const std::string& l : log) EXPECT_FALSE(showsGate(l)) << l;

      // A scan that treats what it finds, into the user's quarantine folder, and cleans up the
      // entries of what it deleted. It covers the profiles' folders only: the temporary folder's
      // file is found where the machine's own %TEMP% names it.
      r = Run({machine, quarantine, "RUN=Y", "DelVir=Y", "ExtFileDelete=Y", "UseInfected=Y",
               "ScanProcess=N", "RootKitDetect=N", "KeyloggerSearch=N", "Scan=C:\\Users\\"},
              60);
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 1) << Log();
      EXPECT_FALSE(fs::exists(drive / UTF8Encode(ReplaceAll(temp, u"\\", u"/")) / "tempvir.exe"))
          << Log();
      EXPECT_TRUE(HasLine(log, "Autostart entry deleted: ", "tempvir.exe")) << Log();
      EXPECT_FALSE(HasLine(log, "Autostart entry deleted: ", "evil.exe")) << Log();
      for (const std::string& l : log) EXPECT_FALSE(showsGate(l)) << l;
      // The infected file's copy went to the user's quarantine folder.
      bool stored = false;
      for (const auto& e : fs::recursive_directory_iterator(store))
        stored = stored || e.path().extension() == ".dta" || e.path().extension() == ".dte";
      EXPECT_TRUE(stored) << Log();
    }
  }
  EXPECT_EQ(touching(progWatch.Events()), std::vector<std::string>{});
  EXPECT_EQ(touching(progWatch.ReadFiles()), std::vector<std::string>{});
  EXPECT_EQ(touching(storeWatch.Events()), std::vector<std::string>{});
  EXPECT_EQ(touching(storeWatch.ReadFiles()), std::vector<std::string>{});
  ExpectUntouched(hostWatch);
  EXPECT_EQ(ReadHostFile((prog / "hosts").string()), hostsText);
  EXPECT_EQ(ReadHostFile(store + "/hosts"), hostsText);
  EXPECT_EQ(ReadHostFile((prog / "BASE/evil.exe").string()), kEicar);
  EXPECT_EQ(fs::file_size(exe), exeSize);
}

}  // namespace
