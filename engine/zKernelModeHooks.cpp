#include "engine/zKernelModeHooks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zDirectCopy.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "engine/zKernelModules.h"
#include "engine/zKeyloggerRootkitDB.h"
#include "engine/zPELoader.h"
#include "engine/zQVTDriver.h"
#include "engine/zUserModeHooks.h"
#include "engine/zVirFileList.h"
#include "engine/zXMLLogLink.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

namespace {

Integer gNeutralized = 0;

String Hex2(Cardinal v) { return IntToHex(v, 2); }
String Hex6(Cardinal v) { return IntToHex(v, 6); }
String Hex8(Cardinal v) { return IntToHex(v, 8); }

void AddFound(const String& AFileName, const String& ADescr) {
  if (TVirFileList* list = EngineContext().VirFileList.get())
    list->AddVir(AFileName, ADescr, 4, -1);
}

String RootkitParam(const String& AName) {
  const TRootkitBase* db = EngineContext().RootkitBase.get();
  return db ? db->GetParam(AName) : String();
}

// "<ITEM " + the attributes + the file facts of the module + " />".
void AddKMItem(const String& ATag, const String& AFile,
               const std::vector<std::pair<String, String>>& AAttrs) {
  String s = u"<ITEM File=\"" + XMLStr(AFile) + u"\" ";
  for (const auto& [name, value] : AAttrs) s += u" " + name + u"=\"" + XMLStr(value) + u"\"";
  const String facts = AFile.empty() ? String() : GetXMLFileInfo(AFile, true);
  if (!facts.empty()) s += u" " + facts;
  XMLLogAddItem(ATag, s + u" />");
}

// The module text of a finding: the module's file, ", $QVT0232" when it is known clean; the file
// goes to the detected-objects list with ADescr. AFile gets the file (empty when none).
String ModuleText(Cardinal AAddress, const String& ADescr, String& AFile) {
  AFile.clear();
  const String mod = GetKernelModuleByAddress(AAddress);
  if (mod.empty()) return {};
  AFile = ResolveCmdLineFile(mod, u".sys");
  AddFound(AFile, ADescr);
  return KnownClean(AFile) ? AFile + u", $QVT0232" : AFile;
}

bool InsideStrict(Cardinal AAddress, Cardinal ABase, Cardinal ASize) {
  return ABase < AAddress && uint64_t(AAddress) < uint64_t(ABase) + ASize;
}

// Finds APattern (with -1 as "any byte") in the named section of the image; the file offset.
int64_t FindInSection(const TPEImageLoader& AImage, const String& ASection,
                      const std::vector<int>& APattern) {
  const Integer sec = AImage.GetSectionByName(ASection);
  if (sec < 0) return -1;
  const TImageSectionHeader& s = AImage.ImageSections[size_t(sec)];
  const uint8_t* f = AImage.FS.Memory();
  const uint64_t fsize = uint64_t(AImage.FS.Bytes().size());
  const uint64_t start = s.PhOffset,
                 end = std::min<uint64_t>(uint64_t(s.PhOffset) + s.PhSize, fsize);
  for (uint64_t p = start; p + APattern.size() <= end; ++p) {
    size_t i = 0;
    while (i < APattern.size() && (APattern[i] < 0 || f[p + i] == uint8_t(APattern[i]))) ++i;
    if (i == APattern.size()) return int64_t(p);
  }
  return -1;
}

// The text of modified code: AMem against AFile (20 bytes each) at AAddress.
String ClassifyCode(const uint8_t* AMem, const uint8_t* AFile, Cardinal AAddress, bool ABlank,
                    String& AJumpModule) {
  AJumpModule.clear();
  int n = 0;
  while (n < 15 && AMem[n] == AFile[n]) ++n;
  while (n <= 14 && AMem[n] == 0x90) ++n;
  String text;
  const uint8_t b = AMem[n];
  if (b == 0x50 || b == 0x53 || b == 0x56 || b == 0x57 || b == 0x59 || b == 0x68 || b == 0x6A) {
    text = u"$QVT0406";
  } else if (b == 0xCC) {
    text = u"$QVT0404";
  } else if (b == 0xE9) {
    const Cardinal dest = AAddress + Cardinal(n) + 5 + GetLE32(AMem + n + 1);
    text = u"$QVT0405 jmp " + Hex6(dest) + (ABlank ? u" " : u"") + ReportModuleByAddress(dest);
    const String mod = GetKernelModuleByAddress(dest);
    if (!mod.empty()) AJumpModule = ResolveCmdLineFile(mod, u".sys");
  } else {
    text = u"$QVT0408";
  }
  if (n != 0) text += u", $QVT0113 " + IntToStr(n);
  return text;
}

Integer ProcessorCount() {
  char16_t buf[32] = {};
  const win::DWORD n = win::GetEnvironmentVariableW(u"NUMBER_OF_PROCESSORS", buf, 32);
  const Integer v = n && n < 32 ? StrToIntDef(String(buf, n), 0) : 0;
  return std::clamp<Integer>(v, 1, 32);
}

bool LoadKernelImage(TPEImageLoader& APE, const String& AFile, bool AAlways) {
  if (!AAlways && APE.LoadPEFile(AFile)) return true;
  const String copy = GetTempDir() + u"qvt_" + IntToStr(win::GetCurrentProcessId()) + u"_k.dat";
  bool ok = false;
  if (CopyFileDirect(AFile, copy)) ok = APE.LoadPEFile(copy);
  win::DeleteFileW(copy.c_str());
  return ok;
}

// The main driver installed, loaded and told the own process is trusted; false with its line.
bool StartMainDriver(TQVTDriver* ADriver) {
  if (!ADriver || (!ADriver->Loaded() && !(ADriver->InstallDriver() && ADriver->LoadDriver()))) {
    AddToLog(u" $QVT0657 [" + Hex8(ADriver ? ADriver->LastStatus : 0) + u"]", 2);
    return false;
  }
  AddToLog(u" $QVT0234", 1);
  if (!ADriver->CallDriver_IOCTL_Z_SETTRUSTEDPID()) {
    AddToLog(u" $QVT0666  [" + Hex8(ADriver->LastStatus) + u"] - [1]", 2);
    return false;
  }
  return true;
}

}  // namespace

