// The simulated kernel's devices seen through CreateFileW and DeviceIoControl: which links exist
// (only while their driver is loaded, never on the host), the kernel state read from machine.ini,
// and the device side's checks of every request (sizes, codes, the trusted-process handshake).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/SimDevices.h"
#include "platform/WinFile.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "platform/WinReg.h"
#include "platform/WinVolume.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

using testsupport::SimDriverImage;

std::string ServiceReg(const std::string& svc, const std::string& file) {
  return "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + svc +
         "]\r\n\"Type\"=dword:00000001\r\n\"ImagePath\"=\"\\\\??\\\\C:\\\\Windows\\\\system32\\\\"
         "drivers\\\\" +
         file + "\"\r\n\r\n";
}

NTSTATUS Load(const std::u16string& service, bool unload = false) {
  String path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  // Only points at the characters of path, which therefore has to live until the driver call
  // returns.
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, path.c_str());
  return unload ? ZwUnloadDriver(&u) : ZwLoadDriver(&u);
}

// The caller owns the handle and must close it when the open succeeds.
HANDLE Open(const char16_t* link) {
  return CreateFileW(link, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One control call on a fresh handle; the error code (0 on success).
DWORD Call(const char16_t* link, DWORD function, const std::vector<uint8_t>& in,
           std::vector<uint8_t>& out, DWORD* returned = nullptr) {
  HANDLE h = Open(link);
  // On this path *returned is left as it was, so its value means something only after the device
  // was opened.
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD got = 0;
  // The function number sits above the two method bits, below the device type: 0x803 becomes
  // 0x22200C.
  BOOL ok = DeviceIoControl(h, 0x220000u | (function << 2), const_cast<uint8_t*>(in.data()),
                            DWORD(in.size()), out.data(), DWORD(out.size()), &got, nullptr);
  // Read before CloseHandle, which may replace the last error.
  DWORD e = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (returned) *returned = got;
  return e;
}

// Little-endian value followed by zeros up to size, which must be at least 4.
std::vector<uint8_t> U32(uint32_t v, size_t size = 4) {
  std::vector<uint8_t> b(size, 0);
  PutLE32(b.data(), v);
  return b;
}

// The constructor only describes the machine; nothing runs until Start. Tests add their own
// settings to sim first, then call Start, then load the drivers they need.
class SimDevices : public ::testing::Test {
 protected:
  SimDevices() : sim(dir / "m") {
    sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    sim.File('C', "Windows/system32/drivers/main.sys", SimDriverImage("QVT", "\\\\.\\MainLink"));
    sim.File('C', "Windows/system32/drivers/rk.sys",
             SimDriverImage("QVTRK", "\\DosDevices\\RkLink"));
    sim.File('C', "Windows/system32/drivers/other.sys",
             SimDriverImage("OTHER", "\\\\.\\OtherLink"));
    sim.RegFile("svc.reg", "REGEDIT4\r\n\r\n" + ServiceReg("main", "main.sys") +
                               ServiceReg("rk", "rk.sys") + ServiceReg("other", "other.sys"));
    // Four services make 0 to 3 the valid indexes; the tests use 4 as the first one outside.
    sim.Set("Kernel", "ServiceCount", "4").Set("Kernel", "ServiceTable", "0x80501000");
    sim.Set("Kernel", "Service1", "0xF0000001");
    // Five bytes, so the readable region ends at 0x90000004.
    sim.Set("KernelMemory", "0x90000000", "0102030405");
  }
  void Start() { machine = std::make_unique<testsupport::ScopedMachine>(sim.Load()); }
  testsupport::TempDir dir;
  // Declared after dir, whose path it is built from, and before machine. Destruction runs in
  // reverse, so the machine goes first and the directory last.
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(SimDevices, LinksExistWhileTheirDriverIsLoaded) {
  Start();
  HANDLE h = Open(u"\\\\.\\MainLink");
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Load(u"main"), STATUS_SUCCESS);
  ASSERT_EQ(Load(u"rk"), STATUS_SUCCESS);
  ASSERT_EQ(Load(u"other"), STATUS_SUCCESS);
  // The second spelling has an extra backslash and lower case, and must still reach the same
  // device.
  for (const char16_t* link : {u"\\\\.\\MainLink", u"\\\\.\\\\mainlink", u"\\\\.\\RkLink"}) {
    h = Open(link);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // A driver the kernel loaded that is not one of the system's has no device here.
  EXPECT_EQ(Open(u"\\\\.\\OtherLink"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"\\\\.\\trwm415"), INVALID_HANDLE_VALUE);  // PDNDevice is off
  ASSERT_EQ(Load(u"main", true), STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\\\.\\MainLink"), INVALID_HANDLE_VALUE);
  // Raw disks stay unsupported.
  EXPECT_EQ(Open(u"\\\\.\\PhysicalDrive0"), INVALID_HANDLE_VALUE);
  // A different error from that of an unknown link, which gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(SimDevices, HostAndImageMachinesHaveNoKernel) {
  // Start is not called here, so the fixture's simulated machine never becomes the current one.
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  EXPECT_EQ(platform::SimKernelOf(platform::Current()), nullptr);
  EXPECT_EQ(Open(u"\\\\.\\QvtKernelDeviceLink"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(u"\\\\.\\trwm415"), INVALID_HANDLE_VALUE);
}

TEST_F(SimDevices, MainDeviceChecksEveryRequest) {
  Start();
  ASSERT_EQ(Load(u"main"), STATUS_SUCCESS);
  const char16_t* link = u"\\\\.\\MainLink";
  std::vector<uint8_t> out(4), small(3), none;
  DWORD got = 0;
  EXPECT_EQ(Call(link, 0x803, U32(1), out, &got), 0u);
  EXPECT_EQ(GetLE32(out.data()), 0xF0000001u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(Call(link, 0x803, U32(4), out), ERROR_INVALID_PARAMETER);  // beyond the table
  EXPECT_EQ(Call(link, 0x803, none, out), ERROR_INVALID_PARAMETER);    // no index
  // The index is valid; the call fails because three bytes cannot hold the four-byte entry.
  EXPECT_EQ(Call(link, 0x802, U32(0), small), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Call(link, 0x8FF, U32(0), out), ERROR_INVALID_FUNCTION);
  // Memory: only inside a region; a reply block smaller than the read is refused.
  std::vector<uint8_t> req(10, 0), mem(5);
  // A memory request has the address at offset 0 and the length at offset 4. Four bytes from
  // 0x90000001 are 02 03 04 05, so the first byte of the region must not appear.
  PutLE32(req.data(), 0x90000001u);
  PutLE32(req.data() + 4, 4);
  EXPECT_EQ(Call(link, 0x806, req, mem, &got), 0u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(mem[0], 2);
  EXPECT_EQ(mem[3], 5);
  // Five bytes from 0x90000001 would need 0x90000005, one past the region, though the reply buffer
  // is big enough.
  PutLE32(req.data() + 4, 5);
  EXPECT_EQ(Call(link, 0x806, req, mem), 998u);
  // Six bytes exceed both the region and the five-byte reply buffer; the error shows that the
  // buffer size is checked first.
  PutLE32(req.data() + 4, 6);
  EXPECT_EQ(Call(link, 0x806, req, mem), ERROR_INSUFFICIENT_BUFFER);
  PutLE32(req.data(), 0xFFFFFFFEu);  // wraps past the end of the address space
  // In 32 bits, 0xFFFFFFFE plus 4 is 2, so an end computed that way would lie below the start and
  // could pass a plain upper-bound test.
  PutLE32(req.data() + 4, 4);
  EXPECT_EQ(Call(link, 0x806, req, mem), 998u);
  // A write whose length claims more than was sent.
  std::vector<uint8_t> w(10, 0);
  PutLE32(w.data(), 0x90000000u);
  // The data starts at offset 8, so a request of ten bytes carries two; a length of 3 would need
  // eleven.
  PutLE32(w.data() + 4, 3);
  EXPECT_EQ(Call(link, 0x807, w, out), ERROR_INVALID_PARAMETER);
  PutLE32(w.data() + 4, 2);
  w[8] = 0xAA;
  EXPECT_EQ(Call(link, 0x807, w, out), 0u);
  uint8_t b = 0;
  // Reads from the kernel state directly, so the check does not depend on the device's own read
  // request.
  ASSERT_TRUE(platform::SimKernelOf(platform::Current())->Read(0x90000000u, 1, &b));
  EXPECT_EQ(b, 0xAA);
  // Unknown driver objects and empty names.
  std::vector<uint8_t> irp(112);
  // Two zero bytes are an empty UTF-16 name. This request treats it as a name that is not found,
  // while the next one rejects it as a parameter.
  EXPECT_EQ(Call(link, 0x80A, std::vector<uint8_t>{0, 0}, irp), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Call(link, 0x805, std::vector<uint8_t>{0, 0}, out), ERROR_INVALID_PARAMETER);
}

TEST_F(SimDevices, TrustedProcessHandshake) {
  Start();
  ASSERT_EQ(Load(u"main"), STATUS_SUCCESS);
  ASSERT_EQ(Load(u"rk"), STATUS_SUCCESS);
  platform::SimKernel& k = *platform::SimKernelOf(platform::Current());
  std::vector<uint8_t> req(16, 0), out(501);
  // Only the process ID is filled in; the other twelve bytes stay zero, and both devices must
  // refuse that.
  PutLE32(req.data(), GetCurrentProcessId());
  EXPECT_EQ(Call(u"\\\\.\\MainLink", 0x809, req, out), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Call(u"\\\\.\\RkLink", 0x810, req, out), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Call(u"\\\\.\\MainLink", 0x809, std::vector<uint8_t>(8), out), ERROR_INVALID_PARAMETER);
  // Three calls failed but two count: the eight-byte request was rejected for its size and is not
  // recorded as a failed handshake.
  EXPECT_EQ(k.handshakeFailures, 2u);
  EXPECT_TRUE(k.mainTrusted.empty());
  EXPECT_TRUE(k.rkTrusted.empty());
}

TEST_F(SimDevices, MonitorListAndItsBounds) {
  sim.File('C', "x.exe", "MZ");
  sim.Set("Process.1", "PID", "50").Set("Process.1", "Image", "C:\\x.exe");
  sim.Set("KernelProcess.1", "PID", "77")
      .Set("KernelProcess.1", "Name", "a-very-long-process-name.exe");
  Start();
  ASSERT_EQ(Load(u"rk"), STATUS_SUCCESS);
  const char16_t* link = u"\\\\.\\RkLink";
  // The reply has a fixed size of 8192 bytes, so a buffer one byte shorter is refused however few
  // processes there are.
  std::vector<uint8_t> list(8192), small(8191);
  EXPECT_EQ(Call(link, 0x801, U32(0), small), ERROR_INSUFFICIENT_BUFFER);
  DWORD got = 0;
  ASSERT_EQ(Call(link, 0x801, U32(0), list, &got), 0u);
  EXPECT_EQ(got, 8192u);
  // Records are 32 bytes long, with the process ID at offset 0 and the short name at offset 8. The
  // entry from Process.1 comes before the one from KernelProcess.1.
  EXPECT_EQ(GetLE32(&list[0]), 50u);
  EXPECT_EQ(GetLE32(&list[32]), 77u);
  // The short name keeps 15 characters and its terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&list[40])), "a-very-long-pro");
  // After two records, offset 64 holds the end mark in place of a process ID.
  EXPECT_EQ(GetLE32(&list[64]), 0xFFFFFFFFu);
  // Seventeen UTF-16 units; the 33 bytes tried below are one too few.
  std::vector<uint8_t> name(34);
  EXPECT_EQ(Call(link, 0x803, U32(2), name), ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> shortName(33);
  EXPECT_EQ(Call(link, 0x803, U32(1), shortName), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(Call(link, 0x803, U32(1), name), 0u);
  EXPECT_EQ(GetLE16(&name[0]), u'a');
  // Offset 30 is unit 15, so the wide name is also cut after 15 characters.
  EXPECT_EQ(GetLE16(&name[30]), 0);
}

TEST_F(SimDevices, KernelStateFromMachineIni) {
  // A limit of 0x0F is the last valid offset: 16 bytes, room for gates 0 and 1 at eight bytes
  // each.
  sim.Set("Kernel", "KeServiceTable", "0x80560000").Set("Kernel", "IdtLimit", "0x0F");
  sim.Set("Kernel", "Int1", "0x12345678").Set("Kernel", "PDNDevice", "1");
  sim.Set("KernelIrp", "\\Driver\\Disk", "1,2,3,bad,5");
  Start();
  platform::SimKernel& k = *platform::SimKernelOf(platform::Current());
  EXPECT_EQ(k.serviceCount, 4u);
  EXPECT_EQ(k.ServiceEntry(1), 0xF0000001u);
  // An index past the table gives 0 here, whereas the device request reports an error.
  EXPECT_EQ(k.ServiceEntry(4), 0u);
  uint8_t sdt[16];
  // The descriptor is made up from the settings: the table's address in the first word, the number
  // of services in the third.
  ASSERT_TRUE(k.Read(0x80560000u, 16, sdt));
  EXPECT_EQ(GetLE32(sdt), 0x80501000u);
  EXPECT_EQ(GetLE32(sdt + 8), 4u);
  uint8_t gate[8];
  ASSERT_TRUE(k.Read(k.idtBase + 8, 8, gate));
  // A gate splits the handler address, with the low half 0x5678 at offset 0 and the high half
  // 0x1234 at offset 6.
  EXPECT_EQ(uint32_t(GetLE16(gate + 6)) << 16 | GetLE16(gate), 0x12345678u);
  EXPECT_FALSE(k.Read(k.idtBase + 16, 1, gate));  // beyond the limit
  // The name was set in mixed case but is stored in upper case; at() throws if the key is missing.
  auto t = k.irpTables.at(u"\\DRIVER\\DISK");
  EXPECT_EQ(t[2], 3u);
  // The unreadable fourth entry becomes 0 and keeps its place, so the 5 after it stays at index 4.
  EXPECT_EQ(t[3], 0u);
  EXPECT_EQ(t[4], 5u);
  // The other product's device answers the main protocol with shifted codes only.
  std::vector<uint8_t> out(4);
  // No driver was loaded in this test; the PDNDevice setting alone provides the link. Code 0x810
  // here does the work of 0x800, returning the address set as KeServiceTable.
  EXPECT_EQ(Call(u"\\\\.\\trwm415", 0x800 + 16, U32(0), out), 0u);
  EXPECT_EQ(GetLE32(out.data()), 0x80560000u);
  EXPECT_EQ(Call(u"\\\\.\\trwm415", 0x800, U32(0), out), ERROR_INVALID_FUNCTION);
}

}  // namespace
