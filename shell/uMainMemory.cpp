// The process memory stage of the scan run: the files of the running processes and of their
// modules, and the expert-system analysis of each process that is not a known clean file.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zPackedText.h"
#include "core/zPathMacros.h"
#include "core/zProcessHelpers.h"
#include "core/zSharedFunctions.h"
#include "engine/zAntiRootkit.h"
#include "engine/zESUserScript.h"
#include "engine/zMemScan.h"
#include "engine/zPELoader.h"
#include "engine/zScriptDB.h"
#include "engine/zSysProcessInfo.h"
#include "platform/WinFile.h"
#include "platform/WinIpHelper.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"

namespace {

constexpr uint32_t kMaxImageRead = 2000000;     // bytes of an image read from memory
constexpr uint32_t kMaxAnalysedFile = 1000000;  // larger files of visible processes: not analysed
constexpr uint32_t kMaxDeclaredImage = 64u << 20;  // a larger image declared in memory is not read
constexpr uint32_t kImageExecute = 0x20000000;     // IMAGE_SCN_MEM_EXECUTE

const char16_t* const kNetModules =
    u"inetcomm.dll, inetres.dll, wininet.dll, rasapi32.dll, ws2_32.dll, ws2help.dll, "
    u"netapi32.dll, tapi32.dll, urlmon.dll";

TEngineContext& Ctx() { return EngineContext(); }

// Reads the image from its base; answers the number of bytes read.
size_t ReadImage(win::HANDLE AProcess, uintptr_t ABase, std::vector<uint8_t>& ABuf) {
  if (!AProcess || ABuf.empty()) return 0;
  win::SIZE_T got = 0;
  win::ReadProcessMemory(AProcess, reinterpret_cast<win::LPCVOID>(ABase), ABuf.data(), ABuf.size(),
                         &got);
  return got;
}

String UpperNameWithoutExt(const String& APath) {
  String name = ExtractFileName(APath);
  size_t dot = name.rfind(u'.');
  if (dot != String::npos) name.resize(dot);
  return AnsiUpperCase(name);
}

// The process's TCP endpoints (the machine's extended TCP table; failures leave no tokens):
// listening ones, connected ones (states 3 to 9) and of those the mail, web and IRC peers.
void AddNetworkTokens(TTokenList& ATokens, uint32_t APID) {
  std::vector<uint8_t> table;
  if (!platform::ReadSizedTable(
          [](win::LPVOID ATable, win::DWORD* ASize) {
            return win::GetExtendedTcpTable(ATable, ASize, win::TRUE, 2 /* IPv4 */,
                                            win::TCP_TABLE_OWNER_PID_ALL, 0);
          },
          2097153, table))
    return;
  const uint32_t count = GetLE32(table.data());
  const size_t rowSize = sizeof(win::MIB_TCPROW_OWNER_PID);
  Integer listen = 0, connected = 0, mail = 0, http = 0, irc = 0;
  for (uint32_t i = 0; i < count && 4 + (i + 1) * rowSize <= table.size(); ++i) {
    const uint8_t* row = table.data() + 4 + i * rowSize;
    const uint32_t state = GetLE32(row);
    const uint32_t pid = GetLE32(row + 20);
    const uint32_t rawPort = GetLE32(row + 16);
    const uint16_t remotePort = uint16_t(((rawPort & 0xFF) << 8) | ((rawPort >> 8) & 0xFF));
    if (pid != APID) continue;
    if (state == win::MIB_TCP_STATE_LISTEN) ++listen;
    if (state < win::MIB_TCP_STATE_SYN_SENT || state > win::MIB_TCP_STATE_CLOSING) continue;
    ++connected;
    if (remotePort == 25 || remotePort == 110) ++mail;
    if (remotePort == 80) ++http;
    if (remotePort >= 6666 && remotePort <= 6668) ++irc;
  }
  if (listen > 0) ATokens.SetToken(u"TCP.TCPPortListen", listen);
  if (connected > 0) ATokens.SetToken(u"TCP.Connected", connected);
  if (mail > 0) ATokens.SetToken(u"TCP.Listen.Mail", mail);
  if (http > 0) ATokens.SetToken(u"TCP.Listen.HTTP", http);
  if (irc > 0) ATokens.SetToken(u"TCP.Listen.IRC", irc);
}

}  // namespace

