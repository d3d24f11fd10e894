// The process viewer model on a simulated machine: the lists with their check colours and the
// file-facts cache, sorting, the HTML and XML reports, and the actions (terminate, quarantine,
// memory dump, look-ups).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zSysCheck.h"
#include "platform/Machine.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "shell/uProcessView.h"
#include "support/PeWriter.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Pe(const std::u16string& descr, uint64_t base) {
  testsupport::PeWriter w;
  w.imageBase = base;
  testsupport::PeSection s;
  s.name = ".text";
  s.data.assign(0x200, 0xCC);
  w.sections.push_back(s);
  if (!descr.empty()) {
    testsupport::PeVersion v;
    v.tables.push_back(
        {0x409, 1200, {{u"FileDescription", descr}, {u"LegalCopyright", u"(c) Line\r\nTwo"}}});
    w.AddVersion(v);
  }
  auto b = w.Build();
  return std::string(b.begin(), b.end());
}

// Clean: the files whose name holds "good" or "ntdll".
Integer CleanByName(const String& f, bool) {
  String l = LowerCase(f);
  return l.find(u"good") != String::npos || l.find(u"ntdll") != String::npos ? 0 : -1;
}

class ProcessView : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    auto& s = *sim;
    s.Folder('C', "QVT");
    s.File('C', "Windows/system32/ntoskrnl.exe", Pe(u"", 0x400000));
    s.File('C', "Windows/system32/ntdll.dll", Pe(u"NT Layer", 0x7C900000));
    s.File('C', "Apps/good.exe", Pe(u"Good App", 0x400000));
    s.File('C', "Apps/evil.exe", Pe(u"Evil App", 0x400000));
    s.File('C', "Apps/other.exe", Pe(u"Other", 0x400000));
    s.File('C', "Apps/shared.dll", Pe(u"Shared", 0x10000000));
    s.Set("Process.4", "PID", "4").Set("Process.4", "Image", "C:\\Windows\\system32\\ntoskrnl.exe");
    s.Set("Process.100", "PID", "100")
        .Set("Process.100", "Image", "C:\\Apps\\good.exe")
        .Set("Process.100", "WorkingSet", "8192")
        .Set("Process.100", "CommandLine", "good.exe /x <y>")
        .Set("Process.100", "Module1", "C:\\Windows\\system32\\ntdll.dll")
        .Set("Process.100", "Module2", "C:\\Apps\\shared.dll");
    s.Set("Process.200", "PID", "200")
        .Set("Process.200", "Image", "C:\\Apps\\evil.exe")
        .Set("Process.200", "Module1", "C:\\Apps\\shared.dll");
    s.Set("Process.300", "PID", "300")
        .Set("Process.300", "Image", "C:\\Apps\\other.exe")
        .Set("Process.300", "Access", "none")
        .Set("Process.300", "Module1", "C:\\Apps\\shared.dll");
    s.Set("Window.1", "PID", "100").Set("Window.1", "Title", "Main");
    s.Set("Window.2", "PID", "200").Set("Window.2", "Visible", "0");
    machine = std::make_unique<testsupport::ScopedMachine>(s.Load());
    saved = ShellSettings();
    ShellSettings().ProgramFolder = ShellSettings().QuarantineBaseFolder = u"C:\\QVT\\";
    InitFileCache();
    SetCheckFileSignHandler(&CleanByName);
    SetMessageBoxService([this](const String& msg, Integer, Cardinal, Integer, Integer, Integer) {
      asked.push_back(msg);
      return answer;
    });
  }
  void TearDown() override {
    SetMessageBoxService(nullptr);
    SetCheckFileSignHandler(nullptr);
    ClearFileCache();
    ShellSettings() = saved;
    machine.reset();
  }

  const TProcessFileInfo* Find(const TProcessInfoArray& a, uint64_t pid) {
    for (const TProcessFileInfo& r : a)
      if (r.PID == pid) return &r;
    return nullptr;
  }
  Integer RowOf(TProcessView& v, uint64_t pid) {
    for (size_t i = 0; i < v.FProcessList.size(); ++i)
      if (v.FProcessList[i].PID == pid) return Integer(i + 1);
    return -1;
  }
  std::vector<fs::path> QuarantineFiles(const char* ext) {
    std::vector<fs::path> out;
    fs::path q = sim->HostPath('C', "QVT/Quarantine");
    if (!fs::exists(q)) return out;
    for (auto& e : fs::recursive_directory_iterator(q))
      if (e.path().extension() == ext) out.push_back(e.path());
    return out;
  }
  String Joined(const TStrings& l) { return l.Text(); }

  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<String> asked;
  Word answer = mrYes;
};

