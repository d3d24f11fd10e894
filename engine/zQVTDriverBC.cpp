/*
 * Hands the boot cleaner its work through the registry. InstallDriver has the base class write the
 * driver file and register the service, then stores each job list as numbered string values in
 * that service's key. LoadDriver is a plain native load. The PDN variant overrides install, load
 * and uninstall to answer true without doing anything.
 */
#include "engine/zQVTDriverBC.h"

#include "core/zQuarantine.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "rtl/SysUtils.h"

namespace {

String Num(int n) { return IntToStr(n); }

void WriteList(TRegistry& reg, const String& AName, const TStrings& AList, bool ANative,
               bool AKey) {
  for (int i = 0; i < AList.Count(); ++i) {
    const String& v = AList[i];
    String text = AKey ? RegPathToNative(v) : ANative ? u"\\??\\" + v : v;
    reg.WriteString(AName + Num(i + 1), text);
  }
}

}  // namespace

TQVTDriverBC::TQVTDriverBC() : TQVTDriverClient(4, u"QVTBC", u"QVT-BC Kernel Driver", 1, u"") {
  FBootTime = true;
}

TQVTDriverBC::TQVTDriverBC(TPDNTag) : TQVTDriverClient(0, u"QVTBC", u"", 1, u"") {
  FBootTime = true;
}

bool TQVTDriverBC::InstallDriver(const TStrings& AFiles, const TStrings& AKeys,
                                 const TStrings& ASvcReg, const TStrings& ASvc,
                                 const TStrings& ADisableSvc, const TStrings& AQrFiles,
                                 const TStrings& AQrSvc, const TStrings& ACpFiles,
                                 const String& ALogFile) {
  // Past this point the answer is true even if the key does not open, so true means registered,
  // not that the job list was stored.
  if (!WriteAndRegister()) return false;
  try {
    TRegistry reg;
    if (!OpenBootStartKey(reg)) return true;
    if (!Trim(ALogFile).empty()) reg.WriteString(u"LogFile", u"\\??\\" + Trim(ALogFile));
    WriteList(reg, u"DelFile", AFiles, true, false);
    WriteList(reg, u"QrFile", AQrFiles, true, false);
    int n = 0;
    for (int i = 0; i < ACpFiles.Count(); ++i) {
      const String& e = ACpFiles[i];
      size_t at = e.find(u"||");
      if (at == String::npos) continue;
      ++n;
      reg.WriteString(u"CpFileF" + Num(n), u"\\??\\" + e.substr(0, at));
      reg.WriteString(u"CpFileT" + Num(n), u"\\??\\" + e.substr(at + 2));
    }
    WriteList(reg, u"DelRegKey", AKeys, false, true);
    WriteList(reg, u"DelSvcReg", ASvcReg, false, false);
    WriteList(reg, u"DelSvc", ASvc, false, false);
    WriteList(reg, u"QrSvc", AQrSvc, false, false);
    WriteList(reg, u"DisableSvc", ADisableSvc, false, false);
    // The quarantine folder is created and passed on only when there is a file or service to
    // quarantine.
    if (AQrFiles.Count() > 0 || AQrSvc.Count() > 0) {
      const String dir = GetQuarantineDir(u"Quarantine", false);
      SafeForceDirectories(dir);
      reg.WriteString(u"QrPath", u"\\??\\" + dir);
    }
    reg.CloseKey();
  } catch (const Exception&) {
    // A key that takes no values leaves the registration without (a complete) job.
  }
  return true;
}

bool TQVTDriverBC::LoadDriver() { return LoadNative(); }

TQVTDriverBCPDN::TQVTDriverBCPDN() : TQVTDriverBC(TPDNTag{}) {}

bool TQVTDriverBCPDN::InstallDriver(const TStrings&, const TStrings&, const TStrings&,
                                    const TStrings&, const TStrings&, const TStrings&,
                                    const TStrings&, const TStrings&, const String&) {
  return true;
}
bool TQVTDriverBCPDN::LoadDriver() { return true; }
bool TQVTDriverBCPDN::UnInstallDriver() { return true; }
