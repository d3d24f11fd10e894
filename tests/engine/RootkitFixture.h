#pragma once
// A simulated machine for the anti-rootkit checks: a kernel file whose service table, service code,
// exports, SYSENTER entry and table-setting instruction the simulated kernel mirrors (the file is
// built for another image base, so the checks must rebase it), a system ntdll.dll with service
// stubs, a kernel32.dll that the own process has loaded, and the own process (qvt.exe) whose
// memory holds the import address table as the loader binds it. Tests plant hooks in the own
// process's memory or in the simulated kernel and run the checks; XML items are recorded through
// the engine's XML logger link.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "DriverFixture.h"
#include "core/zEngineContext.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zQVTDriver.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "platform/WinProcess.h"
#include "platform/WinToken.h"
#include "support/PeWriter.h"
#include "support/XMLLogRecorder.h"

namespace rootkittest {

constexpr uint32_t kKernelBase = 0x804D7000;
constexpr uint32_t kKernelFileBase = 0x00400000;
constexpr uint32_t kServiceCount = 60;
constexpr uint32_t kK32Base = 0x7C800000;
constexpr uint32_t kExeBase = 0x00400000;

inline std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
  b[at + 2] = uint8_t(v >> 16);
  b[at + 3] = uint8_t(v >> 24);
}

// The kernel's .text (RVA 0x1000): services at 0x40 * n, KeFoo at 0xF00, KiFastCallEntry at 0xF40,
// the SYSENTER set-up at 0xF80, the table store at 0xFA0 and after it the other uses of the
// descriptor (mov esi/edi at 0xFB0, mov eax at 0xFC0, mov edx at 0xFC8); absolute addresses for
// ABase.
inline std::vector<uint8_t> KernelText(uint32_t ABase) {
  std::vector<uint8_t> t(0x3000, 0xCC);
  for (uint32_t n = 0; n < kServiceCount; ++n) {
    const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x6A, uint8_t(n + 1), 0x33, 0xC0, 0x5D,
                            0xC2, 0x08, 0x00, 0x90, 0x90, 0x90, 0x90,           0x90, 0x90, 0x90};
    std::copy(std::begin(code), std::end(code), t.begin() + 0x40 * n);
  }
  const uint8_t foo[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x40, 0x5D, 0xC3,
                         0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  std::copy(std::begin(foo), std::end(foo), t.begin() + 0xF00);
  const uint8_t sysenter[] = {0x68, 0, 0, 0, 0, 0x68, 0x76, 0x01, 0x00, 0x00, 0xE8, 0, 0, 0, 0};
  std::copy(std::begin(sysenter), std::end(sysenter), t.begin() + 0xF80);
  Put32(t, 0xF81, ABase + 0x1F40);
  t[0xFA0] = 0xC7;
  t[0xFA1] = 0x05;
  Put32(t, 0xFA2, ABase + 0x4000);
  Put32(t, 0xFA6, ABase + 0x4010);
  t[0xFB0] = 0xBE;
  Put32(t, 0xFB1, ABase + 0x4000);
  t[0xFB5] = 0xBF;
  Put32(t, 0xFB6, ABase + 0x4100);
  t[0xFC0] = 0xA1;
  Put32(t, 0xFC1, ABase + 0x4000);
  t[0xFC8] = 0x8B;
  t[0xFC9] = 0x15;
  Put32(t, 0xFCA, ABase + 0x4008);
  return t;
}

inline std::vector<uint8_t> KernelFile() {
  testsupport::PeWriter w;
  w.imageBase = kKernelFileBase;
  w.sections.push_back({".text", KernelText(kKernelFileBase), 0x60000020, 0});
  std::vector<uint8_t> data(0x1000, 0);
  Put32(data, 0, kKernelFileBase + 0x4010);
  Put32(data, 8, kServiceCount);
  Put32(data, 12, kKernelFileBase + 0x4010 + 4 * kServiceCount);
  for (uint32_t n = 0; n < kServiceCount; ++n)
    Put32(data, 0x10 + 4 * n, kKernelFileBase + 0x1000 + 0x40 * n);
  w.sections.push_back({".data", data, 0xC0000040, 0});
  w.exportDllName = "ntoskrnl.exe";
  w.exports = {{"KeFoo", 0x1F00}, {"KeServiceDescriptorTable", 0x4000}};
  w.relocations = {0x1F81, 0x1FA2, 0x1FA6, 0x1FB1, 0x1FB6, 0x1FC1, 0x1FCA, 0x4000, 0x400C};
  for (uint32_t n = 0; n < kServiceCount; ++n) w.relocations.push_back(0x4010 + 4 * n);
  return w.Build();
}

