/*
 * Lists the services and drivers known to the service control manager and switches them on and off
 * through their "Start" value in the registry. ListServices first collects the whole enumeration,
 * then builds one item per entry and lets ReadServiceConfig add the file and the start type.
 * DisableItem keeps the old start type in a second value beside "Start", from which EnableItem
 * restores it. Services and drivers share one item list; the reports walk it twice and pick the
 * kind by the IsDriver and IsService flags.
 */
#include "investigation/zInvService.h"

#include <utility>
#include <vector>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zServiceManager.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

// Lies beside "Start" in the service's own key: DisableItem writes it, EnableItem reads and
// removes it. Under another name, start types saved earlier would no longer be found.
const String kSavedStartValueName = u"Start-";

namespace {

// Ends with a backslash, so a service name can be appended directly.
const String kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";

// Service types of the enumeration: drivers of every kind and Win32 services (59).
constexpr win::DWORD kEnumTypes = win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER |
                                  0x8 | win::SERVICE_WIN32_OWN_PROCESS |
                                  win::SERVICE_WIN32_SHARE_PROCESS;

// Closes a service handle when it goes out of scope.
struct TScHandle {
  win::SC_HANDLE H = nullptr;
  explicit TScHandle(win::SC_HANDLE AH) : H(AH) {}
  ~TScHandle() {
    // The function itself is tested too, because the service API is loaded at run time and may be
    // absent.
    if (H && ::CloseServiceHandle) ::CloseServiceHandle(H);
  }
  // Two owners of one handle would close it twice.
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
  explicit operator bool() const { return H != nullptr; }
};

// An entry copied out of the enumeration buffer. The names have to be Strings, as the pointers in
// the records lead into a buffer that lives for one round only.
struct TEnumEntry {
  String Name;
  String DisplayName;
  win::SERVICE_STATUS Status;
};

// Reads the configuration of an open service into the item; false when it cannot be read.
bool ReadServiceConfig(win::SC_HANDLE AService, const String& AName, bool AIsDriver,
                       TInvestigateItem& AItem) {
  if (!::QueryServiceConfigW) return false;
  // The first call passes no buffer and is expected to fail; it only reports the size. A size
  // still at 0 means a real failure, such as missing rights.
  win::DWORD needed = 0;
  ::QueryServiceConfigW(AService, nullptr, 0, &needed);
  if (needed == 0) return false;
  // Built of 64-bit units because the structure holds pointers and needs their alignment. The + 1
  // rounds up: 300 bytes asked for give 38 units, 304 bytes. The texts of the structure lie in
  // this buffer too, so they are copied into Strings before it goes.
  std::vector<uint64_t> buf(needed / sizeof(uint64_t) + 1);
  auto* cfg = reinterpret_cast<win::QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!::QueryServiceConfigW(AService, cfg, win::DWORD(buf.size() * sizeof(uint64_t)), &needed))
    return false;
  String bin = cfg->lpBinaryPathName ? String(cfg->lpBinaryPathName) : String();
  AddToDebugLog(u"QueryServiceConfig: lpServiceName=" + AName + u", lpBinaryPathName=" + bin +
                u" [" + AItem.GetAttrAsString(u"ServiceName") + u"]");
  const bool noImagePath = Trim(bin).empty();
  if (noImagePath) {
    // The name stands in for the missing path: "abc" becomes "abc.sys", while a name that has a
    // dot stays as it is.
    bin = Trim(AItem.GetAttrAsString(u"ServiceName"));
    if (bin.find(u'.') == String::npos) bin += u".sys";
  }
  // An image path longer than any command line is cut (and said): it names no real file anyway.
  if (bin.size() > kMaxCommandLine) {
    AddToLog(u"$QVT2470 " + EscapeControlChars(AName) + u" (" + IntToStr(Int64(bin.size())) +
                 u" $QVT2471 " + IntToStr(Int64(kMaxCommandLine)) + u")",
             ltFinding);
    bin.resize(kMaxCommandLine);
  }
  String file = ResolveCmdLineFile(bin, AIsDriver ? u".sys" : u".exe");
  // A driver without an image path is loaded from the drivers folder: that is where its missing
  // file belongs, not a bare name.
  if (noImagePath && AIsDriver && !FileExistsW(file) && ExtractFilePath(bin).empty())
    file = GetSystemDir() + u"drivers\\" + bin;
  AItem.SetAttrAsString(u"BinFile", file);
  AItem.SetAttrAsString(u"Group", cfg->lpLoadOrderGroup ? String(cfg->lpLoadOrderGroup) : String());
  AItem.SetAttrAsString(u"Dependencies",
                        cfg->lpDependencies ? String(cfg->lpDependencies) : String());
  AItem.SetAttrAsDword(u"StartType", cfg->dwStartType);
  // Only the start type "disabled" (4) counts as switched off; a service started on demand (3) is
  // enabled even when it is not running.
  AItem.SetAttrAsInt(u"Enabled", cfg->dwStartType == win::SERVICE_DISABLED ? 0 : 1);
  return true;
}

