/*
 * Judges the modules loaded into the own process and reports the suspicious ones. SearchKeylogger
 * loads the library database, then TraceOwnModules lists the modules, runs the keystroke trace and
 * lists them again; each module goes through CheckKeyloggerModule, which asks
 * KeyloggerModuleReason for a reason and hands a hit to ReportKeyloggerModule. The report combines
 * that reason with the trace verdict and, when there is a verdict, a neural network score. The
 * trace has to run before any report, because the verdict is read from its records. The database,
 * network and result list are shared through the engine context.
 */
#include "engine/zKeyloggerSearch.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "engine/zAntivirus.h"
#include "engine/zKeyloggerHunter.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zNeuralNetwork.h"
#include "engine/zPELoader.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {

// Raised once per reported module and not reset between searches, so the count covers all of them.
Integer gFindings = 0;

// Line breaks of a text that goes into one INI value.
String OneLine(const String& s) {
  // The pair goes first: "a\r\nb" becomes "a; b", whereas replacing the single characters first
  // would give two separators.
  String r = ReplaceStr(ReplaceStr(s, u"\r\n", u"; "), u"\n", u"; ");
  return ReplaceStr(r, u"\r", u"; ");
}

void ListOwnModules(TSysProcessInfo& AInfo, TSysInfoList& AList) {
  AInfo.CreateModuleList(AList, win::GetCurrentProcessId());
}

}  // namespace

uintptr_t OwnLoadedModuleBase(const String& APath) {
  platform::ProcessEntry self;
  if (!platform::FindProcess(win::GetCurrentProcessId(), self, true)) return 0;
  // Paths are compared without regard to case or outer blanks, and the first match wins. The
  // result 0 doubles as "not loaded", which KeyloggerModuleReason sees as a base that differs from
  // the module's own.
  for (const platform::ProcessModule& m : self.modules)
    if (SameText(Trim(m.path), Trim(APath))) return uintptr_t(m.base);
  return 0;
}

String KeyloggerProgramFile() {
  win::WCHAR buf[1024] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf, 1023);
  return String(reinterpret_cast<const char16_t*>(buf), n);
}

Integer KeyloggerFindingCount() { return gFindings; }

String KeyloggerModuleReason(const TModuleInfo& AModule, const TSysDLLList& AKnown,
                             bool AWindowsBeforeWow64) {
  const String path = AModule.ModuleName;
  // Loading the path again must give this very module.
  if (OwnLoadedModuleBase(path) != AModule.hModule) return u"$QVT0737";
  const String name = ExtractFileName(path);
  if (AKnown.IndexOf(name) < 0) return u"$QVT0726";
  const String sysDir = GetSystemDir(), winDir = GetWindowsDir();
  String wow = GetSysWow64Folder();
  // An empty folder stays empty, because tryWow takes that as "no such folder" and skips its
  // checks.
  if (!wow.empty()) wow = NormalizeDir(wow);
  String folder;
  if (FileExistsW(sysDir + name)) folder = sysDir;
  auto tryWow = [&] {
    if (!wow.empty() && DirExists(wow) && FileExistsW(wow + name)) folder = wow;
  };
  auto tryWin = [&] {
    if (FileExistsW(winDir + name)) folder = winDir;
  };
  // Each hit overwrites the folder, so the last probe that succeeds decides. With the flag false,
  // a name found in both the system folder and the Windows folder is expected in the Windows
  // folder.
  if (AWindowsBeforeWow64) {
    tryWin();
    tryWow();
  } else {
    tryWow();
    tryWin();
  }
  // Taking the folder from the path itself makes the comparison below succeed, whatever the probes
  // found.
  if (StartsText(winDir + u"WinSxS\\x86_Microsoft", path)) folder = ExtractFilePath(path);
  if (folder.empty()) return u"$QVT0728";
  // The two system folder names count as one, since Windows redirects a 32-bit process from
  // System32 to SysWOW64: C:\Windows\SysWOW64\a.dll and C:\Windows\System32\a.dll compare as
  // equal.
  const String expected = ReplaceText(folder + name, u"SysWOW64", u"System32");
  const String actual = ReplaceText(path, u"SysWOW64", u"System32");
  if (AnsiUpperCase(expected) != AnsiUpperCase(actual)) return u"$QVT0727";
  return String();
}