Integer KernelModeNeutralizedCount() { return gNeutralized; }
void ResetKernelModeNeutralizedCount() { gNeutralized = 0; }

String ReportModuleByAddress(Cardinal AAddress) {
  String file;
  return ModuleText(AAddress, u"$QVT0707", file);
}

// The code around the instruction that stores the service table into the descriptor also uses
// the descriptor: "mov esi, KeServiceDescriptorTable" followed by "mov edi, <shadow descriptor>",
// and loads of its fields ("mov eax, [..]", "mov edx, [..]"). What is found there is written as
// debug lines (file offsets and values); it does not change the check.
constexpr uint64_t kDescriptorNearBytes = 256;

void DebugDescriptorUses(const uint8_t* AFile, uint64_t ASize, uint64_t AStoreAt,
                         Cardinal ADescriptor) {
  const uint64_t from = AStoreAt > kDescriptorNearBytes ? AStoreAt - kDescriptorNearBytes : 0;
  const uint64_t to = std::min(ASize, AStoreAt + 10 + kDescriptorNearBytes);
  // An address of the descriptor's four fields (table, counts, limit, argument table).
  auto field = [ADescriptor](Cardinal a) { return a >= ADescriptor && a - ADescriptor < 16; };
  Integer found = 0;
  for (uint64_t p = from; p < to; ++p) {
    const uint8_t* b = AFile + p;
    const uint64_t left = to - p;
    if (left >= 10 && b[0] == 0xBE && GetLE32(b + 1) == ADescriptor && b[5] == 0xBF) {
      AddToDebugLog(u"KeServiceDescriptorTable mov esi at file offset " + Hex8(Cardinal(p)) +
                    u", mov edi: " + Hex8(GetLE32(b + 6)));
      ++found;
    } else if (left >= 5 && b[0] == 0xA1 && field(GetLE32(b + 1))) {
      AddToDebugLog(u"KeServiceDescriptorTable mov eax at file offset " + Hex8(Cardinal(p)) +
                    u": [" + Hex8(GetLE32(b + 1)) + u"]");
      ++found;
    } else if (left >= 6 && b[0] == 0x8B && b[1] == 0x15 && field(GetLE32(b + 2))) {
      AddToDebugLog(u"KeServiceDescriptorTable mov edx at file offset " + Hex8(Cardinal(p)) +
                    u": [" + Hex8(GetLE32(b + 2)) + u"]");
      ++found;
    }
  }
  AddToDebugLog(u"KeServiceDescriptorTable uses near the store: " + IntToStr(found));
}

