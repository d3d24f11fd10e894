// The main driver's client against the simulated kernel's device: install, load, a request of each
// kind with its reply, the size limits, the PDN variant's shifted codes, unload and uninstall, and
// the failure paths of 64-bit Windows and of the host machine.

#include <cstring>
#include <filesystem>
#include <vector>

#include "DriverFixture.h"
#include "core/zRegFacts.h"
#include "engine/zQVTDriver.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "rtl/CodePages.h"

namespace {

using drivertest::DriverMachine;

// Fixture whose simulated kernel holds a known value behind each request the tests make, so a
// reply can be compared with an exact number. The settings go in before a test body calls Start(),
// and tests that need more add it to sim before that call too.
class MainDriver : public DriverMachine {
 protected:
  MainDriver() {
    sim.Set("Kernel", "KeServiceTable", "0x80560000")
        .Set("Kernel", "ServiceTable", "0x80501000")
        .Set("Kernel", "ServiceCount", "10")
        .Set("Kernel", "Service3", "0xF7001234")
        .Set("Kernel", "SysenterEip", "0x8053D000")
        .Set("Kernel", "IdtBase", "0x8003F400")
        .Set("Kernel", "IdtLimit", "0xFF")
        .Set("Kernel", "Int14", "0xF7005678")
        .Set("KernelMemory", "0x80700000", "DE AD BE EF 01 02 03 04")
        .Set("KernelIrp", "\\Driver\\Tcpip", "0x10,0x20,0x30");
  }
  // Must run after Start(). It uses EXPECT because gtest's ASSERT macros return without a value
  // and so cannot stand in a function that returns one. A failed install or load is therefore
  // reported, but the caller still gets the client and goes on. KMBase points at the fixture's own
  // kmbase.
  std::unique_ptr<TQVTDriver> Installed() {
    auto d = std::make_unique<TQVTDriver>();
    d->SetDriverPath(DriverDir());
    d->KMBase = &kmbase;
    EXPECT_TRUE(d->InstallDriver());
    EXPECT_TRUE(d->LoadDriver());
    return d;
  }
};

TEST_F(MainDriver, InstallLoadUnloadUninstall) {
  Start();
  TQVTDriver d;
  EXPECT_EQ(d.DriverLinkName, u"\\\\.\\\\QvtKernelDeviceLink");
  const String svc = AnsiToString(GetQVTSvcName(8, 1));
  EXPECT_EQ(d.DriverSvcName, svc);
  EXPECT_EQ(d.DriverName(), svc + u".sys");
  d.SetDriverPath(DriverDir());
  d.KMBase = &kmbase;
  EXPECT_FALSE(d.Loaded());
  ASSERT_TRUE(d.InstallDriver());
  // The name set at construction does not survive the install, which puts this one in its place. A
  // client that loads without installing therefore has to be given the link by hand, as
  // AlreadyLoadedCountsAsLoaded does.
  EXPECT_EQ(d.DriverLinkName, u"\\\\.\\QvtMainLink");
  EXPECT_TRUE(FileExists(DriverDir() + d.DriverName()));
  EXPECT_TRUE(ServiceKeyExists(svc));
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.back(), u"InstallDriver " + svc + u",\"" + DriverDir() + d.DriverName() + u"\"");
  ASSERT_TRUE(d.LoadDriver());
  EXPECT_TRUE(d.Loaded());
  EXPECT_EQ(d.LastStatus, 0u);
  EXPECT_EQ(d.CallDriver_GET_SDT_PTR(), 0x80501000u);

  EXPECT_TRUE(d.UnLoadDriver());
  EXPECT_FALSE(d.Loaded());
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  // After the unload a value request answers 0, the same as any failed one, so 0 alone does not
  // tell the reason. LastStatus does.
  EXPECT_EQ(d.CallDriver_GET_SDT_PTR(), 0u);
  EXPECT_TRUE(d.UnInstallDriver());
  EXPECT_FALSE(FileExists(DriverDir() + d.DriverName()));
  EXPECT_FALSE(ServiceKeyExists(svc));
  EXPECT_EQ(debug.back(), u"UnInstallDriver " + svc);
}

