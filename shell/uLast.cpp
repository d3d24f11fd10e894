#include "shell/uLast.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uSetup.h"

extern char** environ;

namespace {

bool WinDirExists(const String& path) {
  if (path.empty()) return false;
  win::DWORD a = win::GetFileAttributesW(path.c_str());
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool WinFileExists(const String& path) {
  if (path.empty()) return false;
  win::DWORD a = win::GetFileAttributesW(path.c_str());
  return a != win::INVALID_FILE_ATTRIBUTES && !(a & win::FILE_ATTRIBUTE_DIRECTORY);
}

// Option names whose lines are kept once per value instead of replacing each other.
bool IsListOption(const String& upperName) {
  return upperName == u"SCAN" || upperName == u"NOSCAN" || upperName == u"SCANFILE";
}

}  // namespace

bool StartOptionToBool(const String& S, bool ADefVal) {
  String s = AnsiUpperCase(Trim(S));
  if (s.empty()) return ADefVal;
  if (s == u"Y" || s == u"YES" || s == u"ДА") return true;
  if (s == u"N" || s == u"NO" || s == u"НЕТ") return false;
  Int64 v = 0;
  if (TryStrToInt64(s, v)) {
    if (v > 0) return true;
    if (v == 0) return false;
  }
  return ADefVal;
}

String UserPathToWinPath(const String& APath) {
  String p = Trim(ReplaceStr(APath, u"\"", u""));
  if (p.empty()) return p;
  bool windows = (p.size() >= 2 && p[1] == u':') || StartsStr(u"\\\\", p);
  if (windows) return p;
  String drive = platform::HostPathToDrivePath(UTF8Encode(p));
  return drive.empty() ? p : drive;
}

void TLast::MergeParamLine(const String& ALine) {
  int eq = Pos(u"=", ALine);
  if (eq == 0) {
    FParams.Add(Trim(ALine));
    return;
  }
  String name = Trim(Copy(ALine, 1, eq - 1));
  String value = Trim(Copy(ALine, eq + 1));
  String upper = AnsiUpperCase(name);
  if (IsListOption(upper)) {
    // Every folder or file of a profile counts: a line per value; the same value once.
    for (int i = 0; i < FParams.Count(); ++i) {
      if (SameText(FParams.Names(i), name) && SameText(Trim(FParams.ValueFromIndex(i)), value))
        return;
    }
    if (!value.empty()) FParams.Add(name + u"=" + value);
    return;
  }
  for (int i = 0; i < FParams.Count(); ++i) {
    const String& line = FParams[i];
    int e = Pos(u"=", line);
    if (e == 0) continue;
    if (!AnsiSameText(Trim(Copy(line, 1, e - 1)), name)) continue;
    if (value.empty())
      FParams.Delete(i);
    else
      FParams.Put(i, name + u"=" + value);
    return;
  }
  FParams.Add(name + u"=" + value);
}

bool TLast::LoadProfileFile(const String& APath) {
  if (APath.empty() || !WinFileExists(APath)) return false;
  for (const String& p : FReadProfiles)
    if (AnsiSameText(p, APath)) return false;
  FReadProfiles.push_back(APath);
  try {
    TStringList lines;
    lines.LoadFromFile(APath, TEncoding::ANSI);
    for (int i = 0; i < lines.Count(); ++i) MergeParamLine(lines[i]);
  } catch (...) {
    return false;
  }
  return true;
}

void TLast::AddScanFile(const String& APath) {
  String p = Trim(ReplaceStr(APath, u"\"", u""));
  if (p.empty() || !FLinks.ScanFileList) return;
  for (int i = 0; i < FLinks.ScanFileList->Count(); ++i)
    if (AnsiSameText((*FLinks.ScanFileList)[i], p)) return;
  FLinks.ScanFileList->Add(p);
}

bool TLast::LoadStartScript(const String& APath) {
  if (!WinFileExists(APath)) return false;
  try {
    TStringList text;
    text.LoadFromFile(APath, TEncoding::ANSI);
    String script = text.Text();
    AddToLog(u"$QVT0185 ", 1);
    if (FLinks.ArmRunScript) FLinks.ArmRunScript(script);
  } catch (...) {
    return false;
  }
  return true;
}

void TLast::ProcessPlainLines() {
  for (int i = 0; i < FParams.Count();) {
    const String line = FParams[i];
    if (Pos(u"=", line) > 0) {
      ++i;
      continue;
    }
    FParams.Delete(i);
    String path = UserPathToWinPath(line);
    if (WinDirExists(path)) {
      if (FLinks.CheckDirectory) FLinks.CheckDirectory(path, 2);
    } else if (WinFileExists(path)) {
      AddScanFile(path);
    }
  }
}

bool TLast::FormCreate(const std::vector<String>& AArgs, const String& ADefaultProfile) {
  FParams.Clear();
  FReadProfiles.clear();
  LoadProfileFile(ADefaultProfile);
  for (const String& arg : AArgs) {
    if (StartsStr(u"PROFILE", AnsiUpperCase(Trim(arg)))) {
      int eq = Pos(u"=", arg);
      String name = eq > 0 ? Copy(arg, eq + 1) : arg;
      name = Trim(Copy(name, 1, 200));
      LoadProfileFile(UserPathToWinPath(name));
      continue;
    }
    MergeParamLine(arg);
  }
  ProcessPlainLines();

  if (StartOptionToBool(FParams.Values(u"NewDsk"), false)) {
    int k = FParams.IndexOfName(u"NewDsk");
    while (k >= 0) {
      FParams.Delete(k);
      k = FParams.IndexOfName(u"NewDsk");
    }
    RunOnNewDesktop(FParams);
    if (FLinks.TerminateApplication) FLinks.TerminateApplication();
    return false;
  }

  if (FLinks.ProcessSetup) FLinks.ProcessSetup(FParams);
  if (StartOptionToBool(FParams.Values(u"RUN"), false) && FLinks.ArmRunScan) FLinks.ArmRunScan();
  String script = Trim(FParams.Values(u"SCRIPT"));
  if (!script.empty()) {
    if (FLinks.ProcessMessages) FLinks.ProcessMessages();
    LoadStartScript(UserPathToWinPath(script));
  }
  return true;
}

void TLast::RunOnNewDesktop(const TStringList& ALines) {
  // This platform has no desktops to switch between: the desktop step is not supported, and the
  // second run starts on the same display with the remaining options, one argument each.
  std::vector<String> args;
  for (int i = 0; i < ALines.Count(); ++i) args.push_back(ALines[i]);
  AddToDebugLog(u"NewDsk: desktops are not supported here, the second run starts on this display");
  if (FLinks.StartSecondRun) {
    FLinks.StartSecondRun(args);
    return;
  }
  RunProgramAgain(args, FLinks.ProcessMessages);
}

int TLast::RunProgramAgain(const std::vector<String>& AArgs, const std::function<void()>& APump) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  std::vector<std::string> owned;
  owned.emplace_back(exe);
  for (const String& a : AArgs) owned.push_back(UTF8Encode(a));
  std::vector<char*> argv;
  for (std::string& s : owned) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (APump) APump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsUnattendedSession() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && std::string(qpa) == "offscreen") return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (!x || !*x) && (!w || !*w);
}

