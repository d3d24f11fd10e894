/*
 * Compares the functions a DLL exports in the own process with the same functions in the DLL's
 * file, reports differences, and on request writes the file's state back. CheckUserModeHooks
 * relocates the file image to the module's base, walks the export names, then hands the same image
 * to CheckImportTableHooks, which examines the executable's import slots. The Own... functions
 * give both checks one view of memory: a DLL that is not loaded is mapped as plain bytes into
 * gPrivate, and reads and writes in its address range go there instead of to the process. The
 * mutex guards that list and is not recursive, so code holding it must not call those functions.
 */
#include "engine/zUserModeHooks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zProcessHelpers.h"
#include "core/zSharedFunctions.h"
#include "engine/zPELoader.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zXMLLogLink.h"
#include "platform/Machine.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

// A DLL mapped privately for one check.
struct TPrivateModule {
  // The machine instance under which the image was mapped. gPrivate is shared by the whole
  // process, so lookups compare this with MachineId() and skip images that belong to another
  // instance, even when their bases are equal.
  uint64_t Machine = 0;
  String FileName;
  Cardinal Base = 0;
  // The DLL in memory layout, indexed by RVA. Its size also sets the address range the module
  // claims: Base up to, but not including, Base plus Image.size().
  std::vector<uint8_t> Image;
};
std::mutex gPrivateMu;
std::vector<TPrivateModule> gPrivate;

uint64_t MachineId() { return platform::Current().instanceId; }

bool OwnProcess(platform::ProcessEntry& AEntry) {
  return platform::FindProcess(win::GetCurrentProcessId(), AEntry, true);
}

String Hex6(Cardinal v) { return IntToHex(v, 6); }
String Hex8(Cardinal v) { return IntToHex(v, 8); }

// Maps a PE file image (file layout) to its memory layout.
std::vector<uint8_t> MapSections(const TPEImageLoader& APE) {
  // The size comes from the file's header, so it is capped at 256 MiB before memory is reserved
  // for it.
  const Cardinal sizeOfImage = std::min<Cardinal>(APE.ImageOptionalHeader.SizeOfImage, 256u << 20);
  std::vector<uint8_t> m(sizeOfImage, 0);
  const uint8_t* f = APE.FS.Memory();
  const uint64_t fsize = uint64_t(APE.FS.Bytes().size());
  const uint64_t headers =
      std::min<uint64_t>({APE.ImageOptionalHeader.SizeOfHeaders, fsize, m.size()});
  std::copy(f, f + headers, m.begin());
  for (const TImageSectionHeader& s : APE.ImageSections) {
    // A section that starts beyond the image or the file is skipped first, because the
    // subtractions on the next line would wrap around otherwise. With an image of 0x3000 bytes, a
    // section at RVA 0x2000 with 0x1800 bytes in the file gets 0x1000 of them; what the file does
    // not fill stays zero.
    if (s.VirtRVA >= m.size() || s.PhOffset >= fsize) continue;
    uint64_t n = std::min<uint64_t>({s.PhSize, fsize - s.PhOffset, m.size() - s.VirtRVA});
    if (s.VirtSize) n = std::min<uint64_t>(n, std::max(s.VirtSize, s.PhSize));
    std::copy(f + s.PhOffset, f + s.PhOffset + n, m.begin() + s.VirtRVA);
  }
  return m;
}

// A zero-terminated 8-bit name in the own process's memory (at most 255 bytes).
bool ReadOwnName(Cardinal AAddress, String& AName) {
  std::string s;
  // Reading byte by byte lets a name that ends just before unreadable memory still succeed. When
  // no terminator turns up within 256 bytes the answer is false and AName keeps its old value.
  for (Cardinal i = 0; i < 256; ++i) {
    char c = 0;
    if (!OwnReadMemory(AAddress + i, &c, 1)) return false;
    if (!c) {
      AName = AnsiToString(s);
      return true;
    }
    s += c;
  }
  return false;
}

Cardinal ReadOwn32(Cardinal AAddress, bool& AOk) {
  uint8_t b[4] = {};
  // Callers must look at AOk before using the result, since a zero can be a real value as well as
  // the outcome of a failed read.
  AOk = OwnReadMemory(AAddress, b, 4);
  return GetLE32(b);
}

