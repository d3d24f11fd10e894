/*
 * Lists the modules loaded in the kernel, reports them, and deletes a module's file on request.
 * ListSystemModules asks NTDLL for the module table and has ReadSystemModuleInformation cut the
 * answer into records; ListDeviceDrivers steps in when that query is not available.
 * ListDriverOnlyModules has to run after them, because it adds only modules whose base address is
 * not yet among Items. The Visible attribute keeps the source: 0 for the system's own lists, 1 for
 * the driver's.
 */
#include "investigation/zInvKernelObjects.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "engine/zQVTDriverRK.h"
#include "engine/zSysProcessInfo.h"
#include "investigation/zHTMLTemplate.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "platform/WinSysInfo.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

constexpr size_t kModuleBufferSize = 200000;
// Doubling from 200000 bytes passes 400000, 800000 and so on up to 12800000. The next step,
// 25600000, would exceed the limit of 16777216, so 12800000 is the largest buffer tried.
constexpr size_t kModuleBufferLimit = 16u << 20;  // the buffer grows up to this size

// What the list window shows of a module besides the Part's attributes: its kind by its file
// (the kernel, the hardware abstraction layer, a kernel library, a driver), the list it was found
// in, and its address and size in hexadecimal as the report writes them (message keys, shown
// translated).
void SetShownFacts(TInvestigateItem& AItem, bool ADriverOnly) {
  // BinFile, MemBase and MemSize are read back from the item, so callers must set them before
  // calling this.
  const String name = AnsiLowerCase(ExtractFileName(AItem.GetAttrAsString(u"BinFile")));
  // The tests run from special to general, and the driver kind is what remains. "halmacpi.dll"
  // gets $QVT2825, "ci.dll" gets $QVT2827, and "hal.sys" or an empty name stays a driver. The
  // length test must precede substr, because size() - 4 would wrap around for a shorter name and
  // substr would throw.
  const char16_t* kind = u"$QVT2826";  // a driver
  if (name.rfind(u"ntoskrnl", 0) == 0 || name.rfind(u"ntkrnl", 0) == 0)
    kind = u"$QVT2824";
  else if (name.rfind(u"hal", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == u".dll")
    kind = u"$QVT2825";
  else if (name.size() > 4 && name.substr(name.size() - 4) == u".dll")
    kind = u"$QVT2827";
  AItem.SetAttrAsString(u"KindTxt", kind);
  AItem.SetAttrAsString(u"FoundByTxt", ADriverOnly ? u"$QVT2829" : u"$QVT2828");
  const Cardinal base = AItem.GetAttrAsDword(u"MemBase");
  const Cardinal size = AItem.GetAttrAsDword(u"MemSize");
  // Widening to Int64 keeps values from 0x80000000 up positive. A size of 4096 is shown as
  // "00001000 (4096)".
  AItem.SetAttrAsString(u"MemBaseHex", IntToHex(Int64(base), 8));
  AItem.SetAttrAsString(u"MemSizeHex",
                        IntToHex(Int64(size), 8) + u" (" + IntToStr(Int64(size)) + u")");
}

}  // namespace

bool ReadSystemModuleInformation(const uint8_t* AData, size_t ASize,
                                 std::vector<TSystemModuleRecord>& ARecords) {
  // The output is emptied before the input is checked, so a false answer leaves no records of an
  // earlier call behind.
  ARecords.clear();
  if (!AData || ASize < 4) return false;
  const size_t count = GetLE32(AData);
  // Only whole records count. With 1000 bytes, (1000 - 4) / 284 gives 3, and the incomplete fourth
  // record is not read, whatever the count field says.
  const size_t fit = (ASize - 4) / kSystemModuleRecordSize;
  for (size_t i = 0; i < std::min(count, fit); ++i) {
    // Records follow the four-byte count directly, so record 0 starts at offset 4 and record 1 at
    // 288.
    const uint8_t* p = AData + 4 + i * kSystemModuleRecordSize;
    TSystemModuleRecord r;
    r.ImageBase = GetLE32(p + 8);
    r.ImageSize = GetLE32(p + 12);
    r.LoadCount = GetLE16(p + 24);
    const char* path = reinterpret_cast<const char*>(p + 28);
    // The path field runs from offset 28 to the end of the record, 28 + 256 = 284. Bounding the
    // search by 256 keeps a path without a zero byte from running into the next record or past the
    // buffer.
    r.FullPathName.assign(path, strnlen(path, 256));
    ARecords.push_back(std::move(r));
  }
  return true;
}