TEST_F(ProcessView, ProcessListFactsAndColours) {
  TProcessView v;
  ASSERT_TRUE(v.CreateProcessList());
  ASSERT_EQ(v.FProcessList.size(), 4u);
  // Sorted by name (key 0): evil, good, ntoskrnl, other.
  EXPECT_EQ(v.FProcessList[0].ProcessName, u"evil.exe");
  const TProcessFileInfo* good = Find(v.FProcessList, 100);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->Descr, u"Good App");
  EXPECT_EQ(good->CheckResult, 0);
  EXPECT_EQ(good->CmdLine, u"good.exe /x <y>");
  EXPECT_EQ(good->MD5.size(), 32u);
  EXPECT_EQ(Find(v.FProcessList, 200)->CheckResult, -1);
  // PID 4 is always good, whatever the clean-file list says.
  EXPECT_EQ(Find(v.FProcessList, 4)->CheckResult, 0);
  // A process that cannot be opened has no command line.
  EXPECT_EQ(Find(v.FProcessList, 300)->CmdLine, u"");
  EXPECT_EQ(Find(v.FProcessList, 300)->VisibleLevel, 1);  // missing from the process-status list

  EXPECT_EQ(v.ProcessCellColor(RowOf(v, 100)), TCellColor::Green);
  EXPECT_EQ(v.ProcessCellColor(RowOf(v, 200)), TCellColor::Default);
  EXPECT_EQ(v.ProcessCellText(1, RowOf(v, 200)), u"200");
  EXPECT_EQ(v.ProcessCellText(8, RowOf(v, 200)), u"x32");
  EXPECT_EQ(v.ProcessCellText(0, 99), u"");
  // A level-3 process is red, with its level text.
  v.FProcessList[0].VisibleLevel = 3;
  v.FProcessList[0].CheckResult = 0;
  EXPECT_EQ(v.ProcessCellColor(1), TCellColor::Red);
  EXPECT_EQ(v.ProcessCellText(6, 1), u"$QVT0200");  // no translator: the key stays
  // The detail of row 1 was loaded with the list; the quarantine button follows the check result.
  EXPECT_EQ(v.FLastProcessRow, 1);
}

TEST_F(ProcessView, WithoutCleanFileCheckNothingIsGreenButPid4) {
  TProcessView v;
  v.cbCheckFile.Checked = false;
  v.cbCalkMD5Summ.Checked = false;
  v.CreateProcessList();
  for (const TProcessFileInfo& r : v.FProcessList) {
    EXPECT_EQ(r.CheckResult, r.PID == 4 ? 0 : -1) << r.PID;
    // 300 cannot be opened: known by its bare name alone, it has no file and no digest.
    EXPECT_EQ(r.MD5, r.PID == 300 ? u"" : u"??") << r.PID;
  }
}

TEST_F(ProcessView, ModuleListAndCache) {
  TProcessView v;
  v.CreateProcessList();
  ASSERT_TRUE(v.CreateModuleList(100, true));
  ASSERT_EQ(v.FModulesList.size(), 3u);
  EXPECT_EQ(v.FLastProcessID, 100u);
  EXPECT_EQ(v.FLastModuleProcessDescr, u"100 C:\\Apps\\good.exe");
  const TProcessFileInfo* nt = nullptr;
  for (auto& m : v.FModulesList)
    if (m.ProcessName == u"ntdll.dll") nt = &m;
  ASSERT_TRUE(nt);
  EXPECT_EQ(nt->CheckResult, 0);
  EXPECT_EQ(nt->Descr, u"NT Layer");
  EXPECT_GT(nt->Size, 0u);
  Integer row = Integer(nt - v.FModulesList.data()) + 1;
  EXPECT_EQ(v.ModuleCellText(1, row), IntToHex(nt->PID, 8));
  EXPECT_EQ(v.ModuleCellColor(row), TCellColor::Green);
  // Cached by lower-cased path and bitness; the cache stops growing past its limit.
  EXPECT_GE(v.SearchFileInfoInCache(*nt), 0);
  v.ProcessInfoCacheSize = Integer(v.FProcessInfoCache.size()) - 1;
  TProcessFileInfo extra;
  extra.FullProcessName = u"C:\\X.DLL";
  v.AddFileToCache(extra);
  EXPECT_EQ(v.SearchFileInfoInCache(extra), -1);
  v.cbCalkMD5SummClick();
  EXPECT_TRUE(v.FProcessInfoCache.empty());
  // A process whose modules cannot be listed: an empty grid of two rows.
  ASSERT_TRUE(v.CreateModuleList(300, true));
  EXPECT_TRUE(v.FModulesList.empty());
  EXPECT_EQ(v.dgDLL.RowCount, 2);
}

