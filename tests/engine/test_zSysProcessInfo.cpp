// Process, module, driver and window lists over the simulated machine's process table, the host's
// /proc and an image machine (which runs nothing).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "engine/zSysProcessInfo.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Builds an image with a single .text section. Its first bytes are the letters A to H, a marker by
// which the memory test recognises the section, and the rest is filler.
std::string Pe(uint64_t base, size_t codeSize, uint32_t virtualSize = 0) {
  testsupport::PeWriter w;
  w.imageBase = base;
  testsupport::PeSection s;
  s.name = ".text";
  s.data.assign(codeSize, 0x90);
  // The second bound keeps the marker inside a section shorter than eight bytes.
  for (size_t i = 0; i < 8 && i < codeSize; ++i) s.data[i] = uint8_t('A' + i);
  s.virtualSize = virtualSize;
  w.sections.push_back(s);
  auto bytes = w.Build();
  return std::string(bytes.begin(), bytes.end());
}

// The constructor describes a small machine and Load() puts it into force, so a test adds its own
// settings before Load(). The processes differ on purpose: one with modules, one that cannot be
// opened and one that is protected.
class ProcessListTest : public ::testing::Test {
 protected:
  ProcessListTest() : sim(dir / "m") {
    sim.File('C', "Windows/explorer.exe", Pe(0x1000000, 0x3000));
    sim.File('C', "Windows/system32/ntdll.dll", Pe(0x7C900000, 0x2000));
    sim.File('C', "Windows/system32/user32.dll", Pe(0x7C900000, 0x1000));  // same base: moved
    sim.File('C', "Tools/Spy.exe", Pe(0x400000, 0x1000));
    sim.Set("Process.0", "PID", "0");
    sim.Set("Process.4", "PID", "4").Set("Process.4", "Threads", "80");
    sim.Set("Process.4", "Image", "C:\\Windows\\system32\\ntoskrnl.exe");
    sim.Set("Process.1000", "PID", "1000").Set("Process.1000", "ParentPID", "4");
    // The mixed case and the trailing blank are deliberate: the lists must drop the blank, and the
    // process lists must also lower the case.
    sim.Set("Process.1000", "Image", "C:\\Windows\\Explorer.EXE ");
    sim.Set("Process.1000", "Module1", "C:\\Windows\\system32\\ntdll.dll");
    sim.Set("Process.1000", "Module2", "C:\\Windows\\system32\\user32.dll");
    sim.Set("Process.1000", "Priority", "0x80").Set("Process.1000", "WorkingSet", "4096000");
    sim.Set("Process.1000", "Threads", "12");
    // No access at all: the process exists but cannot be opened, which is where the two list
    // variants part ways.
    sim.Set("Process.1001", "PID", "1001").Set("Process.1001", "Access", "none");
    sim.Set("Process.1001", "Image", "C:\\Tools\\Hidden.exe");
    // Unlike 1001, this process can be ended once the debug privilege is on.
    sim.Set("Process.1002", "PID", "1002").Set("Process.1002", "Protected", "1");
    sim.Set("Process.1002", "Image", "C:\\Tools\\Spy.exe");
    sim.Set("Drivers", "Driver1", "\\SystemRoot\\system32\\ntoskrnl.exe");
    sim.Set("Drivers", "Driver2", "\\SystemRoot\\system32\\drivers\\tcpip.sys");
    sim.Set("Drivers", "Driver2.Base", "0xF8400000");
  }
  void Load() { machine = std::make_unique<testsupport::ScopedMachine>(sim.Load()); }

