#include "engine/zQVTDriver.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "engine/zKMBase.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinVolume.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

const std::array<const char16_t*, 28> IRP_MJ_NAMES = {
    u"IRP_MJ_CREATE",
    u"IRP_MJ_CREATE_NAMED_PIPE",
    u"IRP_MJ_CLOSE",
    u"IRP_MJ_READ",
    u"IRP_MJ_WRITE",
    u"IRP_MJ_QUERY_INFORMATION",
    u"IRP_MJ_SET_INFORMATION",
    u"IRP_MJ_QUERY_EA",
    u"IRP_MJ_SET_EA",
    u"IRP_MJ_FLUSH_BUFFERS",
    u"IRP_MJ_QUERY_VOLUME_INFORMATION",
    u"IRP_MJ_SET_VOLUME_INFORMATION",
    u"IRP_MJ_DIRECTORY_CONTROL",
    u"IRP_MJ_FILE_SYSTEM_CONTROL",
    u"IRP_MJ_DEVICE_CONTROL",
    u"IRP_MJ_INTERNAL_DEVICE_CONTROL",
    u"IRP_MJ_SHUTDOWN",
    u"IRP_MJ_LOCK_CONTROL",
    u"IRP_MJ_CLEANUP",
    u"IRP_MJ_CREATE_MAILSLOT",
    u"IRP_MJ_QUERY_SECURITY",
    u"IRP_MJ_SET_SECURITY",
    u"IRP_MJ_POWER",
    u"IRP_MJ_SYSTEM_CONTROL",
    u"IRP_MJ_DEVICE_CHANGE",
    u"IRP_MJ_QUERY_QUOTA",
    u"IRP_MJ_SET_QUOTA",
    u"IRP_MJ_PNP",
};

TIDTGATE ReadIDTGate(const uint8_t* p) {
  TIDTGATE g;
  g.off1 = GetLE16(p);
  g.sel = GetLE16(p + 2);
  g.none = p[4];
  g.flags = p[5];
  g.off2 = GetLE16(p + 6);
  return g;
}

Cardinal QVTDriverCode(Cardinal AFunction) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, AFunction, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

bool QVTDriverRequest(const String& ALink, Cardinal ACode, const void* AIn, Cardinal AInSize,
                      void* AOut, Cardinal AOutSize, Cardinal& AReturned, Cardinal* AStatus) {
  AReturned = 0;
  win::HANDLE h = win::CreateFileW(ALink.c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (AStatus) *AStatus = win::GetLastError();
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD returned = 0;
  win::BOOL ok = win::DeviceIoControl(h, ACode, const_cast<void*>(AIn), AInSize, AOut, AOutSize,
                                      &returned, nullptr);
  const win::DWORD callError = ok ? 0 : win::GetLastError();
  win::CloseHandle(h);
  if (AStatus) *AStatus = callError;
  if (!ok) return false;
  AReturned = std::min<Cardinal>(returned, AOutSize);
  return true;
}

void MakeMainTrustRequest(Cardinal APid, Cardinal AR1, Cardinal AR2, uint8_t* AOut16) {
  // Shared with the main driver: the check mixes the process id with both random numbers, which
  // travel in a disguised form.
  PutLE32(AOut16, APid);
  PutLE32(AOut16 + 4, (APid * 0x9E3779B1u) ^ AR1 ^ std::rotl(AR2, 13) ^ 0x3C6EF372u);
  PutLE32(AOut16 + 8, AR1 ^ 0x5A17C3E9u);
  PutLE32(AOut16 + 12, AR2 + 0x0D15EA5Eu);
}

bool DriverInstallAllowed(bool ABootTime) {
  switch (platform::Current().kind) {
    case platform::MachineKind::Simulated:
      return true;
    case platform::MachineKind::Image:
      return ABootTime;
    default:
      return false;
  }
}

String QVTDriverServiceGroup() {
  String group;
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(u"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder", false))
      return String();
    std::vector<uint8_t> buf(4096, 0);
    Integer n = reg.ReadBinaryData(u"List", buf.data(), Integer(buf.size()));
    n = std::clamp<Integer>(n, 0, 4096);
    // The text between the first and the second zero character.
    size_t chars = size_t(n) / 2, i = 0;
    while (i < chars && GetLE16(&buf[i * 2]) != 0) ++i;
    if (i >= chars) return String();
    ++i;
    for (; i < chars; ++i) {
      char16_t c = char16_t(GetLE16(&buf[i * 2]));
      if (!c) break;
      group += c;
    }
    group = Trim(group);
  } catch (const Exception&) {
    group.clear();
  }
  return group;
}

