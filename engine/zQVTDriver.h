#pragma once
// The main kernel driver's client (TQVTDriver) and its variant for the other product's driver
// (TQVTDriverPDN), and what all driver clients share: their base (TQVTDriverClient: file,
// service, link and life cycle) and the driver control protocol, in which one request is one open
// of the device link, one control call and one close; fixed zero-filled blocks, little-endian
// numbers, control code CTL_CODE(0x22, function, 0, 0).

#include <array>
#include <cstdint>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

class TKMBase;
class TRegistry;

// The interrupt descriptor table register (6 bytes as the processor stores it).
struct TIDT {
  Word Size = 0;      // the limit
  Cardinal Base = 0;  // linear address of the table
};
// An interrupt gate (8 bytes); handler address = off2 shl 16 + off1.
struct TIDTGATE {
  Word off1 = 0;
  Word sel = 0;
  Byte none = 0;
  Byte flags = 0;
  Word off2 = 0;
};
TIDTGATE ReadIDTGate(const uint8_t* p);  // from 8 bytes
// The IRP dispatch routines of a driver object by IRP major function code 0 to 27.
using TIRPTable = std::array<Cardinal, 28>;
// "IRP_MJ_CREATE" (0) through "IRP_MJ_PNP" (27).
extern const std::array<const char16_t*, 28> IRP_MJ_NAMES;

// One request of the driver control protocol: opens ALink (GENERIC_READ, no sharing,
// OPEN_EXISTING), sends one control call and closes. AStatus gets the request's own status:
// GetLastError of a failed open, else of a failed call, else 0. False when the link does not open
// or the call fails; AReturned is valid only on success.
bool QVTDriverRequest(const String& ALink, Cardinal ACode, const void* AIn, Cardinal AInSize,
                      void* AOut, Cardinal AOutSize, Cardinal& AReturned,
                      Cardinal* AStatus = nullptr);
// The control code of a function number (CTL_CODE with FILE_DEVICE_UNKNOWN, METHOD_BUFFERED,
// FILE_ANY_ACCESS).
Cardinal QVTDriverCode(Cardinal AFunction);

// The status requests store when the client is not loaded.
constexpr Cardinal QVT_STATUS_NOT_LOADED = 0xF00001;

// The one guard of every driver install: whether a driver file of ours may be written on the
// examined machine. Only where a driver can load: a simulated machine runs its drivers, and an
// offline Windows installation starts a boot-start driver at its next start, so the boot cleaner
// (ABootTime) may go there when a boot-time clean-up is asked for. This computer (the Linux host)
// never gets one: no kernel of it loads a Windows driver.
bool DriverInstallAllowed(bool ABootTime);

// The second name of HKLM "SYSTEM\CurrentControlSet\Control\ServiceGroupOrder" value "List",
// trimmed; empty on any failure (the group of the drivers that start with the system).
String QVTDriverServiceGroup();