  // The order of these members matters: sim is built from dir, and machine, declared last, is
  // destroyed first, while the folder with its files still exists.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

// This variant has to open a process to describe it, so one that refuses access drops out of the
// list.
TEST_F(ProcessListTest, ProcessStatusListLeavesOutIdZeroAndClosedProcesses) {
  Load();
  TPSAPIProcessInfo info;
  TSysInfoList list;
  info.CreateProcessList(list);
  // The map holds pointers to the list's entries, so it is usable only as long as the list is not
  // cleared.
  std::map<uint32_t, TProcessInfo*> byPid;
  for (int i = 0; i < list.Count(); ++i) byPid[list.Process(i)->PID] = list.Process(i);
  EXPECT_EQ(byPid.count(0), 0u);
  EXPECT_EQ(byPid.count(1001), 0u);
  ASSERT_EQ(byPid.count(1000), 1u);
  const TProcessInfo& e = *byPid[1000];
  // The full path is given here, in lower case. The other variant below gives only the file name.
  EXPECT_EQ(e.ExeFileName, u"c:\\windows\\explorer.exe");
  EXPECT_EQ(e.PriorityClass, 0x80);
  EXPECT_EQ(e.WorkingSetSize, 4096000u);
  EXPECT_EQ(e.ParentProcessID, 0u);  // not filled by this variant
  EXPECT_EQ(e.cntThreads, 0u);
  // After this call byPid and e point to entries that are gone and must not be used.
  info.ClearList(list);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(ProcessListTest, ToolHelpListKeepsEveryProcessWithPriorityZeroWhenClosed) {
  Load();
  TToolHelpProcessInfo info;
  TSysInfoList list;
  info.CreateProcessList(list);
  std::map<uint32_t, TProcessInfo*> byPid;
  for (int i = 0; i < list.Count(); ++i) byPid[list.Process(i)->PID] = list.Process(i);
  // The five are 0, 4, 1000, 1001 and 1002: neither id 0 nor the process that cannot be opened is
  // left out.
  EXPECT_EQ(byPid.size(), 5u);
  ASSERT_EQ(byPid.count(1001), 1u);
  // The priority needs an open process, so it stays 0 here, while name and id come from the table
  // itself.
  EXPECT_EQ(byPid[1001]->PriorityClass, 0);
  EXPECT_EQ(byPid[1001]->ExeFileName, u"hidden.exe");
  EXPECT_EQ(byPid[1000]->ExeFileName, u"explorer.exe");
  EXPECT_EQ(byPid[1000]->cntThreads, 12u);
  EXPECT_EQ(byPid[1000]->ParentProcessID, 4u);
  EXPECT_EQ(byPid[1000]->PriorityClass, 0x80);
  TSysInfoList drivers;
  info.CreateDriversList(drivers);
  // This variant offers no driver list, so the result is empty even though the machine has two
  // drivers.
  EXPECT_EQ(drivers.Count(), 0);
}

TEST_F(ProcessListTest, ModulesComeWithTheExecutableFirstInBothVariants) {
  Load();
  TPSAPIProcessInfo ps;
  TToolHelpProcessInfo th;
  // Both variants are called through their base class and must meet the same expectations.
  for (TSysProcessInfo* info :
       {static_cast<TSysProcessInfo*>(&ps), static_cast<TSysProcessInfo*>(&th)}) {
    TSysInfoList list;
    info->CreateModuleList(list, 1000);
    ASSERT_EQ(list.Count(), 3);
    // Unlike the process list, the module list keeps the case of the path. The trailing blank is
    // gone here too.
    EXPECT_EQ(list.Module(0)->ModuleName, u"C:\\Windows\\Explorer.EXE");
    EXPECT_EQ(list.Module(0)->hModule, 0x1000000u);
    // 0x1000 for the headers and 0x3000 for .text make 0x4000.
    EXPECT_EQ(list.Module(0)->ModuleSize, 0x4000u);  // headers and one section
    EXPECT_EQ(list.Module(1)->hModule, 0x7C900000u);
    EXPECT_NE(list.Module(2)->hModule, 0x7C900000u);  // moved: the first took its base
    EXPECT_EQ(list.Module(2)->ModuleName, u"C:\\Windows\\system32\\user32.dll");
    TSysInfoList none;
    // For a process that cannot be opened the call fails and the list stays empty, without even
    // the executable.
    EXPECT_FALSE(info->CreateModuleList(none, 1001));
    EXPECT_EQ(none.Count(), 0);
  }
}

TEST_F(ProcessListTest, MemoryHoldsTheMappedImage) {
  Load();
  win::HANDLE h =
      win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, 1000);
  ASSERT_NE(h, nullptr);
  uint8_t buf[16] = {};
  win::SIZE_T got = 0;
  auto at = [](uint64_t a) { return reinterpret_cast<win::LPCVOID>(uintptr_t(a)); };
  ASSERT_TRUE(win::ReadProcessMemory(h, at(0x1000000), buf, 2, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "MZ");
  ASSERT_TRUE(win::ReadProcessMemory(h, at(0x1001000), buf, 8, &got));  // .text at RVA 0x1000
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "ABCDEFGH");
  // The image covers 0x1000000 up to 0x1004000, so a read from 0x1003FFC finds only 4 of the 16
  // bytes. The call fails, but the count still tells how many were copied.
  EXPECT_FALSE(win::ReadProcessMemory(h, at(0x1003FFC), buf, 16, &got));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PARTIAL_COPY);
  EXPECT_EQ(got, 4u);
  win::CloseHandle(h);
  // A handle opened without PROCESS_VM_READ is valid for queries, yet the same read that worked
  // above is refused.
  win::HANDLE q = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 1000);
  EXPECT_FALSE(win::ReadProcessMemory(q, at(0x1000000), buf, 2, &got));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(q);
}

