/*
 * Clears registrations that still point at deleted files, and looks up COM classes for code that
 * hunts suspicious entries. The clean-up goes through COM classes, autostart entries together with
 * Winlogon packages, services, Winsock providers, print extensions and scheduled tasks, then
 * starts a wizard; each collector is refreshed before it is asked to delete. The look-ups form a
 * chain of their own: a class id leads to its server file, if need be through another class, and
 * that file is then checked and reported.
 */
#include "investigation/zSystemClean.h"

#include <algorithm>
#include <memory>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRegistry.h"
#include "core/zScriptServices.h"
#include "core/zServiceManager.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "engine/zVirFileList.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "investigation/zInvPrintExt.h"
#include "investigation/zInvTaskScheduler.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

// A stored server path in the form it is compared in.
String ServerForm(String S) {
  // Only the registry side of the comparison passes through here; the names it is compared with
  // are used as the caller gives them.
  if (!S.empty() && S.front() == u'"') S.erase(0, 1);
  return LowerCase(NormalizeFileName(Trim(S)));
}

// Works in two passes, matching first and deleting afterwards, so no class disappears while the
// classes are still being read.
void CleanCOMClasses(const TStrings& AFiles) {
  TRegistry reg;
  reg.SetRootKey(win::HKEY_CLASSES_ROOT);
  TStringList classes;
  if (!reg.OpenKeyReadOnly(u"CLSID")) return;
  reg.GetKeyNames(classes);
  reg.CloseKey();
  TStringList matches;
  for (const String& cls : classes) {
    for (const char16_t* sub : kCLSIDServerSubkeys) {
      TRegistry r;
      r.SetRootKey(win::HKEY_CLASSES_ROOT);
      if (!r.OpenKeyReadOnly(u"CLSID\\" + cls + u"\\" + sub) || !r.ValueExists(u"")) continue;
      const String path = ServerForm(r.ReadString(u""));
      for (const String& f : AFiles) {
        // An empty server path matches nothing, even if the list of files holds an empty name.
        if (!path.empty() && SameText(path, f)) {
          // One class can name the same file under several server subkeys; this check keeps it
          // from being deleted twice.
          if (matches.IndexOf(cls) < 0) matches.Add(cls);
          AddToDebugLog(cls + u" = " + path);
        }
      }
    }
  }
  // Without a script host the matches are only noted in the debug log and nothing is deleted.
  TScriptHostLink* host = MainScriptHost();
  for (const String& cls : matches)
    if (host) host->DelCLSID(CLSIDWithoutBraces(cls));
}

void CleanWinlogon(const String& AFile) {
  const String key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify";
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(key, false)) return;
  TStringList subs;
  reg.GetKeyNames(subs);
  reg.CloseKey();
  const String target = LowerCase(AFile);
  for (const String& sub : subs) {
    // The try covers a single package, so one that cannot be read or deleted does not stop the
    // check of the others.
    try {
      TRegistry r;
      r.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (!r.OpenKeyReadOnly(key + u"\\" + sub) || !r.ValueExists(u"DllName")) continue;
      String dll = LowerCase(Trim(r.ReadString(u"DllName")));
      dll = LowerCase(Trim(NormalizeFileName(dll)));
      r.CloseKey();
      // A name without folder is a library of the system folder, where Winlogon loads it from;
      // the deleted file is gone, so the name the entry holds is what is compared.
      if (ExtractFilePath(dll).empty()) dll = LowerCase(GetSystemDir() + dll);
      // Both sides are lower case by now, so plain equality is enough: "Foo.dll" has become the
      // system folder followed by "foo.dll". The join adds no separator, so GetSystemDir has to
      // end with one.
      if (dll == target) {
        TRegistry d;
        d.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (d.DeleteKey(key + u"\\" + sub)) LogRegistryChange(u"$QVT1072 " + AFile, ltInfo);
      }
    } catch (const Exception&) {
    }
  }
}

}  // namespace