TEST_F(MainDriver, ValueRequestsAndTheServiceTable) {
  Start();
  auto d = Installed();
  EXPECT_EQ(d->CallDriver_GET_KESDT_PTR(), 0x80560000u);
  EXPECT_EQ(d->CallDriver_GET_SDT_PTR(), 0x80501000u);
  EXPECT_EQ(d->CallDriver_GET_SDT_COUNT(), 10u);
  EXPECT_EQ(d->CallDriver_GET_SDT_ENTRY(3), 0xF7001234u);
  EXPECT_EQ(d->CallDriver_GET_SDT_ENTRY(10), 0u);  // beyond the table: the request fails
  // The write is proved by reading the same entry back. The table holds 10 entries, so 3 is
  // accepted, while index 10 is one past the last and is refused for writing as it was for
  // reading.
  EXPECT_TRUE(d->CallDriver_SET_SDT_ENTRY(3, 0x80612345u));
  EXPECT_EQ(d->CallDriver_GET_SDT_ENTRY(3), 0x80612345u);
  EXPECT_FALSE(d->CallDriver_SET_SDT_ENTRY(10, 1));
  // The table is kernel memory too: KeServiceDescriptorTable names it and its count.
  uint8_t sdt[16] = {};
  ASSERT_TRUE(d->CallDriver_READ_MEMORY(sdt, 0x80560000u, 16));
  // The descriptor starts with the table's address and has the entry count at offset 8. Both must
  // agree with what the separate value requests returned above.
  EXPECT_EQ(GetLE32(sdt), 0x80501000u);
  EXPECT_EQ(GetLE32(sdt + 8), 10u);
  // 16 bytes came back but the recorded size is 10, so requestSizes measures what the client sends
  // and not the reply.
  EXPECT_EQ(Kernel().requestSizes[Kernel().requests.size() - 1], 10u);

  EXPECT_EQ(d->CallDriver_GET_CPU_176REG(), 0x8053D000u);
  EXPECT_TRUE(d->CallDriver_SET_CPU_176REG(0x8100AAAAu));
  EXPECT_EQ(d->CallDriver_GET_CPU_176REG(), 0x8100AAAAu);

  TIDT idt;
  ASSERT_TRUE(d->CallDriver_GET_IDT(idt));
  EXPECT_EQ(idt.Size, 0xFF);
  EXPECT_EQ(idt.Base, 0x8003F400u);
  uint8_t gate[8];
  // Gates are 8 bytes each, so gate 14 lies at 0x8003F400 + 112 = 0x8003F470. Its bytes 112 to 119
  // are within the limit of 0xFF, which is the offset of the last valid byte.
  ASSERT_TRUE(d->CallDriver_DUMP_MEMORY(gate, idt.Base + 14 * 8, 8));
  TIDTGATE g = ReadIDTGate(gate);
  // A gate stores the handler address in two halves: off2 = 0xF700 is the upper and off1 = 0x5678
  // the lower. The cast to Cardinal widens the upper half before the shift.
  EXPECT_EQ((Cardinal(g.off2) << 16) + g.off1, 0xF7005678u);
}