TEST_F(ProcessView, WindowsOfOneProcessOrAll) {
  TProcessView v;
  ASSERT_TRUE(v.CreateWindowsList(0));
  EXPECT_EQ(v.WindowsList.size(), 2u);
  ASSERT_TRUE(v.CreateWindowsList(200));
  ASSERT_EQ(v.WindowsList.size(), 1u);
  EXPECT_FALSE(v.WindowsList[0].Visible);
  EXPECT_EQ(v.WindowCellText(1, 1), u"$QVT0524");  // no caption
  EXPECT_EQ(v.WindowCellText(2, 1), u"$QVT0492");
  EXPECT_EQ(v.WindowCellText(1, 2), u"");
}

TEST_F(ProcessView, SortingKeysAndSwitch) {
  TProcessView v;
  TProcessInfoArray a(3);
  a[0].PID = 30, a[0].ProcessName = u"b", a[0].FullProcessName = u"C:\\b";
  a[1].PID = 10, a[1].ProcessName = u"C", a[1].FullProcessName = u"C:\\c";
  a[2].PID = 20, a[2].ProcessName = u"a", a[2].FullProcessName = u"C:\\A";
  ASSERT_TRUE(v.SortData(1, a));
  EXPECT_EQ(a[0].PID, 10u);
  EXPECT_EQ(a[2].PID, 30u);
  v.SortData(0, a);
  EXPECT_EQ(a[0].ProcessName, u"a");
  EXPECT_EQ(a[2].ProcessName, u"C");
  TProcessInfoArray before = a;
  v.SortData(7, a);  // command-line column: order unchanged
  EXPECT_EQ(a[0].PID, before[0].PID);
  EXPECT_EQ(a[1].PID, before[1].PID);
  v.ModuleOrderKey = -1;
  EXPECT_FALSE(v.SortData(1, a));
  EXPECT_EQ(a[0].ProcessName, u"a");
}

TEST_F(ProcessView, HTMLProcessReportWithSharedModuleTable) {
  TProcessView v;
  v.CreateProcessList();
  // Hiding on: the good process 100 is written because its shared.dll is not good.
  TStringList l;
  EXPECT_TRUE(v.CreateHTMLProcessLog(l, true, 2));
  String t = Joined(l);
  EXPECT_NE(t.find(u"proc_100"), String::npos);
  EXPECT_EQ(t.find(u"proc_4\""), String::npos);  // good and without modules: hidden
  EXPECT_NE(t.find(u"good.exe /x &lt;y&gt;"), String::npos);
  // shared.dll is listed once with three links; ntdll (good) is hidden.
  size_t at = t.find(u"C:\\Apps\\shared.dll");
  ASSERT_NE(at, String::npos);
  EXPECT_EQ(t.find(u"C:\\Apps\\shared.dll", at + 1), String::npos);
  EXPECT_NE(t.find(u"<a href=\"#proc_200\">200</a>, <a href=\"#proc_100\">100</a>"), String::npos);
  EXPECT_EQ(t.find(u"ntdll.dll"), String::npos);
  // Line breaks of the copyright are removed.
  EXPECT_EQ(t.find(u"Line\r\nTwo"), String::npos);
  EXPECT_NE(t.find(u"LineTwo"), String::npos);
}

TEST_F(ProcessView, HTMLReportEmptyAndHidden) {
  TProcessView v;
  TStringList l;
  EXPECT_FALSE(v.CreateHTMLProcessLog(l, false, 0));
  ASSERT_EQ(l.Count(), 4);  // table, header, footer, close
  EXPECT_NE(l.Strings(2).find(u":0, "), String::npos);
  EXPECT_EQ(l.Strings(2).substr(l.Strings(2).size() - 2), u" 0");

  TProcessFileInfo p;
  p.PID = 777;
  p.VisibleLevel = 3;
  p.FullProcessName = u"C:\\gone.exe";
  v.FProcessList.push_back(p);
  TStringList h;
  v.CreateHTMLProcessLog(h, false, 0);
  EXPECT_NE(h.Strings(2).find(u"bgColor=" + HTMLAlertColor), String::npos);
  EXPECT_NE(h.Strings(2).find(u"<TD>?"), String::npos);
}

