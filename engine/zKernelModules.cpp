/*
 * Reads what the running kernel has loaded and which number each native system service carries.
 * QueryKernelModules turns the raw answer of the native query into records, and the functions that
 * look up the kernel or a module filter a fresh list from it, so no state is kept between calls.
 * CreateNativeServiceList works separately, from the bytes of ntdll.dll on disk, and
 * GetNativeServiceName later searches the list it filled.
 */
#include "engine/zKernelModules.h"

#include <algorithm>

#include "core/zNativeAPI.h"
#include "core/zSharedFunctions.h"
#include "engine/zPELoader.h"
#include "platform/WinModule.h"
#include "platform/WinSysInfo.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

// 28 bytes of fixed fields plus a path field of 256 bytes.
constexpr Cardinal kModuleRecord = 284;
constexpr Cardinal kMaxQueryBuffer = 64u << 20;

// With ALoad the library gains a reference that the caller has to release; without it the handle
// is only borrowed and must not be freed.
TNtQuerySystemInformation LookUpQuery(bool ALoad, win::HMODULE& AModule) {
  AModule = ALoad ? win::LoadLibraryW(u"NTDLL.DLL") : win::GetModuleHandleW(u"NTDLL.DLL");
  if (!AModule) return nullptr;
  return reinterpret_cast<TNtQuerySystemInformation>(
      win::GetProcAddress(AModule, "ZwQuerySystemInformation"));
}

}  // namespace

bool QueryKernelModules(std::vector<TKernelModuleRec>& AList, Cardinal AInitialSize, bool AGrow) {
  AList.clear();
  try {
    win::HMODULE lib = nullptr;
    TNtQuerySystemInformation query = LookUpQuery(!AGrow, lib);
    if (!query) return false;
    std::vector<uint8_t> buf(AInitialSize, 0);
    win::ULONG got = 0;
    win::NTSTATUS st =
        query(win::SystemModuleInformation, buf.data(), win::ULONG(buf.size()), &got);
    // Starting from 200000 bytes the size doubles up to 102400000: at 51200000 it is still below
    // the limit, so one more doubling follows.
    while (AGrow && st == win::STATUS_INFO_LENGTH_MISMATCH && buf.size() < kMaxQueryBuffer) {
      buf.assign(buf.size() * 2, 0);
      st = query(win::SystemModuleInformation, buf.data(), win::ULONG(buf.size()), &got);
    }
    if (!AGrow) win::FreeLibrary(lib);
    if (st != win::STATUS_SUCCESS || buf.size() < 4) return false;
    const Cardinal count = GetLE32(buf.data());
    // The reported count may exceed what the buffer holds, so it is capped here: 200000 bytes have
    // room for (200000 - 4) / 284 = 704 records.
    const size_t fit = (buf.size() - 4) / kModuleRecord;
    for (size_t i = 0; i < std::min<size_t>(count, fit); ++i) {
      const uint8_t* r = buf.data() + 4 + i * kModuleRecord;
      TKernelModuleRec m;
      m.Base = GetLE32(r + 8);
      m.Size = GetLE32(r + 12);
      // The path may fill its field without a closing zero, hence the limit of 256 in the scan.
      const uint8_t* path = r + 28;
      size_t n = 0;
      while (n < 256 && path[n]) ++n;
      m.Path = AnsiToString(std::string_view(reinterpret_cast<const char*>(path), n));
      AList.push_back(std::move(m));
    }
    return true;
  } catch (...) {
    AList.clear();
    return false;
  }
}

// Takes the first record of the list as the kernel, as GetKernelBase and GetKernelSize do.
String GetKernelFileName() {
  std::vector<TKernelModuleRec> mods;
  if (!QueryKernelModules(mods, 200000, true) || mods.empty()) return {};
  return Trim(mods[0].Path);
}

Cardinal GetKernelBase() {
  std::vector<TKernelModuleRec> mods;
  if (!QueryKernelModules(mods, 200000, false) || mods.empty()) return 0;
  return mods[0].Base;
}

Cardinal GetKernelSize() {
  std::vector<TKernelModuleRec> mods;
  if (!QueryKernelModules(mods, 200000, false) || mods.empty()) return 0;
  return mods[0].Size;
}

String GetKernelModuleByAddress(Cardinal AAddress) {
  std::vector<TKernelModuleRec> mods;
  if (!QueryKernelModules(mods, 500000, false)) return {};
  // The end is summed in 64 bits because a module at the top of the address space, such as
  // 0xFFFFF000 + 0x1000, would wrap to 0 in 32.
  for (const TKernelModuleRec& m : mods)
    if (m.Base < AAddress && uint64_t(AAddress) < uint64_t(m.Base) + m.Size) return m.Path;
  return {};
}

bool GetKernelModuleByName(const String& AName, Cardinal& ABase, Cardinal& ASize) {
  ABase = 0;
  ASize = 0;
  const String name = AnsiLowerCase(Trim(AName));
  std::vector<TKernelModuleRec> mods;
  if (!QueryKernelModules(mods, 500000, false)) return false;
  for (const TKernelModuleRec& m : mods)
    if (Pos(name, AnsiLowerCase(Trim(m.Path))) > 0) {
      ABase = m.Base;
      ASize = m.Size;
      return true;
    }
  return false;
}

// Appends to the list without clearing it, unlike CreateNativeServiceList.
bool CreateKernelModuleList(TNamedNumberList& AList) {
  std::vector<TKernelModuleRec> mods;
  if (!QueryKernelModules(mods, 500000, false)) return false;
  for (const TKernelModuleRec& m : mods) AList.push_back({m.Path, m.Base});
  return true;
}

// The first name stored for a number wins.
void AddNativeService(TNamedNumberList& AList, const String& AName, Cardinal ANumber) {
  for (const TNamedNumber& e : AList)
    if (e.Number == ANumber) return;
  AList.push_back({AName, ANumber});
}

String GetNativeServiceName(const TNamedNumberList& AList, Cardinal ANumber, bool AAsNt) {
  for (const TNamedNumber& e : AList)
    if (e.Number == ANumber) {
      if (AAsNt && UpperCase(Copy(e.Name, 1, 2)) == u"ZW") return u"Nt" + Copy(e.Name, 3);
      return e.Name;
    }
  return {};
}

bool CreateNativeServiceList(TNamedNumberList& AList) {
  AList.clear();
  TPEImageLoader pe;
  if (!pe.LoadPEFile(GetSystemDir() + u"ntdll.dll")) return false;
  TPEExportList exports;
  pe.GetExportTable(exports);
  const uint8_t* image = static_cast<const uint8_t*>(pe.FS.Memory());
  const uint64_t size = uint64_t(pe.FS.Size());
  Cardinal last = 0;
  for (int i = 0; i < exports.Count(); ++i) {
    const String& name = exports.Strings(i);
    if (LowerCase(Copy(name, 1, 2)) != u"zw") continue;
    const Cardinal off = pe.GetPhAddByRVA(exports.RVA(i));
    if (off == 0 || uint64_t(off) + 10 > size) continue;
    const uint8_t* code = image + off;
    // B8 loads a 32-bit number into EAX, and zero high bytes limit it to 65535. Code that starts
    // differently gets the previous number plus one, for example 0x1A after 0x19, which relies on
    // the exports being listed in the order of their service numbers.
    if (code[0] == 0xB8 && code[3] == 0 && code[4] == 0)
      last = GetLE32(code + 1);
    else
      ++last;
    AddNativeService(AList, name, last);
  }
  return true;
}