// The names come from the database and the DLL's export table: written as XML values, so that a
// quote or an angle bracket in them cannot break the report.
void AddUMItem(const String& ADll, const String& AName, int AIndex, Cardinal APtr, int AType) {
  // AType is 1 when the export table leads to another address and 2 when the code at the right
  // address differs.
  XMLLogAddItem(u"RK_UM", u"<ITEM DLL=\"" + XMLStr(ADll) + u"\"  FNaim=\"" + XMLStr(AName) +
                              u"\" FIndx=\"" + IntToStr(AIndex) + u"\" HookPtr=\"" + Hex6(APtr) +
                              u"\" HookType=\"" + IntToStr(AType) + u"\" />");
}

// The address of the own executable's jump stub (FF 25 <slot>) through the import slot of that
// kernel32 function; 0 when none.
Cardinal FindOwnImportStub(const String& AFunction) {
  platform::ProcessEntry self;
  if (!OwnProcess(self) || self.modules.empty()) return 0;
  const Cardinal base = Cardinal(self.modules[0].base);
  const Cardinal size = self.modules[0].size;
  std::vector<uint8_t> img(size);
  // The size test makes the read of the PE header offset at 0x3C valid, and the whole module has
  // to be readable in one go.
  if (size < 0x40 || !OwnReadMemory(base, img.data(), size)) return 0;
  const Cardinal pe = GetLE32(&img[0x3C]);
  // 24 bytes are the signature and file header; in a 32-bit optional header the import directory
  // entry lies at offset 104 and ends at 112. Checking 24 + 112 therefore covers the read that
  // follows.
  if (uint64_t(pe) + 24 + 112 > size || GetLE32(&img[pe]) != 0x4550) return 0;
  Cardinal desc = GetLE32(&img[pe + 24 + 104]);
  Cardinal slot = 0;
  // The descriptors take 20 bytes each and end with one whose name RVA is zero. The step sits in
  // the loop header so that it also happens on continue, and the count limit ends the walk in a
  // damaged table.
  for (int k = 0; desc && uint64_t(desc) + 20 <= size && k < 4096 && !slot; ++k, desc += 20) {
    const Cardinal nameRva = GetLE32(&img[desc + 12]);
    if (!nameRva) break;
    String dll;
    if (!ReadOwnName(base + nameRva, dll) || !SameText(dll, u"kernel32.dll")) continue;
    // The lookup table still holds name RVAs after loading, while the loader overwrites the
    // address table with function addresses. Hence the address table is the second choice, for
    // descriptors without a lookup table.
    const Cardinal ilt = GetLE32(&img[desc]) ? GetLE32(&img[desc]) : GetLE32(&img[desc + 16]);
    const Cardinal iat = GetLE32(&img[desc + 16]);
    for (Cardinal j = 0; uint64_t(ilt) + 4 * j + 4 <= size && j < 65536; ++j) {
      const Cardinal t = GetLE32(&img[ilt + 4 * j]);
      if (!t) break;
      String fn;
      // The top bit marks an import by ordinal, which has no name. Otherwise the value is the RVA
      // of a two-byte hint followed by the name, hence the + 2.
      if (!(t & 0x80000000u) && ReadOwnName(base + t + 2, fn) && SameText(fn, AFunction)) {
        // Both tables run in parallel, so the index found in one gives the slot in the other: base
        // 0x400000, table at 0x5000 and index 3 give 0x40500C.
        slot = base + iat + 4 * j;
        break;
      }
    }
  }
  if (!slot) return 0;
  // The jump instruction carries the absolute slot address in its last four bytes. Every byte
  // offset is tried because a stub need not be aligned, and the first match is taken.
  for (Cardinal i = 0; i + 6 <= size; ++i)
    if (img[i] == 0xFF && img[i + 1] == 0x25 && GetLE32(&img[i + 2]) == slot) return base + i;
  return 0;
}

}  // namespace

// ---- the own process ----

