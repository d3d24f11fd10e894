#include "engine/zQVTDriverBC.h"

#include "core/zNativeAPI.h"
#include "core/zQuarantine.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "engine/zKMBase.h"
#include "engine/zQVTDriverRK.h"
#include "platform/WinFile.h"
#include "rtl/CodePages.h"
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

TQVTDriverBC::TQVTDriverBC() {
  ServiceAPILoaded = LoadServiceAPI();
  DriverSvcName = AnsiToString(GetQVTSvcName(8, 4));
  FDriverName = DriverSvcName + u".sys";
}

TQVTDriverBC::TQVTDriverBC(TPDNTag) { ServiceAPILoaded = LoadServiceAPI(); }

bool TQVTDriverBC::InstallDriver(const TStrings& AFiles, const TStrings& AKeys,
                                 const TStrings& ASvcReg, const TStrings& ASvc,
                                 const TStrings& ADisableSvc, const TStrings& AQrFiles,
                                 const TStrings& AQrSvc, const TStrings& ACpFiles,
                                 const String& ALogFile) {
  const String file = FDriverPath + FDriverName;
  if (KMBase) KMBase->CreateDriverFile(u"QVTBC", file, 0, DriverLinkName);
  LastStatus = Cardinal(RegisterDriverService(file, DriverSvcName, u"QVT-BC Kernel Driver", 1));
  if (LastStatus != 0) return false;
  const String group = QVTDriverServiceGroup();
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(u"SYSTEM\\CurrentControlSet\\Services\\" + DriverSvcName, false)) return true;
    if (!group.empty()) reg.WriteString(u"Group", group);
    reg.WriteInteger(u"Tag", 1);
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

bool TQVTDriverBC::LoadDriver() {
  LastStatus = Cardinal(LoadDriverNative(DriverSvcName));
  return LastStatus == 0 || LastStatus == 0xC000010Eu;
}

bool TQVTDriverBC::UnInstallDriver() {
  LastStatus = Cardinal(UnregisterDriverService(DriverSvcName));
  const String file = FDriverPath + FDriverName;
  win::DeleteFileW(file.c_str());
  return LastStatus == 0;
}

TQVTDriverBCPDN::TQVTDriverBCPDN() : TQVTDriverBC(TPDNTag{}) {}

bool TQVTDriverBCPDN::InstallDriver(const TStrings&, const TStrings&, const TStrings&,
                                    const TStrings&, const TStrings&, const TStrings&,
                                    const TStrings&, const TStrings&, const String&) {
  return true;
}
bool TQVTDriverBCPDN::LoadDriver() { return true; }
bool TQVTDriverBCPDN::UnInstallDriver() { return true; }
