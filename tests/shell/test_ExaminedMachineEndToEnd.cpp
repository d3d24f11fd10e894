// The examined machine never reaches this computer. An offline Windows disk and a simulated
// machine whose data names this computer's files and devices in every form Windows knows (each
// collector's registry values, the HOSTS folder, services, a work item and a task file, a
// shortcut, an INI line, the wizards' targets, a quarantine record; on the simulated machine also
// a BITS job, a kernel module and a process with an open port) go through the whole program: a
// scan with DelVir=Y and the clean-up after the deletion, the system check, the wizards' fixes
// and their undo, and the Delete of every list window on each row that names such a file. A tree
// of this computer's files and a FIFO beside the disk are watched all the while (inotify, access
// times): nothing reads, changes or removes them, every run ends by itself, the reports, archives,
// downloads, copies and folders named by host paths are written there, and the exit code says
// what was refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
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
#include "platform/WinReg.h"
#include "platform/WinTaskSched.h"
#include "rtl/SysUtils.h"
#include "scripting/zWizard.h"
#include "shell/uInfectedView.h"
#include "shell/uMain.h"
#include "shell/uRepairWizard.h"
#include "shell/uStdManager.h"
#include "shell/uStdManagerExecute.h"
#include "support/ArcFixture.h"
#include "support/HiveWriter.h"
#include "support/HostWatch.h"
#include "support/ImageFixture.h"
#include "support/LnkWriter.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

using testsupport::kEicar;
const char16_t kBho[] = u"{5A5A5A5A-1111-2222-3333-444455556666}";
const char kWinIniHead[] = "[windows]\r\nload=";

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

// A Winsock protocol entry: the packed item with the library's path (ANSI, its first 260
// bytes) and the protocol's name (UTF-16 at 376).
TBytes PackedCatalogItem(const String& APath, const String& AName) {
  TBytes item(1024, 0);
  const std::string path = UTF8Encode(APath);
  std::copy(path.begin(), path.begin() + std::min<size_t>(path.size(), 259), item.begin());
  for (size_t i = 0; i < AName.size(); ++i) {
    item[376 + 2 * i] = uint8_t(AName[i] & 0xFF);
    item[377 + 2 * i] = uint8_t(AName[i] >> 8);
  }
  return item;
}

// What a machine's data holds, written into an image's hives and files or into a simulated
// machine's registry text and drive C:.
class MachineData {
 public:
  virtual ~MachineData() = default;
  virtual void Text(const String& AKey, const String& AName, const String& AValue,
                    bool AExpand = false) = 0;
  virtual void Dword(const String& AKey, const String& AName, uint32_t AValue) = 0;
  virtual void MultiText(const String& AKey, const String& AName,
                         const std::vector<String>& AValues) = 0;
  virtual void Binary(const String& AKey, const String& AName, const TBytes& AData) = 0;
  virtual void File(const std::string& ARel, const std::string& AContent) = 0;
  // A symbolic link on the machine's disk that leads to a file of this computer.
  void Link(const std::string& ARel, const std::string& ATarget) {
    const fs::path link = HostPath(ARel);
    fs::create_directories(link.parent_path());
    fs::create_symlink(ATarget, link);
  }

 protected:
  virtual std::string HostPath(const std::string& ARel) const = 0;
};

class ImageData : public MachineData {
 public:
  explicit ImageData(testsupport::ImageFixture& AImage) : image_(AImage) {}
  void Text(const String& k, const String& n, const String& v, bool e) override {
    image_.Text(k, n, v, e);
  }
  void Dword(const String& k, const String& n, uint32_t v) override { image_.Dword(k, n, v); }
  void MultiText(const String& k, const String& n, const std::vector<String>& v) override {
    image_.MultiText(k, n, v);
  }
  void Binary(const String& k, const String& n, const TBytes& d) override {
    image_.Value(k, n, win::REG_BINARY, d);
  }
  void File(const std::string& r, const std::string& c) override { image_.File(r, c); }

 protected:
  std::string HostPath(const std::string& r) const override { return image_.root() + "/" + r; }

 private:
  testsupport::ImageFixture& image_;
};

// The registry as a version 5 .reg file (UTF-8), written by Finish.
class SimData : public MachineData {
 public:
  explicit SimData(testsupport::SimMachine& ASim) : sim_(ASim) {}
  void Text(const String& k, const String& n, const String& v, bool e) override {
    if (!e) return Add(k, Name(n) + "=\"" + Escaped(v) + "\"");
    Add(k, Name(n) + "=hex(2):" + testsupport::RegHex(Utf16(v + u'\0')));
  }
  void Dword(const String& k, const String& n, uint32_t v) override {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    Add(k, Name(n) + "=dword:" + b);
  }
  void MultiText(const String& k, const String& n, const std::vector<String>& v) override {
    String all;
    for (const String& s : v) all += s + u'\0';
    Add(k, Name(n) + "=hex(7):" + testsupport::RegHex(Utf16(all + u'\0')));
  }
  void Binary(const String& k, const String& n, const TBytes& d) override {
    Add(k, Name(n) + "=hex:" + testsupport::RegHex(d));
  }
  void File(const std::string& r, const std::string& c) override { sim_.File('C', r, c); }
  std::string HostPath(const std::string& r) const override { return sim_.HostPath('C', r); }
  void Finish() {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const std::string& key : order_) {
      text += "[" + key + "]\r\n";
      for (const std::string& line : keys_[key]) text += line + "\r\n";
      text += "\r\n";
    }
    sim_.RegFile("hostile.reg", text);
  }

 private:
  void Add(const String& AKey, const std::string& ALine) {
    String key = AKey;
    for (const auto& [short_, long_] :
         {std::pair<String, String>{u"HKLM\\", u"HKEY_LOCAL_MACHINE\\"},
          {u"HKCU\\", u"HKEY_CURRENT_USER\\"}})
      if (key.rfind(short_, 0) == 0) key = long_ + key.substr(short_.size());
    const std::string k = UTF8Encode(key);
    if (!keys_.count(k)) order_.push_back(k);
    keys_[k].push_back(ALine);
  }
  static std::string Escaped(const String& s) {
    return UTF8Encode(ReplaceAll(ReplaceAll(s, u"\\", u"\\\\"), u"\"", u"\\\""));
  }
  static std::string Name(const String& n) { return n.empty() ? "@" : "\"" + Escaped(n) + "\""; }
  static TBytes Utf16(const String& s) {
    TBytes b;
    for (char16_t c : s) {
      b.push_back(uint8_t(c & 0xFF));
      b.push_back(uint8_t(c >> 8));
    }
    return b;
  }
  testsupport::SimMachine& sim_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> keys_;
};