Cardinal OwnModuleHandle(const String& AFileName) {
  {
    // Private images are searched before the real module list. The block ends before the process
    // lookup so that the lock is not held during it.
    std::lock_guard g(gPrivateMu);
    for (const TPrivateModule& m : gPrivate)
      if (m.Machine == MachineId() && SameFileName(m.FileName, AFileName)) return m.Base;
  }
  platform::ProcessEntry self;
  if (!OwnProcess(self) || self.modules.empty()) return 0;
  if (AFileName.empty()) return Cardinal(self.modules[0].base);
  for (const platform::ProcessModule& m : self.modules)
    if (SameFileName(m.path, AFileName)) return Cardinal(m.base);
  // A match on the file name alone is accepted just for a name given without a path. With a path,
  // a DLL of the same name from another folder must not be taken for the one asked for.
  const String leaf = ExtractFileName(AFileName);
  if (ExtractFilePath(AFileName).empty())
    for (const platform::ProcessModule& m : self.modules)
      if (SameFileName(ExtractFileName(m.path), leaf)) return Cardinal(m.base);
  return 0;
}

String OwnExecutableName() {
  platform::ProcessEntry self;
  if (!OwnProcess(self) || self.modules.empty()) return {};
  return self.modules[0].path;
}

// Reads all of ASize bytes or reports failure; a partial read counts as failure. Addresses inside
// a private image are served from its bytes, so callers need not know how a module was mapped.
bool OwnReadMemory(Cardinal AAddress, void* ABuffer, Cardinal ASize) {
  {
    std::lock_guard g(gPrivateMu);
    for (const TPrivateModule& m : gPrivate)
      if (m.Machine == MachineId() && AAddress >= m.Base && AAddress - m.Base < m.Image.size()) {
        // A range that starts in the image but runs past its end fails instead of going on in
        // process memory. With an image of 0x2000 bytes, 8 bytes at offset 0x1FFC would end at
        // 0x2004 and are refused. The sum is 64-bit so that it cannot wrap.
        if (uint64_t(AAddress - m.Base) + ASize > m.Image.size()) return false;
        std::memcpy(ABuffer, m.Image.data() + (AAddress - m.Base), ASize);
        return true;
      }
  }
  win::SIZE_T got = 0;
  return win::ReadProcessMemory(win::GetCurrentProcess(),
                                reinterpret_cast<win::LPCVOID>(uintptr_t(AAddress)), ABuffer, ASize,
                                &got) &&
         got == ASize;
}

// The counterpart of OwnReadMemory with the same range rules. A write into a private image changes
// that copy and leaves the process's memory alone.
bool OwnWriteMemory(Cardinal AAddress, const void* ABuffer, Cardinal ASize) {
  {
    std::lock_guard g(gPrivateMu);
    for (TPrivateModule& m : gPrivate)
      if (m.Machine == MachineId() && AAddress >= m.Base && AAddress - m.Base < m.Image.size()) {
        if (uint64_t(AAddress - m.Base) + ASize > m.Image.size()) return false;
        std::memcpy(m.Image.data() + (AAddress - m.Base), ABuffer, ASize);
        return true;
      }
  }
  win::SIZE_T done = 0;
  return win::WriteProcessMemory(win::GetCurrentProcess(),
                                 reinterpret_cast<win::LPVOID>(uintptr_t(AAddress)), ABuffer, ASize,
                                 &done) &&
         done == ASize;
}

Cardinal OwnProcAddress(Cardinal AModule, const String& AName) {
  // Passing OwnReadMemory as the reader makes the export lookup work on private images as well as
  // on loaded modules.
  return FindModuleExport(&OwnReadMemory, AModule, AName);
}