bool FindKeServiceDescriptorTable(TPEImageLoader& AKernel, Cardinal AKernelBase,
                                  const String& AKernelFile, Cardinal& AAddress) {
  AAddress = 0;
  if (AKernel.ImageOptionalHeader.ImageBase != AKernelBase)
    AKernel.ExecuteReallocation(AKernelBase);
  TPEExportList exports;
  AKernel.GetExportTable(exports);
  const int i = exports.IndexOf(u"KeServiceDescriptorTable");
  if (i < 0) {
    AddToLog(u" $QVT0671 " + AKernelFile, 10);
    return false;
  }
  AAddress = exports.RVA(i);
  return true;
}

Cardinal FindKernelSysenterAddress(const TPEImageLoader& AKernel) {
  const int64_t at =
      FindInSection(AKernel, u".text", {0x68, -1, -1, -1, -1, 0x68, 0x76, 0x01, 0x00, 0x00, 0xE8});
  return at < 0 ? 0 : GetLE32(AKernel.FS.Memory() + at + 1);
}

Cardinal FindCmpCallCallBacks(const TPEImageLoader& AKernel) {
  const int64_t at = FindInSection(AKernel, u"PAGE",
                                   {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x14, 0x83, 0x65,
                                    0xFC, 0x00, 0x53, 0x56, 0x57, 0xBB});
  if (at < 0) return 0;
  const TImageSectionHeader& s = AKernel.ImageSections[size_t(AKernel.GetSectionByName(u"PAGE"))];
  return Cardinal(at) - s.PhOffset + s.VirtRVA;
}