// ListServices sets the two flags to opposite values, so each item belongs to exactly one of the
// two report tables.
bool IsOfKind(const TInvestigateItem& AItem, bool ADrivers) {
  return AItem.GetAttrAsBool(ADrivers ? TAttrName(u"IsDriver") : TAttrName(u"IsService"));
}

}  // namespace

bool IsDriverServiceType(Cardinal AServiceType) {
  // Whole values are compared, not bits: 1, 2 and 8 are the driver types, while 16, 32 or 272 (an
  // interactive service with its own process) count as services.
  return AServiceType == 1 || AServiceType == 2 || AServiceType == 8;
}

bool TServiceInvestigate::Refresh() {
  DefQRComment = u"$QVT0966";
  Items->Clear();
  // One pass only, in mode 3 under Wow64 or else in mode 0; a second pass would list each service
  // again. The mode matters for finding the files.
  if (IsWow64() && SetRedirectorsMode(3))
    ListServices();
  else if (SetRedirectorsMode(0))
    ListServices();
  // Needed after a pass in mode 3, so that the code that follows works in the native view again.
  SetRedirectorsMode(0);
  return true;
}

void TServiceInvestigate::ListServices() {
  // Without the API or the manager the list stays empty, and Refresh still returns true.
  if (!LoadServiceAPI()) return;
  TScHandle scm(::OpenSCManagerW(nullptr, u"ServicesActive",
                                 win::SC_MANAGER_CONNECT | win::SC_MANAGER_ENUMERATE_SERVICE));
  if (!scm) return;
  // The first call with room for two entries; while more data waits, a buffer of the size asked
  // for, from the resume point on.
  std::vector<TEnumEntry> found;
  const size_t entrySize = sizeof(win::ENUM_SERVICE_STATUSW);
  size_t entries = 2;
  // Kept outside the loop because it carries the position from one call to the next; reset in each
  // round, it would make the enumeration start over and repeat entries.
  win::DWORD resume = 0;
  // The limit ends the loop even if the manager keeps reporting more data.
  for (int round = 0; round < 64; ++round) {
    std::vector<uint64_t> buf((entries * entrySize) / sizeof(uint64_t) + 1);
    auto* recs = reinterpret_cast<win::ENUM_SERVICE_STATUSW*>(buf.data());
    win::DWORD needed = 0, count = 0;
    const win::BOOL ok =
        ::EnumServicesStatusW(scm.H, kEnumTypes, win::SERVICE_STATE_ALL, recs,
                              win::DWORD(entries * entrySize), &needed, &count, &resume);
    // Read straight after the call, before another API call can change it.
    const win::DWORD error = ok ? 0 : win::GetLastError();
    // "More data" is a partial success: the records delivered so far are valid and the next call
    // goes on behind them, so they have to be taken now.
    if (ok || error == win::ERROR_MORE_DATA)
      for (win::DWORD i = 0; i < count; ++i)
        found.push_back({recs[i].lpServiceName ? String(recs[i].lpServiceName) : String(),
                         recs[i].lpDisplayName ? String(recs[i].lpDisplayName) : String(),
                         recs[i].ServiceStatus});
    if (ok || error != win::ERROR_MORE_DATA) break;
    // The size asked for covers the remaining records with their names. Rounded up to whole
    // records, 1000 bytes at 48 bytes each give 21 entries, 1008 bytes.
    entries = needed / entrySize + 1;
  }
  if (TzProgress* progress = ThreadProgress()) progress->AddProgressMax(Integer(found.size()));
  for (const TEnumEntry& e : found) {
    if (TzProgress* progress = ThreadProgress()) progress->ProgressStep(1);
    auto item = std::make_unique<TInvestigateItem>();
    const Cardinal type = e.Status.dwServiceType;
    const bool isDriver = IsDriverServiceType(type);
    // Must be set before ReadServiceConfig, which falls back on this attribute when there is no
    // image path.
    item->SetAttrAsString(u"ServiceName", e.Name);
    item->SetAttrAsString(u"DisplayName", e.DisplayName);
    item->SetAttrAsDword(u"CurrentState", e.Status.dwCurrentState);
    item->SetAttrAsDword(u"ServiceType", type);
    item->SetAttrAsString(u"CurrentStateTxt",
                          TranslateStr(ServiceStateText(e.Status.dwCurrentState)));
    item->SetAttrAsString(u"ServiceTypeTxt", TranslateStr(isDriver ? u"$QVT1603" : u"$QVT0998"));
    item->SetAttrAsBool(u"IsDriver", isDriver);
    item->SetAttrAsBool(u"IsService", !isDriver);
    item->SetAttrAsInt(u"ServiceTypeCode", isDriver ? 1 : 2);
    {
      // Opened with query rights only and closed at the end of the block. When the service cannot
      // be opened or read, the item is still added, but without BinFile, StartType and Enabled.
      TScHandle svc(::OpenServiceW(scm.H, e.Name.c_str(),
                                   win::SERVICE_QUERY_CONFIG | win::SERVICE_QUERY_STATUS));
      if (svc) ReadServiceConfig(svc.H, e.Name, isDriver, *item);
    }
    AddCmdLineItemKept(item);
  }
}

