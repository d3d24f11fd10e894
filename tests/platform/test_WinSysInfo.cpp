// The native query's process list, kernel module list and handle table on a simulated machine,
// and WriteProcessMemory into the simulated module images.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinSysInfo.h"
#include "platform/WinToken.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;

// Checks the records NtQuerySystemInformation packs for processes, kernel modules and handles by
// reading them at fixed byte offsets, and checks memory writes into module images. The fixture
// only describes the machine; each test loads it with sim.Load() into a ScopedMachine, so settings
// a test adds must come before that call. Query then fetches a whole table, and the tests walk its
// raw bytes.
class SysInfo : public ::testing::Test {
 protected:
  SysInfo() : sim(dir / "m") {
    sim.File('C', "apps/a.exe", std::string("MZ") + std::string(5000, 'a'));
    sim.File('C', "apps/b.exe", "MZ");
    sim.Set("Process.1", "PID", "100").Set("Process.1", "Image", "C:\\apps\\a.exe");
    sim.Set("Process.1", "Threads", "3").Set("Process.1", "Handles", "4");
    // Process 200 sets neither Threads nor Handles, yet the handle table is expected to hold 2
    // handles for it.
    sim.Set("Process.2", "PID", "200").Set("Process.2", "Image", "C:\\apps\\b.exe");
    sim.Set("Process.2", "ParentPID", "100");
    // This PID has no Process section: it is absent from the process list but still owns one
    // handle in the handle table.
    sim.Set("KernelProcess.1", "PID", "666");
    sim.Set("Kernel", "KernelBase", "0x80400000").Set("Kernel", "KernelSize", "0x100000");
    sim.Set("Drivers", "Driver1", "C:\\Windows\\system32\\drivers\\x.sys");
    sim.Set("Drivers", "Driver1.Base", "0xF7100000").Set("Drivers", "Driver1.Size", "0x3000");
  }
  std::vector<uint8_t> Query(ULONG cls) {
    ULONG need = 0;
    // The sizing call must fail yet still report the length; the second call gets exactly that
    // much room, so a length reported too small would show up as a failed query.
    EXPECT_EQ(NtQuerySystemInformation(cls, nullptr, 0, &need), STATUS_INFO_LENGTH_MISMATCH);
    std::vector<uint8_t> buf(need);
    ULONG got = 0;
    EXPECT_EQ(NtQuerySystemInformation(cls, buf.data(), need, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, need);
    return buf;
  }
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
};

TEST_F(SysInfo, ProcessListWithNames) {
  testsupport::ScopedMachine m(sim.Load());
  std::vector<uint8_t> b = Query(SystemProcessInformation);
  std::vector<std::pair<uint32_t, std::u16string>> seen;
  // The name's address sits in a 32-bit field, so only the low half of the buffer's address is
  // kept; the unsigned subtraction wraps and yields the name's offset inside the buffer even where
  // addresses are 64 bits wide.
  const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(b.data()));
  for (size_t at = 0;;) {
    const uint8_t* r = b.data() + at;
    std::u16string name;
    const uint16_t len = GetLE16(r + 56);
    const uint32_t off = GetLE32(r + 60) - base;
    for (uint16_t i = 0; i < len / 2; ++i) name += char16_t(GetLE16(b.data() + off + 2 * i));
    seen.push_back({GetLE32(r + 68), name});
    if (GetLE32(r + 68) == 100) {
      EXPECT_EQ(GetLE32(r + 4), 3u);
    }
    if (GetLE32(r + 68) == 200) {
      EXPECT_EQ(GetLE32(r + 72), 100u);
    }
    // A next-offset of zero marks the last record. It is tested after the record is stored,
    // otherwise b.exe would be lost.
    if (!GetLE32(r)) break;
    at += GetLE32(r);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<uint32_t, std::u16string>{0, u""}));
  EXPECT_EQ(seen[1], (std::pair<uint32_t, std::u16string>{100, u"a.exe"}));
  EXPECT_EQ(seen[2], (std::pair<uint32_t, std::u16string>{200, u"b.exe"}));
}

