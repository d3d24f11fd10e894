/*
 * Talks to the process-monitor driver: it fetches process and driver lists, looks up names and
 * ends processes, decoding fixed little-endian reply blocks. KillProcessByPM and
 * CreateProcessListByPM check that the device link opens, send the trust request, read the process
 * list and then use a row's position as the index of the follow-up request. StartPMDriver and
 * StopPMDriver run the life cycle and return a number that tells which step ended it.
 */
#include "engine/zQVTDriverRK.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRegistry.h"
#include "engine/zKMBase.h"
#include "engine/zQVTDriver.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

// UTF-16 text of a reply block up to its first zero, trimmed.
String ReplyText(const uint8_t* p, size_t bytes) {
  String s;
  // The i + 1 test keeps the two-byte read inside the block when no zero ends the text or the size
  // is odd.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = char16_t(GetLE16(p + i));
    if (!c) break;
    s += c;
  }
  return Trim(s);
}

}  // namespace

// Record layout: PID at 0, EPROCESS at 4, a 16-byte name at 8, two 16-bit lengths at 24 and 26,
// and the buffer address at 28. p must give 32 readable bytes.
TPROCESS_ITEM ReadProcessItem(const uint8_t* p) {
  TPROCESS_ITEM r;
  r.PID = GetLE32(p);
  r.EPROCESS = GetLE32(p + 4);
  // A name that fills all 16 bytes has no closing zero, so the count stops at 16.
  size_t n = 0;
  while (n < 16 && p[8 + n]) ++n;
  r.NAME.assign(reinterpret_cast<const char*>(p + 8), n);
  r.FullNameLength = GetLE16(p + 24);
  r.FullNameMaximumLength = GetLE16(p + 26);
  r.FullNameBuffer = GetLE32(p + 28);
  return r;
}

void MakeRKTrustRequest(Cardinal APid, Cardinal AR1, Cardinal AR2, uint8_t* AOut16) {
  // Shared with the process-monitor driver; a formula of its own, unlike the main driver's.
  PutLE32(AOut16, APid);
  // Arithmetic wraps at 32 bits. The two random numbers travel in reversible form, so a receiver
  // can recover them and recompute this check. For example, AR1 = 1 is carried as 0x27D4EB2E and
  // AR2 = 1 as 0xE9A99850. Any change here must be matched in the driver.
  PutLE32(AOut16 + 4, ((APid + AR1) * 0x85EBCA6Bu) ^ std::rotl(AR2, 5) ^ 0xC2B2AE35u);
  PutLE32(AOut16 + 8, AR1 ^ 0x27D4EB2Fu);
  PutLE32(AOut16 + 12, AR2 - 0x165667B1u);
}

TQVTDriverRK::TQVTDriverRK()
    : TQVTDriverClient(3, u"QVTRK", u"QVT-RK Kernel Driver", 1, u"\\\\.\\\\QvtRMDeviceLink") {}

bool TQVTDriverRK::InstallDriver() {
  if (!TQVTDriverClient::InstallDriver()) return false;
  // The group and tag are an optional extra: neither a key that does not open nor a registry error
  // undoes the finished registration.
  try {
    TRegistry reg;
    OpenBootStartKey(reg);
  } catch (const Exception&) {
  }
  return true;
}