TBaseInvestigate::TDeleteTarget TServiceInvestigate::DeleteItemTarget(const String& AItemUID) {
  return FileDeleteTarget(AItemUID);
}

// Goes by the UID alone, like FileDeleteTarget above; the announced target and the deletion have
// to stay a pair.
Integer TServiceInvestigate::DeleteItem(const String& AItemUID) { return DeleteItemFile(AItemUID); }

String TServiceInvestigate::ItemCaption(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item) return String();
  return (IsOfKind(*item, true) ? u"$QVT6839 " : u"$QVT6838 ") +
         EscapeControlChars(item->GetAttrAsString(u"ServiceName"));
}

Integer TServiceInvestigate::DisableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"ServiceName:S")) return INV_OP_FAILED;
  const String name = item->GetAttrAsString(u"ServiceName");
  // A blank name would lead to the Services key itself instead of one service.
  if (Trim(name).empty()) return INV_OP_FAILED;
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    // The false keeps OpenKey from creating a key for a service that no longer exists.
    if (!reg.OpenKey(kServicesKey + name, false) || !reg.ValueExists(u"Start"))
      return INV_OP_FAILED;
    const Integer start = reg.ReadInteger(u"Start");
    // Going on here would save 4 as the old start type and lose the real one.
    if (start == Integer(win::SERVICE_DISABLED)) return INV_OP_FAILED;
    // The old value is saved before "Start" changes, so a failure between the two writes loses
    // nothing. A service with Start 2 ends with "Start-" 2 and Start 4.
    reg.WriteInteger(kSavedStartValueName, start);
    reg.WriteInteger(u"Start", Integer(win::SERVICE_DISABLED));
  } catch (const Exception&) {
    return INV_OP_FAILED;
  }
  // Only the start type changes: a running service is not stopped, and CurrentState keeps the
  // value of the last Refresh.
  item->SetAttrAsDword(u"StartType", win::SERVICE_DISABLED);
  item->SetAttrAsInt(u"Enabled", 0);
  return INV_OP_DONE;
}

Integer TServiceInvestigate::EnableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"ServiceName:S")) return INV_OP_FAILED;
  const String name = item->GetAttrAsString(u"ServiceName");
  if (Trim(name).empty()) return INV_OP_FAILED;
  // Used when no start type was saved or the saved one is unusable.
  Integer start = Integer(win::SERVICE_DEMAND_START);
  try {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kServicesKey + name, false) || !reg.ValueExists(u"Start"))
      return INV_OP_FAILED;
    // A service that is not disabled is refused, so a start type changed elsewhere in the meantime
    // is not overwritten.
    if (reg.ReadInteger(u"Start") != Integer(win::SERVICE_DISABLED)) return INV_OP_FAILED;
    if (reg.ValueExists(kSavedStartValueName)) {
      try {
        const Integer saved = reg.ReadInteger(kSavedStartValueName);
        // Accepts 0 to 3. A saved 4 would leave the service disabled although the item says
        // enabled.
        if (saved >= 0 && saved < Integer(win::SERVICE_DISABLED)) start = saved;
      } catch (const Exception&) {
        // a saved value of another type: demand start
      }
    }
    // "Start" is written before the saved value is removed; in the other order a failed write
    // would lose the old start type.
    reg.WriteInteger(u"Start", start);
    if (reg.ValueExists(kSavedStartValueName)) reg.DeleteValue(kSavedStartValueName);
  } catch (const Exception&) {
    return INV_OP_FAILED;
  }
  item->SetAttrAsDword(u"StartType", Cardinal(start));
  item->SetAttrAsInt(u"Enabled", 1);
  return INV_OP_DONE;
}

