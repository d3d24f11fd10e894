// The whole anti-rootkit run on a simulated machine, with a rootkit database built by the tool and
// the investigation layer's XML logger: a machine with a hooked export, a replaced service-table
// entry and a process only the process monitor sees; a clean machine with both repair switches on;
// the host, where every check takes its "not available" path; and clean offline images.

#include <algorithm>
#include <utility>

#include "core/zNativeAPI.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "engine/RootkitFixture.h"
#include "engine/zAntiRootkit.h"
#include "engine/zEngineStart.h"
#include "engine/zKernelModeHooks.h"
#include "investigation/zInvestigationInit.h"
#include "investigation/zXMLLogger.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/EngineDb.h"

namespace {

using rootkittest::kK32Base;

class AntiRootkitRun : public rootkittest::RootkitMachine {
 protected:
  AntiRootkitRun() {
    TBytes file;
    std::string error;
    EXPECT_TRUE(qvtdb::BuildRootkitFile({{"kernel32.dll", "", "", "", "Windows base API"}},
                                        {{"IDT", "0E,"}, {"NO_SCAN_KRNL_EXP", ""}}, 0, file, error))
        << error;
    sim.File('C', "BASE/rootkit.qvt", std::string(file.begin(), file.end()));
  }
  ~AntiRootkitRun() override { SetEngineStartFactories({}); }
  // The machine, the engine objects, the real XML logger and the process monitor loaded.
  void StartRun() {
    StartRootkit();
    RegisterInvestigationEngineObjects();
    EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer level) {
      log.push_back(m);
      levels.push_back({m, level});
    };
    EngineContext().DriverRK = MakeOwnedNew<TQVTDriverRK>();
    EngineContext().DriverRK->SetDriverPath(DriverDir());
    EngineContext().DriverRK->KMBase = &kmbase;
    ASSERT_EQ(StartPMDriver(), 0);
  }
  std::vector<String> Level2() const {
    std::vector<String> out;
    for (auto& [m, l] : levels)
      if (l == 2) out.push_back(m);
    return out;
  }
  const TStringList* Tag(const String& name) const {
    const TXMLLogger& x = *EngineContext().XMLLogger;
    for (int i = 0; i < x.TagCount(); ++i)
      if (x.TagName(i) == name) return &x.TagLines(i);
    return nullptr;
  }
  std::vector<std::pair<String, Integer>> levels;
};