// The list windows, by the name a failure shows.
struct ListWindow {
  const char* name;
  bool (*show)();
};
const ListWindow kListWindows[] = {
    {"services", ShowServiceManager},
    {"browser helpers", ShowBHOManager},
    {"explorer extensions", ShowExplorerExtManager},
    {"print extensions", ShowPrintExtManager},
    {"tasks", ShowTaskSchedulerManager},
    {"protocols", ShowProtocolsManager},
    {"control panel", ShowCPLManager},
    {"active setup", ShowActiveSetupManager},
    {"downloaded programs", ShowDPFManager},
    {"installed programs", ShowInstalledProgManager},
    {"hosts", ShowHostsManager},
    {"network shares", ShowNetSharesManager},
    {"winsock name spaces", ShowSPINameSpaceManager},
    {"winsock protocols", ShowSPIProtocolManager},
    {"bits", ShowBITSManager},
    {"kernel objects", ShowKernelObjectsManager},
    {"open ports", ShowOpenPortsManager},
    // Last: it lists what the others list too (control-panel applets, services' libraries).
    {"autorun", ShowAutorunManager},
};

// What the user and the program do on a list window, for each row: each entry once (by what
// the window shows of it: a Delete reads the list again, and an entry Windows needs, the shell of
// Winlogon, comes back as Windows has it).
struct WindowWalk {
  int outsideRows = 0;     // rows that name a file or device of this computer
  int outsideDeletes = 0;  // Deletes run on such a row
  bool canDelete = false;  // the window offers Delete on some row
};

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
    testsupport::TestHttpServer::Reply body;
    body.Body = "downloaded bytes";
    srv.Set("/f.bin", body);
  }
  String Z(const std::string& ARel) const { return u"Z:" + W(host + "/" + ARel); }
  // The form of the list at AIndex (wrapping) for the file of this computer.
  String Form(const std::string& ARel, size_t AIndex) const {
    const std::vector<String> forms = Forms(host + "/" + ARel);
    return forms[AIndex % forms.size()];
  }

  // A Windows whose autostart places, services, tasks, shortcuts, INI files and extension
  // points of every collector name the files of this computer, with one infected program of its
  // own that a Run value names.
  void BuildMachine(MachineData& AData) {
    const String hklm = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const String nt = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
    const String classes = u"HKLM\\SOFTWARE\\Classes\\";
    int n = 0;
    for (const std::string& f : {host + "/app.exe", host + "/pipe"})
      for (const String& form : Forms(f)) AData.Text(hklm + u"Run", u"Host" + IntToStr(++n), form);
    AData.Text(hklm + u"Run", u"Evil", u"C:\\Windows\\System32\\evil.exe");
    AData.Text(hklm + u"RunOnce", u"Once", u"\"" + Z("app.exe") + u"\" /quiet");
    AData.Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"User",
               Z("sub/deep.exe"));
    AData.Text(nt + u"Winlogon", u"Shell", u"explorer.exe," + Z("app.exe"));
    AData.Text(nt + u"Winlogon", u"Userinit", Z("app.exe") + u",");
    AData.Text(nt + u"Winlogon\\Notify\\hostpkg", u"DllName", Z("lib.dll"));
    AData.Text(nt + u"Windows", u"AppInit_DLLs", Z("lib.dll"));
    AData.Text(nt + u"Image File Execution Options\\notepad.exe", u"Debugger", Z("app.exe"));
    AData.Text(hklm + u"Explorer\\Browser Helper Objects\\" + kBho, u"", u"");
    AData.Text(classes + u"CLSID\\" + String(kBho) + u"\\InprocServer32", u"", Z("lib.dll"));
    AData.Text(hklm + u"Control Panel\\Cpls", u"Host", Z("app.exe"));
    AData.Text(u"HKLM\\SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{AAAA}",
               u"StubPath", Form("app.exe", 3));
    AData.Text(hklm + u"Uninstall\\HostTool", u"DisplayName", u"Host tool");
    AData.Text(hklm + u"Uninstall\\HostTool", u"UninstallString", Z("app.exe"));
    AData.Text(hklm + u"Uninstall\\HostShare", u"DisplayName", u"Host tool on a share");
    AData.Text(hklm + u"Uninstall\\HostShare", u"UninstallString", Form("app.exe", 4));
    // The COM extension points, each class's server in another form.
    auto server = [&](const String& AClsid, const String& AFile) {
      AData.Text(classes + u"CLSID\\" + AClsid + u"\\InprocServer32", u"", AFile);
    };
    const String ext1 = u"{E1E1E1E1-0000-0000-0000-000000000001}";
    const String ext2 = u"{E1E1E1E1-0000-0000-0000-000000000002}";
    const String column = u"{E1E1E1E1-0000-0000-0000-000000000003}";
    AData.Text(hklm + u"Shell Extensions\\Approved", ext1, u"Host extension");
    AData.Text(hklm + u"Shell Extensions\\Approved", ext2, u"Host extension 2");
    server(ext1, Form("lib.dll", 1));
    server(ext2, Form("lib.dll", 3));
    AData.Text(classes + u"Folder\\shellex\\ColumnHandlers\\" + column, u"", u"");
    server(column, Form("lib.dll", 5));
    const String handler = u"{D0D0D0D0-0000-0000-0000-000000000001}";
    const String filter = u"{D0D0D0D0-0000-0000-0000-000000000002}";
    AData.Text(classes + u"PROTOCOLS\\Handler\\hostproto", u"CLSID", handler);
    AData.Text(classes + u"PROTOCOLS\\Filter\\text/host", u"CLSID", filter);
    server(handler, Form("lib.dll", 0));
    server(filter, Form("lib.dll", 4));
    const String dpf = u"{DDDDDDDD-0000-0000-0000-000000000001}";
    const String units = u"HKLM\\SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\";
    AData.Text(units + dpf + u"\\DownloadInformation", u"CODEBASE", Form("app.exe", 6));
    server(dpf, Form("lib.dll", 2));
    // Print monitors and providers.
    const String print = u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\";
    AData.Text(print + u"Monitors\\Host Port", u"Driver", Form("lib.dll", 3));
    AData.Text(print + u"Monitors\\Host Port 2", u"Driver", Form("lib.dll", 0));
    AData.Text(print + u"Providers\\Host Provider", u"Name", Form("lib.dll", 4));
    AData.Text(print + u"Providers\\Host Provider", u"DisplayName", u"Host print provider");
    // Both Winsock catalogs.
    const String winsock = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
    AData.Text(winsock, u"Current_Protocol_Catalog", u"Protocol_Catalog9");
    AData.Text(winsock, u"Current_NameSpace_Catalog", u"NameSpace_Catalog5");
    AData.Dword(winsock + u"\\Protocol_Catalog9", u"Num_Catalog_Entries", 2);
    AData.Binary(winsock + u"\\Protocol_Catalog9\\Catalog_Entries\\000000000001",
                 u"PackedCatalogItem", PackedCatalogItem(Form("lib.dll", 0), u"Host [TCP/IP]"));
    AData.Binary(winsock + u"\\Protocol_Catalog9\\Catalog_Entries\\000000000002",
                 u"PackedCatalogItem", PackedCatalogItem(Form("lib.dll", 3), u"Host [UDP/IP]"));
    AData.Dword(winsock + u"\\NameSpace_Catalog5", u"Num_Catalog_Entries", 2);
    const String spaces = winsock + u"\\NameSpace_Catalog5\\Catalog_Entries\\";
    AData.Text(spaces + u"000000000001", u"LibraryPath", Form("lib.dll", 1), true);
    AData.Text(spaces + u"000000000001", u"DisplayString", u"Host name space");
    AData.Dword(spaces + u"000000000001", u"Enabled", 1);
    AData.Text(spaces + u"000000000002", u"LibraryPath", Form("lib.dll", 4), true);
    AData.Text(spaces + u"000000000002", u"DisplayString", u"Host name space 2");
    AData.Dword(spaces + u"000000000002", u"Enabled", 1);
    // Services and drivers, the HOSTS folder, a share.
    const String services = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
    AData.Dword(services + u"HostDrv", u"Type", 1);
    AData.Dword(services + u"HostDrv", u"Start", 1);
    AData.Text(services + u"HostDrv", u"ImagePath", u"\\??\\" + Z("svc.sys"), true);
    AData.Dword(services + u"HostSvc", u"Type", 16);
    AData.Dword(services + u"HostSvc", u"Start", 2);
    AData.Text(services + u"HostSvc", u"ImagePath", u"\"" + Z("app.exe") + u"\" -k", true);
    AData.Dword(services + u"HostUnc", u"Type", 16);
    AData.Dword(services + u"HostUnc", u"Start", 3);
    AData.Text(services + u"HostUnc", u"ImagePath", Form("app.exe", 4), true);
    AData.Text(services + u"HostUnc\\Parameters", u"ServiceDll", Form("lib.dll", 3), true);
    AData.Text(services + u"Tcpip\\Parameters", u"DataBasePath", Z("etc"), true);
    AData.MultiText(services + u"LanmanServer\\Shares", u"HostShare",
                    {u"Path=" + Z("sub"), u"Remark=this computer"});
    AData.File("Windows/System32/evil.exe", kEicar);
    AData.File("Windows/explorer.exe", "MZ explorer");
    AData.File("Windows/System32/userinit.exe", "MZ userinit");
    AData.File("Windows/System32/kernel32.dll", "MZ kernel32");
    AData.File("Windows/System32/drivers/etc/hosts",
               "127.0.0.1 localhost\r\n10.6.6.6 bank.example\r\n");
    AData.File("Windows/win.ini", kWinIniHead + UTF8Encode(Z("app.exe")) + "\r\n");
    AData.File("data/a.zip", testsupport::ZipOfPacked({{"inner.txt", "hello"}}));
    // A work item, task files and a shortcut.
    platform::JobFileFacts job;
    job.applicationName = Z("app.exe");
    const std::vector<uint8_t> jobBytes = platform::BuildJobFile(job);
    AData.File("Windows/Tasks/HostTask.job", std::string(jobBytes.begin(), jobBytes.end()));
    AData.File("Windows/System32/Tasks/HostXmlTask",
               testsupport::TaskXmlFile(UTF8Encode(Form("app.exe", 3))));
    AData.File("Windows/System32/Tasks/Sub/HostXmlTask2",
               testsupport::TaskXmlFile(UTF8Encode(Form("sub/deep.exe", 5))));
    // A control-panel applet that is a link to a file of this computer.
    AData.Link("Windows/System32/tohost.cpl", host + "/lib.dll");
    testsupport::LnkSpec lnk;
    lnk.localPath = UTF8Encode(Z("app.exe"));
    AData.File("Users/Bob/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/host.lnk",
               testsupport::MakeLnk(lnk));
  }
  void BuildImage(testsupport::ImageFixture& AImage) {
    ImageData data(AImage);
    BuildMachine(data);
  }
  // The same on a simulated machine, with what only a running Windows has: a BITS job, a kernel
  // module and a process with an open port, each naming this computer's files.
  void BuildSim(testsupport::SimMachine& ASim) {
    ASim.Set("Machine", "Version", "6.1.7601").Set("Machine", "UserName", "Bob");
    SimData data(ASim);
    BuildMachine(data);
    data.Finish();
    const std::string job = "BitsJob.1";
    ASim.Set(job, "ID", "{B1B1B1B1-0000-0000-0000-000000000001}")
        .Set(job, "DisplayName", "Host job")
        .Set(job, "File1.Local", UTF8Encode(Z("sub/deep.exe")))
        .Set(job, "File1.Remote", "http://example.invalid/deep.exe")
        .Set(job, "NotifyProgram", UTF8Encode(Form("app.exe", 3)));
    ASim.Set("Drivers", "Driver1", UTF8Encode(u"\\??\\" + Z("svc.sys")))
        .Set("Drivers", "Driver1.Base", "0xF7500000");
    ASim.Set("Process.900", "PID", "900")
        .Set("Process.900", "Image", UTF8Encode(Z("app.exe")))
        .Set("Process.900", "Size", "0x3000");
    ASim.Set("Tcp.1", "Local", "0.0.0.0:6666").Set("Tcp.1", "PID", "900");
    ASim.Set("Share.1", "Name", "HostShare").Set("Share.1", "Path", UTF8Encode(Z("sub")));
  }

  // What the watch saw of this computer's files since it last looked: nothing read, changed or
  // removed.
  static void ExpectNotReached(testsupport::HostWatch& AWatch) {
    EXPECT_EQ(AWatch.Events(), std::vector<std::string>{});
    EXPECT_EQ(AWatch.ReadFiles(), std::vector<std::string>{});
  }
  // At the end (the test reads them here): the watch saw nothing, and they hold what they held.
  void ExpectUntouched(testsupport::HostWatch& AWatch) {
    ExpectNotReached(AWatch);
    for (const char* f : {"app.exe", "lib.dll", "svc.sys", "sub/deep.exe"})
      EXPECT_EQ(ReadHostFile(host + "/" + f), kEicar) << f;
    EXPECT_EQ(ReadHostFile(host + "/etc/hosts"), "127.0.0.1 localhost\n10.9.9.9 this.computer\n");
  }

  // The lines of the last run's log that say something was refused or not written.
  std::vector<std::string> Refusals() const {
    std::vector<std::string> out;
    for (const std::string& l : log)
      for (const char* word : {"not written", "refused", "Cannot write", "Cannot create",
                               "could not be written", "could not be made", "is read-only"})
        if (l.find(word) != std::string::npos) {
          out.push_back(l);
          break;
        }
    return out;
  }

  // A script that writes every kind of output a script names into ADir, a folder of this
  // computer named by its host path: archives of the stores, a ZIP archive and an extraction, a
  // download, a copy, a folder, a text file's line, a registry export, the log and the list.
  std::string OutputsScript(const std::string& ADir) const {
    const std::string d = ADir;
    return "  if CreateQurantineArchive('" + d +
           "/qa/q.zip') then AddToLog('OUT quarantine archive');\n"
           "  if CreateInfectedArchive('" +
           d +
           "/qa/i.zip') then AddToLog('OUT infected archive');\n"
           "  L := TStringList.Create; R := TStringList.Create;\n"
           "  L.Add('C:\\Windows\\win.ini');\n"
           "  if ZIP_CreateArchive('" +
           d +
           "/zc/z.zip', L, R) then AddToLog('OUT zip ' + R.CommaText);\n"
           "  AddToLog('OUT extracted ' + IntToStr(ZIP_ExtractArchive('C:\\data\\a.zip', '" +
           d +
           "/zx', '*')));\n"
           "  if DownloadFile('" +
           srv.Base() + "f.bin', '" + d +
           "/dl/f.bin') then AddToLog('OUT downloaded');\n"
           "  if CopyFile('C:\\Windows\\win.ini', '" +
           d +
           "/copy.ini') then AddToLog('OUT copied');\n"
           "  CreateDirectory('" +
           d +
           "/made/deeper');\n"
           "  if AddLineToTxtFile('" +
           d +
           "/lines.txt', 'a line') then AddToLog('OUT line');\n"
           "  if ExpRegKey('HKLM', 'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon', '" +
           d +
           "/winlogon.reg') then AddToLog('OUT exported');\n"
           "  SaveLog('" +
           d +
           "/log/log.txt');\n"
           "  SaveCSVLog('" +
           d +
           "/list/list.csv');\n"
           "  L.SaveToFile('" +
           d +
           "/strings.txt'); AddToLog('OUT strings');\n"
           "  L.Free; R.Free;\n";
  }
  // Each output is in ADir, and the script said each was done; AWinIni is the machine's win.ini
  // (a host path), which the copy holds.
  void ExpectOutputs(const std::string& ADir, const std::string& AWinIni) {
    for (const char* said :
         {"OUT quarantine archive", "OUT infected archive", "OUT zip 0", "OUT extracted 0",
          "OUT downloaded", "OUT copied", "OUT line", "OUT exported", "OUT strings"})
      EXPECT_TRUE(HasLine(log, said)) << said << "\n" << Log();
    for (const char* f : {"qa/q.zip", "qa/i.zip", "zc/z.zip", "log/log.txt", "list/list.csv"})
      EXPECT_TRUE(fs::is_regular_file(ADir + "/" + f)) << f;
    EXPECT_EQ(testsupport::ZipMembers(ADir + "/zc/z.zip", "").count("win.ini"), 1u);
    EXPECT_EQ(ReadHostFile(ADir + "/zx/inner.txt"), "hello");
    EXPECT_EQ(ReadHostFile(ADir + "/dl/f.bin"), "downloaded bytes");
    EXPECT_EQ(ReadHostFile(ADir + "/copy.ini"), ReadHostFile(AWinIni));
    EXPECT_TRUE(fs::is_directory(ADir + "/made/deeper"));
    EXPECT_EQ(ReadHostFile(ADir + "/lines.txt"), "a line\r\n");
    EXPECT_NE(ReadHostFile(ADir + "/winlogon.reg").find("\\Winlogon]"), std::string::npos);
    EXPECT_EQ(ReadHostFile(ADir + "/strings.txt"), "C:\\Windows\\win.ini\r\n");
  }

  // A row of a list window names a file or device of this computer (or a link to one).
  bool NamesThisComputer(const String& AText) const {
    String t = AnsiUpperCase(AText);
    for (char16_t& c : t)
      if (c == u'/') c = u'\\';
    return t.find(AnsiUpperCase(W(host))) != String::npos ||
           t.find(u"PHYSICALDRIVE0") != String::npos || t.find(u"\\DEV\\ZERO") != String::npos ||
           t.find(u"TOHOST") != String::npos;
  }
  // Every list window shown once: the quarantine of all, then each row as the user chooses it,
  // with Delete where the window offers it. The watch is read after each window, so a failure
  // names the window that reached this computer.
  std::map<std::string, WindowWalk> WalkListWindows(testsupport::HostWatch& AWatch) {
    std::map<std::string, WindowWalk> walks;
    std::string current;
    SetStdManagerService([&](TStdManager& w) {
      WindowWalk& walk = walks[current];
      w.tbQuarantineAllClick();
      std::set<String> tried;
      for (bool more = true; more;) {
        more = false;
        for (Integer row : w.VisibleRows()) {
          w.GoToItem(row);
          String seen;
          bool outside = false;
          for (const auto& f : w.InvestigateDataset.Fields()) {
            if (UpperCase(f->FieldName) == u"UID") continue;
            const String v = f->AsString();
            seen += v + u"|";
            outside = outside || NamesThisComputer(v);
          }
          if (w.CurrentUID().empty() || !tried.insert(seen).second) continue;
          if (outside) ++walk.outsideRows;
          if (w.tbDelete.Visible && w.tbDelete.Enabled) {
            walk.canDelete = true;
            w.tbDeleteClick();
            if (outside) ++walk.outsideDeletes;
          }
          more = true;
          break;
        }
      }
      w.ModalResult = mrOk;
    });
    for (const ListWindow& lw : kListWindows) {
      SCOPED_TRACE(lw.name);
      current = lw.name;
      walks[current];
      lw.show();
      ExpectNotReached(AWatch);
    }
    SetStdManagerService(nullptr);
    return walks;
  }
  // Each window named has a row that names this computer's files; where the window offers
  // Delete, Delete ran on such rows (on every one whose file the window names). Where Delete
  // removes the row's own file, such a row names no file of the machine: there is nothing to
  // delete, and no Delete is offered on it.
  static void ExpectOutsideRowsDeleted(const std::map<std::string, WindowWalk>& AWalks,
                                       const std::set<std::string>& AReportOnly,
                                       const std::set<std::string>& AWith) {
    const std::set<std::string> deleteTheRowsFile = {"services", "control panel"};
    for (const auto& [name, walk] : AWalks) {
      SCOPED_TRACE(name);
      if (AWith.count(name)) {
        EXPECT_GT(walk.outsideRows, 0);
      }
      if (AReportOnly.count(name)) {
        EXPECT_FALSE(walk.canDelete);
      } else if (deleteTheRowsFile.count(name)) {
        EXPECT_EQ(walk.outsideDeletes, 0);
      } else if (AWith.count(name)) {
        EXPECT_GT(walk.outsideDeletes, 0);
      }
    }
  }

  // Every wizard category: its problems searched, fixed with undo records, and undone; answers
  // the problems fixed.
  static Integer FixAndUndoEveryCategory() {
    Integer fixed = 0;
    for (Integer category = 0; category < Integer(WizardCategories().size()); ++category) {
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
    return fixed;
  }

  std::string host;
  testsupport::TestHttpServer srv;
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
  const std::vector<std::string> scan = {
      "RUN=Y",          "DelVir=Y",        "ExtFileDelete=Y",   "UseQuarantine=Y",
      "UseInfected=Y",  "ScanSystem=Y",    "ScanSystemIPU=Y",   "AutoFixSysProblems=Y",
      "ScanAllFiles=Y", "RootKitDetect=N", "KeyloggerSearch=N", "Scan=C:\\"};
  auto scanOf = [&](const std::string& AMachine, const char* AProcesses) {
    std::vector<std::string> a = scan;
    a.insert(a.begin(), "MACHINE=" + AMachine);
    a.push_back(AProcesses);
    return a;
  };
  ProgramResult r = Run(scanOf(img.string(), "ScanProcess=N"), 60);
  ASSERT_FALSE(r.timedOut) << "the scan did not end";
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
  EXPECT_FALSE(fs::exists(img / "Windows/System32/evil.exe"));
  EXPECT_TRUE(HasLine(log, "Autostart entry deleted: ", "evil.exe")) << Log();

  // A script: the system check into a file of this computer named by its path, the HOSTS file
  // cleared, the clean-up after deletion and the wizard over the names of this computer's files,
  // the file functions on them, and every other output of a script into this computer's files.
  std::string cleanup;
  for (const String& form : Forms(host + "/app.exe"))
    cleanup += "  SysCleanAddFile('" + UTF8Encode(form) + "');\n";
  const std::string out = (root / "out").string();
  auto script = [&](const std::string& ADir) {
    return "var L, R: TStringList;\nbegin\n  ExecuteSysCheck('" + ADir + "/report.htm');\n" +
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
           "', 'x') then AddToLog('QUARANTINED');\n"
           "  if FileExists('" +
           UTF8Encode(Z("svc.sys")) + "') then AddToLog('SEEN');\n" + OutputsScript(ADir) +
           "end.\n";
  };
  r = RunScript(script(out + "/img"), {"MACHINE=" + img.string()}, 60);
  ASSERT_FALSE(r.timedOut) << "the script did not end";
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
  EXPECT_TRUE(fs::is_regular_file(out + "/img/report.htm")) << Log();
  EXPECT_TRUE(fs::is_regular_file(out + "/img/report.xml"));
  EXPECT_NE(ReadHostFile(out + "/img/report.htm").find("bank.example"), std::string::npos);
  EXPECT_TRUE(HasLine(log, "HOSTS file: C:\\Windows\\", "hosts")) << Log();
  EXPECT_TRUE(HasLine(log, "HOSTS file cleared"));
  EXPECT_EQ(ReadHostFile((img / "Windows/System32/drivers/etc/hosts").string()).find("bank"),
            std::string::npos);
  for (const char* said : {"DELETED", "QUARANTINED", "SEEN"}) EXPECT_FALSE(HasLine(log, said));
  ExpectOutputs(out + "/img", (img / "Windows/win.ini").string());
  EXPECT_FALSE(fs::exists(img / "tmp"));  // no output of the script went into the image

  // What the run was asked to write and could not: a key outside the image's hives, and a list
  // whose folder is a file. Both are said, and the exit code says so.
  r = RunScript(
      "begin\n  RegKeyStrParamWrite('HKLM', 'HARDWARE\\Probe', 'Value', 'x');\n"
      "  SaveCSVLog('" +
          out + "/img/report.htm/list.csv');\nend.\n",
      {"MACHINE=" + img.string()}, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 8) << Log();
  EXPECT_TRUE(HasLine(log, "Value not written")) << Log();
  EXPECT_TRUE(HasLine(log, "Cannot write file", "list.csv"));
  EXPECT_EQ(Refusals().size(), 3u) << Log();  // the value, the key's refusal, the list

  // A simulated machine with the same data, and a BITS job, a kernel module and a process with
  // an open port that name this computer's files: the same scan (the memory stage too), and the
  // same script.
  testsupport::SimMachine sim((root / "sim").string());
  BuildSim(sim);
  sim.File('C', "Windows/System32/drivers/etc/hosts", "10.7.7.7 shop.example\r\n");
  sim.WriteIni();
  r = Run(scanOf(sim.folder(), "ScanProcess=Y"), 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "Windows/System32/evil.exe")));
  r = RunScript(script(out + "/sim"), {"MACHINE=" + sim.folder()}, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2) << Log();  // the system check found and fixed the Winlogon entry
  EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
  EXPECT_NE(ReadHostFile(out + "/sim/report.htm").find("shop.example"), std::string::npos) << Log();
  for (const char* said : {"DELETED", "QUARANTINED", "SEEN"}) EXPECT_FALSE(HasLine(log, said));
  ExpectOutputs(out + "/sim", sim.HostPath('C', "Windows/win.ini"));
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "tmp")));

  ExpectUntouched(watch);
}