// Asks the device itself instead of FLoaded, so a driver that this client did not load counts too.
// The test handle is closed at once because each request opens the link without sharing.
bool TQVTDriverRK::GetLoaded() {
  if (KMBase) KMBase->GetDriverLink(u"QVTRK", 0, DriverLinkName);
  if (DriverLinkName.empty()) return false;
  win::HANDLE h = win::CreateFileW(DriverLinkName.c_str(), win::GENERIC_READ, 0, nullptr,
                                   win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::CloseHandle(h);
  return true;
}

bool TQVTDriverRK::IOCTL_Z_GET_PROCESSLIST(TPROCESS_LIST& AList) {
  uint8_t in[4] = {};
  std::vector<uint8_t> out(PROCESS_LIST_COUNT * PROCESS_ITEM_SIZE, 0);
  Cardinal returned = 0;
  if (!QVTDriverRequest(DriverLinkName, QVTDriverCode(0x801), in, 4, out.data(),
                        Cardinal(out.size()), returned))
    return false;
  // AList is filled only after a successful request; on failure it keeps its former content,
  // unlike the driver list, which is cleared first.
  for (size_t i = 0; i < PROCESS_LIST_COUNT; ++i)
    AList[i] = ReadProcessItem(&out[i * PROCESS_ITEM_SIZE]);
  return true;
}

// Sends one 32-bit number and receives a fixed block. The number is a list position for process
// requests, but the load address for IOCTL_Z_GET_DRIVER_FULLNAME.
bool TQVTDriverRK::IndexRequest(Cardinal AFunction, Cardinal Indx, uint8_t* AOut,
                                Cardinal AOutSize) {
  uint8_t in[4];
  PutLE32(in, Indx);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(AFunction), in, 4, AOut, AOutSize,
                          returned);
}

bool TQVTDriverRK::IOCTL_Z_GET_EPROCESS_PID(Cardinal Indx, Cardinal& PID) {
  PID = 0;
  uint8_t out[4] = {};
  if (!IndexRequest(0x802, Indx, out, 4)) return false;
  PID = GetLE32(out);
  return true;
}

bool TQVTDriverRK::IOCTL_Z_GET_EPROCESS_NAME(Cardinal Indx, String& AName) {
  AName.clear();
  // 34 bytes hold at most 17 UTF-16 units; the full-name requests use 1002 bytes for 501.
  uint8_t out[34] = {};
  if (!IndexRequest(0x803, Indx, out, 34)) return false;
  AName = ReplyText(out, 34);
  return true;
}

bool TQVTDriverRK::IOCTL_Z_GET_EPROCESS_FULLNAME(Cardinal Indx, String& AName) {
  AName.clear();
  std::vector<uint8_t> out(1002, 0);
  if (!IndexRequest(0x804, Indx, out.data(), 1002)) return false;
  AName = ReplyText(out.data(), 1002);
  return true;
}

// Indx is the row in the driver's process list, not a PID; KillProcessByPM does the translation.
bool TQVTDriverRK::IOCTL_Z_KILL_PROCESS(Cardinal Indx) {
  uint8_t in[4];
  PutLE32(in, Indx);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(0x805), in, 4, nullptr, 0, returned);
}

bool TQVTDriverRK::IOCTL_Z_GET_DRIVERSLIST(TDRIVER_LIST& AList) {
  AList.fill(TDRIVER_ITEM());
  uint8_t in[4] = {};
  std::vector<uint8_t> out(DRIVER_LIST_COUNT * 8, 0);
  Cardinal returned = 0;
  if (!QVTDriverRequest(DriverLinkName, QVTDriverCode(0x806), in, 4, out.data(),
                        Cardinal(out.size()), returned))
    return false;
  for (size_t i = 0; i < DRIVER_LIST_COUNT; ++i) {
    // Records are 8 bytes, base then size, so record 2 has its base at offset 16 and its size at
    // 20.
    AList[i].Base = GetLE32(&out[i * 8]);
    AList[i].Size = GetLE32(&out[i * 8 + 4]);
  }
  return true;
}

bool TQVTDriverRK::IOCTL_Z_GET_DRIVER_FULLNAME(Cardinal Base, String& AName) {
  AName.clear();
  std::vector<uint8_t> out(1002, 0);
  if (!IndexRequest(0x807, Base, out.data(), 1002)) return false;
  AName = ReplyText(out.data(), 1002);
  return true;
}

bool TQVTDriverRK::CallDriver_IOCTL_Z_SETTRUSTEDPID() {
  if (!GetLoaded()) return false;
  uint8_t in[16];
  // Fresh random numbers go into each request, so the block differs from call to call even for the
  // same process.
  MakeRKTrustRequest(win::GetCurrentProcessId(), HandshakeRandom(), HandshakeRandom(), in);
  std::vector<uint8_t> out(501, 0);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(0x810), in, 16, out.data(), 501, returned);
}