// ---- TQVTDriverClient ----

TQVTDriverClient::TQVTDriverClient(int ADriverIndex, const char16_t* ATag, const char16_t* ADisplay,
                                   Cardinal AStartType, const char16_t* ALink)
    : FTag(ATag), FDisplay(ADisplay), FStartType(AStartType) {
  ServiceAPILoaded = LoadServiceAPI();
  if (ADriverIndex > 0) {
    DriverSvcName = AnsiToString(GetQVTSvcName(8, ADriverIndex));
    FDriverName = DriverSvcName + u".sys";
  }
  DriverLinkName = ALink;
}

bool TQVTDriverClient::CheckDriverEnabled() { return IsWinNT() && FEnabled && ServiceAPILoaded; }

bool TQVTDriverClient::InstallDriver() { return CheckDriverEnabled() && WriteAndRegister(); }

bool TQVTDriverClient::LoadDriver() {
  if (!CheckDriverEnabled()) return false;
  FLoaded = LoadNative();
  return FLoaded;
}

bool TQVTDriverClient::UnLoadDriver() {
  const bool ok = UnloadNative();
  FLoaded = false;
  return ok;
}

bool TQVTDriverClient::UnInstallDriver() { return UnregisterAndDelete(); }

bool TQVTDriverClient::WriteAndRegister() {
  if (!DriverInstallAllowed(FBootTime)) {
    AddToLog(u"$QVT2370 " + FDisplay, ltPlain);
    LastStatus = win::ERROR_NOT_SUPPORTED;
    return false;
  }
  const String file = DriverFile();
  if (KMBase) KMBase->CreateDriverFile(FTag, file, 0, DriverLinkName);
  LastStatus = Cardinal(RegisterDriverService(file, DriverSvcName, FDisplay, FStartType));
  return LastStatus == 0;
}

bool TQVTDriverClient::OpenBootStartKey(TRegistry& AReg) {
  const String group = QVTDriverServiceGroup();
  AReg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!AReg.OpenKey(u"SYSTEM\\CurrentControlSet\\Services\\" + DriverSvcName, false)) return false;
  if (!group.empty()) AReg.WriteString(u"Group", group);
  AReg.WriteInteger(u"Tag", 1);
  return true;
}

bool TQVTDriverClient::LoadNative() {
  LastStatus = Cardinal(LoadDriverNative(DriverSvcName));
  return LastStatus == 0 || LastStatus == 0xC000010Eu;
}

bool TQVTDriverClient::UnloadNative() { return UnloadDriverNative(DriverSvcName) == 0; }

bool TQVTDriverClient::UnregisterAndDelete() {
  LastStatus = Cardinal(UnregisterDriverService(DriverSvcName));
  if (DriverInstallAllowed(FBootTime)) {
    const String file = DriverFile();
    win::DeleteFileW(file.c_str());
  }
  return LastStatus == 0;
}

Cardinal TQVTDriverClient::HandshakeRandom() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(1, 0x7FFFFFFF)(gen);
}

// ---- TQVTDriver ----

TQVTDriver::TQVTDriver()
    : TQVTDriverClient(1, u"QVT", u"QVT Kernel Driver", 3, u"\\\\.\\\\QvtKernelDeviceLink") {
  // The main driver is never used on 64-bit Windows.
  FEnabled = !IsWow64();
}

bool TQVTDriver::InstallDriver() {
  if (!CheckDriverEnabled()) return false;
  const bool ok = WriteAndRegister();
  AddToDebugLog(u"InstallDriver " + DriverSvcName + u",\"" + DriverFile() + u"\"");
  return ok;
}

