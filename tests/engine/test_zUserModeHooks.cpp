// The user-mode hook check over the own process of a simulated machine: a clean process, modified
// export code, a redirected export (and its repair jump), a patched import address table entry,
// the name filters, a DLL the process has not loaded, and the host without a Windows process.

#include "RootkitFixture.h"
#include "engine/zPELoader.h"
#include "engine/zUserModeHooks.h"
#include "platform/WinProcess.h"

namespace {

using rootkittest::kExeBase;
using rootkittest::kK32Base;
using rootkittest::RootkitMachine;

const String kSys = u"C:\\Windows\\system32\\";

class UserMode : public RootkitMachine {
 protected:
  // Points the export ReadFile (third entry of the function table) at the spare code.
  void RedirectReadFile() {
    TPEImageLoader pe;
    ASSERT_TRUE(pe.LoadPEFile(kSys + u"kernel32.dll"));
    const Cardinal dir = pe.ImageOptionalHeader.DataDirectory[0].VirtualAddress;
    const auto d = ReadOwn(kK32Base + dir, 40);
    const uint32_t functions = GetLE32(&d[28]);
    std::vector<uint8_t> v(4);
    rootkittest::Put32(v, 0, 0x1100);
    ASSERT_TRUE(WriteOwn(kK32Base + functions + 8, v));
  }
  // CreateFileW starts with three NOPs and a jump to 0x10001000.
  void HookCreateFileW() {
    std::vector<uint8_t> code = {0x90, 0x90, 0x90, 0xE9, 0, 0, 0, 0};
    rootkittest::Put32(code, 4, 0x10001000u - (kK32Base + 0x1040 + 8));
    ASSERT_TRUE(WriteOwn(kK32Base + 0x1040, code));
  }
  void Check(bool lock, const String& check = u"", const String& noCheck = u"") {
    log.clear();
    xml.clear();
    EXPECT_FALSE(CheckUserModeHooks(kSys, u"kernel32.dll", lock, check, noCheck));
  }
};

TEST_F(UserMode, CleanProcessGivesNoFindings) {
  StartRootkit();
  Check(true);
  EXPECT_TRUE(LogHas(u" $QVT0054 kernel32.dll, $QVT1056 .edata"));
  EXPECT_FALSE(LogHas(u"$QVT1135"));
  EXPECT_FALSE(LogHas(u"$QVT0209"));
  EXPECT_TRUE(xml.empty());
}

TEST_F(UserMode, ModifiedCodeIsReportedAndRepairedOnlyWithTheLock) {
  StartRootkit();
  HookCreateFileW();
  const auto hooked = ReadOwn(kK32Base + 0x1040, 20);
  Check(false);
  EXPECT_TRUE(
      LogHas(u"$QVT1135 kernel32.dll:CreateFileW (2) ) $QVT0714, $QVT0384 3 $QVT0579,[10001000]"))
      << (log.empty() ? "" : UTF8Encode(log.back()));
  ASSERT_EQ(Items(u"RK_UM").size(), 1u);
  EXPECT_EQ(Items(u"RK_UM")[0],
            u"<ITEM DLL=\"kernel32.dll\"  FNaim=\"CreateFileW\" FIndx=\"1\" HookPtr=\"7C801040\" "
            u"HookType=\"2\" />");
  EXPECT_EQ(ReadOwn(kK32Base + 0x1040, 20), hooked);  // nothing changed

  Check(true);
  EXPECT_TRUE(LogHas(u" >>> $QVT0343 CreateFileW $QVT0501"));
  EXPECT_EQ(ReadOwn(kK32Base + 0x1040, 3), (std::vector<uint8_t>{0x8B, 0xFF, 0x55}));
  Check(true);
  EXPECT_FALSE(LogHas(u"$QVT1135"));
}

TEST_F(UserMode, CodeClassification) {
  StartRootkit();
  struct Case {
    std::vector<uint8_t> code;
    const char16_t* text;  // empty: no line
    size_t items;
  } cases[] = {
      {{0x68, 0x10, 0x20, 0x00, 0x10, 0xC3}, u"(2) ) $QVT0715", 1},
      {{0xCC, 0xCC}, u"(2) ) $QVT0713", 1},
      {{0x90, 0xFF, 0x25, 0x78, 0x56, 0x34, 0x12},
       u"(2) ) $QVT0714, $QVT0384 1 $QVT0579,[12345678]",
       1},
      {{0xFF, 0x15, 0x78, 0x56, 0x34, 0x12}, u"", 1},  // silent, but an XML item
      {{0x31, 0xC0, 0xC3}, u"(2) ) $QVT0716", 1},
      {{0x6A, 0x00, 0xC3}, u"", 0},  // a zero second byte is not examined
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteOwn(kK32Base + 0x1040, c.code));
    Check(false);
    const String text = c.text;
    if (text.empty())
      EXPECT_FALSE(LogHas(u"$QVT1135"));
    else
      EXPECT_TRUE(LogHas(u"$QVT1135 kernel32.dll:CreateFileW " + text)) << UTF8Encode(text);
    EXPECT_EQ(Items(u"RK_UM").size(), c.items);
    ASSERT_TRUE(WriteOwn(kK32Base + 0x1040, {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x51, 0x11}));
  }
}

