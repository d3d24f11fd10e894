#include "scripting/zScriptFuncsServices.h"

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zServiceManager.h"
#include "core/zSharedFunctions.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "investigation/zSystemClean.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalStdLib.h"
#include "pascal/PascalValue.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptFuncsRegistry.h"

using pascal::Call;
using pascal::Value;

namespace {

const String kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";

String Name(Call& c, size_t i = 0) { return Trim(c[i].AsString()); }

String BoolText(bool b) { return b ? u"-1" : u"0"; }

// The file of a service: its ImagePath resolved to an existing file (".sys" by default); empty
// when the key or the value is missing.
String ServiceFile(const String& AName) {
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(kServicesKey + AName)) return String();
  if (!reg.ValueExists(u"ImagePath")) return String();
  String path = reg.ReadString(u"ImagePath");
  if (Trim(path).empty()) return String();
  return ResolveCmdLineFile(path, u".sys");
}

// Any failure inside a service function answers false (or -1, or an empty text).
template <class F>
Value Guarded(Value AFailure, F&& AFn) {
  try {
    return AFn();
  } catch (const pascal::EScriptAbort&) {
    throw;
  } catch (const Exception&) {
    return AFailure;
  } catch (const std::exception&) {
    return AFailure;
  }
}

Value ServiceExistsFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(false), [&] {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return Value(reg.KeyExists(kServicesKey + Name(c)));
  });
}

Value ServiceAndFileExistsFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(false), [&] {
    String f = ServiceFile(Name(c));
    return Value(!f.empty() && win::GetFileAttributesW(f.c_str()) != win::INVALID_FILE_ATTRIBUTES);
  });
}

Value GetServiceFileFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(String()), [&] { return Value(ServiceFile(Name(c))); });
}

Value DeleteServiceFn(TQvtUserScript& h, Call& c) {
  const String name = Name(c);
  const bool delFile = c.Count() > 1 && c[1].AsBoolean();
  bool res = false;
  h.AddToLog(u"$QVT1079: " + c[0].AsString());
  String file;
  try {
    if (h.isAutoResetACL) ResetRegKeySecurity(win::HKEY_LOCAL_MACHINE, kServicesKey + name);
    file = ServiceFile(name);
    // an empty name would name the whole Services key
    if (!name.empty()) res = RegKeyDelOp(h, u"HKLM", kServicesKey + name, String());
  } catch (const pascal::EScriptAbort&) {
    throw;
  } catch (const Exception&) {
  } catch (const std::exception&) {
  }
  if (!file.empty() && delFile) {
    h.AddToLog(u"$QVT1081:" + file);
    QVTDeleteFile(file, h.isAutoResetACL);
    h.DeletedFilesList().Add(file);
  }
  return Value(res);
}

Value StartServiceFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(false), [&] { return Value(TServiceManager().StartService(Name(c))); });
}

Value StopServiceFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(false), [&] { return Value(TServiceManager().StopService(Name(c))); });
}

Value GetServiceStartFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(int32_t(-1)),
                 [&] { return Value(int32_t(TServiceManager().GetServiceStart(Name(c)))); });
}

Value GetServiceStatusFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(int32_t(-1)),
                 [&] { return Value(int32_t(TServiceManager().GetServiceStatus(Name(c)))); });
}

// A service that is there and keeps its start type is said, with the reason.
Value SetServiceStartFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(false), [&] {
    const TRefusalWatch watch;
    if (TServiceManager().SetServiceStart(Name(c), Integer(c[1].AsInteger()))) return Value(true);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (reg.KeyExists(kServicesKey + Name(c)))
      SayChangeRefused(u"$QVT7224 " + Name(c), RefusalWhy(watch, 0));
    return Value(false);
  });
}

Value GetServiceNameFn(TQvtUserScript&, Call& c) {
  return Guarded(Value(String()), [&] { return Value(TServiceManager().GetServiceName(Name(c))); });
}

void RefreshInterface(TQvtUserScript& h) { h.CallGUILink(1, u"MAIN-RefreshInterface", String()); }

Value GetQVTGuardStatusFn(TQvtUserScript&, Call&) { return Value(IsQVTGuardLoaded()); }

Value SetQVTGuardStatusFn(TQvtUserScript& h, Call& c) {
  const bool wanted = c[0].AsBoolean();
  bool res = true;
  if (wanted != IsQVTGuardLoaded()) res = wanted ? EnableQVTGuard() : DisableQVTGuard();
  RefreshInterface(h);
  return Value(res);
}

Value GetQVTPMStatusFn(TQvtUserScript&, Call&) {
  TQVTDriverRK* pm = EngineContext().DriverRK.get();
  return Value(pm ? pm->GetLoaded() : false);
}

Value SetQVTPMStatusFn(TQvtUserScript& h, Call& c) {
  TQVTDriverRK* pm = EngineContext().DriverRK.get();
  if (!pm) return Value();
  const bool wanted = c[0].AsBoolean();
  bool res = true;
  // Off unloads the driver before it is uninstalled: an uninstall alone would leave it running
  // and answer false.
  if (wanted != pm->GetLoaded()) res = (wanted ? StartPMDriver() : StopPMDriver(true)) == 0;
  RefreshInterface(h);
  return Value(res);
}

