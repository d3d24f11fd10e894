/*
 * Reads a Winsock catalog from the registry, reports its faults, and repairs it by deleting
 * entries and closing the gaps in their numbering. Refresh looks up the catalog's name and has
 * ScanCatalog read the native list and, under WOW64, the 64-bit one. After deleting, DeleteItem
 * and DeleteByBinaryName collect the items anew before renumbering, while AutoRepair passes on the
 * UIDs it removed. The redirectors mode is shared state that the methods switch and put back
 * through RestoreMode or by setting 0. The functions at the end apply the same work to both
 * catalogs.
 */
#include "investigation/zInvLSPCatalog.h"

#include <utility>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

const String kHKLM = u"HKEY_LOCAL_MACHINE";

TzProgress* Progress() { return EngineContext().Progress.get(); }

// The whole text written to a new file; false (and no file left) when it cannot be written.
bool WriteNewFile(const String& AFileName, const TBytes& AData, win::DWORD& AError) {
  // CREATE_NEW refuses a name that is already taken, so an earlier backup is never overwritten.
  // The resulting error code lets WriteSPIBackup move on to another name.
  win::HANDLE h = win::CreateFileW(AFileName.c_str(), win::GENERIC_WRITE, 0, nullptr,
                                   win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) {
    AError = win::GetLastError();
    return false;
  }
  win::DWORD written = 0;
  // An empty text needs no write and counts as success. A write that stores fewer bytes than asked
  // counts as a failure.
  bool ok = AData.empty() ||
            (win::WriteFile(h, AData.data(), win::DWORD(AData.size()), &written, nullptr) &&
             written == AData.size());
  // The error is fetched before CloseHandle, which may change it.
  AError = ok ? 0 : win::GetLastError();
  if (!win::CloseHandle(h)) ok = false;
  // The file was opened without sharing, so it can be deleted only after its handle is closed.
  if (!ok) win::DeleteFileW(AFileName.c_str());
  return ok;
}

bool IsNumber(const String& S, Integer& N) { return TryStrToInt(S, N); }

}  // namespace

String LSPEntryKeyName(Integer ANumber) {
  // Padding to twelve digits makes text order equal to numeric order, which RenumberCatalog needs
  // for its sort: 7 becomes "000000000007". A longer number would be left as it is.
  String s = IntToStr(ANumber);
  while (s.size() < 12) s.insert(s.begin(), u'0');
  return s;
}

String LSPRegKeyXML(const TInvestigateItem& AItem) {
  return u"RegKey=\"" +
         EscapeHTMLData(AItem.GetAttrAsString(u"RegRoot") + u"\\" +
                        AItem.GetAttrAsString(u"RegKey")) +
         u"\"";
}

String WriteSPIBackup(const String& AFolder) {
  String folder = Trim(AFolder);
  // Every failure leaves this function as an exception, so a returned name always stands for a
  // file that was written completely.
  if (folder.empty()) throw Exception(u"No backup folder");
  folder = IncludeTrailingPathDelimiter(folder);
  SafeForceDirectories(folder);
  TStringList lines;
  lines.Add(u"REGEDIT4");
  lines.Add(u"");
  // On import, a key name with a leading minus removes the whole key. The exported content after
  // it then rebuilds the key, so entries added since the backup do not survive a restore.
  lines.Add(u"[-" + kHKLM + u"\\" + String(WinSockParametersKey) + u"]");
  ExportRegKey(win::HKEY_LOCAL_MACHINE, WinSockParametersKey, lines);
  // The REGEDIT4 format is ANSI text, hence the encoding.
  const TBytes data = EncodeText(lines.Text(), TEncoding::ANSI);
  const String stem = folder + u"SPI_" + FormatDateTime(u"yyyymmdd_hhnnss", Now());
  // The first attempt uses the bare time stamp, and the next ones append _1 to _99, so several
  // backups within one second each get their own file.
  for (int n = 0; n < 100; ++n) {
    const String name = stem + (n ? u"_" + IntToStr(n) : String()) + u".reg";
    win::DWORD error = 0;
    if (WriteNewFile(name, data, error)) return name;
    // Another number helps only against a name that is taken. For any other error the loop ends
    // and the exception follows.
    if (error != win::ERROR_FILE_EXISTS) break;
  }
  throw Exception(u"Cannot write the Winsock backup in " + folder);
}