TEST_F(SysInfo, ModulesAndHandles) {
  testsupport::ScopedMachine m(sim.Load());
  std::vector<uint8_t> b = Query(SystemModuleInformation);
  ASSERT_EQ(GetLE32(b.data()), 2u);
  // Entries start after the 4-byte count and are 284 bytes long, so the second one begins at 4 +
  // 284 = 288.
  EXPECT_EQ(GetLE32(b.data() + 4 + 8), 0x80400000u);
  EXPECT_EQ(GetLE32(b.data() + 4 + 12), 0x100000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 4 + 28)),
            "\\SystemRoot\\system32\\ntoskrnl.exe");
  EXPECT_EQ(GetLE32(b.data() + 4 + 284 + 8), 0xF7100000u);
  EXPECT_EQ(GetLE32(b.data() + 4 + 284 + 12), 0x3000u);
  EXPECT_EQ(GetLE16(b.data() + 4 + 284 + 26), 28u);  // the file name's offset in the path

  b = Query(SystemHandleInformation);
  ASSERT_EQ(GetLE32(b.data()), 4u + 2u + 1u);
  std::vector<uint32_t> owners;
  for (uint32_t i = 0; i < GetLE32(b.data()); ++i) owners.push_back(GetLE32(b.data() + 4 + 16 * i));
  EXPECT_EQ(owners, (std::vector<uint32_t>{100, 100, 100, 100, 200, 200, 666}));
}

TEST_F(SysInfo, OtherMachinesAndClasses) {
  uint8_t buf[64];
  {
    testsupport::ScopedMachine m(platform::MakeHostMachine());
    EXPECT_EQ(NtQuerySystemInformation(SystemModuleInformation, buf, 64, nullptr),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(NtQuerySystemInformation(SystemHandleInformation, buf, 64, nullptr),
              STATUS_NOT_IMPLEMENTED);
    uint8_t b = 0;
    // Starts nonzero so that the check for 0 proves the failed call wrote the count.
    SIZE_T n = 7;
    EXPECT_FALSE(WriteProcessMemory(GetCurrentProcess(), buf, &b, 1, &n));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(n, 0u);
  }
  testsupport::ScopedMachine m(sim.Load());
  EXPECT_EQ(NtQuerySystemInformation(99, buf, 64, nullptr), STATUS_INVALID_INFO_CLASS);
}

TEST_F(SysInfo, WriteProcessMemoryChangesTheModuleImage) {
  // Makes process 100 the one GetCurrentProcess stands for, so the write lands in the image
  // FindProcess reports below.
  sim.Set("Processes", "Self", "100");
  testsupport::ScopedMachine m(sim.Load());
  platform::ProcessEntry e;
  ASSERT_TRUE(platform::FindProcess(100, e, true));
  ASSERT_FALSE(e.modules.empty());
  auto* at = reinterpret_cast<void*>(uintptr_t(e.modules[0].base + 16));
  const uint8_t data[] = {1, 2, 3};
  SIZE_T n = 0;
  ASSERT_TRUE(WriteProcessMemory(GetCurrentProcess(), at, data, 3, &n));
  EXPECT_EQ(n, 3u);
  uint8_t back[3] = {};
  ASSERT_TRUE(ReadProcessMemory(GetCurrentProcess(), at, back, 3, &n));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(data, data + 3));
  // Across the image's end nothing is written.
  auto* end = reinterpret_cast<void*>(uintptr_t(e.modules[0].base + e.modules[0].size - 1));
  EXPECT_FALSE(WriteProcessMemory(GetCurrentProcess(), end, data, 3, &n));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  // A handle opened for reading only cannot write.
  HANDLE h = OpenProcess(PROCESS_VM_READ, FALSE, 200);
  ASSERT_TRUE(h);
  EXPECT_FALSE(WriteProcessMemory(h, at, data, 3, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

}  // namespace
