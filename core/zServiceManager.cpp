/*
 * Lists Windows services and drivers and controls single ones by two routes: the service control
 * manager and the Services key of the registry. Both refresh methods empty ServiceArray and fill
 * it again, and DeleteServiceByFile works on that list, so one of them has to run first. Listing
 * through the manager, starting, stopping and querying the state need FAPILoaded, which the
 * constructor sets; the methods that read or write the registry work without it. Handles are
 * closed by ScHandle at the end of their scope, and registry exceptions are caught inside each
 * method.
 */
#include "core/zServiceManager.h"

#include <memory>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRegistry.h"
#include "core/zSysFacts.h"
#include "platform/WinSvc.h"
#include "rtl/SysUtils.h"

namespace {

const String kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

// Maps the caller's filter to the Windows type bits. RefreshServicesByAPI passes the mask to the
// enumeration, while RefreshServicesByReg tests it against each key's Type value, so both routes
// share one meaning of the filter.
Cardinal TypeMask(Cardinal ATypeFilter) {
  switch (ATypeFilter) {
    case 0:
      return win::SERVICE_WIN32;
    case 1:
      return win::SERVICE_DRIVER;
    default:
      return win::SERVICE_WIN32 | win::SERVICE_DRIVER;
  }
}

Cardinal StateMask(Cardinal AStateFilter) {
  switch (AStateFilter) {
    case 0:
      return win::SERVICE_ACTIVE;
    case 1:
      return win::SERVICE_INACTIVE;
    default:
      return win::SERVICE_STATE_ALL;
  }
}

// Closes a service handle when it goes out of scope.
struct ScHandle {
  // A null handle is allowed and is not closed. Copying is deleted because two owners would close
  // the same handle twice. Where a method holds both handles, the service is declared after the
  // manager and so is closed first.
  win::SC_HANDLE H = nullptr;
  explicit ScHandle(win::SC_HANDLE AH) : H(AH) {}
  ~ScHandle() {
    if (H) win::CloseServiceHandle(H);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return H != nullptr; }
};

String ServiceKey(const String& AName) { return kServicesKey + u"\\" + AName; }

// Turns a missing or unreadable value into an empty text, so that one bad value does not cost the
// caller the whole record.
String ReadStringOr(TRegistry& AReg, const String& AName) {
  try {
    return AReg.ReadString(AName);
  } catch (const Exception&) {
    return String();
  }
}

// Reads the configuration of an open service into the record; false when it cannot be read.
bool ReadConfig(win::SC_HANDLE AService, TServiceInfo& AInfo, Cardinal ATypeFilter) {
  win::DWORD needed = 0;
  // The call without a buffer is expected to fail; it only reports the size in needed. If that
  // stays 0 the failure had another cause and there is nothing to read.
  win::QueryServiceConfigW(AService, nullptr, 0, &needed);
  if (needed == 0) return false;
  // Elements of 64 bits keep the structure aligned. The extra one covers the remainder of the
  // division: needed = 20 gives 3 elements, 24 bytes.
  std::vector<uint64_t> buf(needed / sizeof(uint64_t) + 1);
  auto* cfg = reinterpret_cast<win::QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!win::QueryServiceConfigW(AService, cfg, win::DWORD(buf.size() * sizeof(uint64_t)), &needed))
    return false;
  String bin = cfg->lpBinaryPathName ? String(cfg->lpBinaryPathName) : String();
  // An entry without a binary path takes its file from the service name: "abc" becomes "abc.sys",
  // while "abc.exe" has a dot already and stays as it is.
  if (Trim(bin).empty()) {
    bin = Trim(AInfo.Name);
    if (bin.find(u'.') == String::npos) bin += u".sys";
  }
  // The texts in cfg point into buf, so they are copied into the record before buf goes out of
  // scope.
  AInfo.BinFile = ResolveCmdLineFile(bin, ATypeFilter == 1 ? u".sys" : u".exe");
  AInfo.Group = cfg->lpLoadOrderGroup ? String(cfg->lpLoadOrderGroup) : String();
  AInfo.Dependencies = cfg->lpDependencies ? String(cfg->lpDependencies) : String();
  AInfo.CheckResult = -1;
  return true;
}

}  // namespace

String ServiceStateText(Cardinal AState) {
  switch (AState) {
    case 1:
      return u"$QVT0475";
    case 2:
      return u"$QVT0096";
    case 3:
      return u"$QVT0095";
    case 4:
      return u"$QVT0884";
    case 5:
      return u"$QVT0097";
    case 6:
      return u"$QVT0094";
    case 7:
      return u"$QVT0151";
    default:
      return u"??";
  }
}

