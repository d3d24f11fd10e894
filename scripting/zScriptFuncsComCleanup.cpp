#include "scripting/zScriptFuncsComCleanup.h"

#include <memory>

#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "investigation/zInvTaskScheduler.h"
#include "investigation/zSystemClean.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

const String kNotifyKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify";

String Arg(Call& c, size_t i = 0) { return c[i].AsString(); }

// A registry object for the Winlogon deletions: full access, the default view flags.
void PrepareReg(TRegistry& AReg) {
  AReg.ExtAccesFlags = RegDefaultExtAccesFlags;
  AReg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  AReg.SetAccess(win::KEY_ALL_ACCESS);
}

Value CLSIDExistsFn(TQvtUserScript&, Call& c) {
  return Value(CLSIDExists(TQvtUserScript::PrepareCLSID(Arg(c))));
}

Value CLSIDFileNameFn(TQvtUserScript&, Call& c) {
  return Value(CLSIDFileName(TQvtUserScript::PrepareCLSID(Arg(c)), 0));
}

Value CLSIDFileExistsFn(TQvtUserScript&, Call& c) {
  const String file = CLSIDFileName(TQvtUserScript::PrepareCLSID(Arg(c)), 0);
  if (file.empty()) return Value(false);
  try {
    const String resolved = ResolveCmdLineFile(file, u".dll");
    return Value(!resolved.empty() && PathExists(resolved));
  } catch (const Exception&) {
    return Value(false);
  }
}

Value BHOExistsFn(TQvtUserScript&, Call& c) {
  return Value(BHOExists(TQvtUserScript::PrepareCLSID(Arg(c))));
}

Value DelWinlogonNotifyByFileNameFn(TQvtUserScript& h, Call& c) {
  const String name = LowerCase(Trim(Arg(c)));
  if (name.empty()) return Value();
  try {
    TRegistry reg;
    PrepareReg(reg);
    TStringList keys;
    if (!reg.OpenKey(kNotifyKey, false)) return Value();
    reg.GetKeyNames(keys);
    reg.CloseKey();
    for (const String& sub : keys) {
      try {
        PrepareReg(reg);
        if (!reg.OpenKey(kNotifyKey + u"\\" + sub, false)) continue;
        if (!reg.ValueExists(u"DllName")) {
          reg.CloseKey();
          continue;
        }
        String path = LowerCase(Trim(reg.ReadString(u"DllName")));
        path = LowerCase(Trim(NormalizeFileName(path)));
        reg.CloseKey();
        if (path.find(u'\\') == String::npos && PathExists(GetSystemDir() + path))
          path = LowerCase(GetSystemDir()) + path;
        // the path ends with the name, and that is its first occurrence
        const size_t at = path.find(name);
        if (at != String::npos && at + name.size() == path.size()) {
          PrepareReg(reg);
          reg.DeleteKey(kNotifyKey + u"\\" + sub);
          h.AddChangeToLog(u"$QVT1072 " + name);
        }
      } catch (const Exception&) {
      }
      reg.CloseKey();
    }
  } catch (const Exception&) {
  }
  return Value();
}

Value DelWinlogonNotifyByKeyNameFn(TQvtUserScript& h, Call& c) {
  const String key = Arg(c);
  // a blank name would address the whole list of packages
  if (Trim(key).empty()) return Value();
  try {
    TRegistry reg;
    PrepareReg(reg);
    if (reg.KeyExists(kNotifyKey + u"\\" + key) && reg.DeleteKey(kNotifyKey + u"\\" + key))
      h.AddChangeToLog(u"$QVT1071 " + key);
  } catch (const Exception&) {
  }
  return Value();
}

Value DelAutorunByFileNameFn(TQvtUserScript&, Call& c) {
  TRedirectorsModeGuard mode;
  try {
    auto autorun = std::make_unique<TAutorunInvestigate>();
    {
      platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
      autorun->Refresh();
    }
    return Value(autorun->DeleteByBinaryName(Arg(c)));
  } catch (const Exception&) {
    return Value(false);
  }
}

Value CheckSPIFn(TQvtUserScript&, Call&) {
  Integer faults = 0;
  TStringList lines;
  try {
    auto ns = std::make_unique<TLSPNameSpaceInvestigate>();
    faults += ns->SearchErrors(lines);
  } catch (const Exception&) {
  }
  try {
    auto prot = std::make_unique<TLSPProtocolInvestigate>();
    faults += prot->SearchErrors(lines);
  } catch (const Exception&) {
  }
  if (faults > 0)
    for (const String& s : lines) AddToLog(s, ltFinding);
  return Value(faults);
}

Value DelSPIByFileNameFn(TQvtUserScript&, Call& c) {
  try {
    const String library = ExpandPathMacros(Arg(c));
    auto ns = std::make_unique<TLSPNameSpaceInvestigate>();
    auto prot = std::make_unique<TLSPProtocolInvestigate>();
    {
      platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
      ns->Refresh();
      prot->Refresh();
    }
    ns->DeleteByBinaryName(library);
    prot->DeleteByBinaryName(library);
  } catch (const Exception&) {
  }
  return Value();
}

Value AutoFixSPIFn(TQvtUserScript&, Call&) {
  try {
    auto ns = std::make_unique<TLSPNameSpaceInvestigate>();
    ns->AutoRepair(GetQuarantineDir(u"BackUp", false));
  } catch (const Exception&) {
  }
  try {
    auto prot = std::make_unique<TLSPProtocolInvestigate>();
    prot->AutoRepair(String());
  } catch (const Exception&) {
  }
  return Value();
}

Value DeleteSchedulerTaskFn(TQvtUserScript&, Call& c) {
  TRedirectorsModeGuard mode;
  const String taskName = Arg(c, 0);
  const Integer force = c.Count() > 1 ? Integer(c[1].AsInteger()) : 0;
  try {
    auto tasks = std::make_unique<TTaskSchedulerInvestigate>();
    {
      platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
      tasks->Refresh();
    }
    const String search = UpperCase(Trim(taskName));
    for (int i = 0; i < tasks->Items->Count(); ++i) {
      TInvestigateItem* item = tasks->Items->Items(i);
      if (UpperCase(item->GetAttrAsString(u"FullName")) == search) {
        tasks->DeleteItem(item->UID);
        return Value();
      }
    }
    if (force & 1) tasks->ClearTaskRegistry(taskName, false);
    if (force & 2) tasks->ClearTaskRegistry(taskName, true);
  } catch (const Exception&) {
  }
  return Value();
}

}  // namespace

void AddComCleanupScriptFunctions(TScriptBranchTable& t) {
  t[u"CLSIDEXISTS"] = {CLSIDExistsFn};
  t[u"CLSIDFILENAME"] = {CLSIDFileNameFn};
  t[u"CLSIDFILEEXISTS"] = {CLSIDFileExistsFn};
  t[u"BHOEXISTS"] = {BHOExistsFn};
  t[u"DELWINLOGONNOTIFYBYFILENAME"] = {DelWinlogonNotifyByFileNameFn};
  t[u"DELWINLOGONNOTIFYBYKEYNAME"] = {DelWinlogonNotifyByKeyNameFn};
  t[u"DELAUTORUNBYFILENAME"] = {DelAutorunByFileNameFn};
  t[u"CHECKSPI"] = {CheckSPIFn};
  t[u"DELSPIBYFILENAME"] = {DelSPIByFileNameFn};
  t[u"AUTOFIXSPI"] = {AutoFixSPIFn};
  // the only one of the group without the stop test
  t[u"DELETESCHEDULERTASK"] = {DeleteSchedulerTaskFn, TStopTest::None};
}