// ntdll.dll: ZwAccessCheck 0, ZwCreateFile 5, ZwOpenKey 7 (usual stubs), ZwQueryX (no stub: 8).
inline std::vector<uint8_t> NtdllFile() {
  testsupport::PeWriter w;
  w.imageBase = 0x7C900000;
  std::vector<uint8_t> t(0x100, 0x90);
  const uint8_t nums[] = {0, 5, 7};
  for (int i = 0; i < 3; ++i) {
    t[0x20 * i] = 0xB8;
    t[0x20 * i + 1] = nums[i];
    t[0x20 * i + 2] = t[0x20 * i + 3] = t[0x20 * i + 4] = 0;
  }
  t[0x60] = 0x8B;
  t[0x61] = 0xFF;
  w.sections.push_back({".text", t, 0x60000020, 0});
  w.exportDllName = "ntdll.dll";
  w.exports = {{"ZwAccessCheck", 0x1000},
               {"ZwCreateFile", 0x1020},
               {"ZwOpenKey", 0x1040},
               {"ZwQueryX", 0x1060}};
  return w.Build();
}

// ntdll.dll with the system-call stubs of ZwQuerySystemInformation (service 0xAD) and
// ZwWriteVirtualMemory (0x115), which a private copy of the file issues itself.
inline std::vector<uint8_t> NtdllWithSystemCalls() {
  testsupport::PeWriter w;
  w.imageBase = 0x7C900000;
  std::vector<uint8_t> t(0x100, 0x90);
  const uint8_t query[] = {0xB8, 0xAD, 0x00, 0x00, 0x00, 0xBA, 0x00, 0x03, 0xFE, 0x7F, 0xFF, 0x12};
  const uint8_t write[] = {0xB8, 0x15, 0x01, 0x00, 0x00, 0xBA, 0x00, 0x03, 0xFE, 0x7F, 0xFF, 0x12};
  std::copy(std::begin(query), std::end(query), t.begin());
  std::copy(std::begin(write), std::end(write), t.begin() + 0x20);
  w.sections.push_back({".text", t, 0x60000020, 0});
  w.exportDllName = "ntdll.dll";
  w.exports = {{"ZwQuerySystemInformation", 0x1000}, {"ZwWriteVirtualMemory", 0x1020}};
  return w.Build();
}