// True means that a reason was found, not that anything was reported: ReportKeyloggerModule may
// still drop the file after its signature check. The program's own file is never judged.
bool CheckKeyloggerModule(const TModuleInfo& AModule) {
  if (SameText(Trim(AModule.ModuleName), Trim(KeyloggerProgramFile()))) return false;
  TKeyloggerBase* base = EngineContext().KeyloggerBase.get();
  if (!base) return false;
  const String reason = KeyloggerModuleReason(AModule, base->SysDLL, false);
  if (reason.empty()) return false;
  ReportKeyloggerModule(AModule.ModuleName, reason, AModule);
  return true;
}

void ReportKeyloggerModule(const String& AFileName, const String& AReason,
                           const TModuleInfo& AModule) {
  // A signature result of 0 ends the report before the counter, the log, the result list and the
  // quarantine are touched.
  if (CachedCheckFileSign(NormalizeFileName(AFileName), true, false) == 0) return;
  ++gFindings;
  AddToLog(AFileName + u" --> " + AReason, 2);
  // Reads the records of the last trace by the module's address range, so base and size must come
  // from the process that was traced.
  const String verdict = GetModuleTraceResult(AModule.hModule, AModule.ModuleSize);
  AddToLog(AFileName + u">>> $QVT0720 ", 2);
  if (!verdict.empty()) {
    TStringList lines;
    lines.SetText(verdict);
    for (int i = 0; i < lines.Count(); ++i) AddToLog(u"  " + IntToStr(i + 1) + u". " + lines[i], 2);
    // Called for its log line only; the score does not change what is reported below.
    CalcKeyloggerScore(AFileName, true);
  } else {
    AddToLog(u" $QVT1063", 1);
  }
  if (TVirFileList* list = EngineContext().VirFileList.get())
    list->AddVir(AFileName, AReason, 5, -1);
  XMLLogAddItem(u"KEYLOGGER", u"<ITEM File=\"" + XMLStr(AFileName) + u"\" " + u" Verdict=\"" +
                                  XMLStr(verdict) + u"\" " + GetXMLFileInfo(AFileName, true) +
                                  u"/>");
  if (ShellSettings().UseQuarantine)
    CopyToInfected(AFileName, u"$QVT0726, A=" + OneLine(verdict), u"Quarantine");
}