TEST_F(ProcessView, HTMLModuleTable) {
  TProcessView v;
  v.CreateModuleList(100, true);
  TStringList l;
  EXPECT_TRUE(v.CreateHTMLModulesLog(l, true, true));
  String t = Joined(l);
  EXPECT_EQ(t.find(u"ntdll.dll"), String::npos);
  EXPECT_NE(t.find(u"shared.dll"), String::npos);
  EXPECT_NE(t.find(u":3, "), String::npos);  // three modules counted in the footer
  TStringList none;
  v.CreateModuleList(300, true);
  EXPECT_FALSE(v.CreateHTMLModulesLog(none, false, false));
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(ProcessView, XMLFragment) {
  TProcessView v;
  v.CreateProcessList();
  TStringList l;
  EXPECT_TRUE(v.CreateXMLProcessLog(l, true, false));
  EXPECT_EQ(v.ModuleOrderKey, -1);
  String t = Joined(l);
  EXPECT_NE(t.find(u" <PROCESS GoodFilesCount=\"2\">"), String::npos);
  // Shown modules keep the good process in: all processes with modules stay.
  EXPECT_NE(t.find(u"PID=\"100\""), String::npos);
  EXPECT_EQ(t.find(u"PID=\"4\""), String::npos);
  EXPECT_NE(t.find(u"Mem=\"8\""), String::npos);
  EXPECT_NE(t.find(u"CmdLine=\"good.exe /x &lt;y&gt;\""), String::npos);
  // Modules in the order first met, with the using processes' ids.
  size_t nt = t.find(u"ntdll.dll"), sh = t.find(u"UsedBy=\"200,100");
  ASSERT_NE(nt, String::npos);
  ASSERT_NE(sh, String::npos);
  EXPECT_NE(t.find(u" <DLL GoodFilesCount=\"1\">"), String::npos);
  EXPECT_EQ(l.Strings(l.Count() - 1), u" </DLL>");
}

TEST_F(ProcessView, TerminateRebuildsTheList) {
  TProcessView v;
  v.CreateProcessList();
  v.dgProcessList.Row = RowOf(v, 200);
  v.sbTerminateProcessClick();
  auto gone = platform::TerminatedProcesses();
  EXPECT_NE(std::find(gone.begin(), gone.end(), 200u), gone.end());
  EXPECT_EQ(Find(v.FProcessList, 200), nullptr);
  // A process that no longer exists: the list is still rebuilt.
  v.FProcessList.push_back(TProcessFileInfo{});
  v.FProcessList.back().PID = 9999;
  v.dgProcessList.Row = Integer(v.FProcessList.size());
  v.sbTerminateProcessClick();
  EXPECT_EQ(v.FProcessList.size(), 3u);
  // The program itself is never ended.
  win::DWORD self = win::GetCurrentProcessId();
  v.FProcessList.push_back(TProcessFileInfo{});
  v.FProcessList.back().PID = self;
  v.dgProcessList.Row = Integer(v.FProcessList.size());
  v.sbTerminateProcessClick();
  gone = platform::TerminatedProcesses();
  EXPECT_EQ(std::find(gone.begin(), gone.end(), self), gone.end());
}

TEST_F(ProcessView, QuarantineActions) {
  TProcessView v;
  v.CreateProcessList();
  answer = mrNo;
  v.dgProcessList.Row = RowOf(v, 200);
  v.sbCopyProcToQurantineClick();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"$QVT0360 \"C:\\Apps\\evil.exe\"");
  EXPECT_TRUE(QuarantineFiles(".ini").empty());
  answer = mrYes;
  v.sbCopyProcToQurantineClick();
  EXPECT_EQ(QuarantineFiles(".ini").size(), 1u);
}

TEST_F(ProcessView, QuarantineAllWithNothingFlaggedAsksAndCopiesNothing) {
  TProcessView v;
  v.CreateProcessList();
  for (auto& r : v.FProcessList) r.CheckResult = 0;
  v.sbQuarantineAllClick();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"$QVT0364");
  EXPECT_TRUE(QuarantineFiles(".ini").empty());
}

