// The process, window and handle helpers in one place: the image path and command line read from a
// simulated process's environment block (their marker and length limits), the host's /proc
// answers, main module, captions and window counts, the name and the rename through a file handle,
// the module unload through a stub run in the process, and the jump patch in the own process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/zNativeAPI.h"
#include "core/zProcessHelpers.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "platform/WinProcess.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

// The simulated kernel32 is built with this image base, and no Base key overrides it. The tests
// add export offsets to it: FreeLibrary at 0x1040 gives 0x7C801040.
constexpr uint32_t kK32 = 0x7C800000;
// The three plug-in files are built for base 0x20000000, so they sit at these addresses only
// through the Base keys that SetUp gives to process 600.
constexpr uint32_t kPlugin = 0x10000000;
constexpr uint32_t kSticky = 0x11000000;
constexpr uint32_t kPinned = 0x12000000;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Returns the bytes of a small 32-bit PE file with one code section. The characteristics carry the
// DLL flag, and SetUp uses the same builder for the .exe files too.
std::string Dll(uint64_t base, const std::string& name,
                const std::vector<testsupport::PeExport>& exports = {}) {
  testsupport::PeWriter w;
  w.imageBase = base;
  w.characteristics = 0x2102;
  w.sections.push_back({".text", std::vector<uint8_t>(0x200, 0xCC), 0x60000020, 0});
  w.exportDllName = name;
  w.exports = exports;
  return Str(w.Build());
}