bool TQVTDriverRK::CallDriver_IOCTL_Z_ENABLEULNOAD() {
  uint8_t in[4];
  PutLE32(in, 1);
  std::vector<uint8_t> out(101, 0);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(0x811), in, 4, out.data(), 101, returned);
}

bool KillProcessByPM(Cardinal PID) {
  TQVTDriverRK* d = EngineContext().DriverRK.get();
  if (!d) return false;
  try {
    if (!d->GetLoaded()) return false;
    d->CallDriver_IOCTL_Z_SETTRUSTEDPID();
    TPROCESS_LIST list;
    if (!d->IOCTL_Z_GET_PROCESSLIST(list)) return false;
    // The first row with this PID is used, and its position is what the kill request takes. A PID
    // that is not listed gives false.
    for (Cardinal i = 0; i < 255; ++i)
      if (list[i].PID == PID) return d->IOCTL_Z_KILL_PROCESS(i);
    return false;
  } catch (const Exception& e) {
    AddToDebugLog(u"KillProcessByPM: " + e.Message);
    return false;
  }
}

void CreateProcessListByPM(std::vector<TPMProcess>& AList) {
  AList.clear();
  AddToDebugLog(u"CreateProcessListByPM [1]");
  TQVTDriverRK* d = EngineContext().DriverRK.get();
  if (!d) return;
  try {
    if (!d->GetLoaded()) return;
    d->CallDriver_IOCTL_Z_SETTRUSTEDPID();
    TPROCESS_LIST list;
    if (!d->IOCTL_Z_GET_PROCESSLIST(list)) return;
    for (Cardinal i = 0; i < 255; ++i) {
      // Rows with this PID value are left out, but i still advances, so it stays the driver's own
      // index for the full-name request.
      if (list[i].PID == 0xFFFFFFFFu) continue;
      String name = Trim(AnsiToString(list[i].NAME));
      String full;
      // The full name replaces the short one only if it is longer: C:\a.exe (8 characters)
      // replaces a.exe (5), while a failed or empty reply keeps the short name.
      if (d->IOCTL_Z_GET_EPROCESS_FULLNAME(i, full) && full.size() > name.size()) name = full;
      AList.push_back({name, list[i].PID});
    }
  } catch (const Exception& e) {
    AddToDebugLog(u"CreateProcessListByPM: " + e.Message);
  }
}

// 0 means ready; 1 no client or a failed install, 2 a failed load, 3 a refused trust request.
// Nothing is rolled back on failure.
Integer StartPMDriver() {
  TQVTDriverRK* d = EngineContext().DriverRK.get();
  if (!d) return 1;
  if (!d->InstallDriver()) return 1;
  if (!d->LoadDriver()) return 2;
  if (!d->CallDriver_IOCTL_Z_SETTRUSTEDPID()) return 3;
  return 0;
}

Integer StopPMDriver(bool AUnload) {
  TQVTDriverRK* d = EngineContext().DriverRK.get();
  if (!d) return 10;
  // Without AUnload only the service and file are removed and the driver is not asked to unload;
  // the answer is 7 whatever the removal gives.
  if (!AUnload) {
    d->UnInstallDriver();
    return 7;
  }
  // The order matters: trust, then permission to unload, then the unload. Failing at either of the
  // first two returns before anything is uninstalled.
  if (!d->CallDriver_IOCTL_Z_SETTRUSTEDPID()) return 1;
  if (!d->CallDriver_IOCTL_Z_ENABLEULNOAD()) return 2;
  // A failed unload still removes the registration: 7 if that worked, 3 if not. 4 means unloaded
  // but not fully removed.
  if (!d->UnLoadDriver()) return d->UnInstallDriver() ? 7 : 3;
  if (!d->UnInstallDriver()) return 4;
  return 0;
}