// Shutdown and restart: the privilege first. Nothing here can end Windows (the machine is the
// stand-in's), so once the privilege is held the request itself is refused as not supported; the
// script goes on either way and the error code stays for GetLastError.
bool EnableShutdownPrivilege(TQvtUserScript& h) {
  win::DWORD err = 0;
  bool ok = AdjustProcessPrivilege(u"SeShutdownPrivilege", true, err) && err == 0;
  h.Run().GetLastErrorRes = err;
  AddToDebugLog(u"SeShutdownPrivilege GetLastError=" + IntToStr(Int64(err)));
  AddToDebugLog(u"SeShutdownPrivilege Res=" + BoolText(ok));
  return ok;
}

bool ExitWindowsRequest(TQvtUserScript& h, bool APrivilege) {
  // without the privilege Windows refuses; with it there is still no Windows here to end
  h.Run().GetLastErrorRes = APrivilege ? win::ERROR_NOT_SUPPORTED : win::ERROR_PRIVILEGE_NOT_HELD;
  win::SetLastError(h.Run().GetLastErrorRes);
  return false;
}

Value ShutdownWindowsFn(TQvtUserScript& h, Call&) {
  bool res = ExitWindowsRequest(h, EnableShutdownPrivilege(h));
  AddToDebugLog(u"SHUTDOWNWINDOWS Res=" + BoolText(res));
  return Value();
}

Value RebootWindowsFn(TQvtUserScript& h, Call&) {
  bool res = ExitWindowsRequest(h, EnableShutdownPrivilege(h));
  AddToDebugLog(u"ExitWindowsEx GetLastError = " + IntToStr(Int64(h.Run().GetLastErrorRes)));
  AddToDebugLog(u"ExitWindowsEx = " + BoolText(res));
  return Value();
}

// The clean-up after deletion over the run's deleted files (class servers, autostart entries,
// Winlogon packages, services, Winsock providers, print extensions, tasks, then the "exc" wizard);
// the redirectors mode is put back and the list emptied. No value.
Value ExecuteSysCleanFn(TQvtUserScript& h, Call&) {
  {
    TRedirectorsModeGuard restore;
    const TRefusalWatch watch;
    ExtSystemClean(h.DeletedFilesList(), h.GUILink, h.SetupLink);
    SayIfRefused(watch, u"$QVT7218");
  }
  h.DeletedFilesList().Clear();
  return Value(false);
}

Value SysCleanAddFileFn(TQvtUserScript& h, Call& c) {
  h.DeletedFilesList().Add(ExpandPathMacros(c[0].AsString()));
  return Value();
}

Value SysCleanGetFilesListFn(TQvtUserScript& h, Call& c) {
  if (TStrings* list = ScriptListArg(c, 0)) {
    list->Clear();
    for (int i = 0; i < h.DeletedFilesList().Count(); ++i) list->Add(h.DeletedFilesList()[i]);
  }
  return Value();
}

Value SysCleanSetFilesListFn(TQvtUserScript& h, Call& c) {
  if (TStrings* list = ScriptListArg(c, 0)) {
    h.DeletedFilesList().Clear();
    for (int i = 0; i < list->Count(); ++i) h.DeletedFilesList().Add((*list)[i]);
  }
  return Value();
}

Value SysCleanDelFilesListFn(TQvtUserScript& h, Call&) {
  h.DeletedFilesList().Clear();
  return Value();
}

}  // namespace

void AddServiceScriptFunctions(TScriptBranchTable& t) {
  t[u"SERVICEEXISTS"] = {ServiceExistsFn};
  t[u"SERVICEANDFILEEXISTS"] = {ServiceAndFileExistsFn};
  t[u"GETSERVICEFILE"] = {GetServiceFileFn};
  t[u"DELETESERVICE"] = {DeleteServiceFn};
  t[u"STARTSERVICE"] = {StartServiceFn};
  t[u"STOPSERVICE"] = {StopServiceFn};
  t[u"GETSERVICESTART"] = {GetServiceStartFn};
  t[u"GETSERVICESTATUS"] = {GetServiceStatusFn};
  t[u"SETSERVICESTART"] = {SetServiceStartFn};
  t[u"GETSERVICENAME"] = {GetServiceNameFn};
  t[u"GETQVTGUARDSTATUS"] = {GetQVTGuardStatusFn};
  t[u"SETQVTGUARDSTATUS"] = {SetQVTGuardStatusFn};
  t[u"GETQVTPMSTATUS"] = {GetQVTPMStatusFn};
  t[u"SETQVTPMSTATUS"] = {SetQVTPMStatusFn};
  t[u"SHUTDOWNWINDOWS"] = {ShutdownWindowsFn, TStopTest::None};
  t[u"REBOOTWINDOWS"] = {RebootWindowsFn, TStopTest::None};
  t[u"EXECUTESYSCLEAN"] = {ExecuteSysCleanFn};
  t[u"SYSCLEANADDFILE"] = {SysCleanAddFileFn};
  t[u"SYSCLEANGETFILESLIST"] = {SysCleanGetFilesListFn};
  t[u"SYSCLEANSETFILESLIST"] = {SysCleanSetFilesListFn};
  t[u"SYSCLEANDELFILESLIST"] = {SysCleanDelFilesListFn};
}