// Lays out one simulated machine whose processes each stand for one case: 500 is the caller, 600
// can be fully opened, 700 and 701 restrict access, 800 to 802 probe text lengths. SetUp writes
// the files and settings first and loads them last, so a test that needs another process must add
// it there.
class ProcessHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    auto& s = *sim;
    s.File('C', "Windows/system32/kernel32.dll",
           Dll(kK32, "kernel32.dll", {{"CloseHandle", 0x1000}, {"FreeLibrary", 0x1040}}));
    s.File('C', "QVT/qvt.exe", Dll(0x400000, "qvt.exe"));
    s.File('C', "Apps/app.exe", Dll(0x400000, "app.exe"));
    for (const char* n : {"plugin", "sticky", "pinned"})
      s.File('C', std::string("Apps/") + n + ".dll", Dll(0x20000000, std::string(n) + ".dll"));
    s.Set("Processes", "Self", "500");
    s.Set("Process.500", "PID", "500")
        .Set("Process.500", "Image", "C:\\QVT\\qvt.exe")
        .Set("Process.500", "Module1", "C:\\Windows\\system32\\kernel32.dll");
    // The main target. Its modules differ in load count: plugin has none given, sticky needs three
    // FreeLibrary calls, and the 0 of pinned stands for a module that no number of calls removes.
    s.Set("Process.600", "PID", "600")
        .Set("Process.600", "ParentPID", "500")
        .Set("Process.600", "Image", "C:\\Apps\\app.exe")
        .Set("Process.600", "CommandLine", "app.exe /quiet \"two words\"")
        .Set("Process.600", "Module1", "C:\\Windows\\system32\\kernel32.dll")
        .Set("Process.600", "Module2", "C:\\Apps\\plugin.dll")
        .Set("Process.600", "Module2.Base", std::to_string(kPlugin))
        .Set("Process.600", "Module3", "C:\\Apps\\sticky.dll")
        .Set("Process.600", "Module3.Base", std::to_string(kSticky))
        .Set("Process.600", "Module3.LoadCount", "3")
        .Set("Process.600", "Module4", "C:\\Apps\\pinned.dll")
        .Set("Process.600", "Module4.Base", std::to_string(kPinned))
        .Set("Process.600", "Module4.LoadCount", "0");
    // 700 cannot be opened at all, while 701 below grants reading only. The pair separates what
    // needs full access (the command line) from what does not (the image path).
    s.Set("Process.700", "PID", "700")
        .Set("Process.700", "Image", "C:\\Apps\\app.exe")
        .Set("Process.700", "Access", "none");
    s.Set("Process.701", "PID", "701")
        .Set("Process.701", "Image", "C:\\Apps\\app.exe")
        .Set("Process.701", "Access", "read");
    // "x" and 4999 letters are 5000 UTF-16 units, so 10000 bytes, the longest command line still
    // returned. Process 801 has one letter more, 10002 bytes, and gets an empty text.
    s.Set("Process.800", "PID", "800")
        .Set("Process.800", "Image", "C:\\Apps\\app.exe")
        .Set("Process.800", "CommandLine", "x" + std::string(4999, 'a'));  // 10000 bytes
    s.Set("Process.801", "PID", "801")
        .Set("Process.801", "Image", "C:\\Apps\\app.exe")
        .Set("Process.801", "CommandLine", "x" + std::string(5000, 'a'));  // 10002 bytes
    s.Set("Process.802", "PID", "802")
        .Set("Process.802", "Image", "")
        .Set("Process.802", "CommandLine", "");
    // Window 2 is hidden, so the two counts for process 600 differ. The title of window 3 is
    // longer than a caption may be, and it belongs to a process that cannot be opened.
    s.Set("Window.1", "PID", "600").Set("Window.1", "Title", "Main");
    s.Set("Window.2", "PID", "600").Set("Window.2", "Visible", "0");
    s.Set("Window.3", "PID", "700").Set("Window.3", "Title", std::string(300, 'T'));
    machine = std::make_unique<testsupport::ScopedMachine>(s.Load());
    // Must follow the loading of the machine, so that the native entry points are looked up on
    // this machine and not kept from an earlier test.
    ResetNativeAPI();
  }
  // Resetting the modules matters to the test that removes an ntdll export: without it the export
  // could still be missing in the next test.
  void TearDown() override {
    machine.reset();
    platform::ResetModules();
    ResetNativeAPI();
  }
  // A process that is not found also answers false, so a false result alone does not prove an
  // unload. The unload test therefore checks as well that kernel32 is still listed in process 600.
  static bool Loaded(uint32_t pid, uint64_t base) {
    platform::ProcessEntry e;
    if (!platform::FindProcess(pid, e, true)) return false;
    for (const auto& m : e.modules)
      if (m.base == base) return true;
    return false;
  }
  // The first page VirtualAllocEx gives in process 600 (where the unload stub lands).
  static bool StubStaysAt(uint32_t AModule) {
    // Relies on the first allocation in process 600 landing at 0x60000. When that memory has been
    // released the read fails and the answer is false.
    HANDLE h = OpenProcess(PROCESS_VM_READ, FALSE, 600);
    uint8_t code[kUnloadStubSize] = {};
    SIZE_T got = 0;
    const bool read = ReadProcessMemory(h, reinterpret_cast<LPCVOID>(uintptr_t(0x60000)), code,
                                        sizeof code, &got);
    CloseHandle(h);
    // 0x68 is the stub's first instruction, a push of a 32-bit value. The four bytes after it hold
    // the module base, low byte first, which tells one module's stub from another's.
    return read && code[0] == 0x68 && GetLE32(code + 1) == AModule;
  }

  // Declared first so that it is destroyed last: the simulated machine keeps its files in this
  // folder.
  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(ProcessHelpers, ImagePathAndCommandLineFromTheEnvironmentBlock) {
  EXPECT_EQ(GetProcessImagePath(600), u"C:\\Apps\\app.exe");
  EXPECT_EQ(GetProcessCommandLine(600), u"app.exe /quiet \"two words\"");
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 600);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcessImagePathByHandle(h), u"C:\\Apps\\app.exe");
  EXPECT_EQ(GetProcessIDByHandle(h), 600u);
  CloseHandle(h);
  // Not to be opened, gone, or opened without all access: the marker and the empty line.
  EXPECT_EQ(GetProcessImagePath(700), kUnknownProcessImage);
  EXPECT_EQ(GetProcessImagePath(999), kUnknownProcessImage);
  EXPECT_EQ(GetProcessCommandLine(700), u"");
  EXPECT_EQ(GetProcessCommandLine(701), u"");
  // Read access is enough for the image path, though the same process gave an empty command line
  // just above.
  EXPECT_EQ(GetProcessImagePath(701), u"C:\\Apps\\app.exe");
  EXPECT_EQ(GetProcessIDByHandle(nullptr), 0u);
  // Without the native query nothing can be read.
  platform::Modules().RemoveExport(u"ntdll.dll", "NtQueryInformationProcess");
  // The removal shows only after a new lookup, so the reset has to come between it and the two
  // calls below.
  ResetNativeAPI();
  EXPECT_EQ(GetProcessImagePath(600), kUnknownProcessImage);
  EXPECT_EQ(GetProcessCommandLine(600), u"");
}