// kernel32.dll: CloseHandle 0x1000, CreateFileW 0x1040, ReadFile 0x1080, WriteFile 0x10C0, and a
// spare piece of code at 0x1100 (where a planted export redirection points).
inline std::vector<uint8_t> Kernel32File() {
  testsupport::PeWriter w;
  w.imageBase = kK32Base;
  std::vector<uint8_t> t(0x200, 0xCC);
  for (int f = 0; f < 4; ++f) {
    const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x51, uint8_t(0x10 + f),
                            0x33, 0xC0, 0x5D, 0xC2, 0x04, 0x00, 0x90,
                            0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    std::copy(std::begin(code), std::end(code), t.begin() + 0x40 * f);
  }
  const uint8_t spare[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x33, 0xC0, 0x8B, 0xE5,
                           0x5D, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  std::copy(std::begin(spare), std::end(spare), t.begin() + 0x100);
  w.sections.push_back({".text", t, 0x60000020, 0});
  w.exportDllName = "kernel32.dll";
  w.characteristics = 0x2102;
  w.exports = {{"CloseHandle", 0x1000},
               {"CreateFileW", 0x1040},
               {"ReadFile", 0x1080},
               {"WriteFile", 0x10C0}};
  return w.Build();
}

// qvt.exe importing CreateFileW, ReadFile and CloseHandle from kernel32.dll; with ABound the import
// address table holds the addresses the loader binds (the memory image of the own process).
inline std::vector<uint8_t> OwnExe(bool ABound, uint32_t& AIatRva) {
  testsupport::PeWriter w;
  w.imageBase = kExeBase;
  w.sections.push_back({".text", std::vector<uint8_t>(0x100, 0x90), 0x60000020, 0});
  w.imports = {{"kernel32.dll", {"CreateFileW", "ReadFile", "CloseHandle"}, {}, false}};
  std::vector<uint8_t> f = w.Build();
  const auto& l = w.layout();
  AIatRva = l.iatRva.at("kernel32.dll");
  if (ABound) {
    const auto& s = l.sections.at(".idata");
    const uint32_t off = s.fileOffset + (AIatRva - s.rva);
    Put32(f, off, kK32Base + 0x1040);
    Put32(f, off + 4, kK32Base + 0x1080);
    Put32(f, off + 8, kK32Base + 0x1000);
  }
  return f;
}

class RootkitMachine : public drivertest::DriverMachine {
 protected:
  RootkitMachine() {
    sim.Set("Machine", "Version", "5.1.2600");
    sim.File('C', "Windows/system32/ntoskrnl.exe", Str(KernelFile()));
    sim.File('C', "Windows/system32/ntdll.dll", Str(NtdllFile()));
    sim.File('C', "Windows/system32/kernel32.dll", Str(Kernel32File()));
    sim.File('C', "QVT/qvt.exe", Str(OwnExe(false, iatRva)));
    sim.File('C', "QVT/qvt.mem", Str(OwnExe(true, iatRva)));
    sim.File('C', "Windows/system32/drivers/rootkit.sys", "MZ");
    sim.File('C', "Windows/system32/drivers/tcpip.sys", "MZ");
    sim.File('C', "apps/a.exe", "MZ");
    sim.Set("Kernel", "KernelBase", "0x804D7000")
        .Set("Kernel", "KeServiceTable", "0x804DB000")
        .Set("Kernel", "ServiceTable", "0x804DB010")
        .Set("Kernel", "ServiceCount", std::to_string(kServiceCount))
        .Set("Kernel", "SysenterEip", "0x804D8F40");
    sim.Set("Drivers", "Driver1", "C:\\Windows\\system32\\drivers\\rootkit.sys")
        .Set("Drivers", "Driver1.Base", "0xF7100000")
        .Set("Drivers", "Driver2", "C:\\Windows\\system32\\drivers\\tcpip.sys")
        .Set("Drivers", "Driver2.Base", "0xF7200000");
    sim.Set("Processes", "Self", "500");
    sim.Set("Process.500", "PID", "500")
        .Set("Process.500", "Image", "C:\\QVT\\qvt.exe")
        .Set("Process.500", "Memory", "C:\\QVT\\qvt.mem")
        .Set("Process.500", "Module1", "C:\\Windows\\system32\\kernel32.dll");
    sim.Set("Process.100", "PID", "100").Set("Process.100", "Image", "C:\\apps\\a.exe");
  }
  ~RootkitMachine() override {
    TEngineContext& ctx = EngineContext();
    ctx.Driver.reset();
    ctx.DriverRK.reset();
    ctx.RootkitBase.reset();
    ctx.VirFileList.reset();
    ctx.XMLLogger.reset();
    ctx.STOP = false;
    SetXMLLogLink({});
  }
  // Loads the machine, puts the kernel's code into the simulated kernel memory and gives the engine
  // context a main driver, a rootkit database object, a detected-objects list and an XML recorder.
  void StartRootkit() {
    Start();
    Kernel().memory[kKernelBase + 0x1000] = KernelText(kKernelBase);
    TEngineContext& ctx = EngineContext();
    ctx.Driver = MakeOwnedNew<TQVTDriver>();
    ctx.Driver->SetDriverPath(DriverDir());
    ctx.Driver->KMBase = &kmbase;
    ctx.RootkitBase = MakeOwnedNew<TRootkitBase>(u"C:\\BASE\\");
    ctx.VirFileList = MakeOwnedNew<TVirFileList>();
    testsupport::RecordEngineXMLLog(xml, cleared);
  }
  // Own process memory.
  static bool WriteOwn(uint32_t addr, const std::vector<uint8_t>& bytes) {
    win::SIZE_T n = 0;
    return win::WriteProcessMemory(win::GetCurrentProcess(),
                                   reinterpret_cast<void*>(uintptr_t(addr)), bytes.data(),
                                   bytes.size(), &n) != 0;
  }
  static std::vector<uint8_t> ReadOwn(uint32_t addr, size_t size) {
    std::vector<uint8_t> b(size);
    win::SIZE_T n = 0;
    win::ReadProcessMemory(win::GetCurrentProcess(), reinterpret_cast<const void*>(uintptr_t(addr)),
                           b.data(), size, &n);
    return b;
  }
  // Lines of the log that contain the text.
  size_t LogCount(const String& part) const {
    return size_t(std::count_if(log.begin(), log.end(),
                                [&](const String& l) { return l.find(part) != String::npos; }));
  }
  bool LogHas(const String& part) const { return LogCount(part) > 0; }
  std::vector<String> Items(const String& tag) const {
    std::vector<String> out;
    for (auto& [t, d] : xml)
      if (t == tag) out.push_back(d);
    return out;
  }
  std::vector<String> Found() const {
    std::vector<String> out;
    for (const TVirusRec& r : EngineContext().VirFileList->VirFileList) out.push_back(r.FileName);
    return out;
  }

  uint32_t iatRva = 0;
  std::vector<std::pair<String, String>> xml;
  std::vector<String> cleared;
};

}  // namespace rootkittest