bool TQVTDriver::LoadDriver() {
  if (!CheckDriverEnabled()) return false;
  AddToDebugLog(u"LoadDriver " + DriverSvcName);
  FLoaded = LoadNative();
  return FLoaded;
}

bool TQVTDriver::UnLoadDriver() {
  AddToDebugLog(u"UnLoadDriver " + DriverSvcName);
  return TQVTDriverClient::UnLoadDriver();
}

bool TQVTDriver::UnInstallDriver() {
  AddToDebugLog(u"UnInstallDriver " + DriverSvcName);
  return UnregisterAndDelete();
}

Cardinal TQVTDriver::IOC(Cardinal AFunction) { return AFunction; }

Cardinal TQVTDriver::ValueRequest(Cardinal AFunction, Cardinal AArg) {
  if (!Loaded()) {
    LastStatus = QVT_STATUS_NOT_LOADED;
    return 0;
  }
  uint8_t in[4], out[4] = {};
  PutLE32(in, AArg);
  Cardinal returned = 0;
  if (!QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(AFunction)), in, 4, out, 4, returned,
                        &LastStatus))
    return 0;
  return GetLE32(out);
}

Cardinal TQVTDriver::CallDriver_GET_KESDT_PTR() { return ValueRequest(0x800, 0); }
Cardinal TQVTDriver::CallDriver_GET_SDT_PTR() { return ValueRequest(0x801, 0); }
Cardinal TQVTDriver::CallDriver_GET_SDT_COUNT() { return ValueRequest(0x802, 0); }
Cardinal TQVTDriver::CallDriver_GET_SDT_ENTRY(Cardinal N) { return ValueRequest(0x803, N); }

Cardinal TQVTDriver::CallDriver_GET_CPU_176REG() { return ValueRequest(0x808, 0); }

bool TQVTDriver::CallDriver_SET_SDT_ENTRY(Cardinal N, Cardinal NewPtr) {
  if (!Loaded()) return false;
  std::vector<uint8_t> in(101, 0), out(101, 0);
  PutLE32(&in[0], N);
  PutLE32(&in[4], NewPtr);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(0x804)), in.data(), 101, out.data(),
                          101, returned);
}

bool TQVTDriver::CallDriver_DELETE_FILE(const String& AFileName) {
  if (!Loaded()) return false;
  if (AFileName.size() > 250) return false;
  std::vector<uint8_t> in(501, 0);
  for (size_t i = 0; i < AFileName.size(); ++i) PutLE16(&in[i * 2], AFileName[i]);
  uint8_t out[4] = {};
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(0x805)), in.data(),
                          Cardinal(AFileName.size() * 2), out, 4, returned, &LastStatus);
}

bool TQVTDriver::ReadBlock(Cardinal AFunction, Cardinal ALimit, void* Buf, Cardinal MemAdd,
                           Cardinal MemSize) {
  if (!Loaded()) return false;
  if (MemSize > ALimit) return false;
  uint8_t in[10] = {};
  PutLE32(in, MemAdd);
  PutLE32(in + 4, MemSize);
  std::vector<uint8_t> out(ALimit, 0);
  Cardinal returned = 0;
  if (!QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(AFunction)), in, 10, out.data(), ALimit,
                        returned, &LastStatus))
    return false;
  Cardinal n = std::min(returned, MemSize);
  if (n && Buf) std::memcpy(Buf, out.data(), n);
  return true;
}

bool TQVTDriver::CallDriver_READ_MEMORY(void* Buf, Cardinal MemAdd, Cardinal MemSize) {
  return ReadBlock(0x806, 500001, Buf, MemAdd, MemSize);
}

bool TQVTDriver::CallDriver_DUMP_MEMORY(void* Buf, Cardinal MemAdd, Word MemSize) {
  return ReadBlock(0x812, 5001, Buf, MemAdd, MemSize);
}