// Maps the DLL as data in gPrivate and returns its base, or 0 on failure. The result is an address
// for the Own... functions, not one to call or dereference; OwnFreeLibrary gives it back.
Cardinal OwnLoadLibrary(const String& AFileName) {
  TPEImageLoader pe;
  if (!pe.LoadPEFile(AFileName) || pe.ImageOptionalHeader.SizeOfImage == 0) return 0;
  platform::ProcessEntry self;
  if (!OwnProcess(self)) return 0;
  Cardinal base = pe.ImageOptionalHeader.ImageBase;
  const Cardinal size = pe.ImageOptionalHeader.SizeOfImage;
  // Two half-open ranges overlap when each starts before the other ends, so a module that begins
  // exactly where another stops is no clash. The lambda takes gPrivateMu itself and must not be
  // called with the lock held.
  auto clashes = [&](Cardinal b) {
    for (const platform::ProcessModule& m : self.modules)
      if (b < m.base + m.size && m.base < uint64_t(b) + size) return true;
    std::lock_guard g(gPrivateMu);
    for (const TPrivateModule& m : gPrivate)
      if (b < m.Base + m.Image.size() && m.Base < uint64_t(b) + size) return true;
    return false;
  };
  if (base == 0 || clashes(base)) {
    // When the preferred base is zero or taken, free space is sought upwards from 0x60000000 in
    // steps of 64 KiB.
    base = 0x60000000;
    while (clashes(base) && base < 0x7F000000) base += 0x10000;
    if (clashes(base)) return 0;
    // Relocation has to come before MapSections, which copies the bytes as they are; afterwards
    // the image would still hold addresses for the old base.
    pe.ExecuteReallocation(base);
  }
  TPrivateModule m;
  m.Machine = MachineId();
  m.FileName = AFileName;
  m.Base = base;
  m.Image = MapSections(pe);
  std::lock_guard g(gPrivateMu);
  gPrivate.push_back(std::move(m));
  return base;
}

// Removes a private image of the current machine by its base. A base that belongs to a normally
// loaded module matches nothing here, so the call has no effect on it.
void OwnFreeLibrary(Cardinal AModule) {
  std::lock_guard g(gPrivateMu);
  gPrivate.erase(std::remove_if(gPrivate.begin(), gPrivate.end(),
                                [&](const TPrivateModule& m) {
                                  return m.Machine == MachineId() && m.Base == AModule;
                                }),
                 gPrivate.end());
}

// ---- filters and writes ----

String PrepareFunctionFilter(const String& AList) {
  // Brings the list to the form FunctionPassesFilter expects: " OpenFile,ReadFile " becomes
  // "openfile,readfile,". An empty list stays empty, which means no restriction.
  String s = LowerCase(Trim(AList));
  if (!s.empty()) s += u",";
  return s;
}

// Both lists must come from PrepareFunctionFilter. The comma added to the name marks its end, so
// "loadlibrary," is not found in "loadlibrarya,". A name that stands in both lists is rejected.
bool FunctionPassesFilter(const String& AName, const String& ACheck, const String& ANoCheck) {
  const String key = LowerCase(AName) + u",";
  return (ACheck.empty() || Pos(key, ACheck) > 0) && (ANoCheck.empty() || Pos(key, ANoCheck) == 0);
}

bool MachineRunsWindows() { return platform::Current().kind == platform::MachineKind::Simulated; }

TPrivateNtdllExport PrivateNtdllExport(const std::string& AName, bool ADebug, int& AStep) {
  TPrivateNtdllExport r;
  auto debug = [ADebug](const String& AText) {
    if (ADebug) AddToDebugLog(AText);
  };
  // The step goes out through the reference as work proceeds, so the caller can still tell how far
  // it got if an exception leaves this function.
  AStep = 0;
  debug(u"Load ntdll.dll");
  TPEImageLoader pe;
  if (!pe.LoadPEFile(GetSystemDir() + u"ntdll.dll")) return r;
  AStep = 1;
  debug(u"Load ntdll.dll - ExecuteReallocation");
  const Cardinal copy = Cardinal(reinterpret_cast<uintptr_t>(pe.FS.Memory()));
  const bool rebased = pe.ExecuteReallocation(copy);
  debug(u"Load ntdll.dll - ExecuteReallocation, res = " + String(rebased ? u"True" : u"False"));
  AStep = 2;
  debug(u"Load ntdll.dll - GetExportTable");
  TPEExportList exports;
  pe.GetExportTable(exports);
  AStep = 3;
  debug(u"Load ntdll.dll - SetupPageProtect");
  const int i = exports.IndexOf(AnsiToString(AName));
  if (i < 0) return r;
  const Cardinal rva = exports.RVA(i);
  r.Address = copy + rva;
  const Cardinal off = pe.GetPhAddByRVA(rva);
  const uint64_t size = uint64_t(pe.FS.Bytes().size());
  // Here the result carries an Address but no Entry, because the RVA has no bytes in the file.
  // Callers that want to call the function must test Entry, not Address.
  if (off == 0 || off >= size) return r;
  r.Entry = platform::PrivateNtdllEntry(AName, pe.FS.Memory() + off, size_t(size - off));
  return r;
}