TEST_F(ProcessView, AddAllToQurantineAsksNothing) {
  TProcessView v;
  v.CreateProcessList();
  v.AddAllToQurantine();
  EXPECT_TRUE(asked.empty());
  // evil.exe and shared.dll (stored once: the store knows it already); other.exe cannot be opened,
  // is known only by the native query under its bare name, and its file is not found.
  EXPECT_EQ(QuarantineFiles(".ini").size(), 2u);
}

TEST_F(ProcessView, MemoryDump) {
  TProcessView v;
  v.CreateProcessList();
  v.dgProcessList.Row = RowOf(v, 100);
  v.CreateModuleList(100, false);
  v.dgDLL.Row = 3;  // shared.dll
  ASSERT_EQ(v.FModulesList[2].ProcessName, u"shared.dll");
  v.sbCreateDumpClick();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"$QVT1006 C:\\Apps\\shared.dll");
  fs::path dump = sim->HostPath('C', "QVT/DMP/shared.mem");
  ASSERT_TRUE(fs::exists(dump));
  EXPECT_EQ(fs::file_size(dump), v.FModulesList[2].Size);
  std::ifstream in(dump, std::ios::binary);
  char mz[2] = {};
  in.read(mz, 2);
  EXPECT_EQ(std::string(mz, 2), "MZ");
  // Modules of a process that cannot be opened: a dump of zeros of the module's size.
  v.FLastProcessID = 300;
  v.FModulesList[2].FullProcessName = u"C:\\Apps\\zeros.dll";
  v.sbCreateDumpClick();
  fs::path zeros = sim->HostPath('C', "QVT/DMP/zeros.mem");
  ASSERT_TRUE(fs::exists(zeros));
  std::ifstream z(zeros, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(z)), {});
  EXPECT_EQ(bytes.size(), v.FModulesList[2].Size);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

TEST_F(ProcessView, DumpOfTheOwnExecutableDoesNothing) {
  TProcessView v;
  wchar_t dummy = 0;
  (void)dummy;
  std::vector<char16_t> buf(1025);
  win::DWORD n = win::GetModuleFileNameW(nullptr, buf.data(), 1025);
  TProcessFileInfo self;
  self.FullProcessName = AnsiLowerCase(String(buf.data(), n));
  self.ProcessName = ExtractFileName(self.FullProcessName);
  self.Size = 16;
  v.FModulesList.push_back(self);
  v.dgDLL.Row = 1;
  v.sbCreateDumpClick();
  EXPECT_TRUE(asked.empty());
}

TEST_F(ProcessView, DumpNamesStayInTheDumpFolder) {
  TProcessFileInfo m;
  m.FullProcessName = u"C:\\x\\..\\..\\evil";
  EXPECT_EQ(TProcessView::DumpFileName(m), u"C:\\QVT\\DMP\\evil.mem");
  m.FullProcessName = u"C:\\x\\";
  EXPECT_EQ(TProcessView::DumpFileName(m), u"C:\\QVT\\DMP\\module.mem");
}

TEST_F(ProcessView, RegistryLookUpsAndShowWithoutService) {
  TProcessView v;
  v.CreateProcessList();
  v.dgProcessList.Row = RowOf(v, 200);
  std::vector<String> searched;
  SetProcessViewRegSearch([&](const String& s) { searched.push_back(s); });
  v.N6Click();
  v.N7Click();
  SetProcessViewRegSearch(nullptr);
  ASSERT_EQ(searched.size(), 2u);
  EXPECT_EQ(searched[0], u"evil.exe");
  // (the process list names files in lower case: the viewer spells them as the disk does)
  EXPECT_EQ(searched[1], u"C:\\Apps\\evil.exe");
  EXPECT_FALSE(ShowProcessView());
  bool shown = false;
  SetProcessViewService([&](TProcessView& pv) {
    shown = true;
    EXPECT_EQ(pv.FProcessList[0].PID, 4u);  // first shown by PID
    return true;
  });
  EXPECT_TRUE(ShowProcessView());
  EXPECT_TRUE(shown);
  SetProcessViewService(nullptr);
}