// The stages after the COM classes share one try: an exception in any of them goes to the debug
// log and skips the rest, the wizard included, and the result is still 0.
Integer ExtSystemClean(const TStrings& AFiles, const TGUILink& AGUILink,
                       const TSetupLink& ASetupLink) {
  if (AFiles.Count() == 0) return 0;
  AddToLog(u"$QVT0041", ltInfo);
  CleanCOMClasses(AFiles);
  try {
    {
      auto autorun = std::make_unique<TAutorunInvestigate>();
      autorun->Refresh();
      for (const String& f : AFiles) {
        autorun->DeleteByBinaryName(f);
        // The second call covers entries that are listed under the normalized spelling when the
        // caller's name differs from it.
        autorun->DeleteByBinaryName(NormalizeFileName(f));
        CleanWinlogon(f);
      }
    }
    if (IsWinNT()) {
      auto svc = std::make_unique<TServiceManager>();
      svc->RefreshServicesByAPI(2, 2);
      for (const String& f : AFiles) svc->DeleteServiceByFile(f);
    }
    {
      auto ns = std::make_unique<TLSPNameSpaceInvestigate>();
      auto prot = std::make_unique<TLSPProtocolInvestigate>();
      ns->Refresh();
      prot->Refresh();
      for (const String& f : AFiles) {
        ns->DeleteByBinaryName(f);
        prot->DeleteByBinaryName(f);
      }
    }
    {
      auto print = std::make_unique<TPrintExtInvestigate>();
      print->Refresh();
      for (const String& f : AFiles) print->DeleteByBinaryName(f);
    }
    {
      auto tasks = std::make_unique<TTaskSchedulerInvestigate>();
      tasks->Refresh();
      // A deleted file below the task folder was a task's definition: the task scheduler's
      // registry cache entries of that task go too. A task still listed (its file waits for the
      // reboot) is cleared in its own view; one that is gone by the name below the folder.
      const String root = tasks->RootPath;
      for (const String& f : AFiles) {
        // The search ignores case, but the position is applied to the original name below, so the
        // task name keeps its case.
        const size_t at = root.empty() ? String::npos : AnsiLowerCase(f).find(AnsiLowerCase(root));
        if (at == String::npos) continue;
        bool listed = false;
        for (int i = 0; i < tasks->Items->Count(); ++i) {
          const TInvestigateItem& it = *tasks->Items->Items(i);
          if (it.GetAttrAsInt(u"Mode") != 2 ||
              !SameText(NormalizeDir(it.GetAttrAsString(u"Path")) + it.GetAttrAsString(u"Name"), f))
            continue;
          // The loop goes on after a match, so every listed item with this path is cleared; the
          // flag only turns off the fallback by name.
          listed = true;
          tasks->ClearTaskRegistry(it.UID);
        }
        // With a root of "c:\t\" and the file "C:\T\a\b", at is 0 and the name passed on is "a\b".
        if (!listed) tasks->ClearTaskRegistry(f.substr(at + root.size()), false);
      }
    }
    if (TWizardRunner* w = WizardRunner())
      w->ExecuteWizard(u"exc", 2, 2, -1, true, AGUILink, ASetupLink);
  } catch (const Exception& e) {
    AddToDebugLog(u"ExtSystemClean error:" + e.Message);
  }
  return 0;
}