// LoadServiceAPI is called only on the NT family; elsewhere FAPILoaded stays false and the methods
// that need the manager return at once.
TServiceManager::TServiceManager() { FAPILoaded = IsWinNT() && LoadServiceAPI(); }

TServiceManager::~TServiceManager() = default;

bool TServiceManager::RefreshServicesByAPI(Cardinal TypeFilter, Cardinal StateFilter) {
  // Cleared before the first check, so a failed refresh leaves an empty list and not the previous
  // one.
  ServiceArray.clear();
  if (!FAPILoaded) return false;
  ScHandle scm(win::OpenSCManagerW(nullptr, nullptr,
                                   win::SC_MANAGER_CONNECT | win::SC_MANAGER_ENUMERATE_SERVICE));
  if (!scm) {
    GetLastErrorRes = win::GetLastError();
    return false;
  }
  const win::DWORD type = TypeMask(TypeFilter), state = StateMask(StateFilter);
  // The size first (one record), then a buffer for all; whatever still does not fit (the
  // database grew in between) is fetched from the resume point on.
  win::ENUM_SERVICE_STATUSW one;
  win::DWORD needed = 0, count = 0, resume = 0;
  std::vector<TServiceInfo> found;
  auto take = [&](const win::ENUM_SERVICE_STATUSW* recs, win::DWORD n) {
    for (win::DWORD i = 0; i < n; ++i) {
      TServiceInfo info;
      info.Name = recs[i].lpServiceName ? String(recs[i].lpServiceName) : String();
      info.Descr = recs[i].lpDisplayName ? String(recs[i].lpDisplayName) : String();
      info.dwCurrentState = recs[i].ServiceStatus.dwCurrentState;
      info.dwServiceType = recs[i].ServiceStatus.dwServiceType;
      info.Status = ServiceStateText(info.dwCurrentState);
      found.push_back(std::move(info));
    }
  };
  win::BOOL ok =
      win::EnumServicesStatusW(scm.H, type, state, &one, sizeof(one), &needed, &count, &resume);
  take(&one, count);
  // Each round goes on from resume, so records already taken are not fetched again. The limit of
  // 64 rounds ends the loop even if the call keeps reporting more data.
  for (int round = 0; !ok && win::GetLastError() == win::ERROR_MORE_DATA && round < 64; ++round) {
    // The buffer gets room for needed bytes plus a generous number of records: needed = 3600
    // allows 101 records and 3600 bytes on top.
    size_t entries = needed / 36 + 1;
    std::vector<uint64_t> buf(
        (entries * sizeof(win::ENUM_SERVICE_STATUSW) + needed) / sizeof(uint64_t) + 1);
    auto* p = reinterpret_cast<win::ENUM_SERVICE_STATUSW*>(buf.data());
    count = 0;
    ok = win::EnumServicesStatusW(scm.H, type, state, p, win::DWORD(buf.size() * sizeof(uint64_t)),
                                  &needed, &count, &resume);
    take(p, count);
  }
  for (auto& info : found) {
    // A service that cannot be opened stays in the list with its name, display name, state and
    // type; only the configuration fields keep their defaults.
    ScHandle svc(win::OpenServiceW(scm.H, info.Name.c_str(),
                                   win::SERVICE_QUERY_CONFIG | win::SERVICE_QUERY_STATUS));
    if (svc) ReadConfig(svc.H, info, TypeFilter);
  }
  ServiceArray = std::move(found);
  return false;
}

bool TServiceManager::RefreshServicesByReg(Cardinal TypeFilter, Cardinal /*StateFilter*/) {
  ServiceArray.clear();
  try {
    const Cardinal mask = TypeMask(TypeFilter);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kServicesKey)) return false;
    TStringList names;
    reg.GetKeyNames(names);
    reg.CloseKey();
    for (int i = 0; i < names.Count(); ++i) {
      TRegistry key;
      key.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (!key.OpenKeyReadOnly(ServiceKey(names[i]))) continue;
      // Keys without ImagePath are left out, so this listing can lack entries for which ReadConfig
      // would derive a file from the name.
      if (!key.ValueExists(u"ImagePath")) continue;
      TServiceInfo info;
      info.Name = names[i];
      info.Status = u"?";
      info.Descr = ReadStringOr(key, u"DisplayName");
      // The path is stored as the registry holds it, unlike the resolved one from ReadConfig;
      // DeleteServiceByFile normalizes it before comparing.
      info.BinFile = ReadStringOr(key, u"ImagePath");
      info.Group = ReadStringOr(key, u"Group");
      try {
        info.dwServiceType = Cardinal(key.ReadInteger(u"Type"));
      } catch (const Exception&) {
        // An unreadable type becomes all bits set and passes each filter, so the entry is shown
        // and not silently dropped.
        info.dwServiceType = 0xFFFFFFFFu;
      }
      if ((info.dwServiceType & mask) != 0 || info.dwServiceType == 0xFFFFFFFFu)
        ServiceArray.push_back(std::move(info));
    }
  } catch (const Exception&) {
    // a listing that breaks off keeps what it has
  }
  return false;
}