TEST_F(UserMode, RedirectedExportGetsTheRepairJump) {
  StartRootkit();
  RedirectReadFile();
  Check(false);
  EXPECT_TRUE(LogHas(u"$QVT1135 kernel32.dll:ReadFile (3) $QVT0717 ->7C801080->7C801100"));
  ASSERT_EQ(Items(u"RK_UM").size(), 1u);
  EXPECT_NE(Items(u"RK_UM")[0].find(u"HookType=\"1\""), String::npos);
  EXPECT_EQ(ReadOwn(kK32Base + 0x1100, 1)[0], 0x55);

  Check(true);
  EXPECT_TRUE(LogHas(u"$QVT0705 kernel32.dll:ReadFile (3) $QVT0501"));
  std::vector<uint8_t> jump = {0xE9, 0, 0, 0, 0};
  rootkittest::Put32(jump, 1, (kK32Base + 0x1080) - (kK32Base + 0x1100 + 5));
  EXPECT_EQ(ReadOwn(kK32Base + 0x1100, 5), jump);
  // Once the jump is there, the finding stays but nothing is written.
  Check(true);
  EXPECT_TRUE(LogHas(u"$QVT0711 kernel32.dll:ReadFile (3) $QVT1098"));
  EXPECT_FALSE(LogHas(u"$QVT0705"));
}

TEST_F(UserMode, PatchedImportEntry) {
  StartRootkit();
  ASSERT_TRUE(WriteOwn(kExeBase + iatRva + 8, {0x78, 0x56, 0x34, 0x12}));
  Check(false);
  EXPECT_TRUE(LogHas(u"$QVT0209: CloseHandle - 12345678<>7C801000"));
  EXPECT_EQ(LogCount(u"$QVT0209"), 1u);
  EXPECT_FALSE(LogHas(u"$QVT0051"));
  Check(true);
  EXPECT_TRUE(LogHas(u"$QVT0051: CloseHandle"));
  EXPECT_EQ(GetLE32(ReadOwn(kExeBase + iatRva + 8, 4).data()), kK32Base + 0x1000);
  Check(true);
  EXPECT_FALSE(LogHas(u"$QVT0209"));
}

TEST_F(UserMode, NameFilters) {
  StartRootkit();
  HookCreateFileW();
  RedirectReadFile();
  ASSERT_TRUE(WriteOwn(kExeBase + iatRva + 4, {1, 2, 3, 4}));  // ReadFile's import entry
  Check(false, u" CreateFileW ");
  EXPECT_TRUE(LogHas(u"kernel32.dll:CreateFileW"));
  EXPECT_FALSE(LogHas(u"ReadFile"));
  Check(false, u"", u"CreateFileW");
  EXPECT_FALSE(LogHas(u"CreateFileW"));
  EXPECT_TRUE(LogHas(u"kernel32.dll:ReadFile"));
  EXPECT_TRUE(LogHas(u"$QVT0209: ReadFile"));

  // A plain substring test: a listed name also covers the shorter name it ends with.
  const String check = PrepareFunctionFilter(u" NtCreateFileW,ReadFile ");
  EXPECT_EQ(check, u"ntcreatefilew,readfile,");
  EXPECT_TRUE(FunctionPassesFilter(u"CreateFileW", check, u""));
  EXPECT_FALSE(FunctionPassesFilter(u"WriteFile", check, u""));
  EXPECT_FALSE(FunctionPassesFilter(u"ReadFile", u"", PrepareFunctionFilter(u"readfile")));
  EXPECT_TRUE(FunctionPassesFilter(u"Anything", u"", u""));
}