bool TQVTDriver::CallDriver_WRITE_MEMORY(const void* Buf, Cardinal MemAdd, Cardinal MemSize) {
  if (!Loaded()) {
    LastStatus = QVT_STATUS_NOT_LOADED;
    return false;
  }
  if (MemSize > 493 || (MemSize && !Buf)) return false;
  std::vector<uint8_t> in(501, 0), out(501, 0);
  PutLE32(&in[0], MemAdd);
  PutLE32(&in[4], MemSize);
  if (MemSize) std::memcpy(&in[8], Buf, MemSize);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(0x807)), in.data(), MemSize + 8,
                          out.data(), 501, returned);
}

bool TQVTDriver::CallDriver_SET_CPU_176REG(Cardinal NewPtr) {
  if (!Loaded()) return false;
  uint8_t in[4];
  PutLE32(in, NewPtr);
  std::vector<uint8_t> out(101, 0);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(0x810)), in, 4, out.data(), 101,
                          returned);
}

bool TQVTDriver::CallDriver_GET_IDT(TIDT& IDT) {
  IDT = TIDT();
  if (!Loaded()) return false;
  uint8_t in[4] = {}, out[6] = {};
  Cardinal returned = 0;
  if (!QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(0x811)), in, 4, out, 6, returned))
    return false;
  IDT.Size = GetLE16(out);
  IDT.Base = GetLE32(out + 2);
  return true;
}

bool TQVTDriver::CallDriver_IOCTL_Z_SETTRUSTEDPID() {
  if (!Loaded()) {
    LastStatus = QVT_STATUS_NOT_LOADED;
    return false;
  }
  uint8_t in[16];
  MakeMainTrustRequest(win::GetCurrentProcessId(), HandshakeRandom(), HandshakeRandom(), in);
  std::vector<uint8_t> out(501, 0);
  AddToDebugLog(u"Open driver link");
  win::HANDLE h = win::CreateFileW(DriverLinkName.c_str(), win::GENERIC_READ, 0, nullptr,
                                   win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  LastStatus = win::GetLastError();
  if (h == win::INVALID_HANDLE_VALUE) return false;
  AddToDebugLog(u"IOCTL Query");
  win::DWORD returned = 0;
  win::BOOL ok = win::DeviceIoControl(h, QVTDriverCode(IOC(0x809)), in, 16, out.data(), 501,
                                      &returned, nullptr);
  win::CloseHandle(h);
  return ok != 0;
}

bool TQVTDriver::CallDriver_IOCTL_Z_GETIRP(const String& ADeviceName, TIRPTable& IRPTable) {
  if (!Loaded()) return false;
  if (ADeviceName.size() * 2 + 2 > 5001) return false;
  std::vector<uint8_t> in(5001, 0), out(5001, 0);
  for (size_t i = 0; i < ADeviceName.size(); ++i) PutLE16(&in[i * 2], ADeviceName[i]);
  Cardinal returned = 0;
  if (!QVTDriverRequest(DriverLinkName, QVTDriverCode(IOC(0x80A)), in.data(),
                        Cardinal(ADeviceName.size() * 2 + 2), out.data(), 5001, returned,
                        &LastStatus))
    return false;
  // The bytes returned (at most the table's 112) replace the start of the table.
  uint8_t table[112];
  for (size_t i = 0; i < 28; ++i) PutLE32(&table[i * 4], IRPTable[i]);
  std::memcpy(table, out.data(), std::min<Cardinal>(returned, 112));
  for (size_t i = 0; i < 28; ++i) IRPTable[i] = GetLE32(&table[i * 4]);
  return true;
}

TQVTDriverPDN::TQVTDriverPDN() {
  FLoaded = true;
  FEnabled = true;
  FDriverName.clear();
  DriverSvcName.clear();
  DriverLinkName = u"\\\\.\\\\trwm415";
}

bool TQVTDriverPDN::InstallDriver() { return true; }
bool TQVTDriverPDN::LoadDriver() {
  FLoaded = true;
  return true;
}
bool TQVTDriverPDN::UnLoadDriver() { return true; }
bool TQVTDriverPDN::UnInstallDriver() { return true; }
Cardinal TQVTDriverPDN::IOC(Cardinal AFunction) { return AFunction + 16; }