// Walks both sides of the command line limit and the empty text. The process number is added to a
// failure message, since the cases share one line.
TEST_F(ProcessHelpers, LengthLimitsOfTheTexts) {
  struct Case {
    Cardinal pid;
    size_t chars;  // what the command line gives, 0 for empty
  } cases[] = {{800, 5000}, {801, 0}, {802, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetProcessCommandLine(c.pid).size(), c.chars) << c.pid;
  EXPECT_EQ(GetProcessImagePath(802), kUnknownProcessImage);  // length 0 is unreadable
}

TEST_F(ProcessHelpers, MainModuleCaptionsAndWindowCounts) {
  EXPECT_EQ(GetProcessMainModule(600), u"C:\\Apps\\app.exe");
  EXPECT_EQ(GetProcessMainModule(700), u"");
  HWND first = GetTopWindow(nullptr);
  EXPECT_EQ(GetWindowCaption(first), u"Main");
  EXPECT_EQ(GetWindowProcessID(first), 600u);
  // Two steps down the window order, past the hidden window 2, reach window 3.
  HWND third = GetWindow(GetWindow(first, GW_HWNDNEXT), GW_HWNDNEXT);
  // The title has 300 characters, and the caption is cut at 255 without an error.
  EXPECT_EQ(GetWindowCaption(third), String(255, u'T'));
  EXPECT_EQ(GetWindowCaption(nullptr), u"");
  EXPECT_EQ(GetProcessWindowCount(600, false), 2);
  EXPECT_EQ(GetProcessWindowCount(600, true), 1);
  EXPECT_EQ(GetProcessWindowCount(999, false), 0);
}

TEST_F(ProcessHelpers, UnloadRunsTheStubUntilFreeLibraryFails) {
  // The address comes from the caller's own kernel32: 0x7C800000 + 0x1040. It is what the stub
  // calls inside the other process, so both processes must have kernel32 at the same base, as
  // SetUp arranges.
  EXPECT_EQ(GetKernel32ProcAddress(u"FreeLibrary"), kK32 + 0x1040);
  EXPECT_EQ(GetKernel32ProcAddress(u"Missing"), 0u);

  EXPECT_TRUE(UnloadModuleFromProcess(600, kPlugin));
  EXPECT_FALSE(Loaded(600, kPlugin));
  EXPECT_FALSE(StubStaysAt(kPlugin));  // the thread ended: its stub was released
  // Three loads: the stub calls again until the module is gone.
  EXPECT_TRUE(UnloadModuleFromProcess(600, kSticky));
  EXPECT_FALSE(Loaded(600, kSticky));
  EXPECT_TRUE(Loaded(600, kK32));
  // A module that never leaves keeps the thread running: the wait times out, the stub stays.
  EXPECT_TRUE(UnloadModuleFromProcess(600, kPinned));
  // The call above answered true although the module is still there. True means that the stub was
  // started, not that the module has left.
  EXPECT_TRUE(Loaded(600, kPinned));
  // The stub must not be released here, because its thread is still running in that memory.
  EXPECT_TRUE(StubStaysAt(kPinned));

  EXPECT_FALSE(UnloadModuleFromProcess(700, kPlugin));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(UnloadModuleFromProcess(999, kPlugin));
}

TEST_F(ProcessHelpers, TheStubAndThePatchBytes) {
  uint8_t stub[kUnloadStubSize];
  // Traced by offset: 0 pushes the module, 5 calls FreeLibrary, 10 tests the result, 12 jumps back
  // while it is not zero, 14 returns. The call distance counts from the next instruction:
  // 0x7C801040 - 0x6000A = 0x7C7A1036. The jump is F2, or -14, from offset 14 back to 0.
  BuildUnloadStub(stub, 0x60000, 0x10000000, 0x7C801040);
  const uint8_t wantStub[] = {0x68, 0x00, 0x00, 0x00, 0x10, 0xE8, 0x36, 0x10,
                              0x7A, 0x7C, 0x21, 0xC0, 0x75, 0xF2, 0xC3};
  EXPECT_EQ(0, memcmp(stub, wantStub, sizeof stub));
  // The jump patch in the own process's memory.
  ASSERT_TRUE(WriteJumpPatch(kK32 + 0x1000, kK32 + 0x1100));
  uint8_t mem[kJumpPatchSize] = {};
  SIZE_T got = 0;
  ASSERT_TRUE(ReadProcessMemory(GetCurrentProcess(),
                                reinterpret_cast<LPCVOID>(uintptr_t(kK32 + 0x1000)), mem,
                                sizeof mem, &got));
  // The jump distance counts from the end of the five-byte instruction: 0x1100 - 0x1005 = 0xFB.
  // The sixth byte is filled with a no-operation.
  const uint8_t wantPatch[] = {0xE9, 0xFB, 0x00, 0x00, 0x00, 0x90};
  EXPECT_EQ(0, memcmp(mem, wantPatch, sizeof mem));
  EXPECT_FALSE(WriteJumpPatch(0x00001000, 0));  // nothing there
}

TEST_F(ProcessHelpers, NameAndRenameThroughAFileHandle) {
  sim->File('C', "dir/a.txt", "a").File('C', "dir/taken.txt", "t");
  // DELETE access is what allows the renames below. One handle is used for all of them, so each
  // rename starts from the name the last successful one left.
  HANDLE h = CreateFileW(u"C:\\dir\\a.txt", GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The queried name starts at the volume's root and carries no drive letter.
  EXPECT_EQ(GetFileNameByHandleNative(h), u"\\dir\\a.txt");
  EXPECT_TRUE(NtRenameFileByHandle(h, u"C:\\dir\\b.txt"));
  EXPECT_EQ(GetFileNameByHandleNative(h), u"\\dir\\b.txt");
  EXPECT_TRUE(NtRenameFileByHandle(h, u"\\??\\C:\\dir\\c.txt"));  // the prefix is not doubled
  EXPECT_TRUE(std::filesystem::exists(sim->HostPath('C', "dir/c.txt")));
  EXPECT_FALSE(NtRenameFileByHandle(h, u"C:\\dir\\taken.txt"));  // never replaces
  EXPECT_FALSE(NtRenameFileByHandle(h, u"  "));
  // A name longer than the record's 256 characters: the record grows with it.
  const std::string deep = "dir/" + std::string(130, 'd') + "/" + std::string(130, 'e');
  sim->Folder('C', deep);
  // The path has 277 characters, 275 without the drive, so it exceeds 256 in either form.
  String longName = u"C:\\dir\\" + String(130, u'd') + u"\\" + String(130, u'e') + u"\\long.txt";
  EXPECT_TRUE(NtRenameFileByHandle(h, longName));
  EXPECT_EQ(GetFileNameByHandleNative(h), u"");  // beyond the query's 256 characters
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(sim->HostPath('C', deep + "/long.txt")));

  // Without DELETE access the rename is refused.
  HANDLE r = CreateFileW(u"C:\\dir\\taken.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // The target name is free, so only the access rights of this handle can make the rename fail.
  EXPECT_FALSE(NtRenameFileByHandle(r, u"C:\\dir\\x.txt"));
  CloseHandle(r);
  EXPECT_EQ(GetFileNameByHandleNative(nullptr), u"");
}

// Runs the helpers against the real system, where reads are answered from /proc, while stubs and
// patches are refused instead of tried.
TEST(ProcessHelpersOnTheHost, ProcFactsAndNothingRunsInOtherProcesses) {
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  ResetNativeAPI();
  const Cardinal self = Cardinal(getpid());
  char exe[4096] = {};
  // readlink writes no terminator. The zero-filled buffer and the one byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(GetProcessImagePath(self), testsupport::HostDrivePath(exe));
  EXPECT_NE(GetProcessCommandLine(self).find(u"core_tests"), String::npos);
  EXPECT_EQ(GetProcessWindowCount(self, false), 0);
  EXPECT_EQ(GetKernel32ProcAddress(u"FreeLibrary"), 0u);
  EXPECT_FALSE(UnloadModuleFromProcess(self, 0x10000000));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(WriteJumpPatch(0x10000000, 0x20000000));
  ResetNativeAPI();
}

}  // namespace