bool TKernelObjectsInvestigate::Refresh() {
  DefQRComment = u"$QVT0985";
  Items->Clear();
  // The driver's list is asked for only in the native branch. That branch also runs under WOW64 if
  // mode 3 cannot be set.
  if (IsWow64() && SetRedirectorsMode(3)) {
    ListSystemModules();
  } else if (SetRedirectorsMode(0)) {
    ListSystemModules();
    ListDriverOnlyModules();
  }
  SetRedirectorsMode(0);
  return true;
}

void TKernelObjectsInvestigate::AddModuleItem(Cardinal ABase, Cardinal ASize, Integer ALoadCount,
                                              const String& APath) {
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttrAsDword(u"MemBase", ABase);
  item->SetAttrAsDword(u"MemSize", ASize);
  item->SetAttrAsInt(u"LoadCount", ALoadCount);
  item->SetAttrAsInt(u"Visible", 0);
  item->SetAttrAsString(u"VisibleTxt", u"UserMode API");
  // The path is resolved before SetShownFacts, which derives the module's kind from the resulting
  // file name.
  item->SetAttrAsString(u"BinFile", ResolveCmdLineFile(APath, u".sys"));
  SetShownFacts(*item, false);
  AddItem(std::move(item));
}

void TKernelObjectsInvestigate::ListSystemModules() {
  win::HMODULE lib = win::LoadLibraryW(u"NTDLL.DLL");
  if (!lib) return;
  // The pointer is valid only while the library is loaded, so each path below frees the library
  // after the last use of query.
  auto query = reinterpret_cast<TNtQuerySystemInformation>(
      win::GetProcAddress(lib, "ZwQuerySystemInformation"));
  if (!query) {
    win::FreeLibrary(lib);
    ListDeviceDrivers();
    return;
  }
  std::vector<uint8_t> buf;
  size_t size = kModuleBufferSize;
  win::NTSTATUS status;
  win::ULONG returned = 0;
  for (;;) {
    // The buffer is zeroed anew on each attempt, so bytes the query did not fill read as zero if
    // the whole buffer has to be parsed later.
    buf.assign(size, 0);
    returned = 0;
    status = query(win::SystemModuleInformation, buf.data(), win::ULONG(size), &returned);
    // Only a length mismatch leads to another attempt. Any other status, or reaching the size
    // limit, ends the loop and is judged below.
    if (status != win::STATUS_INFO_LENGTH_MISMATCH || size * 2 > kModuleBufferLimit) break;
    size *= 2;
  }
  win::FreeLibrary(lib);
  // These two answers mean that the system does not serve this query, so the device-driver list
  // takes its place. Any other failure, including a buffer still too small at the limit, leaves
  // the list without system modules.
  if (status == win::STATUS_INVALID_INFO_CLASS || status == win::STATUS_NOT_IMPLEMENTED) {
    ListDeviceDrivers();
    return;
  }
  if (status != win::STATUS_SUCCESS) return;
  // The returned length is used only when it covers at least the count field and fits the buffer.
  // Otherwise the whole buffer is parsed, and the count in its first four bytes sets the number of
  // records.
  const size_t used = returned >= 4 && returned <= size ? returned : size;
  std::vector<TSystemModuleRecord> records;
  ReadSystemModuleInformation(buf.data(), used, records);
  for (const TSystemModuleRecord& r : records)
    AddModuleItem(r.ImageBase, r.ImageSize, r.LoadCount, AnsiToString(r.FullPathName));
}

