/*
 * Gives scripts tests and removals for system registrations: COM classes, Winlogon packages,
 * autostart entries, Winsock catalogs and scheduled tasks. The class tests answer directly from
 * helpers, while most removals build a fresh investigation object, refresh its list, then delete
 * from it. A refusal watch is opened before the changes, because the message about a refused
 * change draws its reason from that watch. Exceptions from the registry and the investigations are
 * swallowed here, so a script goes on after a failure and learns of it through the result or the
 * log, if at all.
 */
#include "scripting/zScriptFuncsComCleanup.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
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

// Relative to HKEY_LOCAL_MACHINE, which PrepareReg selects as the root; the messages add the
// root's name themselves.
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

// True only when the class names a file and that file is found on disk. A class without a file, a
// command line that resolves to nothing and an exception while resolving all give false.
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

// Removes each notification package whose DllName ends with the given name. Both sides are trimmed
// and lowered first, so case does not matter. A blank name returns at once, since an empty text
// would be found in every path.
Value DelWinlogonNotifyByFileNameFn(TQvtUserScript& h, Call& c) {
  const String name = LowerCase(Trim(Arg(c)));
  if (name.empty()) return Value();
  try {
    TRegistry reg;
    PrepareReg(reg);
    TStringList keys;
    if (!reg.OpenKey(kNotifyKey, false)) return Value();
    // The subkey names are copied into a list before anything is deleted, so the deletions below
    // cannot disturb the enumeration.
    reg.GetKeyNames(keys);
    reg.CloseKey();
    for (const String& sub : keys) {
      // An exception in one package skips just that package; the loop goes on with the next.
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
        // A DllName without a folder is looked up in the system folder and completed only if the
        // file exists there; otherwise the bare name is compared. The two parts are joined without
        // a separator, so GetSystemDir has to end with one.
        if (path.find(u'\\') == String::npos && PathExists(GetSystemDir() + path))
          path = LowerCase(GetSystemDir()) + path;
        // the path ends with the name, and that is its first occurrence
        const size_t at = path.find(name);
        // With name "abc.dll" and path "c:\windows\system32\abc.dll" the match is at 20, and 20 +
        // 7 equals the path's length of 27, so the package is removed. A name found earlier in the
        // path fails this sum.
        if (at != String::npos && at + name.size() == path.size()) {
          // Said removed only when the package's key is gone.
          const String key = kNotifyKey + u"\\" + sub;
          const TRefusalWatch watch;
          PrepareReg(reg);
          // A failed DeleteKey still counts as removed when the key no longer exists, for example
          // because something else deleted it in the meantime.
          if (reg.DeleteKey(key) || !reg.KeyExists(key))
            h.AddChangeToLog(u"$QVT1072 " + name);
          else
            SayChangeRefused(u"$QVT2018 HKEY_LOCAL_MACHINE\\" + key, RefusalWhy(watch, 0));
        }
      } catch (const Exception&) {
      }
      reg.CloseKey();
    }
  } catch (const Exception&) {
  }
  return Value();
}

// Removes one package by its key name. The name is used as given, without trimming, and a package
// that does not exist is passed over without a message.
Value DelWinlogonNotifyByKeyNameFn(TQvtUserScript& h, Call& c) {
  const String key = Arg(c);
  // a blank name would address the whole list of packages
  if (Trim(key).empty()) return Value();
  try {
    TRegistry reg;
    PrepareReg(reg);
    const String path = kNotifyKey + u"\\" + key;
    if (!reg.KeyExists(path)) return Value();
    const TRefusalWatch watch;
    if (reg.DeleteKey(path) || !reg.KeyExists(path))
      h.AddChangeToLog(u"$QVT1071 " + key);
    else
      SayChangeRefused(u"$QVT2018 HKEY_LOCAL_MACHINE\\" + path, RefusalWhy(watch, 0));
  } catch (const Exception&) {
  }
  return Value();
}

// Deletes the autostart entries that point to the given file. The result is true only if the
// deletion reports success and no change was refused along the way.
Value DelAutorunByFileNameFn(TQvtUserScript&, Call& c) {
  TRedirectorsModeGuard mode;
  try {
    auto autorun = std::make_unique<TAutorunInvestigate>();
    {
      // The resolve scope covers the refresh alone and ends before anything is deleted.
      platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
      autorun->Refresh();
    }
    const TRefusalWatch watch;
    const bool deleted = autorun->DeleteByBinaryName(Arg(c));
    // SayIfRefused stands first in the condition so that it runs, and reports a refusal, even when
    // the deletion itself returned false.
    return Value(!SayIfRefused(watch, u"$QVT7217 " + DisplayFileName(Arg(c))) && deleted);
  } catch (const Exception&) {
    return Value(false);
  }
}

// Returns the number of faults in both Winsock catalogs together. Each catalog has its own try
// block, so if one cannot be examined the faults of the other still count. The collected lines
// reach the log only if the count is above zero.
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

// Both catalogs are read before either is changed: if one of the refreshes throws, nothing is
// deleted from the other. The script gets no result, and a refused deletion is visible only as a
// message.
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
    const TRefusalWatch watch;
    ns->DeleteByBinaryName(library);
    prot->DeleteByBinaryName(library);
    SayIfRefused(watch, u"$QVT7217 " + DisplayFileName(library));
  } catch (const Exception&) {
  }
  return Value();
}

// One watch spans both repairs, so refusals in either catalog lead to a single closing message. A
// failure in the first repair does not keep the second from running.
Value AutoFixSPIFn(TQvtUserScript&, Call&) {
  const TRefusalWatch watch;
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
  SayIfRefused(watch, u"$QVT7219");
  return Value();
}

// Deletes a scheduled task by name. The optional second argument matters only when no listed task
// matches; it then chooses which registry clean-ups run.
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
    // The task of this name: the one spelt exactly so; else the one task whose name differs
    // only in case. Two tasks that differ only in case, neither spelt so, are both left alone.
    const String search = Trim(taskName);
    // Holds the first match that differs in case until an exact match replaces it and ends the
    // loop.
    TInvestigateItem* chosen = nullptr;
    std::vector<String> twins;
    for (int i = 0; i < tasks->Items->Count(); ++i) {
      TInvestigateItem* item = tasks->Items->Items(i);
      const String full = item->GetAttrAsString(u"FullName");
      if (!SameText(full, search)) continue;
      if (full == search) {
        chosen = item;
        break;
      }
      // Each spelling is kept once, so several items with the same spelling do not count as
      // ambiguous. Searching "Update" with tasks "update" and "UPDATE" gives two spellings and is
      // refused; "update" listed twice gives one, and the first item is deleted.
      if (std::find(twins.begin(), twins.end(), full) == twins.end()) twins.push_back(full);
      if (!chosen) chosen = item;
    }
    if (chosen && chosen->GetAttrAsString(u"FullName") != search && twins.size() > 1) {
      String names;
      for (const String& t : twins) names += (names.empty() ? u"" : u", ") + t;
      SayChangeRefused(u"$QVT7215 " + search, u"$QVT7216 " + names);
      return Value();
    }
    if (chosen) {
      const String name = chosen->GetAttrAsString(u"FullName");
      const TRefusalWatch watch;
      if (tasks->DeleteItem(chosen->UID) != INV_OP_DONE)
        SayChangeRefused(u"$QVT7215 " + name, RefusalWhy(watch, win::GetLastError()));
      return Value();
    }
    // The bits are independent: 1 runs the first call, 2 the second, 3 both, and the default 0
    // neither. A task found above has already returned, even if its deletion was refused.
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