String SPIBackupFolder() { return GetQuarantineDir(u"BackUp", false); }

// ---- TLSPCatalogInvestigate -------------------------------------------------------------------

TLSPCatalogInvestigate::TLSPCatalogInvestigate(String ACatalogValue, String AQRComment,
                                               bool ARestoreMode)
    : FCatalogValue(std::move(ACatalogValue)),
      FQRComment(std::move(AQRComment)),
      FRestoreMode(ARestoreMode) {}

String TLSPCatalogInvestigate::CatalogKey() const {
  // The catalog name is filled in by Refresh and may be empty. The methods that use this path
  // therefore test FCatalogName first; otherwise they would address the parameters key itself.
  return String(WinSockParametersKey) + u"\\" + FCatalogName;
}

void TLSPCatalogInvestigate::RestoreMode(uint8_t ASaved) const {
  // Without FRestoreMode the mode ends at 0, whatever the caller had set before.
  SetRedirectorsMode(FRestoreMode ? ASaved : 0);
}

String TLSPCatalogInvestigate::CompleteWithSystemDir(const String& AFileName) {
  // A name with a colon is taken as already carrying its path. A bare "mswsock.dll" is looked up
  // in the system folder, and it comes back unchanged when no such file is there.
  if (AFileName.find(u':') != String::npos) return AFileName;
  const String full = GetSystemDir() + AFileName;
  return FileExistsW(full) ? full : AFileName;
}

bool TLSPCatalogInvestigate::Refresh() {
  DefQRComment = FQRComment;
  // The name is read before the mode is switched, so this lookup runs in the caller's mode. An
  // empty result makes both scans below add nothing.
  FCatalogName =
      Trim(ReadRegString(win::HKEY_LOCAL_MACHINE, WinSockParametersKey, FCatalogValue, -1));
  Items->Clear();
  const uint8_t saved = GetRedirectorsMode();
  // Doing this in a destructor puts the mode back on an exception as well as on a normal return.
  struct Restore {
    const TLSPCatalogInvestigate* self;
    uint8_t saved;
    ~Restore() { self->RestoreMode(saved); }
  } restore{this, saved};
  if (SetRedirectorsMode(0)) ScanCatalog(LSPNativeEntries);
  if (IsWow64() && SetRedirectorsMode(3)) ScanCatalog(LSP64Entries);
  return true;
}

void TLSPCatalogInvestigate::ScanCatalog(const String& AEntriesKey) {
  if (FCatalogName.empty()) return;
  const String baseKey = CatalogKey() + u"\\" + AEntriesKey;
  TStringList names;
  {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(baseKey)) return;
    reg.GetKeyNames(names);
  }
  // The maximum grows by the size of each list, so the native and the 64-bit pass add up in one
  // progress display.
  if (TzProgress* p = Progress()) p->AddProgressMax(names.Count());
  for (const String& name : names) {
    if (TzProgress* p = Progress()) p->ProgressStep(1);
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"RegRoot", kHKLM);
    item->SetAttrAsString(u"BaseKey", baseKey);
    item->SetAttrAsString(u"EntriesKey", AEntriesKey);
    item->SetAttrAsString(u"RegKey", baseKey + u"\\" + name);
    item->SetAttrAsString(u"ItemKey", name);
    // The item is added even when its key cannot be opened, then with Found still 0. The number of
    // items thus matches the number of subkeys, which CheckCatalog compares with the stored count.
    item->SetAttrAsBool(u"Found", false);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(baseKey + u"\\" + name)) {
      item->SetAttrAsBool(u"Found", true);
      ReadEntry(reg, *item);
      reg.CloseKey();
    }
    AddItem(std::move(item));
  }
}

