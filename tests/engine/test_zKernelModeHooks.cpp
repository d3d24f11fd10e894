// The kernel-mode checks against the simulated kernel: a clean kernel, a replaced service-table
// entry, modified service and export code, IDT and SYSENTER interceptions, the repairs with the
// lock, the short table, the IRP masks, and the host without a kernel.

#include "RootkitFixture.h"
#include "engine/zKernelModeHooks.h"

namespace {

using rootkittest::kKernelBase;
using rootkittest::RootkitMachine;

const String kRootkit = u"C:\\Windows\\system32\\drivers\\rootkit.sys";

// tcpip.sys is the module list's last record: the driver loaded last counts like the others.
class KernelMode : public RootkitMachine {
 protected:
  void Param(const String& name, const String& value) {
    EngineContext().RootkitBase->Setup.push_back({name, value});
  }
  void Run(bool lock) {
    log.clear();
    xml.clear();
    CheckKernelModeHooks(lock);
  }
  static uint32_t ServiceAddress(uint32_t n) { return kKernelBase + 0x1000 + 0x40 * n; }
};

TEST_F(KernelMode, CleanKernelGivesNoFindings) {
  StartRootkit();
  Run(true);
  EXPECT_TRUE(LogHas(u" $QVT0234"));
  EXPECT_TRUE(LogHas(u" $QVT0026 (RVA=004000)"));
  EXPECT_TRUE(LogHas(u"   SDT = 804DB000"));
  EXPECT_TRUE(LogHas(u"   KiST = 804DB010 (60)"));
  EXPECT_TRUE(LogHas(u"$QVT0807: 60, $QVT0718: 0, $QVT0149: 0"));
  EXPECT_TRUE(LogHas(u" $QVT0812"));
  EXPECT_FALSE(LogHas(u"$QVT1135"));
  EXPECT_FALSE(LogHas(u"$QVT0125"));
  EXPECT_FALSE(LogHas(u"$QVT0574"));
  EXPECT_TRUE(xml.empty());
  EXPECT_TRUE(Found().empty());
  EXPECT_EQ(KernelModeNeutralizedCount(), 0);
  // Near the table's store instruction: the other uses of the descriptor, as debug lines.
  auto debugHas = [this](const String& s) {
    return std::find(debug.begin(), debug.end(), s) != debug.end();
  };
  EXPECT_TRUE(debugHas(u"KeServiceDescriptorTable store at file offset 000013A0: 804DB010"));
  EXPECT_TRUE(
      debugHas(u"KeServiceDescriptorTable mov esi at file offset 000013B0, mov edi: 804DB100"));
  EXPECT_TRUE(debugHas(u"KeServiceDescriptorTable mov eax at file offset 000013C0: [804DB000]"));
  EXPECT_TRUE(debugHas(u"KeServiceDescriptorTable mov edx at file offset 000013C8: [804DB008]"));
  EXPECT_TRUE(debugHas(u"KeServiceDescriptorTable uses near the store: 3"));
  EXPECT_TRUE(debugHas(u"$QVT0403 60, 4"));
}

TEST_F(KernelMode, ReplacedServiceEntry) {
  sim.Set("Kernel", "Service5", "0xF7101234");
  StartRootkit();
  Run(false);
  EXPECT_TRUE(
      LogHas(u"$QVT1135 NtCreateFile (05) $QVT0712 (804D8140->F7101234), $QVT0706 " + kRootkit))
      << UTF8Encode(log.size() > 8 ? log[8] : u"");
  EXPECT_TRUE(LogHas(u"$QVT0807: 60, $QVT0718: 1, $QVT0149: 0"));
  ASSERT_EQ(Items(u"RK_KM").size(), 1u);
  const String item = Items(u"RK_KM")[0];
  EXPECT_EQ(
      item.rfind(u"<ITEM File=\"" + kRootkit +
                     u"\"  FNaim=\"NtCreateFile\" FIndx=\"5\" HookPtr=\"F7101234\" HookType=\"1\"",
                 0),
      0u)
      << UTF8Encode(item);
  EXPECT_EQ(Found(), std::vector<String>{kRootkit});
  EXPECT_EQ(Kernel().ServiceEntry(5), 0xF7101234u);  // nothing written without the lock

  Run(true);
  EXPECT_TRUE(LogHas(u">>> $QVT1136 !"));
  EXPECT_TRUE(LogHas(u">>> $QVT0665"));  // the hook's code is not in kernel memory
  EXPECT_EQ(Kernel().ServiceEntry(5), ServiceAddress(5));
  EXPECT_EQ(KernelModeNeutralizedCount(), 1);
  Run(false);
  EXPECT_FALSE(LogHas(u"$QVT1135"));
}

// An entry that points into the driver loaded last is attributed to it; an entry the driver
// cannot read is named with its own status, and every other entry and step still runs.
TEST_F(KernelMode, LastDriverAndAnUnreadableEntry) {
  sim.Set("Kernel", "Service5", "0xF7201000");
  StartRootkit();
  auto& memory = Kernel().memory;
  const uint32_t table = Kernel().serviceTable;
  std::vector<uint8_t> entries = memory.at(table);
  memory.erase(table);
  memory[table] = std::vector<uint8_t>(entries.begin(), entries.begin() + 4 * 7);
  memory[table + 4 * 8] = std::vector<uint8_t>(entries.begin() + 4 * 8, entries.end());
  Run(false);
  EXPECT_TRUE(
      LogHas(u"$QVT1135 NtCreateFile (05) $QVT0712 (804D8140->F7201000), $QVT0706 "
             u"C:\\Windows\\system32\\drivers\\tcpip.sys"));
  EXPECT_FALSE(LogHas(u"$QVT0710"));
  EXPECT_TRUE(LogHas(u"$QVT1135 NtOpenKey (07) $QVT0666  [000003E6] - [2]"));
  EXPECT_EQ(LogCount(u"$QVT0666"), 1u);
  EXPECT_TRUE(LogHas(u"$QVT0807: 59, $QVT0718: 1, $QVT0149: 0"));
  EXPECT_TRUE(LogHas(u"1.3 $QVT0811"));
  EXPECT_TRUE(LogHas(u" $QVT0812"));
}

TEST_F(KernelMode, ModifiedServiceAndExportCode) {
  StartRootkit();
  // Service 7 jumps into the rootkit; KeFoo gets a breakpoint after five equal bytes.
  std::vector<uint8_t> jump = {0xE9, 0, 0, 0, 0};
  rootkittest::Put32(jump, 1, 0xF7101300u - (ServiceAddress(7) + 5));
  ASSERT_TRUE(Kernel().Write(ServiceAddress(7), jump.data(), 5));
  const uint8_t cc = 0xCC;
  ASSERT_TRUE(Kernel().Write(kKernelBase + 0x1F05, &cc, 1));
  Run(false);
  EXPECT_TRUE(LogHas(u"$QVT1135 NtOpenKey (07) - $QVT0428 $QVT0405 jmp F7101300" + kRootkit));
  EXPECT_TRUE(LogHas(u"$QVT1135 KeFoo (804D8F00) - $QVT0428 $QVT0404, $QVT0113 5"));
  auto km = Items(u"RK_KM");
  ASSERT_EQ(km.size(), 2u);
  EXPECT_NE(km[0].find(u"HookType=\"2\""), String::npos);
  EXPECT_NE(km[0].find(u"File=\"" + kRootkit + u"\""), String::npos);
  EXPECT_NE(km[1].find(u"FNaim=\"KeFoo\" FIndx=\"0\" HookPtr=\"804D8F00\" HookType=\"3\""),
            String::npos);

  // Repairs: the service starts differing at byte 0 and is restored, the export too.
  Run(true);
  uint8_t b[5];
  ASSERT_TRUE(Kernel().Read(ServiceAddress(7), 5, b));
  EXPECT_EQ(b[0], 0x8B);
  ASSERT_TRUE(Kernel().Read(kKernelBase + 0x1F05, 1, b));
  EXPECT_EQ(b[0], 0x33);
  EXPECT_EQ(KernelModeNeutralizedCount(), 2);

  // An export named in NO_SCAN_KRNL_EXP is not examined.
  ASSERT_TRUE(Kernel().Write(kKernelBase + 0x1F05, &cc, 1));
  Param(u"NO_SCAN_KRNL_EXP", u"Other,\r\n KeFoo");
  Run(false);
  EXPECT_FALSE(LogHas(u"KeFoo"));
}

TEST_F(KernelMode, InterruptAndSysenterInterceptions) {
  sim.Set("Kernel", "Int14", "0xF7101400").Set("Kernel", "Int3", "0xF7101480");
  sim.Set("Kernel", "SysenterEip", "0xF7101500");
  StartRootkit();
  Param(u"IDT", u"0E,2E,");
  Run(false);
  EXPECT_TRUE(LogHas(u"1.3 $QVT0811"));
  EXPECT_TRUE(LogHas(u">>> $QVT0574[1].IDT[0E] = [F7101400] " + kRootkit));
  EXPECT_FALSE(LogHas(u"IDT[03]"));  // not in the IDT parameter
  EXPECT_TRUE(LogHas(u">>> $QVT0574[1].SYSENTER=F7101500 " + kRootkit));
  ASSERT_FALSE(Items(u"RK_KM_IDT").empty());
  EXPECT_NE(Items(u"RK_KM_IDT")[0].find(u"CPU=\"1\" IDT=\"14\" HookPtr=\"F7101400\""),
            String::npos);
  ASSERT_FALSE(Items(u"RK_KM_SYSENTER").empty());
  EXPECT_EQ(Kernel().sysenterEip, 0xF7101500u);
  Run(true);
  EXPECT_TRUE(LogHas(u".$QVT0028"));
  EXPECT_EQ(Kernel().sysenterEip, 0x804D8F40u);
}

TEST_F(KernelMode, ShortServiceTableEndsTheCheck) {
  sim.Set("Kernel", "ServiceCount", "40");
  StartRootkit();
  Run(false);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), u"");
  EXPECT_FALSE(LogHas(u"$QVT0807"));
}