TEST_F(AntiRootkitRun, FindsHooksAndTheProcessOnlyTheMonitorSees) {
  sim.Set("Kernel", "Service5", "0xF7101234");
  sim.Set("KernelProcess.1", "PID", "666")
      .Set("KernelProcess.1", "Name", "hidden.exe")
      .Set("KernelProcess.1", "FullName", "C:\\x\\hidden.exe");
  StartRun();
  std::vector<uint8_t> hook = {0xE9, 0, 0, 0, 0};
  rootkittest::Put32(hook, 1, 0x10001000u - (kK32Base + 0x1040 + 5));
  ASSERT_TRUE(WriteOwn(kK32Base + 0x1040, hook));

  EXPECT_FALSE(SearchRootkit(false, false));
  EXPECT_FALSE(LogHas(u"$QVT0119"));  // the database loaded
  EXPECT_TRUE(LogHas(u"1.1 $QVT0770"));
  EXPECT_TRUE(LogHas(u"$QVT1135 kernel32.dll:CreateFileW (2) ) $QVT0714[10001000]"));
  EXPECT_TRUE(LogHas(u"1.2 $QVT0769"));
  EXPECT_TRUE(LogHas(u"$QVT1135 NtCreateFile (05) $QVT0712 (804D8140->F7101234)"));
  EXPECT_TRUE(LogHas(u"1.4 $QVT0764"));
  EXPECT_TRUE(LogHas(u"$QVT0386=666, $QVT0301 = \"hidden.exe\", $QVT0779 = \"C:\\x\\hidden.exe\""));
  EXPECT_FALSE(LogHas(u"$QVT0383"));  // every driver the monitor lists is in the module list
  EXPECT_FALSE(LogHas(u"$QVT0729"));  // no services are compared without a lock
  EXPECT_TRUE(LogHas(u" $QVT0816"));

  const TStringList* um = Tag(u"RK_UM");
  ASSERT_TRUE(um);
  ASSERT_EQ(um->Count(), 1);
  EXPECT_NE(um->Strings(0).find(u"FNaim=\"CreateFileW\""), String::npos);
  const TStringList* km = Tag(u"RK_KM");
  ASSERT_TRUE(km);
  EXPECT_EQ(km->Count(), 1);
  const auto& found = EngineContext().VirFileList->VirFileList;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FileName, u"C:\\Windows\\system32\\drivers\\rootkit.sys");
  EXPECT_EQ(found[0].VirType, 4);
  // Nothing was repaired.
  EXPECT_EQ(ReadOwn(kK32Base + 0x1040, 1)[0], 0xE9);
  EXPECT_EQ(Kernel().ServiceEntry(5), 0xF7101234u);
  EXPECT_EQ(KernelModeNeutralizedCount(), 0);

  // A second run with both switches repairs; the tags are refilled, not appended to.
  EXPECT_FALSE(SearchRootkit(true, true));
  EXPECT_EQ(ReadOwn(kK32Base + 0x1040, 1)[0], 0x8B);
  EXPECT_EQ(Kernel().ServiceEntry(5), 0x804D8140u);
  EXPECT_EQ(KernelModeNeutralizedCount(), 1);
  ASSERT_TRUE(Tag(u"RK_UM"));
  EXPECT_EQ(Tag(u"RK_UM")->Count(), 1);
}

// A process hidden from the loaded ntdll.dll is seen by the private copy of the file.
TEST_F(AntiRootkitRun, PrivateNtdllCopySeesAProcessTheLoadedOneHides) {
  sim.File('C', "Windows/system32/ntdll.dll",
           rootkittest::Str(rootkittest::NtdllWithSystemCalls()));
  StartRun();
  SetOlderWindows(true);  // Windows 5.1, as engine start finds
  TNamedNumberList loaded, copy;
  ASSERT_TRUE(CreateProcessListByQSI(loaded));
  ASSERT_TRUE(CreateProcessListByNtdllCopy(copy));
  EXPECT_EQ(loaded.size(), copy.size());
  {
    testsupport::ScopedProcessHiding hiding(100);
    ASSERT_TRUE(CreateProcessListByQSI(loaded));
    ASSERT_TRUE(CreateProcessListByNtdllCopy(copy));
    EXPECT_EQ(loaded.size() + 1, copy.size());
    SearchRootkit(false, false);
  }
  SetOlderWindows(false);
  EXPECT_TRUE(LogHas(u" >> $QVT0570"));
  // Windows 5.1 has no query of a process's image path: the list names the image.
  EXPECT_TRUE(LogHas(u" >>>> $QVT0534 100 a.exe"));
  EXPECT_EQ(Found(), std::vector<String>{u"a.exe"});
  EXPECT_FALSE(LogHas(u" $QVT2015"));
}

TEST_F(AntiRootkitRun, CleanMachineWithBothSwitches) {
  StartRun();
  SearchRootkit(true, true);
  EXPECT_TRUE(LogHas(u" $QVT0812"));
  EXPECT_TRUE(LogHas(u" $QVT0765"));
  // The only level-2 line is the registry callback dispatcher's address (not in this kernel).
  EXPECT_EQ(Level2(), std::vector<String>{u"CmpCallCallBacks = 00000000"});
  EXPECT_TRUE(EngineContext().VirFileList->VirFileList.empty());
  EXPECT_FALSE(Tag(u"RK_UM"));
  EXPECT_FALSE(Tag(u"RK_KM"));
}