bool BHOExists(const String& ACLSID) {
  try {
    const String id = Trim(ACLSID);
    if (id.empty()) return false;
    // The keys and values looked up below carry braces in their names, so a bare id gets them
    // first.
    const String cls = id.find(u'{') != String::npos ? id : u"{" + id + u"}";
    const String ie = u"SOFTWARE\\Microsoft\\Internet Explorer\\";
    auto keyExists = [](win::HKEY root, const String& k) {
      TRegistry r;
      r.SetRootKey(root);
      return r.KeyExists(k);
    };
    // The answer is whether the key (when it opens) has a value named cls; -1 when it does not
    // open.
    auto valueIn = [&cls](win::HKEY root, const String& k) -> int {
      TRegistry r;
      r.SetRootKey(root);
      if (!r.OpenKeyReadOnly(k)) return -1;
      return r.ValueExists(cls) ? 1 : 0;
    };
    const win::HKEY lm = win::HKEY_LOCAL_MACHINE, cu = win::HKEY_CURRENT_USER;
    if (keyExists(lm, ie + u"Explorer Bars\\" + cls)) return true;
    if (keyExists(lm, ie + u"Extensions\\" + cls)) return true;
    // A machine toolbar key that opens settles the answer either way; the search hooks and the
    // user's keys are consulted only after -1.
    if (int v = valueIn(lm, ie + u"ToolBar"); v >= 0) return v == 1;
    if (int v = valueIn(lm, u"Software\\Microsoft\\Internet Explorer\\URLSearchHooks"); v >= 0)
      return v == 1;
    if (keyExists(cu, ie + u"Explorer Bars\\" + cls)) return true;
    if (keyExists(cu, ie + u"Extensions\\" + cls)) return true;
    return valueIn(cu, ie + u"ToolBar") == 1 ||
           valueIn(cu, u"Software\\Microsoft\\Internet Explorer\\URLSearchHooks") == 1;
  } catch (const Exception&) {
    return false;
  }
}

// Braces are added unconditionally: "{X}" would be looked up as "{{X}}", which is why
// CLSIDFileName strips them before calling.
bool CLSIDExists(const String& ACLSID) {
  try {
    const String id = Trim(ACLSID);
    if (id.empty()) return false;
    TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    return r.KeyExists(u"CLSID\\{" + id + u"}");
  } catch (const Exception&) {
    return false;
  }
}

String CLSIDFileName(const String& ACLSID, Integer ADepth) {
  // The limit ends TreatAs links that form a circle. Starting from depth 1, ten classes are
  // examined before the result is empty.
  if (ADepth > 10) return String();
  try {
    const String id = CLSIDWithoutBraces(ACLSID);
    if (!CLSIDExists(id)) return String();
    const String key = u"CLSID\\{" + id + u"}";
    // A server registered by the class itself wins; TreatAs is followed only when there is none.
    const String server = ReadCLSIDServer(win::HKEY_CLASSES_ROOT, key, kCLSIDServerSubkeys, false);
    if (!server.empty()) return server;
    TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (r.OpenKeyReadOnly(key + u"\\TreatAs") && r.ValueExists(u""))
      return CLSIDFileName(r.ReadString(u""), ADepth + 1);
  } catch (const Exception&) {
  }
  return String();
}

bool AddEvAlarmByName(const String& AFileName, const String& AName, const String& AHintList) {
  try {
    const String file = NormalizeFileName(AFileName);
    // A file that is missing, or whose signature check gives 0, is not reported.
    if (file.empty() || !PathExists(file) || CachedCheckFileSign(file, true, false) == 0)
      return false;
    String hint;
    if (!AHintList.empty()) {
      String list = AHintList;
      // Blanks are removed everywhere, so "a.dll, b*.dll" becomes "a.dll,b*.dll" and the second
      // mask has no leading blank that would spoil the match.
      list.erase(std::remove(list.begin(), list.end(), u' '), list.end());
      TStringList masks;
      masks.StrictDelimiter = true;
      masks.SetDelimitedText(list);
      // The masks see the name without its folder, and a match only adds a remark to the text; the
      // file is reported either way.
      if (MatchesMaskList(ExtractFileName(file), masks)) hint = u" ($QVT0194)";
    }
    const String text = u" $QVT1155 " + AName + hint;
    AddToLog(u">>> " + file + text, ltFinding);
    if (TVirFileList* v = EngineContext().VirFileList.get()) v->AddVir(file, text, 3, -1);
    if (ShellSettings().UseQuarantine) CopyToInfected(file, text, u"Quarantine");
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool AddEvAlarmByCLSID(const String& ACLSID, const String& AName, const String& AHintList) {
  try {
    // Depth counting starts at 1. An unknown class, or one without a server, gives an empty name
    // and no report.
    const String file = CLSIDFileName(ACLSID, 1);
    if (file.empty()) return false;
    return AddEvAlarmByName(NormalizeFileName(file), AName, AHintList);
  } catch (const Exception&) {
    return false;
  }
}
