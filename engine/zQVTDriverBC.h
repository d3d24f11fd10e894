#pragma once
// The boot cleaner's client (TQVTDriverBC): installs the boot-cleaner driver as a service that
// starts with the next boot, with its job list (files, keys and services to delete, disable, copy
// or quarantine, and a log file) as values of its service key. The client never talks to the
// driver at run time. TQVTDriverBCPDN (driver mode 1) accepts every job and carries out none.

#include "engine/zQVTDriver.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// The boot cleaner's client: the file, service and removal of TQVTDriverClient; its install
// takes the job list and has no enabled test, its load neither.
class TQVTDriverBC : public TQVTDriverClient {
 public:
  TQVTDriverBC();

  // Copy entries are "source||target"; an entry without "||" is not a copy job and is skipped.
  virtual bool InstallDriver(const TStrings& AFiles, const TStrings& AKeys, const TStrings& ASvcReg,
                             const TStrings& ASvc, const TStrings& ADisableSvc,
                             const TStrings& AQrFiles, const TStrings& AQrSvc,
                             const TStrings& ACpFiles, const String& ALogFile);
  bool LoadDriver() override;

 protected:
  struct TPDNTag {};
  explicit TQVTDriverBC(TPDNTag);

 private:
  // A boot cleaner is never installed without its job list.
  using TQVTDriverClient::InstallDriver;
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