void TKernelObjectsInvestigate::ListDeviceDrivers() {
  std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
  TSysInfoList list;
  info->CreateDriversList(list);
  for (int i = 0; i < list.Count(); ++i) {
    const TDriverInfo* d = list.Driver(i);
    if (!d || d->hDriver == 0) continue;
    // This source supplies just an address and a name here, so the size is recorded as 0 and the
    // load count as 1. The address is cut to its low 32 bits, the width of MemBase.
    AddModuleItem(Cardinal(d->hDriver & 0xFFFFFFFFu), 0, 1, d->DriverName);
  }
  // The list is cleared last because d points to its entries during the loop.
  info->ClearList(list);
}

void TKernelObjectsInvestigate::ListDriverOnlyModules() {
  TQVTDriverRK* driver = EngineContext().DriverRK.get();
  if (!driver || !driver->Loaded()) return;
  driver->CallDriver_IOCTL_Z_SETTRUSTEDPID();
  auto list = std::make_unique<TDRIVER_LIST>();
  if (!driver->IOCTL_Z_GET_DRIVERSLIST(*list)) return;
  for (size_t i = 0; i < DRIVER_LIST_COUNT - 1; ++i) {
    const TDRIVER_ITEM& e = (*list)[i];
    // A zero base marks a slot without a module. The loop goes on past it, so later slots are
    // still read.
    if (e.Base == 0) continue;
    bool known = false;
    // Items grows inside this loop, so the search also covers modules added a moment ago, and a
    // base that the driver reports twice gives one item.
    for (int k = 0; k < Items->Count() && !known; ++k)
      known = Items->Items(k)->GetAttrAsDword(u"MemBase") == e.Base;
    if (known) continue;
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsDword(u"MemBase", e.Base);
    item->SetAttrAsDword(u"MemSize", e.Size);
    item->SetAttrAsInt(u"LoadCount", 1);
    item->SetAttrAsInt(u"Visible", 1);
    item->SetAttrAsString(u"VisibleTxt", u"QVT PM");
    // BinFile is set empty first so that the attribute exists even when the driver cannot name the
    // module. A name it does give is stored as received, without the path resolution that
    // AddModuleItem applies.
    item->SetAttrAsString(u"BinFile", String());
    String name;
    if (driver->IOCTL_Z_GET_DRIVER_FULLNAME(e.Base, name)) item->SetAttrAsString(u"BinFile", name);
    SetShownFacts(*item, true);
    AddItem(std::move(item));
  }
}

TBaseInvestigate::TDeleteTarget TKernelObjectsInvestigate::DeleteItemTarget(
    const String& AItemUID) {
  return FileDeleteTarget(AItemUID);
}

Integer TKernelObjectsInvestigate::DeleteItem(const String& AItemUID) {
  return DeleteItemFile(AItemUID);
}

Integer TKernelObjectsInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TKernelObjectsInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }

bool TKernelObjectsInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(
      ALines, AHideGoodFiles,
      {u"$QVT0437", u"$QVT1834", u"$QVT0073", u"$QVT0892", u"$QVT0581", u"$QVT0852"},
      [](const TInvestigateItem& item, String& cells) {
        // File details and script links share the first cell with the name. That keeps the row at
        // six cells, matching the six headings.
        String info, links;
        MakeItemFileInfoHTML(item, info);
        MakeItemScriptLinks(&item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE,
                            links);
        const Cardinal size = item.GetAttrAsDword(u"MemSize");
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"BinFile"), true) + info + links;
        cells += u"<TD>" + item.GetAttrAsString(u"Is64txt");
        cells += u"<TD>" + IntToHex(item.GetAttrAsDword(u"MemBase"), 8);
        cells += u"<TD>" + IntToHex(size, 8) + u" (" + IntToStr(size) + u")";
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
      });
  return false;
}

bool TKernelObjectsInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"KERNELOBJ", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    // The base address is written under the shorter name Base; the size keeps its
                    // attribute name.
                    item.AppendAttrAsXMLValue(text, u"MemBase", u"Base");
                    item.AppendAttrAsXMLValue(text, u"MemSize");
                  });
  return false;
}
