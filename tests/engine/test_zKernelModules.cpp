// The kernel module list of the native query and the native service numbers read from ntdll.dll.

#include "RootkitFixture.h"
#include "engine/zKernelModules.h"

namespace {

using rootkittest::RootkitMachine;

TEST_F(RootkitMachine, KernelModuleQueries) {
  // Driver2 is the tcpip.sys record. With this size its range ends at 0xF7200000 + 0x8000 =
  // 0xF7208000, the address that must belong to no module below.
  sim.Set("Drivers", "Driver2.Size", "0x8000");
  Start();
  EXPECT_EQ(GetKernelFileName(), u"\\SystemRoot\\system32\\ntoskrnl.exe");
  EXPECT_EQ(GetKernelBase(), rootkittest::kKernelBase);
  EXPECT_EQ(GetKernelSize(), 0x1F8000u);
  // Both bounds are strict.
  EXPECT_EQ(GetKernelModuleByAddress(0xF7100000), u"");
  EXPECT_EQ(GetKernelModuleByAddress(0xF7100010), u"C:\\Windows\\system32\\drivers\\rootkit.sys");
  // The end of rootkit.sys: 0xF7100000 plus its size 0x10000.
  EXPECT_EQ(GetKernelModuleByAddress(0xF7110000), u"");
  EXPECT_EQ(GetKernelModuleByAddress(0x804D8000), u"\\SystemRoot\\system32\\ntoskrnl.exe");
  // The last record (tcpip.sys, the driver loaded last) counts like every other.
  EXPECT_EQ(GetKernelModuleByAddress(0xF7200010), u"C:\\Windows\\system32\\drivers\\tcpip.sys");
  EXPECT_EQ(GetKernelModuleByAddress(0xF7208000), u"");
  Cardinal base = 1, size = 1;
  EXPECT_TRUE(GetKernelModuleByName(u"tcpip", base, size));
  EXPECT_EQ(base, 0xF7200000u);
  EXPECT_EQ(size, 0x8000u);
  // A failed lookup has to clear base, which still holds 0xF7200000 from the tcpip call before it.
  EXPECT_FALSE(GetKernelModuleByName(u"missing", base, size));
  EXPECT_EQ(base, 0u);
  // The name is matched without its directory and extension, and neither the surrounding spaces
  // nor the case matter.
  EXPECT_TRUE(GetKernelModuleByName(u" ROOTKIT ", base, size));
  EXPECT_EQ(base, 0xF7100000u);
  EXPECT_EQ(size, 0x10000u);
  TNamedNumberList list;
  ASSERT_TRUE(CreateKernelModuleList(list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].Number, 0xF7100000u);
  EXPECT_EQ(list[2].Number, 0xF7200000u);
}

TEST_F(RootkitMachine, NativeServiceNumbers) {
  Start();
  TNamedNumberList services{{u"old", 99}};
  ASSERT_TRUE(CreateNativeServiceList(services));
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services[1].Name, u"ZwCreateFile");
  EXPECT_EQ(services[1].Number, 5u);
  EXPECT_EQ(services[2].Number, 7u);
  EXPECT_EQ(services[3].Number, 8u);  // no usual stub: the last number plus 1
  // The list stores the Zw names; true asks for the same service under its Nt prefix.
  EXPECT_EQ(GetNativeServiceName(services, 5, true), u"NtCreateFile");
  EXPECT_EQ(GetNativeServiceName(services, 5, false), u"ZwCreateFile");
  EXPECT_EQ(GetNativeServiceName(services, 6, true), u"");
  // Number 5 already belongs to ZwCreateFile, so nothing is added and the size stays 4. Number 9
  // below is still free and gets its entry.
  AddNativeService(services, u"ZwOther", 5);
  EXPECT_EQ(services.size(), 4u);
  AddNativeService(services, u"ZwNext", 9);
  EXPECT_EQ(GetNativeServiceName(services, 9, true), u"NtNext");
}

// Without a kernel the queries answer with an empty name, a zero base and false, and the caller's
// list stays empty.
TEST_F(RootkitMachine, HostHasNoKernelList) {
  StartHost();
  EXPECT_EQ(GetKernelFileName(), u"");
  EXPECT_EQ(GetKernelBase(), 0u);
  TNamedNumberList list;
  EXPECT_FALSE(CreateKernelModuleList(list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