TEST_F(KernelMode, DriverThatCannotLoad) {
  sim.Set("Token", "Enabled", "");
  StartRootkit();
  Run(false);
  EXPECT_TRUE(LogHas(u" $QVT0657 ["));
  EXPECT_FALSE(LogHas(u"$QVT0807"));
}

TEST_F(KernelMode, IrpTablesAgainstTheirMasks) {
  sim.Set("KernelIrp", "\\Driver\\Tcpip", "0xF7200010,0x804D8010,0xF7101000,0x804D8020");
  StartRootkit();
  Param(u"IRP01", u"\\Driver\\Tcpip;tcpip;DD**");
  log.clear();
  CheckIrpHooks();
  EXPECT_TRUE(LogHas(u"$QVT1625"));
  EXPECT_FALSE(LogHas(u"[IRP_MJ_CREATE] ="));
  EXPECT_TRUE(LogHas(u"\\Driver\\Tcpip[IRP_MJ_CREATE_NAMED_PIPE] = 804D8010 -> "));
  EXPECT_TRUE(LogHas(u"\\Driver\\Tcpip[IRP_MJ_CLOSE] = F7101000 -> " + kRootkit));
  EXPECT_FALSE(LogHas(u"[IRP_MJ_READ]"));  // "*" accepts the kernel
  EXPECT_EQ(Items(u"RK_IRP").size(), 2u);
  EXPECT_TRUE(LogHas(u" $QVT0816"));
  // All zeros: nothing; an owning driver that is not loaded: nothing either.
  EngineContext().RootkitBase->Setup = {
      {u"IRP01", u"\\Driver\\Tcpip;tcpip;0000000000000000000000000000"},
      {u"IRP02", u"\\Driver\\Tcpip;missing;????"}};
  log.clear();
  CheckIrpHooks();
  EXPECT_FALSE(LogHas(u" -> "));
  EXPECT_FALSE(CheckDriverIrpTable(u"\\Driver\\Tcpip", u"missing", u"K"));
  EXPECT_FALSE(CheckDriverIrpTable(u"\\Driver\\None", u"tcpip", u"K"));
}

TEST_F(KernelMode, HostHasNoKernel) {
  StartHost();
  InitThreadLogging();
  ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
  CheckKernelModeHooks(true);
  CheckIrpHooks();
  EXPECT_EQ(log, (std::vector<String>{u" $QVT2015", u"$QVT1625", u" $QVT2015"}));
}

}  // namespace
