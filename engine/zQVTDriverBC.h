#pragma once
// The boot cleaner's client (TQVTDriverBC): installs the boot-cleaner driver as a service that
// starts with the next boot, with its job list (files, keys and services to delete, disable, copy
// or quarantine, and a log file) as values of its service key. The client never talks to the
// driver at run time. TQVTDriverBCPDN (driver mode 1) accepts every job and carries out none.

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TKMBase;

class TQVTDriverBC {
 public:
  TQVTDriverBC();
  virtual ~TQVTDriverBC() = default;
  TQVTDriverBC(const TQVTDriverBC&) = delete;
  TQVTDriverBC& operator=(const TQVTDriverBC&) = delete;

  const String& DriverPath() const { return FDriverPath; }
  void SetDriverPath(const String& Value) { FDriverPath = Value; }
  const String& DriverName() const { return FDriverName; }

  // Copy entries are "source||target"; an entry without "||" is not a copy job and is skipped.
  virtual bool InstallDriver(const TStrings& AFiles, const TStrings& AKeys, const TStrings& ASvcReg,
                             const TStrings& ASvc, const TStrings& ADisableSvc,
                             const TStrings& AQrFiles, const TStrings& AQrSvc,
                             const TStrings& ACpFiles, const String& ALogFile);
  virtual bool LoadDriver();
  virtual bool UnInstallDriver();

  bool ServiceAPILoaded = false;
  TKMBase* KMBase = nullptr;  // not owned
  Cardinal LastStatus = 0;
  String DriverSvcName;
  String DriverLinkName;

 protected:
  struct TPDNTag {};
  explicit TQVTDriverBC(TPDNTag);

  String FDriverPath;
  String FDriverName;
};

class TQVTDriverBCPDN : public TQVTDriverBC {
 public:
  TQVTDriverBCPDN();
  bool InstallDriver(const TStrings& AFiles, const TStrings& AKeys, const TStrings& ASvcReg,
                     const TStrings& ASvc, const TStrings& ADisableSvc, const TStrings& AQrFiles,
                     const TStrings& AQrSvc, const TStrings& ACpFiles,
                     const String& ALogFile) override;
  bool LoadDriver() override;
  bool UnInstallDriver() override;
};