bool TServiceManager::StartService(const String& AServiceName) {
  if (!FAPILoaded) return false;
  ScHandle scm(win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT));
  // The error code is fetched right after each call, because closing the handles on return may
  // change it. It is stored after success too, so the result tells whether the start was accepted.
  GetLastErrorRes = win::GetLastError();
  if (!scm) return false;
  ScHandle svc(win::OpenServiceW(scm.H, AServiceName.c_str(), win::SERVICE_ALL_ACCESS));
  GetLastErrorRes = win::GetLastError();
  if (!svc) return false;
  bool res = win::StartServiceW(svc.H, 0, nullptr) != 0;
  GetLastErrorRes = win::GetLastError();
  return res;
}

bool TServiceManager::StopService(const String& AServiceName) {
  if (!FAPILoaded) return false;
  ScHandle scm(win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT));
  GetLastErrorRes = win::GetLastError();
  if (scm) {
    ScHandle svc(win::OpenServiceW(scm.H, AServiceName.c_str(), win::SERVICE_ALL_ACCESS));
    GetLastErrorRes = win::GetLastError();
    if (svc) {
      win::SERVICE_STATUS st;
      // This only sends the stop request and does not wait; the service may still be stopping when
      // the method returns. GetServiceStatus shows the progress.
      win::ControlService(svc.H, win::SERVICE_CONTROL_STOP, &st);
      GetLastErrorRes = win::GetLastError();
    }
  }
  return true;
}

// Windows states are positive numbers, so the negative failure codes cannot be mistaken for one.
// GetLastErrorRes is written only on failure here.
Integer TServiceManager::GetServiceStatus(const String& AServiceName) {
  if (!FAPILoaded) return -1;
  ScHandle scm(win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT));
  if (!scm) {
    GetLastErrorRes = win::GetLastError();
    return -1;
  }
  ScHandle svc(win::OpenServiceW(scm.H, AServiceName.c_str(), win::SERVICE_QUERY_STATUS));
  if (!svc) {
    GetLastErrorRes = win::GetLastError();
    return -2;
  }
  win::SERVICE_STATUS st;
  if (!win::QueryServiceStatus(svc.H, &st)) {
    GetLastErrorRes = win::GetLastError();
    return -3;
  }
  return Integer(st.dwCurrentState);
}

Integer TServiceManager::GetServiceStart(const String& AServiceName) {
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(ServiceKey(AServiceName))) return -1;
    if (!reg.ValueExists(u"Start")) return -1;
    return reg.ReadInteger(u"Start");
  } catch (const Exception&) {
    return -1;
  }
}

bool TServiceManager::SetServiceStart(const String& AServiceName, Integer AStart) {
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    // With false the key is not created, so a mistyped name fails here and does not leave a new
    // service key behind.
    if (!reg.OpenKey(ServiceKey(AServiceName), false)) return false;
    reg.WriteInteger(u"Start", AStart);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

String TServiceManager::GetServiceName(const String& AServiceName) {
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(ServiceKey(AServiceName))) return String();
    String name = ReadStringOr(reg, u"DisplayName");
    // Only a text such as "@some.dll,-100" is looked up. When the lookup gives nothing, the raw
    // reference is returned, so the caller still has a name to show.
    if (!name.empty() && name[0] == u'@' && name.find(u',') != String::npos) {
      String s = ResolveIndirectString(name);
      if (!s.empty()) return s;
    }
    return name;
  } catch (const Exception&) {
    return String();
  }
}

bool TServiceManager::ServiceExists(const String& AServiceName,
                                    const TServiceArray& AServiceArray) {
  for (const auto& info : AServiceArray)
    if (AnsiSameText(info.Name, AServiceName)) return true;
  return false;
}

bool TServiceManager::DeleteServiceByFile(const String& AFileName) {
  try {
    // AFileName is only lower-cased, so the caller has to pass it in the form NormalizeFileName
    // produces. One file may serve several services, so the loop goes on after a match. Deleted
    // services stay in ServiceArray until the next refresh.
    const String wanted = AnsiLowerCase(AFileName);
    for (const auto& info : ServiceArray) {
      if (AnsiLowerCase(NormalizeFileName(info.BinFile)) != wanted) continue;
      TRegistry reg;
      reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (reg.DeleteKey(ServiceKey(info.Name))) LogRegistryChange(u"$QVT0424 " + info.Name, 1);
    }
  } catch (const Exception&) {
    // ends the loop silently
  }
  return false;
}