TEST_F(ProcessView, SysCheckSectionThroughAHiddenViewer) {
  TStringList html, xml;
  SysCheckProcessReport(html, &xml, true, SYSCHECK_XML_HIDE_GOOD | SYSCHECK_ALL_PROCESSES);
  String h = html.Text(), x = xml.Text();
  EXPECT_NE(h.find(u"proc_4\""), String::npos);                 // HTML not hidden
  EXPECT_NE(h.find(u"#proc_200"), String::npos);                // the module table of mode 2
  EXPECT_NE(x.find(u"PID=\"4\""), String::npos);                // every process listed
  EXPECT_EQ(x.find(u"ntdll.dll\" CheckResult"), String::npos);  // good modules hidden
  EXPECT_NE(x.find(u"shared.dll"), String::npos);
  // Mode 1: the modules under each process.
  TProcessView v;
  v.CreateProcessList();
  TStringList m;
  v.CreateHTMLProcessLog(m, true, 1);
  String t = m.Text();
  size_t evil = t.find(u"proc_200"), shared = t.find(u"shared.dll", evil);
  ASSERT_NE(evil, String::npos);
  EXPECT_NE(shared, String::npos);
}

}  // namespace

namespace {

Integer ModuleRow(const TProcessView& v, const String& name) {
  for (size_t i = 0; i < v.FModulesList.size(); ++i)
    if (v.FModulesList[i].ProcessName == name) return Integer(i + 1);
  return -1;
}

// On the host, a process the program may not end (a kernel thread, the program itself) is not
// offered for ending, and one without a file is not offered for the quarantine.
TEST(ProcessViewHost, OnlyWhatMayBeEndedIsOffered) {
  ASSERT_EQ(platform::Current().kind, platform::MachineKind::Host);
  testsupport::PausedChild child;
  TProcessView v;
  v.CreateProcessList();
  bool sawChild = false, sawSelf = false;
  for (size_t i = 0; i < v.FProcessList.size(); ++i) {
    const TProcessFileInfo& p = v.FProcessList[i];
    v.dgProcessList.Row = Integer(i + 1);
    v.dgProcessListClick();
    if (p.PID == uint64_t(child.pid())) {
      sawChild = true;
      EXPECT_TRUE(v.sbTerminateProcess.Enabled);
    } else if (p.PID == uint64_t(getpid())) {
      sawSelf = true;
      EXPECT_FALSE(v.sbTerminateProcess.Enabled);
    } else if (p.FullProcessName.empty()) {
      EXPECT_FALSE(v.sbCopyProcToQurantine.Enabled) << p.PID;
    }
  }
  EXPECT_TRUE(sawChild);
  EXPECT_TRUE(sawSelf);
}

}  // namespace

// A process known by a bare name (a kernel thread of this computer) shows that name whole, its
// "/" and ":" included; a module of the system process of Windows is never unloaded (said, not
// asked).
TEST_F(ProcessView, ABareNameShowsWholeAndTheSystemProcessKeepsItsModules) {
  sim->Set("Process.500", "PID", "500").Set("Process.500", "Image", "kworker/2:2");
  sim->Set("Process.501", "PID", "501").Set("Process.501", "Image", "kworker/0:0-events");
  sim->Set("Process.4", "Module1", "C:\\Windows\\system32\\ntoskrnl.exe");
  testsupport::ScopedMachine again(sim->Load());
  TProcessView v;
  v.CreateProcessList();
  EXPECT_EQ(v.ProcessCellText(0, RowOf(v, 500)), u"kworker/2:2");
  EXPECT_EQ(v.ProcessCellText(0, RowOf(v, 501)), u"kworker/0:0-events");
  v.dgProcessList.Row = RowOf(v, 4);
  v.dgProcessListClick();
  v.dgDLL.Row = ModuleRow(v, u"ntoskrnl.exe");
  ASSERT_GT(v.dgDLL.Row, 0);
  asked.clear();
  answer = mrYes;
  v.DLL1Click();
  EXPECT_EQ(asked, (std::vector<String>{u"$QVT7610"}));
  EXPECT_GT(ModuleRow(v, u"ntoskrnl.exe"), 0);
}