void CheckKernelModeHooks(bool AKernelModeLock) {
  TEngineContext& ctx = EngineContext();
  if (ctx.STOP) return;
  // Only a machine that runs Windows has a kernel for the main driver to examine: elsewhere the
  // check says so and installs no driver (one written into an offline image could never load).
  if (!MachineRunsWindows()) {
    AddToLog(u" $QVT2015", 1);
    return;
  }
  XMLLogClearByName(u"RK_KM");
  gNeutralized = 0;
  // 1-2. The kernel file.
  const String raw = GetKernelFileName();
  AddToDebugLog(u"GetKernelFileName=\"" + raw + u"\"");
  String file = raw.empty() ? String() : ResolveCmdLineFile(raw, u".exe");
  AddToDebugLog(u"KernelFileName=\"" + file + u"\"");
  if (file.empty()) {
    AddToLog(u" $QVT0674 ()", 10);
    return;
  }
  const String sysDrive = Copy(GetSystemDir(), 1, 2);
  if (!FileExistsW(file) && (StartsStr(u"\\", file) || StartsStr(u"/", file)))
    file = sysDrive + file;
  if (!FileExistsW(file)) file = sysDrive + raw;
  if (!FileExistsW(file)) {
    // The line names the file where Windows keeps it: "\SystemRoot\" is the Windows folder, not
    // a folder of that name on the system drive.
    const String shown = NormalizeFileName(raw);
    AddToLog(u" $QVT0632 (" + (shown.empty() ? file : shown) + u")", 10);
    return;
  }
  // 3. Load address, size, service names and the image.
  const Cardinal base = GetKernelBase();
  const Cardinal size = GetKernelSize();
  TNamedNumberList services;
  CreateNativeServiceList(services);
  TPEImageLoader pe;
  if (!pe.LoadPEFile(file)) {
    AddToLog(u">>> $QVT1227", 2);
    LoadKernelImage(pe, file, true);
  }
  // 4. KeServiceDescriptorTable.
  Cardinal kesdtRva = 0;
  if (!FindKeServiceDescriptorTable(pe, base, file, kesdtRva)) {
    AddToLog(u" $QVT0671 " + file, 10);
    LoadKernelImage(pe, file, true);
    if (!FindKeServiceDescriptorTable(pe, base, file, kesdtRva)) return;
  }
  // 5. The driver.
  TQVTDriver* drv = ctx.Driver.get();
  if (!StartMainDriver(drv)) return;
  if (base < 1000) {
    AddToLog(u" $QVT0673 " + file + u" - $QVT0832", 10);
    return;
  }
  // 6. The driver's view of the table.
  AddToLog(u" $QVT0026 (RVA=" + Hex6(kesdtRva) + u")", 1);
  AddToLog(u" $QVT1157 " + file + u" $QVT0539 " + Hex6(base), 1);
  AddToDebugLog(u"$QVT0594");
  const Cardinal kesdt = drv->CallDriver_GET_KESDT_PTR();
  const Cardinal sdt = drv->CallDriver_GET_SDT_PTR();
  const Cardinal sdtCount = drv->CallDriver_GET_SDT_COUNT();
  AddToDebugLog(u"$QVT0595");
  if (!(sdtCount >= 50 && kesdt >= base && sdt >= base)) {
    AddToLog(u"", 10);
    return;
  }
  // 7. The table in the file: "mov dword ptr [KeServiceDescriptorTable], table".
  const uint8_t* f = pe.FS.Memory();
  const uint64_t fsize = uint64_t(pe.FS.Bytes().size());
  const Cardinal kesdtAddr = kesdtRva + base;
  Cardinal fileTable = 0;
  uint64_t storeAt = 0;
  for (uint64_t p = 0; p + 10 <= fsize && !fileTable; ++p)
    if (f[p] == 0xC7 && f[p + 1] == 0x05 && GetLE32(f + p + 2) == kesdtAddr) {
      fileTable = GetLE32(f + p + 6);
      storeAt = p;
    }
  if (!fileTable) {
    AddToLog(u" $QVT0672 ", 10);
    return;
  }
  AddToDebugLog(u"KeServiceDescriptorTable store at file offset " + Hex8(Cardinal(storeAt)) +
                u": " + Hex8(fileTable));
  DebugDescriptorUses(f, fsize, storeAt, kesdtAddr);
  const Cardinal tableOff = fileTable >= base ? pe.GetPhAddByRVA(fileTable - base) : 0;
  auto fileEntry = [&](Cardinal j) -> Cardinal {
    const uint64_t at = uint64_t(tableOff) + 4ull * j;
    return tableOff && at + 4 <= fsize ? GetLE32(f + at) : 0;
  };
  Cardinal estimate = 0;
  while (estimate < 4096 && InsideStrict(fileEntry(estimate), base, size)) ++estimate;
  AddToDebugLog(u"$QVT0403 " + IntToStr(estimate) + u", " + IntToStr(services.size()));
  // 8. Trusted once more.
  if (!drv->CallDriver_IOCTL_Z_SETTRUSTEDPID()) {
    AddToLog(u" $QVT0666  [" + Hex8(drv->LastStatus) + u"] - [1]", 2);
    return;
  }
  // 9. The number of entries.
  Cardinal count = sdtCount;
  if (services.size() > 50 && services.size() < sdtCount) count = Cardinal(services.size());
  AddToLog(u"   SDT = " + Hex6(kesdt), 1);
  AddToLog(
      u"   Ki"
      u"ST = " +
          Hex6(sdt) + u" (" + IntToStr(sdtCount) + u")",
      1);
  if (sdt != fileTable)
    AddToLog(u" >>> $QVT0125 (" + Hex6(fileTable) + u"(" + IntToStr(count) + u")" + u"->" +
                 Hex6(sdt) + u"(" + IntToStr(sdtCount) + u"))",
             2);
  TzProgress* progress = ThreadProgress();
  if (progress) progress->AddProgressMax(Integer(count));
  Integer checked = 0, hooked = 0;
  auto fileBytes = [&](Cardinal AAddress, uint8_t* AOut) {
    if (AAddress < base) return false;
    const Cardinal off = pe.GetPhAddByRVA(AAddress - base);
    if (!off || uint64_t(off) + 20 > fsize) return false;
    std::memcpy(AOut, f + off, 20);
    return true;
  };
  // 10. The service table.
  for (Cardinal j = 0; j < count; ++j) {
    if (ctx.STOP) break;
    if (progress) progress->ProgressStep(1);
    const Cardinal expected = fileEntry(j);
    Cardinal actual = drv->CallDriver_GET_SDT_ENTRY(j);
    const String name = GetNativeServiceName(services, j, true);
    if (actual == 0) {
      // This entry could not be read: it is named with the request's own status and is not
      // counted as checked; the other entries and the steps after the table still run.
      AddToLog(u"$QVT1135 " + name + u" (" + Hex2(j) + u") $QVT0666  [" + Hex8(drv->LastStatus) +
                   u"] - [2]",
               2);
      continue;
    }
    ++checked;
    if (expected != actual) {
      ++hooked;
      String modFile;
      const String mod = GetKernelModuleByAddress(actual);
      String text;
      if (!mod.empty()) {
        modFile = ResolveCmdLineFile(mod, u".sys");
        AddFound(modFile, u"$QVT0707");
        text = u", $QVT0706 " + modFile + (KnownClean(modFile) ? u", $QVT0232" : u"");
      } else {
        text = u", $QVT0710";
      }
      AddToLog(u"$QVT1135 " + name + u" (" + Hex2(j) + u") $QVT0712 (" + Hex6(expected) + u"->" +
                   Hex6(actual) + u")" + text,
               2);
      AddKMItem(u"RK_KM", modFile,
                {{u"FNaim", name},
                 {u"FIndx", IntToStr(j)},
                 {u"HookPtr", Hex6(actual)},
                 {u"HookType", u"1"}});
      if (AKernelModeLock && drv->CallDriver_SET_SDT_ENTRY(j, expected)) {
        AddToLog(u">>> $QVT1136 !", 2);
        uint8_t jump[5] = {0xE9, 0, 0, 0, 0};
        PutLE32(jump + 1, expected - actual - 5);
        uint8_t cur[5] = {};
        if (drv->CallDriver_READ_MEMORY(cur, actual, 5) && std::memcmp(cur, jump, 5) == 0)
          AddToLog(u">>> $QVT0342", 2);
        else if (drv->CallDriver_WRITE_MEMORY(jump, actual, 5))
          AddToLog(u">>> $QVT0341", 2);
        else
          AddToLog(u">>> $QVT0665", 2);
        actual = expected;
        ++gNeutralized;
      }
    }
    if (expected != actual) continue;
    uint8_t mem[20] = {}, disk[20] = {};
    if (!drv->CallDriver_READ_MEMORY(mem, actual, 20)) {
      AddToLog(u"$QVT1135 " + name + u" $QVT0687", 10);
      continue;
    }
    if (!fileBytes(actual, disk)) continue;
    int first = -1;
    for (int b = 0; b < 20; ++b)
      if (mem[b] != disk[b]) {
        if (first < 0) first = b;
        AddToDebugLog(IntToStr(b) + u" " + Hex2(disk[b]) + u" -> " + Hex2(mem[b]));
      }
    if (first < 0) continue;
    String jumpModule;
    const String text = ClassifyCode(mem, disk, actual, false, jumpModule);
    AddToLog(u"$QVT1135 " + name + u" (" + Hex2(j) + u") - $QVT0428 " + text, 2);
    AddKMItem(u"RK_KM", jumpModule,
              {{u"FNaim", name},
               {u"FIndx", IntToStr(j)},
               {u"HookPtr", Hex6(actual)},
               {u"HookType", u"2"}});
    if (AKernelModeLock && first <= 2 && drv->CallDriver_WRITE_MEMORY(disk, actual, 15)) {
      AddToLog(u">>> $QVT1136 !", 2);
      ++gNeutralized;
    }
  }
  // 11. The kernel's exports.
  String noScan = LowerCase(RootkitParam(u"NO_SCAN_KRNL_EXP"));
  noScan = ReplaceStr(ReplaceStr(ReplaceStr(noScan, u"\r", u""), u"\n", u""), u" ", u"") + u",";
  TPEExportList exports;
  pe.GetExportTable(exports);
  for (int i = 0; i < exports.Count(); ++i) {
    const String& name = exports.Strings(i);
    if (Pos(LowerCase(name) + u",", noScan) > 0) continue;
    const Cardinal rva = exports.RVA(i);
    if (rva == 0 || pe.GetPhAddByRVA(rva) <= 1000) continue;
    const Cardinal address = rva + base;
    uint8_t mem[20] = {}, disk[20] = {};
    if (!drv->CallDriver_READ_MEMORY(mem, address, 20) || !fileBytes(address, disk)) continue;
    if (std::memcmp(mem, disk, 20) == 0) continue;
    String jumpModule;
    const String text = ClassifyCode(mem, disk, address, true, jumpModule);
    AddToLog(u"$QVT1135 " + name + u" (" + Hex8(address) + u") - $QVT0428 " + text, 2);
    AddKMItem(u"RK_KM", jumpModule,
              {{u"FNaim", name},
               {u"FIndx", IntToStr(i)},
               {u"HookPtr", Hex6(address)},
               {u"HookType", u"3"}});
    if (AKernelModeLock && drv->CallDriver_WRITE_MEMORY(disk, address, 15)) {
      AddToLog(u">>> $QVT1136 !", 2);
      ++gNeutralized;
    }
  }
  // 12. The counts.
  AddToLog(u"$QVT0807: " + IntToStr(checked) + u", $QVT0718: " + IntToStr(hooked) +
               u", $QVT0149: " + IntToStr(gNeutralized),
           1);
  // 13. IDT and SYSENTER per processor.
  XMLLogClearByName(u"RK_KM_IDT");
  XMLLogClearByName(u"RK_KM_SYSENTER");
  AddToLog(u"1.3 $QVT0811", 1);
  const Integer cpus = ProcessorCount();
  const Cardinal sysenterExpected = FindKernelSysenterAddress(pe);
  AddToDebugLog(u"SysenterAddrF = " + Hex8(sysenterExpected));
  const String idtParam = RootkitParam(u"IDT");
  for (Integer n = 1; n <= cpus; ++n) {
    AddToLog(u" $QVT0060 " + IntToStr(n), 1);
    CallSetProcessAffinityMask(win::GetCurrentProcess(), win::ULONG_PTR(1) << (n - 1));
    TIDT idt;
    if (!drv->CallDriver_GET_IDT(idt)) {
      AddToLog(u"$QVT0675", 10);
    } else {
      const Cardinal bytes = Cardinal(idt.Size) + 1;
      AddToDebugLog(u"IDT Size = " + IntToStr(bytes));
      AddToDebugLog(u"IDT Base = " + Hex8(idt.Base));
      std::vector<uint8_t> gates(bytes, 0);
      const Cardinal cnt =
          drv->CallDriver_READ_MEMORY(gates.data(), idt.Base, bytes) ? bytes / 8 : 0;
      AddToDebugLog(u"IDT record cnt = " + IntToStr(cnt));
      for (Cardinal k = 0; k < cnt; ++k) {
        const TIDTGATE g = ReadIDTGate(&gates[k * 8]);
        if ((g.flags & 7) != 6) continue;
        const Cardinal handler = (Cardinal(g.off2) << 16) | g.off1;
        if (InsideStrict(handler, base, size) || Pos(Hex2(k) + u",", idtParam) == 0) continue;
        String modFile;
        const String text = ModuleText(
            handler, u">>> $QVT0709[" + IntToStr(n) + u"].IDT[" + Hex2(k) + u"]", modFile);
        AddToLog(u">>> $QVT0574[" + IntToStr(n) + u"].IDT[" + Hex2(k) + u"] = [" + Hex6(handler) +
                     u"] " + text,
                 2);
        AddKMItem(u"RK_KM_IDT", modFile,
                  {{u"CPU", IntToStr(n)}, {u"IDT", IntToStr(k)}, {u"HookPtr", Hex6(handler)}});
      }
    }
    const Cardinal sysenter = drv->CallDriver_GET_CPU_176REG();
    if (sysenter != 0) {
      AddToDebugLog(u"CPU_176REG (SYSENTER) = " + Hex8(sysenter));
      const bool intercepted =
          sysenterExpected == 0 ? (sysenter <= base || uint64_t(sysenter) >= uint64_t(base) + size)
                                : sysenterExpected != sysenter;
      if (intercepted) {
        String modFile;
        const String text = ModuleText(sysenter, u">>> $QVT0708", modFile);
        AddToLog(u">>> $QVT0574[" + IntToStr(n) + u"].SYSENTER=" + Hex6(sysenter) + u" " + text, 2);
        AddKMItem(u"RK_KM_SYSENTER", modFile,
                  {{u"CPU", IntToStr(n)}, {u"HookPtr", Hex6(sysenter)}});
        if (AKernelModeLock && InsideStrict(sysenterExpected, base, size) &&
            drv->CallDriver_SET_CPU_176REG(sysenterExpected))
          AddToLog(u" ЦП[" + IntToStr(n) + u"].$QVT0028", 1);
      }
    }
  }
  // The process may run on every processor again.
  CallSetProcessAffinityMask(win::GetCurrentProcess(), cpus >= Integer(8 * sizeof(win::ULONG_PTR))
                                                           ? ~win::ULONG_PTR(0)
                                                           : (win::ULONG_PTR(1) << cpus) - 1);
  // 14. The registry callback dispatcher.
  if (AKernelModeLock) {
    const Cardinal rva = FindCmpCallCallBacks(pe);
    AddToLog(u"CmpCallCallBacks = " + Hex8(rva), 2);
    uint8_t code[19] = {};
    if (rva && drv->CallDriver_READ_MEMORY(code, rva + base, 19)) {
      if (code[0] == 0x8B && code[1] == 0xFF && code[2] == 0x55) {
        const uint8_t ret0[5] = {0x33, 0xC0, 0xC2, 0x08, 0x00};
        std::memcpy(code, ret0, 5);
        if (drv->CallDriver_WRITE_MEMORY(code, rva + base, 6)) AddToLog(u"Disable callback OK", 2);
      } else if (code[0] == 0x33 && code[1] == 0xC0 && code[2] == 0xC2) {
        AddToLog(u"Disable callback - уже нейтирализованы", 2);
      }
    }
  }
  AddToLog(u" $QVT0812", 1);
}

