#pragma once
// The process-monitor driver's client (TQVTDriverRK): the kernel's own process and driver lists,
// process termination from kernel mode; installed as a service that starts with the system in an
// early service group. The engine-level operations work on the engine thread context's instance.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/zQVTDriver.h"
#include "rtl/RtlTypes.h"

// Reply records as the driver returns them (read from its bytes).
struct TPROCESS_ITEM {
  Cardinal PID = 0xFFFFFFFFu;  // 0xFFFFFFFF: an empty slot
  Cardinal EPROCESS = 0;
  AnsiString NAME;          // the 16-byte short image name, up to its first zero
  Word FullNameLength = 0;  // the UNICODE_STRING at 24 (kernel addresses; not read further)
  Word FullNameMaximumLength = 0;
  Cardinal FullNameBuffer = 0;
};
constexpr size_t PROCESS_ITEM_SIZE = 32;
constexpr size_t PROCESS_LIST_COUNT = 256;
using TPROCESS_LIST = std::array<TPROCESS_ITEM, PROCESS_LIST_COUNT>;  // 8192 bytes on the wire

struct TDRIVER_ITEM {
  Cardinal Base = 0;
  Cardinal Size = 0;
};
constexpr size_t DRIVER_LIST_COUNT = 1025;
using TDRIVER_LIST = std::array<TDRIVER_ITEM, DRIVER_LIST_COUNT>;  // 8200 bytes on the wire

TPROCESS_ITEM ReadProcessItem(const uint8_t* p);  // from 32 bytes

// The process monitor's client: the life cycle of TQVTDriverClient, installed to start with the
// system in an early service group.
class TQVTDriverRK : public TQVTDriverClient {
 public:
  TQVTDriverRK();

  // The device link opens at the moment of asking (the link refreshed from the database first).
  bool Loaded() { return GetLoaded(); }

  // Registers the service as the base does, then gives it the boot-start group and tag.
  bool InstallDriver() override;
  bool GetLoaded();

  bool IOCTL_Z_GET_PROCESSLIST(TPROCESS_LIST& AList);
  bool IOCTL_Z_GET_EPROCESS_PID(Cardinal Indx, Cardinal& PID);
  bool IOCTL_Z_GET_EPROCESS_NAME(Cardinal Indx, String& AName);
  bool IOCTL_Z_GET_EPROCESS_FULLNAME(Cardinal Indx, String& AName);
  bool IOCTL_Z_KILL_PROCESS(Cardinal Indx);
  bool IOCTL_Z_GET_DRIVERSLIST(TDRIVER_LIST& AList);
  bool IOCTL_Z_GET_DRIVER_FULLNAME(Cardinal Base, String& AName);
  bool CallDriver_IOCTL_Z_SETTRUSTEDPID();
  bool CallDriver_IOCTL_Z_ENABLEULNOAD();

 private:
  bool IndexRequest(Cardinal AFunction, Cardinal Indx, uint8_t* AOut, Cardinal AOutSize);
};

// The trusted-process request of the process monitor (exposed for the handshake tests).
void MakeRKTrustRequest(Cardinal APid, Cardinal AR1, Cardinal AR2, uint8_t* AOut16);

// Engine-level operations on the engine thread context's instance.
struct TPMProcess {
  String Name;
  Cardinal PID = 0;
};
bool KillProcessByPM(Cardinal PID);
void CreateProcessListByPM(std::vector<TPMProcess>& AList);
// 0 done; 1 install, 2 load, 3 trusted-process registration failed.
Integer StartPMDriver();
// Without AUnload: uninstall only, 7. With it: 1 registration, 2 unload permission, 3 unload and
// uninstall failed (7 when only the unload failed), 4 uninstall failed, 0 done.
Integer StopPMDriver(bool AUnload);
