// The rootkit database the build ships (BASE/rootkit.qvt of the build) in the kernel-mode checks,
// on a simulated 32-bit Windows 7 kernel whose file-system, network, keyboard and disk drivers are
// loaded: a clean kernel gives no IDT or IRP finding; an interrupt handler and an IRP dispatch
// routine moved into another driver are reported.

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "engine/RootkitFixture.h"
#include "engine/zKernelModeHooks.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using rootkittest::RootkitMachine;

const String kRootkit = u"C:\\Windows\\system32\\drivers\\rootkit.sys";

// The driver objects of the database with their drivers, each at a base of its own; the dispatch
// routines of a clean table lie in the driver (the port library for the disk and IDE drivers) or,
// for what the driver does not handle, in the kernel.
struct TDriverObject {
  const char* Object;
  const char* File;
  uint32_t Base;
};
const TDriverObject kDrivers[] = {
    {"\\FileSystem\\Ntfs", "ntfs.sys", 0xF7300000},
    {"\\FileSystem\\Fastfat", "fastfat.sys", 0xF7320000},
    {"\\Driver\\Tcpip", "tcpip.sys", 0xF7200000},
    {"\\Driver\\AFD", "afd.sys", 0xF7340000},
    {"\\Driver\\Kbdclass", "kbdclass.sys", 0xF7360000},
    {"\\Driver\\i8042prt", "i8042prt.sys", 0xF7380000},
    {"\\Driver\\Disk", "classpnp.sys", 0xF73A0000},
    {"\\Driver\\atapi", "ataport.sys", 0xF73C0000},
};

std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

class ShippedRootkitDb : public RootkitMachine {
 protected:
  void SetUp() override {
    const fs::path db = fs::path(testsupport::BuildDir()) / "BASE" / "rootkit.qvt";
    if (!fs::exists(db)) GTEST_SKIP() << "the shipped databases are built by the full build";
    sim.File('C', "BASE/rootkit.qvt", testsupport::ReadHostFile(db.string()));
    sim.Set("Machine", "Version", "6.1.7601");
    // rootkit.sys and tcpip.sys are the fixture's drivers 1 and 2.
    int n = 3;
    for (const TDriverObject& d : kDrivers) {
      if (std::string(d.File) != "tcpip.sys") {
        sim.File('C', std::string("Windows/system32/drivers/") + d.File, "MZ");
        sim.Set("Drivers", "Driver" + std::to_string(n),
                std::string("C:\\Windows\\system32\\drivers\\") + d.File)
            .Set("Drivers", "Driver" + std::to_string(n) + ".Base", Hex(d.Base));
        ++n;
      }
      SetTable(d, -1, 0);
    }
  }
  // The clean table of a driver object: 28 routines, the even ones in the driver, the odd ones
  // the kernel's routine for requests a driver does not handle; routine AIndex set to AValue.
  void SetTable(const TDriverObject& d, int AIndex, uint32_t AValue) {
    std::string t;
    for (int i = 0; i < 28; ++i) {
      const uint32_t r = i == AIndex  ? AValue
                         : i % 2 == 0 ? d.Base + 0x1000 + 0x10 * uint32_t(i)
                                      : rootkittest::kKernelBase + 0x8100;
      t += (i ? "," : "") + Hex(r);
    }
    sim.Set("KernelIrp", d.Object, t);
  }
  void StartShipped() {
    StartRootkit();
    ASSERT_TRUE(EngineContext().RootkitBase->LoadBinDatabase());
    log.clear();
    xml.clear();
  }
};

TEST_F(ShippedRootkitDb, CleanKernelHasNoIdtOrIrpFinding) {
  StartShipped();
  // The database names the interrupt vectors and a table for each of its driver objects.
  const TRootkitBase& db = *EngineContext().RootkitBase;
  EXPECT_NE(db.GetParam(u"IDT").find(u"0E,"), String::npos);
  int tables = 0;
  for (const TRootkitSetup& p : db.Setup) tables += StartsStr(u"IRP0", p.ParamName) ? 1 : 0;
  EXPECT_EQ(tables, int(std::size(kDrivers)));

  CheckKernelModeHooks(false);
  CheckIrpHooks();
  EXPECT_TRUE(LogHas(u"1.3 $QVT0811"));
  EXPECT_FALSE(LogHas(u"$QVT0574")) << UTF8Encode(log.back());
  EXPECT_TRUE(LogHas(u" $QVT0816"));
  EXPECT_FALSE(LogHas(u" -> "));
  EXPECT_TRUE(Items(u"RK_KM_IDT").empty());
  EXPECT_TRUE(Items(u"RK_IRP").empty());
  EXPECT_TRUE(Found().empty());
}

TEST_F(ShippedRootkitDb, PlantedInterruptAndDispatchHooksAreReported) {
  // The page-fault handler in the rootkit's driver (vector 0E, as memory-hiding rootkits do); a
  // device interrupt (vector 3A) lies outside the kernel by design and is not examined.
  sim.Set("Kernel", "Int14", "0xF7101400").Set("Kernel", "Int58", "0xF7102000");
  // The keyboard class driver's read routine in the rootkit's driver (a kernel keylogger).
  SetTable(kDrivers[4], 3, 0xF7101000);
  StartShipped();
  CheckKernelModeHooks(false);
  EXPECT_TRUE(LogHas(u">>> $QVT0574[1].IDT[0E] = [F7101400] " + kRootkit));
  EXPECT_FALSE(LogHas(u"IDT[3A]"));
  // One item per processor, each of vector 0E.
  ASSERT_FALSE(Items(u"RK_KM_IDT").empty());
  for (const String& item : Items(u"RK_KM_IDT"))
    EXPECT_NE(item.find(u"IDT=\"14\" HookPtr=\"F7101400\""), String::npos) << UTF8Encode(item);

  CheckIrpHooks();
  EXPECT_TRUE(LogHas(u"\\Driver\\Kbdclass[IRP_MJ_READ] = F7101000 -> " + kRootkit));
  EXPECT_EQ(LogCount(u" -> "), 1u);
  ASSERT_EQ(Items(u"RK_IRP").size(), 1u);
  EXPECT_NE(
      Items(u"RK_IRP")[0].find(u"DeviceName=\"\\Driver\\Kbdclass\" IRP=\"3\" HookPtr=\"F7101000\""),
      String::npos)
      << UTF8Encode(Items(u"RK_IRP")[0]);
  const std::vector<String> found = Found();
  EXPECT_NE(std::find(found.begin(), found.end(), kRootkit), found.end());
}

}  // namespace