void TServiceInvestigate::WriteKindTable(TStrings& ALines, bool AHideGoodFiles,
                                         bool ADrivers) const {
  ALines.Add(u"<TABLE " + HTMLTableAttrs + u">");
  ALines.Add(u"<TR " + HTMLHeaderRowColor + u">");
  // Each heading says what its column holds: the display name, the file's description, the group
  // and the dependencies.
  for (const char16_t* caption : {u"$QVT0998", u"$QVT3321", u"$QVT1051", u"$QVT0307", u"$QVT1834",
                                  u"$QVT0581", u"$QVT0852", u"$QVT0303", u"$QVT3322"})
    AddHTMLHeaderCell(ALines, caption);
  Integer count = 0, good = 0;
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (!IsOfKind(item, ADrivers)) continue;
    ++count;
    const Integer check = item.GetAttrAsInt(u"CheckResult");
    if (check == 0) ++good;
    // Tested after both counters: with 10 items, 4 of them good and hidden, the table shows 6 rows
    // and the total row still says 10 and 4.
    if (AHideGoodFiles && check == 0) continue;
    String color, svcLinks;
    AppendCheckResultColor(check, color);
    MakeServiceScriptLinks(item.GetAttrAsString(u"ServiceName"), ADrivers, svcLinks);
    // The cells follow the order of the nine captions; a new column also needs a caption and a
    // larger colspan in the total row.
    String row = u"<TR " + color + u"><TD>" +
                 HTMLCellText(item.GetAttrAsString(u"ServiceName"), true) + svcLinks;
    row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"DisplayName"), true);
    row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"CurrentStateTxt"), true);
    row += HTMLFileCell(item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE);
    row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
    row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
    row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
    row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Group"), true);
    row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Dependencies"), true);
    ALines.Add(row);
  }
  ALines.Add(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=9> $QVT0541 - " +
             IntToStr(count) + u", $QVT0586 - " + IntToStr(good));
  ALines.Add(u"</TABLE>");
}

bool TServiceInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  ALines.Add(u"<H2 align=center>$QVT1001</H2>");
  WriteKindTable(ALines, AHideGoodFiles, false);
  ALines.Add(u"<H2 align=center>$QVT0237</H2>");
  WriteKindTable(ALines, AHideGoodFiles, true);
  // Runs once both tables stand, because headings, captions and totals are added as message codes.
  // It covers the whole list, including lines added before this call.
  TranslateStrings(&ALines);
  return false;
}

// One section of the XML shape every collector writes, over the items of one kind: the count
// and the item lines take only that kind.
void TServiceInvestigate::WriteXMLKind(TStrings& ALines, bool AHideGoodFiles, bool ADrivers) const {
  const String element = ADrivers ? u"Drivers" : u"Service";
  Integer good = 0;
  // A pass of its own, because the count stands in the opening element, ahead of the items. It
  // includes the good items that the second pass leaves out.
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (IsOfKind(item, ADrivers) && item.GetAttrAsInt(u"CheckResult") == 0) ++good;
  }
  ALines.Add(u" <" + element + u" GoodFilesCount=\"" + IntToStr(good) + u"\">");
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (!IsOfKind(item, ADrivers)) continue;
    if (AHideGoodFiles && item.GetAttrAsInt(u"CheckResult") == 0) continue;
    String text = item.GenerateXMLFileInfo();
    // The last argument is the name written to the XML: ServiceName appears there as "Name", and
    // the two below as "Type" and "State".
    item.AppendAttrAsXMLValue(text, u"ServiceName", u"Name");
    item.AppendAttrAsXMLValue(text, u"ServiceType", u"Type");
    item.AppendAttrAsXMLValue(text, u"CurrentState", u"State");
    ALines.Add(u"  <ITEM " + text + u" />");
  }
  ALines.Add(u" </" + element + u">");
}

bool TServiceInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLKind(ALines, AHideGoodFiles, false);
  WriteXMLKind(ALines, AHideGoodFiles, true);
  return false;
}