TBaseInvestigate::TDeleteTarget TLSPCatalogInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S")) return {};
  return RegKeyDeleteTarget(item->GetAttrAsString(u"RegRoot"), item->GetAttrAsString(u"RegKey"));
}

Integer TLSPCatalogInvestigate::DeleteItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S")) return INV_OP_FAILED;
  win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  if (!root) return INV_OP_FAILED;
  TRegistry reg;
  reg.SetRootKey(root);
  if (!reg.DeleteKey(item->GetAttrAsString(u"RegKey"))) return INV_OP_FAILED;
  if (item->AttrExists(u"EntriesKey")) {
    // The list left behind is closed up again, from the catalog as it now stands.
    const String entries = item->GetAttrAsString(u"EntriesKey");
    // Refresh clears Items, so the item pointer must not be used from here on; that is why entries
    // was copied beforehand.
    Refresh();
    // The deleted entry is already absent from the fresh items, so there is nothing for the
    // renumbering to skip.
    TStringList none;
    if (SameText(entries, LSPNativeEntries) || SameText(entries, LSP64Entries))
      RenumberCatalog(entries, none);
    // Renumbering may have renamed keys, so the items are read once more to match the registry.
    Refresh();
  }
  return INV_OP_DONE;
}

bool TLSPCatalogInvestigate::DeleteByBinaryName(const String& ABinaryName) {
  if (Trim(ABinaryName).empty()) return false;
  // Matches are gathered before anything is written. Without a match no backup file is made, and
  // the keys stay available after Refresh has emptied Items.
  std::vector<String> keys;
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (!item.AttrExists(u"BinFile") || !item.AttrExists(u"RegKey")) continue;
    if (SameBinaryName(item.GetAttrAsString(u"BinFile"), ABinaryName))
      keys.push_back(item.GetAttrAsString(u"RegKey"));
  }
  if (keys.empty()) return false;
  try {
    // The backup has to succeed before the first key goes; if it throws, the catalog is left as it
    // was.
    FLastBackupFile = WriteSPIBackup(SPIBackupFolder());
  } catch (const Exception& e) {
    AddToDebugLog(u"Winsock catalog: no backup, nothing deleted: " + e.Message);
    return false;
  }
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // A key that resists deletion is found again by the Refresh below and numbered along with the
  // others.
  for (const String& key : keys) reg.DeleteKey(key);
  const uint8_t saved = GetRedirectorsMode();
  Refresh();
  TStringList none;
  RenumberAll(none);
  // RenumberAll leaves the mode of the last list it handled, so the mode is put back before the
  // items are read again.
  RestoreMode(saved);
  Refresh();
  return true;
}

void TLSPCatalogInvestigate::RenumberAll(const TStrings& ARemoved) {
  // RenumberCatalog opens the registry in the current mode, so each list gets its own mode first.
  // The last mode set stays in force, and the callers have to reset it.
  if (SetRedirectorsMode(0)) RenumberCatalog(LSPNativeEntries, ARemoved);
  if (IsWow64() && SetRedirectorsMode(3)) RenumberCatalog(LSP64Entries, ARemoved);
}