TEST_F(UserMode, DllNotLoadedIsMappedForTheCheckAndDropped) {
  StartRootkit();
  const String path = kSys + u"ntdll.dll";
  EXPECT_EQ(OwnModuleHandle(path), 0u);
  log.clear();
  CheckUserModeHooks(kSys, u"ntdll.dll", true, u"", u"");
  EXPECT_TRUE(LogHas(u" $QVT0054 ntdll.dll, $QVT1056 .edata"));
  EXPECT_FALSE(LogHas(u"$QVT1135"));
  EXPECT_EQ(OwnModuleHandle(path), 0u);
  // A DLL without a file cannot be loaded.
  log.clear();
  CheckUserModeHooks(kSys, u"user32.dll", true, u"", u"");
  EXPECT_TRUE(LogHas(u" $QVT0479 user32.dll"));
}

// The fall-back write: a handle with the write right only is refused by WriteProcessMemory (it
// also needs PROCESS_VM_OPERATION) and taken by the native write of the private ntdll.dll copy.
TEST_F(UserMode, NativeWriteThroughThePrivateNtdllCopy) {
  sim.File('C', "Windows/system32/ntdll.dll",
           rootkittest::Str(rootkittest::NtdllWithSystemCalls()));
  StartRootkit();
  const std::vector<uint8_t> bytes = {0xC3, 0x90};
  struct Case {
    win::DWORD access;
    bool written;
  } cases[] = {{win::PROCESS_VM_WRITE, true}, {win::PROCESS_VM_READ, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteOwn(kK32Base + 0x1000, {0x8B, 0xFF}));
    win::HANDLE h = win::OpenProcess(c.access, win::FALSE, win::GetCurrentProcessId());
    ASSERT_NE(h, nullptr);
    win::SIZE_T n = 0;
    EXPECT_FALSE(win::WriteProcessMemory(h, reinterpret_cast<void*>(uintptr_t(kK32Base + 0x1000)),
                                         bytes.data(), 2, &n));
    EXPECT_EQ(WriteProcessMemoryWithFallback(h, kK32Base + 0x1000, bytes.data(), n, 2), c.written);
    EXPECT_EQ(n, c.written ? 2u : 0u);
    EXPECT_EQ(ReadOwn(kK32Base + 0x1000, 2),
              (c.written ? bytes : std::vector<uint8_t>{0x8B, 0xFF}));
    win::CloseHandle(h);
  }
  // Without the stub in the file there is no second way.
  sim.File('C', "Windows/system32/ntdll.dll", rootkittest::Str(rootkittest::NtdllFile()));
  win::HANDLE h = win::OpenProcess(win::PROCESS_VM_WRITE, win::FALSE, win::GetCurrentProcessId());
  win::SIZE_T n = 0;
  EXPECT_FALSE(WriteProcessMemoryWithFallback(h, kK32Base + 0x1000, bytes.data(), n, 2));
  win::CloseHandle(h);
}

TEST_F(UserMode, HostHasNoWindowsProcess) {
  StartHost();
  InitThreadLogging();
  ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
  CheckUserModeHooks(u"C:\\Windows\\system32\\", u"kernel32.dll", true, u"", u"");
  EXPECT_TRUE(LogHas(u" $QVT0479 kernel32.dll"));
  EXPECT_EQ(OwnExecutableName().empty() || OwnModuleHandle(u"kernel32.dll") == 0, true);
  // Writing into the host's own process is never done, nor through a private ntdll.dll.
  uint8_t b = 0;
  EXPECT_FALSE(OwnWriteMemory(0x1000, &b, 1));
  win::SIZE_T n = 0;
  log.clear();
  EXPECT_FALSE(WriteProcessMemoryWithFallback(win::GetCurrentProcess(), 0x1000, &b, n, 1));
  EXPECT_EQ(log, std::vector<String>{u" $QVT2015"});
}

}  // namespace
