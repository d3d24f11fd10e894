/*
 * Switches the self-guard driver on and off and keeps two process flags in step with it.
 * Everything goes through one shared client, gGuard: enabling installs and loads the driver, names
 * the current process as trusted and sets the flags, while disabling permits the unload, unloads,
 * uninstalls and clears them. Both end by recomputing whether stop signals are honoured, which has
 * to come after the load state has settled.
 */
#include "engine/zQVTDriverN.h"

#include <memory>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zSharedFunctions.h"
#include "core/zStopSignal.h"
#include "engine/zQVTDriver.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"

namespace {

// Null until QVTDriverSG is first called; IsQVTGuardLoaded and FinalizeQVTDriverSG test it
// directly so that they do not create a client.
std::unique_ptr<TQVTDriverSG> gGuard;
bool gExitPatched = false;
bool gPeekHooked = false;

constexpr win::UINT WM_CLOSE_MSG = 0x10;
constexpr win::UINT WM_QUIT_MSG = 0x12;

// The guard's loaded driver is the one state that protects the run: the Exit command asks first
// while it is loaded (TMain::CheckCanClose), and a stop signal stops nothing by itself then,
// whether the guard came on at start (AG=Y), from the menu or from a script.
void GuardStateChanged() { SetStopSignalsHonoured(!IsQVTGuardLoaded()); }

}  // namespace

TQVTDriverSG::TQVTDriverSG()
    : TQVTDriverClient(2, u"QVTSG", u"QVT-SG Kernel Driver", 3, u"\\\\.\\\\QvtSGKernelDeviceLink") {
}

// The 101-byte reply is thrown away; the result tells only whether the link opened and the call
// succeeded.
bool TQVTDriverSG::Send(Cardinal AFunction, const uint8_t* AIn, Cardinal AInSize) {
  std::vector<uint8_t> out(101, 0);
  Cardinal returned = 0;
  return QVTDriverRequest(DriverLinkName, QVTDriverCode(AFunction), AIn, AInSize, out.data(), 101,
                          returned);
}

bool TQVTDriverSG::IOCTL_Z_SET_TRUSTEDPROCESS(Cardinal PID) {
  // The PID fills the first four bytes, low byte first (0x1234 is sent as 34 12 00 00), and the
  // other 97 stay zero.
  std::vector<uint8_t> in(101, 0);
  PutLE32(in.data(), PID);
  return Send(0x810, in.data(), 101);
}

bool TQVTDriverSG::IOCTL_Z_ADD_TRUSTEDPROCESS(Cardinal PID) {
  std::vector<uint8_t> in(101, 0);
  PutLE32(in.data(), PID);
  return Send(0x811, in.data(), 101);
}

bool TQVTDriverSG::IOCTL_Z_ENABLEULNOAD() {
  uint8_t in[4];
  PutLE32(in, 1);
  return Send(0x815, in, 4);
}

bool TQVTDriverSG::IOCTL_Z_RESTRICTEDMODE(bool AMode) {
  uint8_t in[4];
  PutLE32(in, AMode ? 1 : 0);
  return Send(0x816, in, 4);
}

TQVTDriverSG& QVTDriverSG() {
  if (!gGuard) {
    gGuard = std::make_unique<TQVTDriverSG>();
    gGuard->SetDriverPath(GetSystemDir() + u"Drivers\\");
  }
  return *gGuard;
}

void FinalizeQVTDriverSG() {
  if (!gGuard) return;
  gGuard->UnInstallDriver();
  // Must precede GuardStateChanged: without an instance the guard counts as not loaded, so stop
  // signals are honoured again.
  gGuard.reset();
  GuardStateChanged();
}

bool EnableQVTGuard() {
  TQVTDriverSG& d = QVTDriverSG();
  // Clears away a service and driver file left from an earlier run before installing afresh.
  d.UnInstallDriver();
  if (d.InstallDriver()) d.LoadDriver();
  if (!d.Loaded()) {
    AddToLog(u"$QVT0636: " + IntToHex(d.LastStatus, 8), 10);
    d.UnLoadDriver();
    d.UnInstallDriver();
    GuardStateChanged();
    return false;
  }
  bool ok = d.IOCTL_Z_SET_TRUSTEDPROCESS(win::GetCurrentProcessId());
  if (!ok) {
    d.UnLoadDriver();
    d.UnInstallDriver();
  }
  InstallQVTGuardHooks();
  GuardStateChanged();
  return ok;
}

bool DisableQVTGuard() {
  TQVTDriverSG& d = QVTDriverSG();
  // Sent while the driver is still there to receive it, ahead of the unload; its answer does not
  // stop the remaining steps.
  d.IOCTL_Z_ENABLEULNOAD();
  d.UnLoadDriver();
  d.UnLoadDriver();
  d.UnInstallDriver();
  bool stillLoaded = d.Loaded();
  RemoveQVTGuardHooks();
  GuardStateChanged();
  return !stillLoaded;
}

bool IsQVTGuardLoaded() { return gGuard && gGuard->Loaded(); }

bool SetQVTGuardRestrictedMode(bool AMode) { return QVTDriverSG().IOCTL_Z_RESTRICTEDMODE(AMode); }

bool AddQVTGuardTrustedProcess(Cardinal PID) {
  return QVTDriverSG().IOCTL_Z_ADD_TRUSTEDPROCESS(PID);
}

// True only when this call sets the flag: a second call, or a system that is not NT, gives false.
// InstallQVTGuardHooks ignores the answer.
bool PatchExitProcess() {
  if (!IsWinNT() || gExitPatched) return false;
  gExitPatched = true;
  return true;
}

bool HookPeekMessage() {
  gPeekHooked = true;
  return true;
}

bool InstallQVTGuardHooks() {
  PatchExitProcess();
  return HookPeekMessage();
}

void RemoveQVTGuardHooks() {
  gPeekHooked = false;
  if (IsWinNT() && gExitPatched) gExitPatched = false;
}

bool QVTGuardExitPatched() { return gExitPatched; }
bool QVTGuardPeekHooked() { return gPeekHooked; }

// The flag alone drops nothing; with the driver not loaded, close and quit messages pass.
bool QVTGuardMessageFilter(win::UINT AMessage) {
  return gPeekHooked && IsQVTGuardLoaded() && (AMessage == WM_QUIT_MSG || AMessage == WM_CLOSE_MSG);
}