// What the four driver clients share: the driver file in DriverPath under the per-machine name
// of the driver's index (GetQVTSvcName), the service of the same name, the device link, the
// image database the file is written from, and the life cycle. The operations answer as the
// main, self-guard and process-monitor clients do; a client overrides one to add its own steps
// (the main client's debug lines, the boot-start group) from the protected ones.
class TQVTDriverClient {
 public:
  virtual ~TQVTDriverClient() = default;
  TQVTDriverClient(const TQVTDriverClient&) = delete;
  TQVTDriverClient& operator=(const TQVTDriverClient&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  const String& DriverPath() const { return FDriverPath; }
  void SetDriverPath(const String& Value) { FDriverPath = Value; }
  const String& DriverName() const { return FDriverName; }

  // IsWinNT, Enabled and the service functions bound.
  virtual bool CheckDriverEnabled();
  // Not enabled: false, nothing touched. Else WriteAndRegister.
  virtual bool InstallDriver();
  // Not enabled: false. Else LoadNative; Loaded follows its answer.
  virtual bool LoadDriver();
  // The native unload; not loaded whatever it answers; true when it answered 0.
  virtual bool UnLoadDriver();
  // UnregisterAndDelete.
  virtual bool UnInstallDriver();

  bool ServiceAPILoaded = false;
  TKMBase* KMBase = nullptr;  // not owned
  String DriverSvcName;
  String DriverLinkName;
  // The status of the last step that records one.
  Cardinal LastStatus = 0;

  // The driver's file on the machine (the system folder's "Drivers\" + its per-machine name).
  String DriverFile() const { return FDriverPath + FDriverName; }

 protected:
  // ADriverIndex 1 main, 2 self-guard, 3 process monitor, 4 boot cleaner; 0 gives no names (the
  // drivers of the other product). ATag is the driver's record in the image database, ADisplay
  // and AStartType those of its service.
  TQVTDriverClient(int ADriverIndex, const char16_t* ATag, const char16_t* ADisplay,
                   Cardinal AStartType, const char16_t* ALink);

  // Where no driver can load (DriverInstallAllowed): nothing is written, a "not available here"
  // line names the driver, LastStatus := ERROR_NOT_SUPPORTED and false. Else with KMBase the image
  // of the record ATag is written to the driver file and the record's link becomes DriverLinkName
  // (none without the record); then LastStatus := the service registration (0 done). True when
  // LastStatus is 0.
  bool WriteAndRegister();
  // Opens the service key (without creating it) and gives it the group of the drivers that start
  // with the system (when there is one) and tag 1; false when the key does not open. Registry
  // errors reach the caller.
  bool OpenBootStartKey(TRegistry& AReg);
  // LastStatus := the native load; true when it is 0 or 0xC000010E (already loaded).
  bool LoadNative();
  // The native unload; true when it answered 0.
  bool UnloadNative();
  // LastStatus := the removal of the service key (0 also when none was registered); the driver
  // file is deleted (only where a driver file of ours can have been written), a file that stays
  // gives its error; true when LastStatus is 0.
  bool UnregisterAndDelete();
  // A random number of a trusted-process request (1 to 0x7FFFFFFF).
  static Cardinal HandshakeRandom();

  bool FEnabled = true;
  bool FLoaded = false;
  bool FBootTime = false;  // starts with the next boot of the machine (the boot cleaner)
  String FDriverPath;
  String FDriverName;

 private:
  String FTag;
  String FDisplay;
  Cardinal FStartType = 3;
};

class TQVTDriver : public TQVTDriverClient {
 public:
  TQVTDriver();

  bool Loaded() const { return FLoaded; }

  bool InstallDriver() override;
  bool LoadDriver() override;
  bool UnLoadDriver() override;
  bool UnInstallDriver() override;
  virtual Cardinal IOC(Cardinal AFunction);

  virtual Cardinal CallDriver_GET_KESDT_PTR();
  virtual Cardinal CallDriver_GET_SDT_PTR();
  virtual Cardinal CallDriver_GET_SDT_COUNT();
  virtual Cardinal CallDriver_GET_SDT_ENTRY(Cardinal N);
  virtual bool CallDriver_SET_SDT_ENTRY(Cardinal N, Cardinal NewPtr);
  // Names above 250 characters do not fit the request block and are refused.
  virtual bool CallDriver_DELETE_FILE(const String& AFileName);
  virtual bool CallDriver_READ_MEMORY(void* Buf, Cardinal MemAdd, Cardinal MemSize);
  virtual bool CallDriver_WRITE_MEMORY(const void* Buf, Cardinal MemAdd, Cardinal MemSize);
  virtual Cardinal CallDriver_GET_CPU_176REG();
  virtual bool CallDriver_SET_CPU_176REG(Cardinal NewPtr);
  virtual bool CallDriver_GET_IDT(TIDT& IDT);
  virtual bool CallDriver_IOCTL_Z_SETTRUSTEDPID();
  virtual bool CallDriver_DUMP_MEMORY(void* Buf, Cardinal MemAdd, Word MemSize);
  // Names that do not fit the 5001-byte block (above 2499 characters) are refused.
  virtual bool CallDriver_IOCTL_Z_GETIRP(const String& ADeviceName, TIRPTable& IRPTable);

 protected:
  Cardinal ValueRequest(Cardinal AFunction, Cardinal AArg);
  bool ReadBlock(Cardinal AFunction, Cardinal ALimit, void* Buf, Cardinal MemAdd, Cardinal MemSize);
};

class TQVTDriverPDN : public TQVTDriver {
 public:
  TQVTDriverPDN();
  bool InstallDriver() override;
  bool LoadDriver() override;
  bool UnLoadDriver() override;
  bool UnInstallDriver() override;
  Cardinal IOC(Cardinal AFunction) override;
};

// The trusted-process request of the main driver: {pid, check, r1 carried, r2 carried}. Exposed
// for the tests of the handshake.
void MakeMainTrustRequest(Cardinal APid, Cardinal AR1, Cardinal AR2, uint8_t* AOut16);