bool TLSPCatalogInvestigate::AutoRepair(const String& ABackUpPath) {
  // Unlike the other methods, the repair ends in mode 0 on every way out, without regard to
  // FRestoreMode.
  struct Native {
    ~Native() { SetRedirectorsMode(0); }
  } native;
  Refresh();
  FLastBackupFile.clear();
  // A blank path means that no backup is wanted, and the repair goes ahead without one. A path
  // that was given but cannot be written stops the repair.
  if (!Trim(ABackUpPath).empty()) {
    try {
      FLastBackupFile = WriteSPIBackup(ABackUpPath);
    } catch (const Exception& e) {
      AddToDebugLog(u"Winsock catalog: no backup, nothing repaired: " + e.Message);
      return false;
    }
  }
  TStringList removed;
  {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    // Deleting keys leaves Items untouched, so the loop index stays valid. The UIDs in removed
    // tell RenumberCatalog which items no longer have a key.
    for (int i = 0; i < Items->Count(); ++i) {
      const TInvestigateItem& item = *Items->Items(i);
      if (item.GetAttrAsBool(u"BinFileExists")) continue;
      // An entry whose key could not be deleted keeps its place in the numbering.
      if (reg.DeleteKey(item.GetAttrAsString(u"RegKey"))) removed.Add(item.UID);
    }
  }
  RenumberAll(removed);
  // Refresh reads the catalog name in the current mode, so the native mode is set before it and
  // not only by the destructor.
  SetRedirectorsMode(0);
  Refresh();
  return false;
}

Integer TLSPCatalogInvestigate::RenumberCatalog(const String& AEntriesKey,
                                                const TStrings& ARemoved) {
  // Ascending order is essential: an entry only moves down to a number that the entries before it
  // have left free. With 2 deleted from 1 to 4, 1 stays, 3 becomes 2 and 4 becomes 3, and the
  // stored count becomes 3.
  Items->Sort(u"RegKey", false);
  Integer i = 0;
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  for (int k = 0; k < Items->Count(); ++k) {
    TInvestigateItem& item = *Items->Items(k);
    if (!SameText(item.GetAttrAsString(u"EntriesKey"), AEntriesKey)) continue;
    Integer number = 0;
    // Entries whose names are not numbers, or are negative, are neither moved nor counted.
    if (!IsNumber(item.GetAttrAsString(u"ItemKey"), number) || number < 0) continue;
    bool wasRemoved = false;
    for (const String& uid : ARemoved)
      if (uid == item.UID) wasRemoved = true;
    if (wasRemoved) continue;
    if (number != i + 1) {
      const String newName = LSPEntryKeyName(i + 1);
      const String newKey = item.GetAttrAsString(u"BaseKey") + u"\\" + newName;
      reg.MoveKey(item.GetAttrAsString(u"RegKey"), newKey, true);
      // The item keeps naming its entry until the items are collected anew.
      if (!reg.KeyExists(item.GetAttrAsString(u"RegKey"))) {
        item.SetAttrAsString(u"RegKey", newKey);
        item.SetAttrAsString(u"ItemKey", newName);
      }
    }
    // The number is used up even when the move did not succeed, so the following entries keep
    // their distance.
    ++i;
  }
  if (FCatalogName.empty()) return i;
  TRegistry cat;
  cat.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // The key is opened without creating it, so a catalog missing from the registry is not brought
  // into being by its count.
  if (cat.OpenKey(CatalogKey(), false)) {
    // Registry value names ignore case, so CheckCatalog finds this value although it reads the
    // name without UpperCase.
    cat.WriteInteger(u"Num_" + UpperCase(AEntriesKey), i);
    cat.CloseKey();
  }
  return i;
}

Integer TLSPCatalogInvestigate::SearchErrors(TStrings& AList) {
  const uint8_t saved = GetRedirectorsMode();
  struct Restore {
    const TLSPCatalogInvestigate* self;
    uint8_t saved;
    ~Restore() { self->RestoreMode(saved); }
  } restore{this, saved};
  Refresh();
  // Refresh has put the mode back on its way out, so each check sets the mode of its own list
  // again.
  Integer result = SetRedirectorsMode(0) ? CheckCatalog(AList, LSPNativeEntries) : 0;
  if (IsWow64() && SetRedirectorsMode(3)) result += CheckCatalog(AList, LSP64Entries);
  return result;
}