// The handler of the detection rules' findings: a log line, and a finding of the memory stage of
// the main window's run.
void DoMemSuspFound(const String& AName) {
  AddToLog(u"$QVT0722 \"" + AName + u"\"", 2);
  if (TMain* m = MainForm()) m->NoteStageFinding(2);
}

void TMain::OnMemSignFound(const TMemSign& MemSign, uint32_t) {
  if (!FMemTokenList) return;
  const String name = Trim(MemSign.Name + u"." + IntToStr(Int64(MemSign.ID)));
  int i = FMemTokenList->IndexOf(name);
  if (i >= 0)
    FMemTokenList->SetValue(i, FMemTokenList->Values(i) + 1);
  else
    FMemTokenList->Add(name, 1);
}

bool TMain::ScanMemory(bool ADeleteF) {
  TEngineContext& ctx = Ctx();
  std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
  TSysInfoList processes;
  info->CreateProcessList(processes);
  AddToLog(u" $QVT0348: " + IntToStr(processes.Count()), 1);
  FFullScanFileCount = processes.Count();

  // A virus found in a running executable ends its process when treatment is on, whatever the
  // class's mode (on the host only a process the program may end: never another user's or a
  // kernel thread).
  std::function<bool(TProcessInfo*)> savedKill = OnKillScannedProcess;
  if (!OnKillScannedProcess)
    OnKillScannedProcess = [&info](TProcessInfo* p) {
      return p && platform::MayTerminateProcess(p->PID) && info->KillProcessByPID(p->PID, false);
    };

  TStringList allModules;  // every module path once, in the order first met
  const String netModules = String(kNetModules);
  for (int i = 0; i < processes.Count(); ++i) {
    if (ctx.STOP) break;
    TProcessInfo* p = processes.Process(i);
    ++FDopFileCount;
    // The process list names the image in lower case: the scan names it as the disk spells it,
    // as every window does.
    const String exe = PathAsSpelledOnDisk(ResolveCmdLineFile(p->ExeFileName, u".exe"));
    const String shown = exe.empty() ? p->ExeFileName : exe;
    StatusBar.Panels[0] = shown;
    if (OnStateChanged) OnStateChanged();
    ProcessAppMessages();
    AddToDebugLog(u"Scan proc " + exe);
    Integer res = -1;
    if (!exe.empty()) res = VirusScan(exe, ADeleteF, p, {}, false);
    if (res == 0 || res == -1) {
      try {
        AVScanProcessMemory(shown, p->PID, false);
      } catch (...) {
        // One process's analysis never ends the stage.
      }
    }
    TSysInfoList modules;
    info->CreateModuleList(modules, p->PID);
    if (modules.Count() > 0) FFullScanFileCount += modules.Count() - 1;
    String netText;
    for (int j = 1; j < modules.Count(); ++j) {
      const String name = AnsiLowerCase(modules.Module(j)->ModuleName);
      if (name.empty()) continue;
      const String file = ExtractFileName(name);
      if (EvLevel() == 3 && !file.empty() && netModules.find(file) != String::npos &&
          !KnownClean(name))
        netText += (netText.empty() ? u"" : u",") + file;
      if (allModules.IndexOf(name) < 0) allModules.Add(name);
    }
    if (!netText.empty() && !exe.empty() && !KnownClean(exe))
      AddToLog(u"$QVT0874 " + exe + u" $QVT0442 (" + netText + u")", 2);
  }
  OnKillScannedProcess = savedKill;

  // Processes that own handles or windows but are missing from the process lists are analysed in
  // memory too (a large file does not keep them from it).
  AddToDebugLog(u"Scan hidden process");
  TNamedNumberList hidden;
  if (SearchHiddenProcesses(hidden))
    for (const TNamedNumber& h : hidden) {
      if (ctx.STOP) break;
      try {
        AVScanProcessMemory(h.Name, h.Number, true);
      } catch (...) {
        // One process's analysis never ends the stage.
      }
    }

  AddToLog(u" $QVT0346: " + IntToStr(allModules.Count()), 1);
  for (int i = 0; i < allModules.Count(); ++i) {
    if (ctx.STOP) break;
    const String& module = allModules[i];
    StatusBar.Panels[0] = module;
    if (i % 32 == 0) {
      if (OnStateChanged) OnStateChanged();
      ProcessAppMessages();
    }
    const String file = ResolveCmdLineFile(module, u".exe");
    Integer res = file.empty() ? -1 : VirusScan(file, ADeleteF, nullptr, {}, false);
    if (res == -1 && !ctx.STOP && !file.empty() &&
        win::GetFileAttributesW(file.c_str()) != win::INVALID_FILE_ATTRIBUTES)
      AddToLog(u"$QVT1181 " + module + u" - $QVT1176", 2);
  }
  return true;
}