bool RunLastForm(TMain& AMain, const std::vector<String>& AArgs) {
  TLastLinks links;
  links.CheckDirectory = [&AMain](const String& name, Integer state) {
    return AMain.CheckDirectory(name, state);
  };
  links.ProcessSetup = [&AMain](const TStringList& params) { ProcessSetup(AMain, params); };
  links.ScanFileList = &AMain.ScanFileList;
  links.ArmRunScan = [&AMain] {
    AMain.tRunScan.Enabled = true;
    if (IsUnattendedSession()) AMain.ExitWhenRunEnds = true;
  };
  links.ArmRunScript = [&AMain](const String& text) {
    AMain.UserScriptText = text;
    AMain.tRunScript.Enabled = true;
  };
  links.ProcessMessages = [] { ProcessAppMessages(); };
  links.TerminateApplication = [&AMain] { AMain.HaltProgram(TExitWay::NewDesktop); };
  TLast last(std::move(links));
  String exe = ShellGlobals().ExeFileName;
  String profile = exe.empty() ? String() : ChangeFileExt(exe, u".prf");
  bool goOn = last.FormCreate(AArgs, profile);
  if (AMain.OnStateChanged) AMain.OnStateChanged();
  return goOn;
}

namespace {

void AddScanLines(const TMain& m, const TZTreeNode* node, TStrings& out) {
  if (node->StateIndex == 2) {
    out.Add(u"Scan=" + NormalizeDir(m.ZShellTreeView.GetPath(node)));
  } else if (node->StateIndex == 3) {
    for (const auto& child : node->Children)
      if (child->StateIndex > 1) AddScanLines(m, child.get(), out);
  }
}

}  // namespace