Integer TLSPCatalogInvestigate::CheckCatalog(TStrings& AList, const String& AEntriesKey) {
  // The list may already hold messages from another catalog, so the result is the difference in
  // length, not the length.
  const int before = AList.Count();
  if (!FCatalogName.empty()) {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(CatalogKey())) {
      // -1 stands for a count that is missing or unreadable. It gives its own message instead of a
      // comparison with the number of entries.
      Integer c = -1;
      try {
        c = reg.ReadInteger(u"Num_" + AEntriesKey);
      } catch (const Exception&) {
        c = -1;
      }
      reg.CloseKey();
      Integer n = 0;
      for (int i = 0; i < Items->Count(); ++i)
        if (SameText(Items->Items(i)->GetAttrAsString(u"EntriesKey"), AEntriesKey)) ++n;
      if (c == -1)
        AList.Add(TranslateStr(u"$QVT0638"));
      else if (c != n)
        AList.Add(TranslateStr(u"$QVT0639 " + IntToStr(c) + u" $QVT0487 " + IntToStr(n)));
    }
  }
  // p is the entry before the current one and pNumber its number. A null p marks the start of the
  // list, where the number has to be 1.
  const TInvestigateItem* p = nullptr;
  Integer pNumber = -1;
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (!SameText(item.GetAttrAsString(u"EntriesKey"), AEntriesKey)) continue;
    const String head = u"$QVT0637: \"" + item.GetAttrAsString(u"DisplayString") + u"\" --> ";
    // Only the head and the key are translated. The tail, a file name or registry path, is
    // appended afterwards and stays as it is.
    auto add = [&](const String& key, const String& tail) {
      AList.Add(TranslateStr(head + key) + tail);
    };
    if (!item.GetAttrAsBool(u"BinFileExists")) add(u"$QVT0623 ", item.GetAttrAsString(u"BinFile"));
    Integer number = 0;
    if (!IsNumber(item.GetAttrAsString(u"ItemKey"), number)) {
      add(u"$QVT0509 ", item.GetAttrAsString(u"RegKey"));
      p = &item;
      // With no usable number here, -1 makes the next entry count as a break too, unless it is
      // numbered 0: for 3, the difference is 3 - (-1) = 4.
      pNumber = -1;
      continue;
    }
    // The sequence 1, 2, 4 is reported at 4, where the difference is 2; a list starting at 2 is
    // reported at its first entry. The subtraction is done in Int64 because 2147483647 - (-1)
    // would overflow an Integer.
    if (!p && number != 1)
      add(u"$QVT0528 (", item.GetAttrAsString(u"RegKey") + u")");
    else if (p && Int64(number) - Int64(pNumber) != 1)
      add(u"$QVT0939", String());
    p = &item;
    pNumber = number;
  }
  return AList.Count() - before;
}

// ---- Both catalogs ----------------------------------------------------------------------------

Integer SearchSPIErrors(TStrings& AList) {
  TLSPNameSpaceInvestigate nameSpace;
  TLSPProtocolInvestigate protocol;
  Integer result = nameSpace.SearchErrors(AList);
  result += protocol.SearchErrors(AList);
  return result;
}

void AutoRepairSPI(const String& ABackUpPath) {
  TLSPNameSpaceInvestigate nameSpace;
  nameSpace.AutoRepair(ABackUpPath);
  TLSPProtocolInvestigate protocol;
  // The blank path skips a second backup. The first repair exports the whole parameters key, which
  // holds both catalogs, before it changes anything; an export at this point would record the
  // altered state.
  protocol.AutoRepair(String());
}

bool DeleteSPIByFileName(const String& ALibrary) {
  const String library = ExpandPathMacros(ALibrary);
  TLSPNameSpaceInvestigate nameSpace;
  TLSPProtocolInvestigate protocol;
  // DeleteByBinaryName searches the items already collected, so both catalogs must be refreshed
  // first.
  nameSpace.Refresh();
  protocol.Refresh();
  bool result = nameSpace.DeleteByBinaryName(library);
  // The second call stands on its own, not behind a short-circuit "or", so the library is removed
  // from both catalogs. The result is true when either of them had a match and could be backed up.
  if (protocol.DeleteByBinaryName(library)) result = true;
  return result;
}
