#pragma once
// The self-guard: the guard driver's client (TQVTDriverSG, one process-wide instance) and the
// guard operations that switch it on and off together with the two guards of the own process (the
// process cannot be ended through ExitProcess from injected code; close and quit messages are
// dropped while the driver is loaded). The process guards are kept as state the shell consults
// (QVTGuardExitPatched, QVTGuardMessageFilter): code of the own process is never rewritten here.

#include "engine/zQVTDriver.h"
#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

// The guard driver's client; its life cycle is the one of TQVTDriverClient (no debug lines).
class TQVTDriverSG : public TQVTDriverClient {
 public:
  TQVTDriverSG();

  bool Loaded() const { return FLoaded; }

  bool IOCTL_Z_SET_TRUSTEDPROCESS(Cardinal PID);
  bool IOCTL_Z_ADD_TRUSTEDPROCESS(Cardinal PID);
  bool IOCTL_Z_ENABLEULNOAD();
  bool IOCTL_Z_RESTRICTEDMODE(bool AMode);

 private:
  bool Send(Cardinal AFunction, const uint8_t* AIn, Cardinal AInSize);
};

// The process-wide instance, made on first use with the system folder + "Drivers\".
TQVTDriverSG& QVTDriverSG();
// The end of the unit: uninstalls the driver and frees the instance (the program's shutdown).
void FinalizeQVTDriverSG();

bool EnableQVTGuard();
bool DisableQVTGuard();
bool IsQVTGuardLoaded();
bool SetQVTGuardRestrictedMode(bool AMode);
bool AddQVTGuardTrustedProcess(Cardinal PID);
bool InstallQVTGuardHooks();
void RemoveQVTGuardHooks();
bool PatchExitProcess();
bool HookPeekMessage();

// The process guards' state: ExitProcess is blocked for code other than the program's own
// shutdown (which calls RemoveQVTGuardHooks first); the message filter is routed in.
bool QVTGuardExitPatched();
bool QVTGuardPeekHooked();
// The message filter: true when a retrieved message is to be dropped (WM_CLOSE and WM_QUIT while
// the guard driver is loaded and the filter is routed in).
bool QVTGuardMessageFilter(win::UINT AMessage);