// Unloading asks first and never ends silently: where the own process has no kernel32 to call
// (as on the host) it says so; on a simulated machine the stub unloads the module.
TEST_F(ProcessView, UnloadAsksAndSaysItsOutcome) {
  TProcessView v;
  v.CreateProcessList();
  v.dgProcessList.Row = RowOf(v, 100);
  v.dgProcessListClick();
  v.dgDLL.Row = ModuleRow(v, u"shared.dll");
  ASSERT_GT(v.dgDLL.Row, 0);
  const String path = v.FModulesList[size_t(v.dgDLL.Row - 1)].FullProcessName;
  answer = mrNo;
  v.DLL1Click();
  const String question = u"$QVT7607 " + path + u" $QVT7608 " +
                          v.FProcessList[size_t(v.dgProcessList.Row - 1)].ProcessName +
                          u" (PID 100)$QVT7609";
  EXPECT_EQ(asked, (std::vector<String>{question}));
  answer = mrYes;
  v.DLL1Click();
  EXPECT_EQ(asked.back(), u"$QVT0803 " + path + u": $QVT2015");

  testsupport::PeWriter w;
  w.imageBase = 0x7C800000;
  w.characteristics = 0x2102;
  w.sections.push_back({".text", std::vector<uint8_t>(0x100, 0xCC), 0x60000020, 0});
  w.exportDllName = "kernel32.dll";
  w.exports = {{"FreeLibrary", 0x1000}};
  const auto k32 = w.Build();
  sim->File('C', "Windows/system32/kernel32.dll", std::string(k32.begin(), k32.end()));
  sim->Set("Processes", "Self", "200")
      .Set("Process.200", "Module2", "C:\\Windows\\system32\\kernel32.dll")
      .Set("Process.100", "Module3", "C:\\Windows\\system32\\kernel32.dll");
  testsupport::ScopedMachine withKernel32(sim->Load());
  v.CreateProcessList();
  v.dgProcessList.Row = RowOf(v, 100);
  v.RefreshProcessDetail();
  v.dgDLL.Row = ModuleRow(v, u"shared.dll");
  asked.clear();
  v.DLL1Click();
  EXPECT_EQ(asked, (std::vector<String>{question}));  // asked, then done: no failure said
  EXPECT_EQ(ModuleRow(v, u"shared.dll"), -1);            // the refreshed list lacks it
}

namespace {

// A kernel thread of this computer: PF_KTHREAD in the flags of /proc/<pid>/stat (field 9).
bool HostKernelThread(uint64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 9 && rest >> field; ++i)
    if (i == 9) return (std::stoull(field) & 0x00200000ULL) != 0;
  return false;
}

}  // namespace

// On this computer the kernel threads have no file: no invented path, no digest (the digest
// column says there is no file).
TEST(ProcessViewHost, KernelThreadsShowNoPathAndNoDigest) {
  InitFileCache();
  TProcessView v;
  v.CreateProcessList();
  int threads = 0;
  for (size_t i = 0; i < v.FProcessList.size(); ++i) {
    const TProcessFileInfo& r = v.FProcessList[i];
    if (!HostKernelThread(r.PID)) continue;
    ++threads;
    EXPECT_EQ(r.FullProcessName, u"") << r.PID;
    EXPECT_EQ(v.ProcessCellText(5, Integer(i + 1)), u"") << r.PID;
    EXPECT_EQ(r.MD5, u"") << r.PID;
    EXPECT_EQ(v.ProcessCellText(4, Integer(i + 1)), TranslateStr(u"$QVT7107")) << r.PID;
    // Its name whole, as the system gives it ("kworker/2:2" is no path to cut), and no colour
    // of a file known good: it has no file (PID 4 is no system process of Windows here).
    // (a worker's name changes with the work it does after a "-", or a "+" while it runs it:
    // the rest stays)
    std::ifstream comm("/proc/" + std::to_string(r.PID) + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) {
      const String stable = UTF8ToString(name.substr(0, name.find_first_of("-+")));
      EXPECT_EQ(v.ProcessCellText(0, Integer(i + 1)).substr(0, stable.size()), stable) << r.PID;
    }
    EXPECT_NE(v.ProcessCellColor(Integer(i + 1)), TCellColor::Green) << r.PID;
  }
  // The report names them by their names alone.
  TStringList html;
  v.CreateHTMLProcessLog(html, false, 0);
  for (const TProcessFileInfo& r : v.FProcessList)
    if (HostKernelThread(r.PID)) {
      EXPECT_NE(html.Text().find(r.ProcessName), String::npos) << r.PID;
      EXPECT_EQ(html.Text().find(r.ProcessName + u".exe"), String::npos) << r.PID;
    }
  ClearFileCache();
  if (threads == 0) GTEST_SKIP() << "this computer lists no kernel thread";
}