bool CheckDriverIrpTable(const String& ADeviceName, const String& ADriverFile,
                         const String& AMask) {
  const Cardinal kbase = GetKernelBase(), ksize = GetKernelSize();
  Cardinal dbase = 0, dsize = 0;
  if (!GetKernelModuleByName(ADriverFile, dbase, dsize)) return false;
  TQVTDriver* drv = EngineContext().Driver.get();
  TIRPTable table{};
  if (!drv || !drv->CallDriver_IOCTL_Z_GETIRP(ADeviceName, table)) return false;
  String mask = AMask;
  while (mask.size() < 28) mask += u'0';
  for (int i = 0; i < 28; ++i) {
    const Cardinal r = table[size_t(i)];
    char16_t cls = u'?';
    if (InsideStrict(r, kbase, ksize)) cls = u'K';
    if (InsideStrict(r, dbase, dsize)) cls = u'D';
    const String irpName = IRP_MJ_NAMES[size_t(i)];
    AddToDebugLog(ADeviceName + u"[" + IntToStr(i) + u" " + irpName + u"] = " + Hex8(r) + u" " +
                  GetKernelModuleByAddress(r) + u" " + String(1, cls));
    const char16_t m = mask[size_t(i)];
    if (m == u'0' || r == 0 || m == cls || (m == u'*' && (cls == u'D' || cls == u'K'))) continue;
    String modFile;
    String text = ModuleText(r, u"$QVT0707", modFile);
    if (modFile.empty()) text = u"$QVT0710";
    AddToLog(ADeviceName + u"[" + irpName + u"] = " + Hex8(r) + u" -> " + text, 2);
    AddKMItem(u"RK_IRP", modFile,
              {{u"DeviceName", ADeviceName}, {u"IRP", IntToStr(i)}, {u"HookPtr", Hex6(r)}});
  }
  return true;
}