TEST_F(ProcessListTest, CommandLinesAsGivenOrTheQuotedImage) {
  // Set before Load(), because the machine in force is made from the settings at that moment.
  sim.Set("Process.1000", "CommandLine", "C:\\Windows\\Explorer.EXE /n");
  Load();
  platform::ProcessEntry e;
  ASSERT_TRUE(platform::FindProcess(1000, e));
  EXPECT_EQ(e.commandLine, u"C:\\Windows\\Explorer.EXE /n");
  ASSERT_TRUE(platform::FindProcess(1002, e));
  // Process 1002 has no command line of its own, so its image path in quotation marks stands in.
  EXPECT_EQ(e.commandLine, u"\"C:\\Tools\\Spy.exe\"");
}

TEST_F(ProcessListTest, DriversListedWithTheirFileNames) {
  Load();
  TPSAPIProcessInfo info;
  TSysInfoList list;
  info.CreateDriversList(list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Driver(0)->DriverName, u"\\SystemRoot\\system32\\ntoskrnl.exe");
  // Only this driver was given a fixed base, so only its handle can be compared with a known
  // number.
  EXPECT_EQ(list.Driver(1)->hDriver, 0xF8400000u);
  EXPECT_EQ(list.Driver(1)->DriverName, u"\\SystemRoot\\system32\\drivers\\tcpip.sys");
}

TEST_F(ProcessListTest, KillNeedsTheDebugPrivilegeForProtectedProcesses) {
  Load();
  TPSAPIProcessInfo info;
  // An ordinary process ends at the first attempt, so the privilege is still off afterwards. This
  // has to come before the protected process, because the privilege stays on once it has been
  // enabled.
  EXPECT_TRUE(info.KillProcessByPID(1000, false));
  EXPECT_FALSE(platform::PrivilegeEnabled(u"SeDebugPrivilege"));
  EXPECT_TRUE(info.KillProcessByPID(1002, false));  // second attempt, with the privilege
  EXPECT_TRUE(platform::PrivilegeEnabled(u"SeDebugPrivilege"));
  // Even with the privilege now on, a process without access cannot be ended, nor can one that
  // does not exist.
  EXPECT_FALSE(info.KillProcessByPID(1001, false));
  EXPECT_FALSE(info.KillProcessByPID(4242, false));
  auto gone = platform::TerminatedProcesses();
  // Compared as sets, so the order of the kills does not matter. The two failed attempts must not
  // appear.
  EXPECT_EQ(std::set<uint32_t>(gone.begin(), gone.end()), (std::set<uint32_t>{1000, 1002}));
  TSysInfoList list;
  info.CreateProcessList(list);
  for (int i = 0; i < list.Count(); ++i) EXPECT_NE(list.Process(i)->PID, 1000u);
}

// Of the five windows only the first and the last qualify: the second is invisible, the third has
// an owner and the fourth has no title.
TEST_F(ProcessListTest, WindowListTakesVisibleUnownedTitledWindows) {
  sim.Set("Window.1", "PID", "1000").Set("Window.1", "Title", "  Desktop  ");
  sim.Set("Window.2", "PID", "1000")
      .Set("Window.2", "Title", "Hidden")
      .Set("Window.2", "Visible", "0");
  sim.Set("Window.3", "PID", "1000")
      .Set("Window.3", "Title", "Dialog")
      .Set("Window.3", "Owned", "1");
  sim.Set("Window.4", "PID", "1002").Set("Window.4", "Title", "");
  // 250 characters, more than the list keeps: the title comes back cut to 200.
  sim.Set("Window.5", "PID", "1002").Set("Window.5", "Title", std::string(250, 'x'));
  Load();
  TPSAPIProcessInfo info;
  TStringList titles;
  // An old entry shows that the call replaces the contents of the list instead of adding to them.
  // With it kept, the count would be 3.
  titles.Add(u"old");
  ASSERT_TRUE(info.CreateWindowList(win::GetTopWindow(nullptr), titles));
  ASSERT_EQ(titles.Count(), 2);
  EXPECT_EQ(titles[0], u"Desktop");
  EXPECT_EQ(titles[1], String(200, u'x'));
}