TEST_F(MainDriver, MemoryReadWriteAndTheirLimits) {
  Start();
  auto d = Installed();
  uint8_t buf[8] = {};
  ASSERT_TRUE(d->CallDriver_READ_MEMORY(buf, 0x80700000u, 4));
  // The bytes DE AD BE EF are read as a little-endian number, so the first byte in memory ends up
  // lowest.
  EXPECT_EQ(GetLE32(buf), 0xEFBEADDEu);
  // The region is 8 bytes long. Eight bytes from offset 4 would end at offset 12, and the whole
  // read fails instead of returning the four bytes that exist.
  EXPECT_FALSE(d->CallDriver_READ_MEMORY(buf, 0x80700004u, 8));  // leaves the region
  const uint8_t data[5] = {9, 8, 7, 6, 5};
  auto& k = Kernel();
  ASSERT_TRUE(d->CallDriver_WRITE_MEMORY(data, 0x80700002u, 5));
  // The function number sits two bits up in the control code: 0x807 << 2 is 0x201C, and together
  // with 0x222000 that gives 0x22201C.
  EXPECT_EQ(k.requests.back(), 0x222000u | (0x807u << 2));
  // A write carries 8 bytes ahead of its data, so 5 bytes of data make a request of 13.
  EXPECT_EQ(k.requestSizes.back(), 13u);
  ASSERT_TRUE(d->CallDriver_READ_MEMORY(buf, 0x80700000u, 8));
  // The write covered offsets 2 to 6. Offset 1 must keep its old byte, offset 2 holds the first
  // byte written and offset 6 the last.
  EXPECT_EQ(buf[1], 0xAD);
  EXPECT_EQ(buf[2], 9);
  EXPECT_EQ(buf[6], 5);

  // Limits are checked before anything is sent.
  size_t sent = k.requests.size();
  // One byte more than the largest read allowed, so the same buffer serves the refused call and
  // the one at the limit.
  std::vector<uint8_t> big(500002);
  EXPECT_FALSE(d->CallDriver_READ_MEMORY(big.data(), 0x80700000u, 500002));
  EXPECT_FALSE(d->CallDriver_DUMP_MEMORY(big.data(), 0x80700000u, 5002));
  EXPECT_FALSE(d->CallDriver_WRITE_MEMORY(big.data(), 0x80700000u, 494));
  EXPECT_FALSE(d->CallDriver_DELETE_FILE(String(251, u'a')));
  EXPECT_EQ(k.requests.size(), sent);
  // At the limit the request goes out (the device refuses memory it does not hold).
  EXPECT_FALSE(d->CallDriver_READ_MEMORY(big.data(), 0x80700000u, 500001));
  // The call failed just like those above, so only the request count shows that the device and not
  // the client refused it.
  EXPECT_EQ(k.requests.size(), sent + 1);
  EXPECT_FALSE(d->CallDriver_WRITE_MEMORY(big.data(), 0x90000000u, 493));
  // 493 bytes of data and the 8 ahead of them make 501. One byte more was refused above without
  // being sent.
  EXPECT_EQ(k.requestSizes.back(), 501u);
}

TEST_F(MainDriver, IrpTableTrustAndKernelDelete) {
  sim.File('C', "locked.exe", "MZ");
  Start();
  auto d = Installed();
  TIRPTable t;
  // Filled with a pattern so that entries the reply leaves alone would show. Three handlers are
  // configured, and entry 27, the last one named in IRP_MJ_NAMES here, must come back as 0 and not
  // as 0xAAAAAAAA.
  t.fill(0xAAAAAAAAu);
  const String name = u"\\Driver\\Tcpip";
  ASSERT_TRUE(d->CallDriver_IOCTL_Z_GETIRP(name, t));
  EXPECT_EQ(Kernel().requestSizes.back(), name.size() * 2 + 2);
  EXPECT_EQ(t[0], 0x10u);
  EXPECT_EQ(t[2], 0x30u);
  EXPECT_EQ(t[27], 0u);
  EXPECT_EQ(d->LastStatus, 0u);
  EXPECT_FALSE(d->CallDriver_IOCTL_Z_GETIRP(u"\\Driver\\Unknown01234", t));
  EXPECT_EQ(Kernel().requestSizes.back(), 42u);  // 20 characters and the terminator
  EXPECT_EQ(String(IRP_MJ_NAMES[0]), u"IRP_MJ_CREATE");
  EXPECT_EQ(String(IRP_MJ_NAMES[14]), u"IRP_MJ_DEVICE_CONTROL");
  EXPECT_EQ(String(IRP_MJ_NAMES[27]), u"IRP_MJ_PNP");

  // Emptied so that the two lines checked below come from the trust request alone and not from the
  // install and load.
  debug.clear();
  ASSERT_TRUE(d->CallDriver_IOCTL_Z_SETTRUSTEDPID());
  ASSERT_EQ(Kernel().mainTrusted.size(), 1u);
  EXPECT_EQ(Kernel().mainTrusted[0], win::GetCurrentProcessId());
  EXPECT_EQ(Kernel().handshakeFailures, 0u);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0], u"Open driver link");
  EXPECT_EQ(debug[1], u"IOCTL Query");

  ASSERT_TRUE(d->CallDriver_DELETE_FILE(u"C:\\locked.exe"));
  // The path has 13 characters and takes 26 bytes, so it is sent without a terminator, unlike the
  // driver name of the IRP request, which adds 2 bytes for one.
  EXPECT_EQ(Kernel().requestSizes.back(), 26u);
  EXPECT_FALSE(FileExists(u"C:\\locked.exe"));
  // The file is already gone, so the same request now fails.
  EXPECT_FALSE(d->CallDriver_DELETE_FILE(u"C:\\locked.exe"));
}