double CalcKeyloggerScore(const String& AFileName, bool ALog) {
  try {
    TPEImageLoader pe;
    if (!pe.LoadPEFile(AFileName)) return -1;
    TAntivirus* av = EngineContext().Antivirus.get();
    const String profile = av ? av->GetNeuroProfile(u"Keylogger") : String();
    if (profile.empty()) return -1;
    // Owns a network for this call only when the engine context has none; otherwise the profile is
    // loaded into the shared network.
    std::unique_ptr<TWizardNeuralNetwork> own;
    TWizardNeuralNetwork* net = EngineContext().WizardNeuralNetwork.get();
    if (!net) {
      own = std::make_unique<TWizardNeuralNetwork>();
      net = own.get();
    }
    TStringList lines;
    lines.SetText(profile);
    net->LoadFromWizardFile(String(), lines);
    if (!net->Loaded()) return -1;  // a damaged profile: the load said so
    TPEImportList imports;
    TPEExportList exports;
    pe.GetImportTable(imports);
    pe.GetExportTable(exports);
    // Finds the part anywhere in an export name, ignoring case; the part itself must be lower
    // case. An export "KeyboardProc" sets both F1 ("keyb") and F3 ("keyboard").
    auto exported = [&](const String& part) {
      for (int i = 0; i < exports.Count(); ++i)
        if (Pos(part, LowerCase(exports.Strings(i))) > 0) return 1.0;
      return 0.0;
    };
    auto imported = [&](const char16_t* dll, const char16_t* fn) {
      return TPEImageLoader::ImportFunctionExists(imports, dll, fn) ? 1.0 : 0.0;
    };
    // Size and the two table counts go in as plain numbers, the remaining inputs as 0.0 or 1.0.
    net->fSetInputValues(u"size", double(pe.FS.Bytes().size()));
    net->fSetInputValues(u"IC", imports.Count());
    net->fSetInputValues(u"EC", exports.Count());
    net->fSetInputValues(u"F1", exported(u"keyb"));
    net->fSetInputValues(u"F2", exported(u"hook"));
    net->fSetInputValues(u"F3", exported(u"keyboard"));
    net->fSetInputValues(u"User32", imports.IndexOf(u"user32.dll") >= 0 ? 1.0 : 0.0);
    static const struct {
      const char16_t* Input;
      const char16_t* Dll;
      const char16_t* Fn;
    } kImports[] = {
        {u"P1", u"KERNEL32.dll", u"WriteProcessMemory"},
        {u"P2", u"USER32.dll", u"keybd_event"},
        {u"P3", u"KERNEL32.dll", u"TerminateProcess"},
        {u"P4", u"USER32.dll", u"UnhookWindowsHookEx"},
        {u"P5", u"USER32.dll", u"SetWindowsHookExA"},
        {u"P6", u"USER32.dll", u"CallNextHookEx"},
        {u"P7", u"USER32.dll", u"GetKeyboardLayout"},
        {u"P8", u"USER32.dll", u"GetKeyState"},
        {u"P9", u"USER32.dll", u"GetWindowThreadProcessId"},
        {u"P10", u"USER32.dll", u"GetKeyboardState"},
        {u"P11", u"USER32.dll", u"GetKeyboardType"},
        {u"P12", u"USER32.dll", u"GetForegroundWindow"},
        {u"P13", u"USER32.dll", u"FindWindowA"},
        {u"P14", u"USER32.dll", u"AttachThreadInput"},
        {u"P15", u"USER32.dll", u"GetActiveWindow"},
        {u"P17", u"USER32.dll", u"ToAscii"},
        {u"P18", u"USER32.dll", u"MapVirtualKeyA"},
    };
    for (const auto& p : kImports) net->fSetInputValues(p.Input, imported(p.Dll, p.Fn));
    net->Compute();
    double res = net->fGetOutputValues(u"RES");
    res = std::clamp(res, 0.0, 100.0);
    if (ALog)
      AddToLog(AFileName + u">>> $QVT0498 " + FormatFloat(u"#0.00", res) + u"% $QVT0792", 2);
    return res;
  } catch (...) {
    // An exception from parsing the file or running the network stops here, so a search goes on
    // with its next module.
    if (ALog) AddToLog(u"$QVT0497", 10);
    return -1;
  }
}

void TraceOwnModules(const std::function<void(const TModuleInfo&)>& AListed,
                     const std::function<void(const TModuleInfo&)>& AAdded) {
  std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
  TSysInfoList first, second;
  ListOwnModules(*info, first);
  RunKeyloggerTrace();
  ListOwnModules(*info, second);
  // The modules listed before the trace are passed on only after it, when its records are there
  // for the verdict. Index 0 is skipped as the program itself.
  for (int i = 1; i < first.Count(); ++i)
    if (TModuleInfo* m = first.Module(i)) AListed(*m);
  // The names are compared only when the counts differ. A module counts as known when the first
  // list holds exactly the same path, case included.
  if (first.Count() != second.Count()) {
    for (int i = 0; i < second.Count(); ++i) {
      TModuleInfo* m = second.Module(i);
      if (!m) continue;
      bool known = false;
      for (int j = 0; j < first.Count() && !known; ++j)
        known = first.Module(j) && first.Module(j)->ModuleName == m->ModuleName;
      if (!known) AAdded(*m);
    }
  }
  // The callbacks received references to entries of these lists and must not keep them past this
  // point.
  info->ClearList(first);
  info->ClearList(second);
}

bool SearchKeylogger() {
  // Old entries go first, so they are also removed when the search then ends early.
  XMLLogClearByName(u"KEYLOGGER");
  // The modules judged are those of the program's own process: only a simulated machine has a
  // Windows process of ours. On the host (and for an image, which runs nothing) the process is a
  // Linux one, whose libraries say nothing about keyloggers.
  if (platform::Current().kind != platform::MachineKind::Simulated) {
    AddToLog(u" $QVT2015", 1);
    return false;
  }
  TKeyloggerBase* base = EngineContext().KeyloggerBase.get();
  if (!base || !base->LoadBinDatabase()) return false;
  // Lives until the function returns and so spans the file checks made for each module.
  TRedirectorsModeGuard mode;
  TraceOwnModules([](const TModuleInfo& m) { CheckKeyloggerModule(m); },
                  [](const TModuleInfo& m) { CheckKeyloggerModule(m); });
  if (gFindings > 0) AddToLog(u"$QVT0449", 1);
  return true;
}