TEST(ProcessListImage, AnImageRunsNothing) {
  auto m = std::make_unique<platform::Machine>();
  // The kind alone makes the difference: the process and driver lists come back empty and the
  // window list reports failure.
  m->kind = platform::MachineKind::Image;
  testsupport::ScopedMachine scoped(std::move(m));
  TPSAPIProcessInfo ps;
  TToolHelpProcessInfo th;
  TSysInfoList a, b, c;
  ps.CreateProcessList(a);
  th.CreateProcessList(b);
  ps.CreateDriversList(c);
  EXPECT_EQ(a.Count() + b.Count() + c.Count(), 0);
  TStringList w;
  EXPECT_FALSE(ps.CreateWindowList(nullptr, w));
}

TEST(ProcessListHost, OwnProcessAndItsModulesAreReal) {
  testsupport::ScopedMachine scoped(platform::MakeHostMachine());
  TPSAPIProcessInfo info;
  TSysInfoList list;
  info.CreateProcessList(list);
  char exe[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // The list holds drive paths in lower case, so the host path is converted and lowered before
  // comparing.
  String self = AnsiLowerCase(platform::HostPathToDrivePath(std::string(exe, size_t(n))));
  bool found = false;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Process(i)->PID == uint32_t(getpid())) {
      found = true;
      EXPECT_EQ(list.Process(i)->ExeFileName, self);
      EXPECT_GT(list.Process(i)->WorkingSetSize, 0u);
    }
  EXPECT_TRUE(found);
  platform::ProcessEntry me;
  ASSERT_TRUE(platform::FindProcess(uint32_t(getpid()), me, false));
  // Depends on the name of the test program: the command line of the running binary has to contain
  // "engine_tests".
  EXPECT_NE(me.commandLine.find(u"engine_tests"), String::npos);
  TSysInfoList mods;
  ASSERT_TRUE(info.CreateModuleList(mods, uint32_t(getpid())));
  ASSERT_GT(mods.Count(), 1);
  EXPECT_EQ(AnsiLowerCase(mods.Module(0)->ModuleName), self);
  // The first bytes of the image in memory are the ELF header.
  win::HANDLE h = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ,
                                   win::FALSE, uint32_t(getpid()));
  ASSERT_NE(h, nullptr);
  char magic[4] = {};
  win::SIZE_T got = 0;
  // On the host too the module handle is the address at which the image is loaded, so it can be
  // read from directly.
  EXPECT_TRUE(win::ReadProcessMemory(h, reinterpret_cast<win::LPCVOID>(mods.Module(0)->hModule),
                                     magic, 4, &got));
  // An ELF file starts with one byte that is no letter, so the comparison begins at the second.
  EXPECT_EQ(std::string(magic + 1, 3), "ELF");
  win::CloseHandle(h);
}

TEST(ProcessListHost, KillIsRealAndSparesInitAndItself) {
  testsupport::ScopedMachine scoped(platform::MakeHostMachine());
  // A child of our own is something the test may really kill. It just waits for a signal.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    // _exit, not exit, so that the child does not run the exit handlers and flush the buffers it
    // inherited from the test program.
    _exit(0);
  }
  TPSAPIProcessInfo info;
  EXPECT_TRUE(info.KillProcessByPID(uint32_t(child), false));
  int status = 0;
  // Collects the child, which would otherwise stay behind as a zombie, and yields the status that
  // tells how it ended.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Ended by a signal, and not by reaching _exit(0).
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(info.KillProcessByPID(1, false));
  // The refusal is what keeps the test running: a kill carried out here would end the test program
  // itself.
  EXPECT_FALSE(info.KillProcessByPID(uint32_t(getpid()), false));
}

}  // namespace