void CheckIrpHooks() {
  if (IsWow64()) return;
  XMLLogClearByName(u"RK_IRP");
  if (!MachineRunsWindows()) {
    AddToLog(u"$QVT1625", 1);
    AddToLog(u" $QVT2015", 1);
    return;
  }
  TQVTDriver* drv = EngineContext().Driver.get();
  if (drv && !drv->Loaded()) {
    drv->InstallDriver();
    drv->LoadDriver();
  }
  AddToLog(u"$QVT1625", 1);
  if (!drv || !drv->Loaded()) {
    AddToLog(u" $QVT0657 [" + Hex8(drv ? drv->LastStatus : 0) + u"]", 2);
    return;
  }
  AddToLog(u" $QVT0234", 1);
  if (!drv->CallDriver_IOCTL_Z_SETTRUSTEDPID()) {
    AddToLog(u" $QVT0666  [" + Hex8(drv->LastStatus) + u"] - [1]", 2);
    return;
  }
  if (const TRootkitBase* db = EngineContext().RootkitBase.get())
    for (const TRootkitSetup& p : db->Setup) {
      if (!StartsStr(u"IRP0", UpperCase(p.ParamName))) continue;
      const String v = Trim(p.ParamVal);
      std::vector<String> fields;
      String cur;
      for (char16_t c : v) {
        if (c == u';') {
          fields.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      fields.push_back(cur);
      while (fields.size() < 3) fields.push_back(String());
      CheckDriverIrpTable(fields[0], fields[1], fields[2]);
    }
  AddToLog(u" $QVT0816", 1);
}