TEST_F(MainDriver, NotLoadedSendsNothing) {
  Start();
  TQVTDriver d;
  d.SetDriverPath(DriverDir());
  d.KMBase = &kmbase;
  ASSERT_TRUE(d.InstallDriver());  // installed, not loaded
  // Set to something other than the expected status, so a request that left the field alone would
  // be caught. The resets to 0 further down serve the same purpose.
  d.LastStatus = 7;
  EXPECT_EQ(d.CallDriver_GET_SDT_ENTRY(1), 0u);
  EXPECT_EQ(d.LastStatus, QVT_STATUS_NOT_LOADED);  // each request records its own status
  uint8_t b[4];
  EXPECT_FALSE(d.CallDriver_WRITE_MEMORY(b, 0, 4));
  EXPECT_EQ(d.LastStatus, QVT_STATUS_NOT_LOADED);
  d.LastStatus = 0;
  EXPECT_EQ(d.CallDriver_GET_CPU_176REG(), 0u);
  EXPECT_EQ(d.LastStatus, QVT_STATUS_NOT_LOADED);
  d.LastStatus = 0;
  EXPECT_FALSE(d.CallDriver_IOCTL_Z_SETTRUSTEDPID());
  EXPECT_EQ(d.LastStatus, QVT_STATUS_NOT_LOADED);
  // The zeros and failures above came from the client itself: the simulated device received no
  // request.
  EXPECT_TRUE(Kernel().requests.empty());
  d.UnInstallDriver();
}

TEST_F(MainDriver, AlreadyLoadedCountsAsLoaded) {
  Start();
  auto first = Installed();
  TQVTDriver second;
  second.SetDriverPath(DriverDir());
  // The second client never installs, and the install is what sets the working link, so it borrows
  // the first one's.
  second.DriverLinkName = first->DriverLinkName;
  ASSERT_TRUE(second.LoadDriver());
  // The system's answer that the image is already loaded stays in LastStatus although LoadDriver
  // returns true. Callers must go by the return value and not expect a status of 0.
  EXPECT_EQ(second.LastStatus, 0xC000010Eu);
  EXPECT_TRUE(second.Loaded());
  EXPECT_EQ(second.CallDriver_GET_SDT_COUNT(), 10u);
}

TEST_F(MainDriver, MissingRecordLeavesTheLinkEmpty) {
  // Takes the first record out of the driver list before the install looks for it. Without it
  // there is neither a link name nor an image to write.
  kmbase.Driver.erase(kmbase.Driver.begin());
  Start();
  TQVTDriver d;
  d.SetDriverPath(DriverDir());
  d.KMBase = &kmbase;
  EXPECT_TRUE(d.InstallDriver());  // the service is registered all the same
  EXPECT_TRUE(d.DriverLinkName.empty());
  EXPECT_FALSE(FileExists(DriverDir() + d.DriverName()));
  EXPECT_FALSE(d.LoadDriver());  // no image to load
  d.UnInstallDriver();
}