bool TMain::AVScanProcessMemory(const String& AFileName, uint32_t APID, bool AHidden) {
  if (!cbExtEv.Checked) return false;
  TEngineContext& ctx = Ctx();
  AddToDebugLog(u"AVS-1 " + AFileName);
  if (APID == win::GetCurrentProcessId()) return false;  // never the program itself

  auto tokens = std::make_unique<TTokenList>();
  FMemTokenList = tokens.get();
  std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
  TSysInfoList modules;
  std::vector<uint8_t> buf;
  std::unique_ptr<TProcessHandle> process;
  // Whatever happens, the engine objects let go of the table before it goes.
  struct TCleanup {
    TMain& m;
    TEngineContext& ctx;
    ~TCleanup() {
      AddToDebugLog(u"AVS-22");
      if (ctx.ESUserScript) ctx.ESUserScript->NeuroTokenList = nullptr;
      if (ctx.MemScanBase) {
        ctx.MemScanBase->NeuroTokenList = nullptr;
        ctx.MemScanBase->OnMemSignFound = nullptr;
        ctx.MemScanBase->OnMemSuspFound = nullptr;
      }
      m.FMemTokenList = nullptr;
    }
  } cleanup{*this, ctx};

  info->CreateModuleList(modules, APID);
  AddToDebugLog(u"AVS-2");
  if (modules.Count() == 0) return false;
  const String file = NormalizeFileName(modules.Module(0)->ModuleName);
  uint32_t imageSize = modules.Module(0)->ModuleSize;
  const uintptr_t base = modules.Module(0)->hModule;
  if (KnownClean(file)) return false;
  AddToDebugLog(u"AVS-3");

  imageSize = std::min(imageSize, kMaxImageRead);
  for (int j = 1; j < modules.Count(); ++j) {
    const String& name = modules.Module(j)->ModuleName;
    if (!name.empty()) tokens->SetToken(u"DLL." + UpperNameWithoutExt(name), 1);
  }
  const Integer all = GetProcessWindowCount(APID, false);
  const Integer visible = GetProcessWindowCount(APID, true);
  tokens->SetToken(u"WND.All", all);
  tokens->SetToken(u"WND.Visible", visible);
  tokens->SetToken(u"WND.VisibleC", visible > 0 ? 0 : all > 0 ? 1 : 2);
  tokens->SetToken(u"PROC.pID", Integer(APID));
  if (AHidden) tokens->SetToken(u"PROC.Hidden", 1);
  AddToDebugLog(u"AVS-4");

  buf.assign(imageSize, 0);
  process =
      std::make_unique<TProcessHandle>(win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, APID));
  size_t read = 0;
  if (process->get()) {
    read = ReadImage(process->get(), base, buf);
  } else {
    // Reading another process's memory needs the rights to do so.
    AddToLog(u"PID " + IntToStr(Int64(APID)) + u" " + file + u": $QVT2014 (" +
                 IntToStr(Int64(win::GetLastError())) + u")",
             1);
  }
  AddToDebugLog(u"AVS-5");

  TSearchRec rec;
  if (FindFileInfo(file, rec)) {
    const bool hidden = rec.Attr & win::FILE_ATTRIBUTE_HIDDEN;
    const bool system = rec.Attr & win::FILE_ATTRIBUTE_SYSTEM;
    const bool readOnly = rec.Attr & win::FILE_ATTRIBUTE_READONLY;
    if (hidden) tokens->SetToken(u"FILE.Attr.Hidden", 1);
    if (system) tokens->SetToken(u"FILE.Attr.System", 1);
    if (readOnly) tokens->SetToken(u"FILE.Attr.Readonly", 1);
    if (hidden || system || readOnly) tokens->SetToken(u"FILE.Hidden", 1);
    tokens->SetToken(u"FILE.Size", Integer(uint32_t(rec.Size)));
    if (!AHidden && uint32_t(rec.Size) > kMaxAnalysedFile) return false;
  }
  AddToDebugLog(u"AVS-6");
  const String winDir = AnsiLowerCase(GetWindowsDir());
  if (!winDir.empty() && AnsiLowerCase(file).compare(0, winDir.size(), winDir) == 0)
    tokens->SetToken(u"FILE.SysDir", 1);
  AddToDebugLog(u"AVS-7");

  TPEImageLoader fileImage, memImage;
  bool memLoaded = false;
  if (fileImage.LoadPEFile(file)) {
    const auto& sections = fileImage.ImageSections;
    int executable = 0;
    bool packedSection = false;
    for (const TImageSectionHeader& s : sections) {
      if (!(s.Characteristics & kImageExecute)) continue;
      ++executable;
      if (!packedSection && double(s.VirtSize) > 1.2 * double(s.PhSize)) {
        tokens->Add(u"FILE.Packed", 1);
        packedSection = true;
      }
    }
    if (sections.empty()) tokens->Add(u"FILE.Packed", 1);
    if (executable == 0) tokens->Add(u"FILE.Packed", 1);
    if (read > 0 && modules.Count() > 0) {
      memLoaded = memImage.LoadMemImage(buf.data(), Cardinal(read));
      if (memLoaded && memImage.ImageSections.size() != sections.size())
        tokens->SetToken(u"FILE.PackedS", 1);
    }
  }
  AddToDebugLog(u"AVS-8");

  if (memLoaded && memImage.ImageOptionalHeader.SizeOfImage > uint64_t(imageSize) + 2000) {
    const uint32_t declared = memImage.ImageOptionalHeader.SizeOfImage;
    AddToLog(u">>> $QVT0905 = " + IntToStr(Int64(declared)), 2);
    tokens->SetToken(u"PROC.ImgSize.Hide", 1);
    tokens->SetToken(u"PROC.RealImgSize", Integer(declared));
    // An image that declares more than any real one holds is not read in full.
    imageSize = std::min(declared, kMaxDeclaredImage);
    AddToDebugLog(u"AVS-16 " + IntToStr(Int64(imageSize)));
    buf.assign(imageSize, 0);
    read = ReadImage(process->get(), base, buf);
  }
  AddToDebugLog(u"AVS-10");

  AddNetworkTokens(*tokens, APID);
  AddToDebugLog(u"AVS-11");

  if (ctx.MemScanBase) {
    ctx.MemScanBase->OnMemSignFound = [this](const TMemSign& s, uint32_t rel) {
      OnMemSignFound(s, rel);
    };
    if (read > 0) ctx.MemScanBase->ScanBuf(buf.data(), read);
  }
  AddToDebugLog(u"AVS-12");

  if (ctx.ESUserScript) ctx.ESUserScript->NeuroTokenList = tokens.get();
  AddToLog(u"$QVT0062 " + IntToStr(Int64(APID)) + u" " + file, 0);
  if (ctx.ESSystem && ctx.ESUserScript) {
    const auto& scripts = ctx.ESSystem->ESScripts;
    for (size_t i = 0; i < scripts.size(); ++i) {
      if (ctx.STOP) return false;  // no detection step for this process
      AddToDebugLog(u"AVS-21." + IntToStr(Int64(i)));
      AnsiString name = ExpandPackedString(scripts[i].CompressedName);
      AnsiString text = ExpandPackedString(scripts[i].CompressedText);
      String wideText = AnsiToString(text);
      bool ok = false;
      try {
        ok = ctx.ESUserScript->ExecuteScript(wideText, AnsiToString(name));
      } catch (...) {
        ok = false;
      }
      if (!ok) AddToLog(u"$QVT0630 " + IntToStr(Int64(i)), 10);
      std::fill(text.begin(), text.end(), '\0');
      std::fill(wideText.begin(), wideText.end(), u'\0');
      if (i % 5 == 0) ProcessAppMessages();
    }
  }
  modules.Clear();

  if (ctx.MemScanBase) {
    ctx.MemScanBase->NeuroTokenList = tokens.get();
    ctx.MemScanBase->OnMemSuspFound = DoMemSuspFound;
    ctx.MemScanBase->Detect();
  }
  return true;
}