// Tries the normal call first and the ntdll export second, the latter just on an NT platform whose
// machine kind is Simulated. AWritten is cleared at the start, so it is defined on the early exits
// too; exceptions derived from std::exception become false.
bool WriteProcessMemoryWithFallback(win::HANDLE AProcess, Cardinal AAddress, const void* ABuffer,
                                    win::SIZE_T& AWritten, win::SIZE_T ASize) {
  AWritten = 0;
  void* address = reinterpret_cast<win::LPVOID>(uintptr_t(AAddress));
  if (win::WriteProcessMemory(AProcess, address, ABuffer, ASize, &AWritten)) return true;
  if (!IsNTPlatform()) return false;
  if (!MachineRunsWindows()) {
    AddToLog(u" $QVT2015", 1);
    return false;
  }
  try {
    int step = 0;
    const TPrivateNtdllExport write = PrivateNtdllExport("ZwWriteVirtualMemory", false, step);
    if (!write.Entry) return false;
    using TZwWriteVirtualMemory =
        win::NTSTATUS (*)(win::HANDLE, win::PVOID, const void*, win::SIZE_T, win::SIZE_T*);
    return reinterpret_cast<TZwWriteVirtualMemory>(write.Entry)(AProcess, address, ABuffer, ASize,
                                                                &AWritten) == win::STATUS_SUCCESS;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- the checks ----

bool CheckUserModeHooks(const String& ASysDir, const String& ADllName, bool AUserModeLock,
                        const String& ACheckFunct, const String& ANoCheckFunct) {
  // Records the stage for the debug line in the catch block below. Stages 5 and 6 cover a single
  // function, after which the loop returns to 4.
  int step = 0;
  // Stays zero when the module was already there, so the release at the end applies to an image
  // mapped by this call and not to one somebody else uses.
  Cardinal loadedHere = 0;
  try {
    const String check = PrepareFunctionFilter(ACheckFunct);
    const String noCheck = PrepareFunctionFilter(ANoCheckFunct);
    const String path = ASysDir + ADllName;
    TPEImageLoader pe;
    pe.LoadPEFile(path);
    step = 1;
    Cardinal module = OwnModuleHandle(path);
    if (!module) module = loadedHere = OwnLoadLibrary(path);
    if (!module) {
      AddToLog(u" $QVT0479 " + ADllName, 10);
      return false;
    }
    step = 2;
    // Moves the file's copy to the base the module has in memory. Without this, absolute addresses
    // inside the code would differ from the loaded ones and be reported as changes.
    pe.ExecuteReallocation(module);
    step = 3;
    const _IMAGE_DATA_DIRECTORY dir = pe.ImageOptionalHeader.DataDirectory[0];
    if (dir.Size == 0 || dir.VirtualAddress == 0) {
      AddToLog(u" $QVT0481", 10);
    } else if (pe.GetSectionByRVA(dir.VirtualAddress) < 0) {
      AddToLog(u" $QVT0480", 10);
    } else {
      const TImageSectionHeader& sec =
          pe.ImageSections[size_t(pe.GetSectionByRVA(dir.VirtualAddress))];
      AddToLog(u" $QVT0054 " + ADllName + u", $QVT1056 " +
                   AnsiToString(std::string(sec.ObjName, strnlen(sec.ObjName, 8))),
               1);
      step = 4;
      const uint8_t* f = pe.FS.Memory();
      const uint64_t fsize = uint64_t(pe.FS.Bytes().size());
      const uint64_t dirOff = pe.GetPhAddByRVA(dir.VirtualAddress);
      const uint64_t dirEnd = std::min<uint64_t>(dirOff + dir.Size, fsize);
      // Turns an RVA into a pointer by its distance from the directory start: with the directory
      // at RVA 0x5000 and file offset 0x4400, RVA 0x5010 gives 0x4410. The result is null if the
      // range leaves the directory, so each use has to be tested.
      auto fileAt = [&](Cardinal rva, uint64_t len) -> const uint8_t* {
        // Only inside the export directory region.
        if (rva < dir.VirtualAddress) return nullptr;
        const uint64_t off = dirOff + (rva - dir.VirtualAddress);
        return off + len <= dirEnd ? f + off : nullptr;
      };
      const uint8_t* d = fileAt(dir.VirtualAddress, 40);
      if (d) {
        const Cardinal ordBase = GetLE32(d + 16), nFunctions = GetLE32(d + 20),
                       nNames = GetLE32(d + 24), functions = GetLE32(d + 28),
                       names = GetLE32(d + 32), ordinals = GetLE32(d + 36);
        for (Cardinal i = 0; i < std::min<Cardinal>(nNames, 65536); ++i) {
          const uint8_t* np = fileAt(names + 4 * i, 4);
          const uint8_t* op = fileAt(ordinals + 2 * i, 2);
          if (!np || !op) continue;
          const Cardinal nameRva = GetLE32(np);
          const uint8_t* nameAt = fileAt(nameRva, 1);
          if (!nameAt) continue;
          // The search for the terminator stops at the end of the directory; a name that reaches
          // it unterminated is skipped.
          const size_t maxLen = size_t(dirEnd - uint64_t(nameAt - f));
          const size_t len = strnlen(reinterpret_cast<const char*>(nameAt), maxLen);
          if (len == maxLen) continue;
          const String name = AnsiToString(std::string(reinterpret_cast<const char*>(nameAt), len));
          if (!FunctionPassesFilter(name, check, noCheck)) continue;
          // The ordinals table holds an index into the function table, not the public ordinal.
          // With an ordinal base of 1, index 4 is ordinal 5.
          const Cardinal index = GetLE16(op);
          const uint8_t* fp = index < nFunctions ? fileAt(functions + 4 * index, 4) : nullptr;
          if (!fp) continue;
          const Cardinal ordinal = ordBase + index;
          const Cardinal rva = GetLE32(fp);
          // This address comes from the export table in memory, while rva comes from the file.
          // Comparing the two shows a changed table entry; comparing the bytes at both places
          // shows changed code.
          const Cardinal actual = OwnProcAddress(module, name);
          const Cardinal off = pe.GetPhAddByRVA(rva);
          if (!actual || !off || uint64_t(off) + 20 > fsize) continue;
          uint8_t disk[20], mem[20];
          std::memcpy(disk, f + off, 20);
          if (!OwnReadMemory(actual, mem, 20)) continue;
          if (disk[0] == 0 || mem[1] == 0 || std::memcmp(disk, mem, 8) == 0) continue;
          const String where = ADllName + u":" + name + u" (" + IntToStr(ordinal) + u")";
          const Cardinal expected = module + rva;
          if (actual != expected) {
            step = 5;
            AddToLog(u"$QVT1135 " + where + u" $QVT0717 ->" + Hex6(expected) + u"->" + Hex6(actual),
                     2);
            AddUMItem(ADllName, name, int(i), actual, 1);
            uint8_t jump[5] = {0xE9, 0, 0, 0, 0};
            // The displacement counts from the end of the five-byte jump. From 0x10001000 to
            // 0x10005000 it is 0x10005000 - 0x10001005 = 0x3FFB; a backward jump works through
            // unsigned wraparound.
            PutLE32(jump + 1, expected - (actual + 5));
            // The jump to the right function is already in place, as an earlier run with
            // AUserModeLock leaves it, so it is logged and not written again. The table entry
            // itself is not restored, which is why such a function comes by here on each run.
            if (std::memcmp(mem, jump, 5) == 0) {
              AddToLog(u"$QVT0711 " + where + u" $QVT1098", 1);
            } else if (AUserModeLock) {
              if (OwnWriteMemory(actual, jump, 5))
                AddToLog(u"$QVT0705 " + where + u" $QVT0501", 2);
              else
                AddToLog(u" >>> $QVT0340 " + name + u" - $QVT0678", 10);
              // For these file and library-loading functions the own executable's import stub is
              // also pointed at the expected address, so its calls through that stub no longer
              // depend on the import slot.
              const String lower = LowerCase(name);
              if (SameText(ADllName, u"kernel32.dll") &&
                  (lower == u"createfilea" || lower == u"_lcreat" || lower == u"_lopen" ||
                   lower == u"openfile" || lower == u"loadlibrarya" ||
                   lower == u"loadlibraryexa")) {
                const Cardinal stub = FindOwnImportStub(name);
                if (stub && WriteJumpPatch(stub, expected))
                  AddToLog(
                      u" >>> $QVT1133 " + name +
                          (lower == u"loadlibraryexa" ? u" - $QVT0796 !!)" : u" - $QVT0796  !!)"),
                      2);
              }
            }
          } else {
            step = 6;
            // Leading NOP bytes are passed over so that the instruction behind them decides the
            // class. The limit of 10 keeps the operands in the buffer: the furthest byte read
            // below is mem[15] of 20.
            int n = 0;
            while (n < 10 && mem[n] == 0x90) ++n;
            String suffix = n ? u", $QVT0384 " + IntToStr(n) + u" $QVT0579" : String();
            auto addTarget = [&](Cardinal target) {
              suffix += (suffix.empty() ? u"" : u",") + (u"[" + Hex8(target) + u"]");
            };
            String text;
            bool silent = false;
            const uint8_t b = mem[n];
            if (b == 0x50 || b == 0x53 || b == 0x56 || b == 0x57 || b == 0x59 || b == 0x68 ||
                b == 0x6A) {
              text = u") $QVT0715";
            } else if (b == 0xCC) {
              text = u") $QVT0713";
            } else if (b == 0xE9) {
              // A relative jump counts from its own end. With actual 0x10001000, two NOPs and a
              // displacement of 0x100, the target is 0x10001000 + 2 + 5 + 0x100 = 0x10001107.
              addTarget(actual + Cardinal(n) + 5 + GetLE32(mem + n + 1));
              text = u") $QVT0714";
            } else if (b == 0xFF && mem[n + 1] == 0x25) {
              // For this indirect jump the reported value is the address of the pointer the jump
              // reads, not the place it finally reaches.
              addTarget(GetLE32(mem + n + 2));
              text = u") $QVT0714";
            } else if (b == 0xFF) {
              // Other instructions starting with FF get no log line, but the report item and the
              // repair below still apply to them.
              silent = true;
            } else {
              text = u") $QVT0716";
            }
            if (!silent) AddToLog(u"$QVT1135 " + where + u" " + text + suffix, 2);
            AddUMItem(ADllName, name, int(i), actual, 2);
            if (AUserModeLock) {
              // The 20 bytes come from the relocated file image, so the addresses in them fit the
              // module's base. If the direct write fails, the same bytes go through
              // WriteProcessMemoryWithFallback.
              if (OwnWriteMemory(actual, disk, 20)) {
                AddToLog(u" >>> $QVT0343 " + name + u" $QVT0501", 2);
              } else {
                AddToLog(u" >>> $QVT0343 " + name + u" - $QVT0682", 2);
                win::SIZE_T written = 0;
                if (WriteProcessMemoryWithFallback(win::GetCurrentProcess(), actual, disk, written,
                                                   20))
                  AddToLog(u" >>>> $QVT0343 " + name + u" - $QVT0502)", 2);
              }
            }
          }
          step = 4;
        }
      }
      step = 7;
      // An own handler keeps a failure in the import check from being logged as a failure of the
      // whole DLL check.
      try {
        // The two filters go in reversed order here: this function takes the exclusion list before
        // the inclusion list, unlike its caller. Both are passed raw, since it prepares them
        // itself.
        CheckImportTableHooks(OwnModuleHandle(String()), OwnExecutableName(), ADllName,
                              AUserModeLock, ANoCheckFunct, ACheckFunct, pe, module);
      } catch (const std::exception& e) {
        AddToDebugLog(u"IAT:" + ExceptionMessage(e));
      }
    }
  } catch (const std::exception& e) {
    AddToLog(u"$QVT0642 " + ADllName, 10);
    AddToDebugLog(u"Error: \"" + ExceptionMessage(e) + u"\" Step=" + IntToStr(step));
  }
  if (loadedHere) OwnFreeLibrary(loadedHere);
  return false;
}

// Compares the executable's import slots for one DLL with the addresses that DLL's exports should
// have. Function names come from the executable's file, slot values from memory, and expected
// addresses from ADllImage plus ADllModule.
void CheckImportTableHooks(Cardinal AOwnModule, const String& AOwnExeName, const String& ADllName,
                           bool AUserModeLock, const String& ANoCheckFunct,
                           const String& ACheckFunct, TPEImageLoader& ADllImage,
                           Cardinal ADllModule) {
  int step = 0;
  try {
    const String check = PrepareFunctionFilter(ACheckFunct);
    const String noCheck = PrepareFunctionFilter(ANoCheckFunct);
    TPEImageLoader own;
    own.LoadPEFile(AOwnExeName);
    TPEImportList imports;
    own.GetImportTable(imports);
    TPEExportList exports;
    ADllImage.GetExportTable(exports);
    step = 1;
    bool ok = false;
    const Cardinal pe = ReadOwn32(AOwnModule + 0x3C, ok);
    // The second test of ok belongs to the second read, which sets the flag anew; the order of the
    // conditions matters.
    if (!ok || !AOwnModule || ReadOwn32(AOwnModule + pe, ok) != 0x4550 || !ok) {
      AddToDebugLog(u"RK - no PE sign");
      return;
    }
    const Cardinal importDir = ReadOwn32(AOwnModule + pe + 24 + 104, ok);
    if (!ok || importDir == 0) {
      AddToDebugLog(u"RK - IDEI not found");
      return;
    }
    step = 2;
    for (int k = 0; k < 4096; ++k) {
      uint8_t desc[20];
      if (!OwnReadMemory(AOwnModule + importDir + 20 * Cardinal(k), desc, 20)) break;
      const Cardinal nameRva = GetLE32(desc + 12);
      if (!nameRva) break;
      String dll;
      if (!ReadOwnName(AOwnModule + nameRva, dll) || !SameText(dll, ADllName)) continue;
      step = 3;
      // The file's function list of this DLL: the k-th entry when it names the DLL, else the
      // first entry that does.
      int fileIndex = k < imports.Count() && SameText(imports.Strings(k), ADllName)
                          ? k
                          : imports.IndexOf(ADllName);
      const TStringList* functions = fileIndex >= 0 ? &imports.Functions(fileIndex) : nullptr;
      // Names and the by-ordinal flags come from the lookup table (the address table when there is
      // none); the values compared and repaired are those of the address table.
      const Cardinal iat = GetLE32(desc + 16);
      const Cardinal ilt = GetLE32(desc) ? GetLE32(desc) : iat;
      // Counts the imports by name, because the position in the file's function list differs from
      // the table index once ordinals occur. For entries name, ordinal, name, the last has j = 2
      // but fi = 1.
      int named = 0;
      for (Cardinal j = 0; j < 65536; ++j) {
        const Cardinal lookup = ReadOwn32(AOwnModule + ilt + 4 * j, ok);
        if (!ok || lookup == 0) break;
        if (lookup & 0x80000000u) continue;
        // The counter moves before the checks that may skip this entry, so that later names stay
        // aligned with their slots.
        const int fi = named++;
        const Cardinal slot = AOwnModule + iat + 4 * j;
        const Cardinal entry = ReadOwn32(slot, ok);
        if (!ok || !functions || fi >= functions->Count()) continue;
        const String name = functions->Strings(fi);
        const int e = exports.IndexOf(name);
        if (e < 0 || !FunctionPassesFilter(name, check, noCheck)) continue;
        // An export at RVA 0x1A00 in a module at 0x76000000 gives 0x76001A00; a slot with any
        // other value is logged.
        const Cardinal expected = exports.RVA(e) + ADllModule;
        if (entry == expected) continue;
        AddToLog(u"$QVT0209: " + name + u" - " + Hex8(entry) + u"<>" + Hex8(expected), 2);
        if (AUserModeLock) {
          // A slot is one 32-bit pointer, so the repair writes exactly four bytes and leaves the
          // neighbouring imports as they are.
          uint8_t v[4];
          PutLE32(v, expected);
          if (OwnWriteMemory(slot, v, 4)) AddToLog(u"$QVT0051: " + name, 1);
        }
      }
      step = 2;
    }
  } catch (const std::exception& e) {
    AddToDebugLog(u"Creck IAT error: " + ExceptionMessage(e) + u" [" + IntToStr(step) + u"]");
  }
}