TEST_F(AntiRootkitRun, HostTakesTheNotAvailablePaths) {
  StartHost();
  InitThreadLogging();
  ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
  TEngineContext& ctx = EngineContext();
  ctx.RootkitBase = MakeOwnedNew<TRootkitBase>(u"C:\\nonexistent-qvt-base\\");
  ctx.VirFileList = MakeOwnedNew<TVirFileList>();
  ctx.Driver = MakeOwnedNew<TQVTDriver>();
  EXPECT_FALSE(SearchRootkit(true, true));
  EXPECT_TRUE(LogHas(u"$QVT0119"));
  // No Windows process, no Windows kernel: said once for every check, and no heading of a check
  // that cannot run follows.
  EXPECT_EQ(LogCount(u" $QVT2015"), 1u);
  for (const char16_t* heading :
       {u"1.1 $QVT0770", u"1.2 $QVT0769", u"1.4 $QVT0764", u"$QVT1625", u" $QVT0827", u" $QVT0765"})
    EXPECT_FALSE(LogHas(heading)) << UTF8Encode(heading);
  EXPECT_FALSE(LogHas(u" $QVT0657 ["));  // no driver was installed
  EXPECT_FALSE(LogHas(u"$QVT0643"));
  EXPECT_TRUE(ctx.VirFileList->VirFileList.empty());
}

// Offline images, 32-bit and 64-bit, with services of their own and both repair switches on:
// nothing runs on an image, so no comparison may find anything, and nothing is listed as found.
TEST(AntiRootkitImage, CleanImagesReportNothing) {
  for (bool win64 : {false, true}) {
    testsupport::TempDir dir;
    testsupport::ImageFixture img(dir / "img");
    if (win64) img.File("Windows/SysWOW64/kernel32.dll", "MZ");
    for (const char16_t* name : {u"Disk", u"Tcpip", u"Spooler"}) {
      const String key = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + String(name);
      img.Dword(key, u"Type", name == String(u"Spooler") ? 0x10 : 1);
      img.Dword(key, u"Start", 2);
      img.Text(key, u"ImagePath", u"System32\\drivers\\" + String(name) + u".sys", true);
      img.File("Windows/System32/drivers/" + UTF8Encode(name) + ".sys", "MZ");
    }
    testsupport::ScopedMachine machine(img.Load());
    InitSystemFolders();
    ResetNativeAPI();
    LoadNtdllAPI();
    InitThreadLogging();
    std::vector<std::pair<String, Integer>> lines;
    ThreadLogger()->OnAddToLog = [&](const String& m, Integer l) { lines.push_back({m, l}); };
    TEngineContext& ctx = EngineContext();
    ctx.RootkitBase = MakeOwnedNew<TRootkitBase>(u"C:\\BASE\\");
    ctx.VirFileList = MakeOwnedNew<TVirFileList>();
    ctx.Driver = MakeOwnedNew<TQVTDriver>();
    EXPECT_FALSE(SearchRootkit(true, true));
    for (auto& [m, l] : lines) {
      EXPECT_NE(l, 2) << win64 << " " << UTF8Encode(m);
      EXPECT_EQ(m.find(u"$QVT0729"), String::npos) << win64;
      EXPECT_EQ(m.find(u"$QVT0643"), String::npos) << win64;
    }
    EXPECT_TRUE(ctx.VirFileList->VirFileList.empty()) << win64;
    // Nothing runs there: one line says so, and no check's heading follows it.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](auto& e) { return e.first == u" $QVT2015"; }),
        1)
        << win64;
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](auto& e) {
      return e.first.rfind(u"1.", 0) == 0;
    })) << win64;
    // No driver was written into the image.
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(
        reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\" + ctx.Driver->DriverSvcName));
    ctx.Driver.reset();
    ctx.RootkitBase.reset();
    ctx.VirFileList.reset();
    ThreadLogger()->OnAddToLog = nullptr;
    ResetNativeAPI();
  }
}

}  // namespace