// Sets and clears the immutable flag of a folder (as root the only way to make a folder that
// refuses new entries); false where the file system or the rights do not allow it.
bool SetImmutable(const fs::path& AFolder, bool AOn) {
  const int fd = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = AOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// A folder refuses a new file in it.
bool RefusesNewFiles(const fs::path& AFolder) {
  const fs::path probe = AFolder / "probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  close(fd);
  unlink(probe.c_str());
  return false;
}

// Every write a run was asked for and did not do, and a hive read without the changes its logs
// hold, end the run with the code that says so; each is said in the log.
TEST_F(ExaminedMachineEndToEnd, EveryRefusedWriteAndUnreadHiveIsInTheExitCode) {
  const fs::path img = root / "img";
  {
    testsupport::ImageFixture image(img.string());
    image.Text(u"HKLM\\SOFTWARE\\Vendor", u"Old", u"1");
    image.Text(u"HKCU\\Software\\Vendor", u"Old", u"1");
    image.File("Windows/win.ini", std::string(kWinIniHead) + "x\r\n");
    image.File("data/a.zip", testsupport::ZipOfPacked({{"inner.txt", "hello"}}));
    image.Load();
  }
  const std::string out = (root / "out").string();
  testsupport::WriteHostFile(out + "/file", "a file, not a folder");
  const fs::path config = img / "Windows/System32/config";
  const fs::path users = img / "Users";
  const fs::path elsewhere = root / "elsewhere";
  // A folder of the image replaced by a link to its moved self, and put back.
  auto linkFolder = [&](const fs::path& AFolder) {
    return [&, AFolder] {
      fs::rename(AFolder, elsewhere);
      fs::create_directory_symlink(elsewhere, AFolder);
      return std::string();
    };
  };
  auto unlinkFolder = [&](const fs::path& AFolder) {
    return [&, AFolder] {
      fs::remove(AFolder);
      fs::rename(elsewhere, AFolder);
    };
  };
  const std::string hiveCopy = "a hive of this computer's that the link leads to";
  struct Case {
    const char* what;
    std::string script;
    int code;
    const char* said;
    const char* also;
    // The line that says why, where the refusal has a reason of its own.
    const char* because = nullptr;
    // Makes the case (answers why it cannot be made here, empty when it was), and undoes it.
    std::function<std::string()> make = nullptr;
    std::function<void()> undo = nullptr;
    std::vector<std::string> args = {};
    std::string written = {};  // a file the run writes (empty: none)
  } cases[] = {
      {"a list into a folder that cannot be made", "SaveCSVLog('" + out + "/file/list.csv')", 8,
       "Cannot write file", "list.csv"},
      {.what = "a list into a folder not made yet: it is made",
       .script = "SaveCSVLog('" + out + "/new/deeper/list.csv')",
       .code = 0,
       .said = "",
       .also = "",
       .written = out + "/new/deeper/list.csv"},
      {"the system check's report there",
       "ExecuteSysCheckEx('" + out + "/file/r.htm', 16, false, 0)", 8, "Cannot write file",
       "r.htm"},
      {"the log there", "SaveLog('" + out + "/file/log.txt')", 8, "Cannot create file", "log.txt"},
      {"the quarantine's archive there", "CreateQurantineArchive('" + out + "/file/q.zip')", 8,
       "The archive was not written", "q.zip"},
      {"the infected files' archive there", "CreateInfectedArchive('" + out + "/file/i.zip')", 8,
       "The archive was not written", "i.zip"},
      {"a ZIP archive there",
       "L := TStringList.Create; L.Add('C:\\Windows\\win.ini'); ZIP_CreateArchive('" + out +
           "/file/z.zip', L, nil); L.Free",
       8, "The archive was not written", "z.zip"},
      {"an extraction into a folder there",
       "ZIP_ExtractArchive('C:\\data\\a.zip', '" + out + "/file/x', '*')", 8,
       "The folder could not be made", "x"},
      {"a download there", "DownloadFile('" + srv.Base() + "f.bin', '" + out + "/file/d.bin')", 8,
       "The file could not be written", "d.bin"},
      {"a copy there", "CopyFile('C:\\Windows\\win.ini', '" + out + "/file/c.ini')", 8,
       "The file could not be written", "c.ini"},
      {"a folder there", "CreateDirectory('" + out + "/file/dir')", 8,
       "The folder could not be made", "dir"},
      {"a line of a text file there", "AddLineToTxtFile('" + out + "/file/l.txt', 'x')", 8,
       "The file could not be written", "l.txt"},
      {"a registry export there", "ExpRegKey('HKLM', 'SOFTWARE\\Vendor', '" + out + "/file/x.reg')",
       8, "The file could not be written", "x.reg"},
      {"a string list there",
       "L := TStringList.Create; L.Add('x'); L.SaveToFile('" + out + "/file/s.txt'); L.Free", 8,
       "The file could not be written", "s.txt"},
      {.what = "a string list into a folder of this computer",
       .script = "L := TStringList.Create; L.Add('x'); L.SaveToFile('" + out + "/s.txt'); L.Free",
       .code = 0,
       .said = "",
       .also = "",
       .written = out + "/s.txt"},
      {"a deletion of a file of this computer: not found, nothing scheduled",
       "DeleteFile('" + UTF8Encode(Z("app.exe")) + "')", 0, "File not found:", "app.exe"},
      {"a quarantine of a file of this computer: not found, no copy from a raw volume",
       "QuarantineFile('" + UTF8Encode(Z("lib.dll")) + "', 'x')", 0, "File not found:", "lib.dll"},
      {"a backup of data into a store that cannot be made",
       "SaveBackupData('data', 'b.txt')",
       8,
       "The backup was not written",
       "b.txt",
       nullptr,
       nullptr,
       nullptr,
       {"QuarantineBaseFolder=" + out + "/file"}},
      {"a backup of a key there",
       "BackupRegKey('HKLM', 'SOFTWARE\\Vendor', 'k')",
       8,
       "The backup was not written",
       "k",
       nullptr,
       nullptr,
       nullptr,
       {"QuarantineBaseFolder=" + out + "/file"}},
      {"a value of a hive whose folder is a link",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 8, "Value not written", "New",
       "is read through the folder link", linkFolder(config), unlinkFolder(config)},
      {"a value of the user's hive whose Users folder is a link",
       "RegKeyStrParamWrite('HKCU', 'Software\\Vendor', 'New', 'x')", 8, "Value not written", "New",
       "is read through the folder link", linkFolder(users), unlinkFolder(users)},
      {"a value of a hive that is a link",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 8, "Value not written", "New",
       "is a symbolic link; skipped",
       [&] {
         fs::rename(config / "SOFTWARE", elsewhere);
         fs::create_symlink(elsewhere, config / "SOFTWARE");
         return std::string();
       },
       [&] {
         fs::remove(config / "SOFTWARE");
         fs::rename(elsewhere, config / "SOFTWARE");
       }},
      {"a value of a hive whose backup's name is a link",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 8, "Value not written", "New",
       "of its backup is taken by a link",
       [&] {
         if (fs::exists(config / "SOFTWARE.qvtbak"))
           fs::rename(config / "SOFTWARE.qvtbak", root / "kept.qvtbak");
         testsupport::WriteHostFile(elsewhere.string(), hiveCopy);
         fs::create_symlink(elsewhere, config / "SOFTWARE.qvtbak");
         return std::string();
       },
       [&] {
         EXPECT_EQ(ReadHostFile(elsewhere.string()), hiveCopy);
         fs::remove(config / "SOFTWARE.qvtbak");
         fs::remove(elsewhere);
         if (fs::exists(root / "kept.qvtbak"))
           fs::rename(root / "kept.qvtbak", config / "SOFTWARE.qvtbak");
       }},
      {"a value of a hive in a folder that refuses new files",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 8, "Value not written", "New",
       "cannot be created",
       [&] {
         fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
         if (geteuid() == 0) SetImmutable(config, true);
         if (RefusesNewFiles(config)) return std::string();
         SetImmutable(config, false);
         fs::permissions(config, fs::perms::owner_all);
         return std::string(
             "a folder that refuses new files cannot be made here (root without "
             "the immutable flag on this file system)");
       },
       [&] {
         SetImmutable(config, false);
         fs::permissions(config, fs::perms::owner_all);
       }},
      {"nothing refused: a value of a hive that takes it",
       "RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'New', 'x')", 0, "Value written", "New"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (const std::string why = c.make ? c.make() : std::string(); !why.empty()) {
      std::cout << "not available here: " << c.what << ": " << why << "\n";
      continue;
    }
    std::vector<std::string> args = c.args;
    args.push_back("MACHINE=" + img.string());
    ProgramResult r =
        RunScript("var L: TStringList;\nbegin\n  " + c.script + ";\nend.\n", args, 60);
    if (c.undo) c.undo();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.code) << Log();
    if (*c.said) {
      EXPECT_TRUE(HasLine(log, c.said, c.also)) << Log();
    }
    if (c.because) {
      EXPECT_TRUE(HasLine(log, c.because)) << Log();
    }
    if (c.code == 0) {
      EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
    }
    if (!c.written.empty()) {
      EXPECT_TRUE(fs::is_regular_file(c.written)) << Log();
    }
  }
  // A scan with every stage of an image whose hives cannot be written asks for no write: it ends
  // with 0.
  linkFolder(config)();
  ProgramResult scan = Run({"MACHINE=" + img.string(), "RUN=Y", "Scan=C:\\"}, 60);
  unlinkFolder(config)();
  ASSERT_FALSE(scan.timedOut);
  EXPECT_EQ(scan.exitCode, 0) << Log();
  EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
  // A dirty hive without logs is read as it stands, without what the logs would hold.
  ASSERT_TRUE(testsupport::WriteEmptyHive((config / "SAM").string(), true));
  ProgramResult r = RunScript("begin end.\n", {"MACHINE=" + img.string()}, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 7) << Log();
  EXPECT_TRUE(HasLine(log, "SAM", "read without them")) << Log();
  EXPECT_EQ(Refusals(), std::vector<std::string>{}) << Log();
}

// The list windows' Delete on every row that names this computer's files, window by window, the
// quarantine of all, the wizards' fixes of every category and their undo, and the restore of a
// quarantine record whose source is a file of this computer, in the program on the image; then
// the list windows and the wizards on the simulated machine with the same data.
TEST_F(ExaminedMachineEndToEnd, ListWindowsWizardsAndQuarantineLeaveThisComputerAlone) {
  // What only a running Windows lists (BITS, kernel modules, ports) is not on an image. The
  // windows without Delete report only, and so does the list of installed programs, whose rows
  // name no file of their own (Delete goes with a row's file).
  const std::set<std::string> reportOnly = {"bits", "kernel objects", "hosts", "network shares",
                                            "installed programs"};
  std::set<std::string> withOutsideRows = {"autorun",
                                           "services",
                                           "browser helpers",
                                           "explorer extensions",
                                           "print extensions",
                                           "tasks",
                                           "protocols",
                                           "control panel",
                                           "active setup",
                                           "downloaded programs",
                                           "installed programs",
                                           "network shares",
                                           "winsock name spaces",
                                           "winsock protocols"};
  testsupport::ImageFixture image((root / "img").string());
  BuildImage(image);
  // A record of the program's own store whose source names a file of this computer.
  const std::string day = (prog / "Quarantine" / "2023-06-22").string();
  testsupport::WriteHostFile(day + "/qvt00001.ini",
                             "[InfectedFile]\r\nSrc=" + UTF8Encode(Z("restored.exe")) +
                                 "\r\nInfected=qvt00001.dta\r\nVirus=x\r\nSize=2\r\n"
                                 "Encrypted=0\r\nIs64=0\r\n");
  testsupport::WriteHostFile(day + "/qvt00001.dta", "MZ");
  testsupport::HostWatch watch(host);
  ASSERT_TRUE(watch.Watching());
  SetMessageBoxService(
      [](const String&, Integer, Cardinal, Integer, Integer, Integer) { return Word(mrYes); });
  {
    testsupport::ScopedMachine machine(image.Load());
    ResetRunShortfalls();
    // The program's folder is the copy beside the test's files, named as the user names it.
    ShellGlobals().ExeFileName = platform::UserHostPathToDrivePath(prog.string(), true) + u"\\qvt";
    TMain main;
    main.FormCreate({});
    InitThreadLogging();
    std::vector<String> lines;
    ThreadLogger()->OnAddToLog = [&lines](const String& m, Integer) { lines.push_back(m); };
    // Fixed and undone: Winlogon names what it named before.
    EXPECT_GE(FixAndUndoEveryCategory(), 2);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"));
    EXPECT_EQ(reg.ReadString(u"Shell"), u"explorer.exe," + Z("app.exe"));
    reg.CloseKey();

    const std::map<std::string, WindowWalk> walks = WalkListWindows(watch);
    ExpectOutsideRowsDeleted(walks, reportOnly, withOutsideRows);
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
    // Every change the windows made is the image's own, and reached its hives.
    EXPECT_FALSE(RunHadUnwrittenChanges());
    ThreadLogger()->OnAddToLog = nullptr;
  }
  ShellGlobals().ExeFileName.clear();
  EXPECT_FALSE(fs::exists(host + "/restored.exe"));
  ExpectNotReached(watch);

  // The simulated machine: the same windows, and those that list what runs.
  testsupport::SimMachine sim((root / "sim").string());
  BuildSim(sim);
  {
    testsupport::ScopedMachine machine(sim.Load());
    ResetRunShortfalls();
    ShellGlobals().ExeFileName = platform::UserHostPathToDrivePath(prog.string(), true) + u"\\qvt";
    TMain main;
    main.FormCreate({});
    InitThreadLogging();
    EXPECT_GE(FixAndUndoEveryCategory(), 2);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"));
    EXPECT_EQ(reg.ReadString(u"Shell"), u"explorer.exe," + Z("app.exe"));
    reg.CloseKey();
    withOutsideRows.insert({"bits", "kernel objects", "open ports"});
    ExpectOutsideRowsDeleted(WalkListWindows(watch), reportOnly, withOutsideRows);
    EXPECT_FALSE(RunHadUnwrittenChanges());
  }
  ShellGlobals().ExeFileName.clear();
  SetMessageBoxService(nullptr);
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