bool CreateSetupProfile(const TMain& AMain, TStrings& AParams) {
  const TMain& m = AMain;
  for (const auto& root : m.ZShellTreeView.Roots) AddScanLines(m, root.get(), AParams);
  auto b = [&AParams](const char16_t* name, bool v) { AParams.Add(String(name) + u"=" + zBoolToStr(v)); };
  b(u"ScanProcess", m.cbCheckProcess.Checked);
  b(u"ScanSystem", m.cbEvSysCheck.Checked);
  b(u"ScanSystemIPU", m.cbEvSysIPU.Checked);
  b(u"CheckArchives", m.cbCheckArchives.Checked);
  AParams.Add(u"MaxArcSize=" + IntToStr(m.seMaxArcSize.Value));
  AParams.Add(u"ScanFilesMode=" + IntToStr(m.rgFileTypes.ItemIndex));
  if (m.cbIncludeFiles.Checked) AParams.Add(u"IncludeFiles=" + m.edIncludeFiles.Text);
  if (m.cbExcludeFiles.Checked) AParams.Add(u"ExcludeFiles=" + m.edExcludeFiles.Text);
  b(u"UseInfected", m.cbInfected.Checked);
  b(u"UseQuarantine", m.cbQuarantine.Checked);
  AParams.Add(u"EvLevel=" + IntToStr(m.EvLevel()));
  b(u"ExtEvCheck", m.cbExtEv.Checked);
  b(u"RootKitDetect", m.cbCheckRootKit.Checked);
  b(u"AntiRootKitSystemUser", m.cbAntiRootKitSystemUser.Checked);
  b(u"AntiRootKitSystemKernel", m.cbAntiRootKitSystemKernel.Checked);
  b(u"CheckLSP", m.cbCheckLSP.Checked);
  if (m.cbCheckLSP.Checked) b(u"AutoRepairLSP", m.cbAutoRepairLSP.Checked);
  b(u"KeyloggerSearch", m.cbKeyloggerSearch.Checked);
  b(u"SearchTrojanPorts", m.cbSearchTrojanPorts.Checked);
  b(u"AutoFixSysProblems", m.cbAutoFixSysProblems.Checked);
  b(u"ExtFileDelete", m.cbExtFileDelete.Checked);
  b(u"RepGoodFiles", m.cbRepGood.Checked);
  b(u"RepGoodCheck", m.cbRepGoodCheck.Checked);
  AParams.Add(u"ModeVirus=" + IntToStr(m.cbModeVirus.ItemIndex));
  AParams.Add(u"ModeAdvWare=" + IntToStr(m.cbModeAdvWare.ItemIndex));
  AParams.Add(u"ModeSpy=" + IntToStr(m.cbModeSpy.ItemIndex));
  AParams.Add(u"ModePornWare=" + IntToStr(m.cbModePornWare.ItemIndex));
  AParams.Add(u"ModeRiskWare=" + IntToStr(m.cbModeRiskWare.ItemIndex));
  AParams.Add(u"ModeHackTools=" + IntToStr(m.cbModeHackTools.ItemIndex));
  b(u"DelVir", m.cbDeleteVirus.Checked);
  return true;
}
