#pragma once
// The main kernel driver's client (TQVTDriver) and its variant for the other product's driver
// (TQVTDriverPDN), and the driver control protocol all driver clients share: one request is one
// open of the device link, one control call and one close; fixed zero-filled blocks, little-endian
// numbers, control code CTL_CODE(0x22, function, 0, 0).

#include <array>
#include <cstdint>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

class TKMBase;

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

class TQVTDriver {
 public:
  TQVTDriver();
  virtual ~TQVTDriver() = default;
  TQVTDriver(const TQVTDriver&) = delete;
  TQVTDriver& operator=(const TQVTDriver&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool Loaded() const { return FLoaded; }
  const String& DriverPath() const { return FDriverPath; }
  void SetDriverPath(const String& Value) { FDriverPath = Value; }
  const String& DriverName() const { return FDriverName; }

  virtual bool CheckDriverEnabled();
  virtual bool InstallDriver();
  virtual bool LoadDriver();
  virtual bool UnLoadDriver();
  virtual bool UnInstallDriver();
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

  bool ServiceAPILoaded = false;
  String DriverSvcName;
  String DriverLinkName;
  // The status of the last request that records one (install, load, value and memory requests).
  Cardinal LastStatus = 0;
  TKMBase* KMBase = nullptr;  // not owned

 protected:
  Cardinal ValueRequest(Cardinal AFunction, Cardinal AArg);
  bool ReadBlock(Cardinal AFunction, Cardinal ALimit, void* Buf, Cardinal MemAdd, Cardinal MemSize);

  bool FEnabled = true;
  bool FLoaded = false;
  String FDriverPath;
  String FDriverName;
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