TEST_F(MainDriver, SixtyFourBitWindowsDisablesTheClient) {
  sim.Set("Machine", "Win64", "1");
  Start();
  TQVTDriver d;
  d.SetDriverPath(DriverDir());
  d.KMBase = &kmbase;
  EXPECT_FALSE(d.Enabled());
  EXPECT_FALSE(d.InstallDriver());
  EXPECT_FALSE(d.LoadDriver());
  EXPECT_FALSE(FileExists(DriverDir() + d.DriverName()));
  EXPECT_FALSE(ServiceKeyExists(d.DriverSvcName));
}

TEST_F(MainDriver, PDNVariantShiftsTheCodes) {
  // Provides the device the PDN client talks to. Without this setting the same requests fail, as
  // PDNDeviceMissingAnswersZero shows.
  sim.Set("Kernel", "PDNDevice", "1");
  Start();
  TQVTDriverPDN d;
  // This variant counts as loaded from construction and has no service name. Install, load, unload
  // and uninstall merely return true.
  EXPECT_TRUE(d.Loaded());
  EXPECT_TRUE(d.DriverSvcName.empty());
  EXPECT_EQ(d.IOC(0x809), 0x819u);
  EXPECT_TRUE(d.InstallDriver());
  EXPECT_TRUE(d.LoadDriver());
  EXPECT_EQ(d.CallDriver_GET_KESDT_PTR(), 0x80560000u);
  ASSERT_FALSE(Kernel().requests.empty());
  // The shift adds 0x10 to the function number, so this request goes out as 0x810, and 0x810 << 2
  // combined with 0x222000 is 0x222040.
  EXPECT_EQ(Kernel().requests.back(), 0x222040u);
  EXPECT_EQ(d.CallDriver_GET_SDT_ENTRY(3), 0xF7001234u);
  EXPECT_TRUE(d.UnLoadDriver());
  EXPECT_TRUE(d.UnInstallDriver());
  EXPECT_TRUE(platform::LoadedDrivers().empty());
}

TEST_F(MainDriver, PDNDeviceMissingAnswersZero) {
  Start();
  TQVTDriverPDN d;
  EXPECT_EQ(d.CallDriver_GET_SDT_COUNT(), 0u);
  uint8_t b[4];
  EXPECT_FALSE(d.CallDriver_READ_MEMORY(b, 0x80700000u, 4));
  // The request passes the loaded check, because this client always starts as loaded, and fails
  // only when the link is opened. The status is thus the system's own error and not
  // QVT_STATUS_NOT_LOADED.
  EXPECT_EQ(d.LastStatus, Cardinal(win::ERROR_FILE_NOT_FOUND));
}

TEST_F(MainDriver, HostMachineCannotLoad) {
  StartHost();
  testsupport::TempDir folder;
  TQVTDriver d;
  // The trailing backslash is needed because the driver's file name is appended directly to the
  // path.
  d.SetDriverPath(platform::HostPathToDrivePath(folder.path()) + u"\\");
  d.KMBase = &kmbase;
  // No driver file is written into this computer's folders, not even into the one given.
  EXPECT_FALSE(d.InstallDriver());
  EXPECT_EQ(d.LastStatus, Cardinal(win::ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_FALSE(d.LoadDriver());
  EXPECT_FALSE(d.Loaded());
  EXPECT_EQ(d.CallDriver_GET_SDT_PTR(), 0u);
  // A loaded flag alone does not reach a device: the link does not exist here.
  TQVTDriverPDN pdn;
  EXPECT_EQ(pdn.CallDriver_GET_SDT_PTR(), 0u);
  TIRPTable t{};
  EXPECT_FALSE(pdn.CallDriver_IOCTL_Z_GETIRP(u"\\Driver\\Tcpip", t));
  EXPECT_EQ(pdn.LastStatus, Cardinal(win::ERROR_FILE_NOT_FOUND));
  d.UnInstallDriver();
}

}  // namespace
