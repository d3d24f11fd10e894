/*
 * Turns the subkeys of the print Monitors and Providers keys and of their "-" twins into items,
 * and deletes, switches or reports those items. Refresh fills the list with one scan per suffix; a
 * later operation looks an item up by UID and rebuilds the registry path from its RegRoot, RegKey
 * and ExtKey attributes. Those texts are therefore the only link between an item and its key, and
 * MoveItem must update them whenever it moves the key. The reports work from the attributes alone
 * and do not go back to the print keys.
 */
#include "investigation/zInvPrintExt.h"

#include <memory>
#include <vector>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvBHO.h"
#include "rtl/SysUtils.h"

namespace {

const String kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
const String kProvidersKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Providers";

// The registry and file view the items were read in (the 64-bit one under Wow64); native again
// at the end, also after a failure.
class TPrintView {
 public:
  TPrintView() {
    if (IsWow64()) SetRedirectorsMode(3);
  }
  // The mode is set to 0 outright, not put back to what it was before, so a caller that had chosen
  // another mode has mode 0 after the scan.
  ~TPrintView() { SetRedirectorsMode(0); }
  // A copy would reset the mode at the end of its own life, while the scan is still running.
  TPrintView(const TPrintView&) = delete;
  TPrintView& operator=(const TPrintView&) = delete;
};

// A string value of an open key; empty when it is missing or cannot be read.
String ReadStr(TRegistry& AReg, const String& AName) {
  // A value of another type makes the read throw; the exception ends here, so one odd entry gives
  // an empty text and does not stop the whole scan.
  try {
    if (AReg.ValueExists(AName)) return AReg.ReadString(AName);
  } catch (const Exception&) {
  }
  return String();
}

}  // namespace

bool TPrintExtInvestigate::Refresh() {
  DefQRComment = u"$QVT0973";
  Items->Clear();
  // Has to live until both scans are done, as its destructor ends the chosen view.
  TPrintView view;
  ScanPrintExt(u"", true);
  ScanPrintExt(u"-", false);
  return true;
}

void TPrintExtInvestigate::ScanPrintExt(const String& AKeySuffix, bool AEnabled) {
  TzProgress* progress = ThreadProgress();
  // The number of the kind is also the item's ExtType and selects the key and the value names:
  // kind 2 with the suffix "-" reads "...\Print\Providers-" and takes a provider's values.
  for (int kind = 1; kind <= 2; ++kind) {
    const String key = (kind == 1 ? kMonitorsKey : kProvidersKey) + AKeySuffix;
    TStringList names;
    {
      TRegistry reg;
      reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
      // A key that cannot be opened, such as a "-" key that was never created, skips this kind
      // only. The names are copied out in this block so that the list key is closed before the
      // entries are opened.
      if (!reg.OpenKeyReadOnly(key)) continue;
      reg.GetKeyNames(names);
    }
    if (progress) progress->AddProgressMax(names.Count());
    for (int i = 0; i < names.Count(); ++i) {
      if (progress) progress->ProgressStep(1);
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
      item->SetAttrAsInt(u"ExtType", kind);
      item->SetAttrAsString(u"ExtTypeTxt", TranslateStr(kind == 1 ? u"$QVT0443" : u"$QVT0805"));
      item->SetAttrAsString(u"RegRoot", RootKeyToStr(win::HKEY_LOCAL_MACHINE));
      item->SetAttrAsString(u"RegKey", key);
      item->SetAttrAsString(u"ExtKey", names[i]);
      item->SetAttrAsString(u"Name", kind == 1 ? names[i] : String());
      // Stays empty when the entry's key cannot be opened, and the test below then drops the
      // entry.
      item->SetAttrAsString(u"BinFile", u"");
      TRegistry reg;
      reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (reg.OpenKeyReadOnly(key + u"\\" + names[i])) {
        if (kind == 1) {
          item->SetAttrAsString(u"BinFile", ReadStr(reg, u"Driver"));
        } else {
          // For a provider the registry value "Name" is the library, while the item's own Name
          // comes from "DisplayName"; a monitor has its library in "Driver" and is named by its
          // key.
          item->SetAttrAsString(u"BinFile", ReadStr(reg, u"Name"));
          item->SetAttrAsString(u"Name", ReadStr(reg, u"DisplayName"));
        }
      }
      // An entry without its library value names no file.
      if (Trim(item->GetAttrAsString(u"BinFile")).empty()) continue;
      AddCmdLineItemKept(item);
    }
  }
}

TBaseInvestigate::TDeleteTarget TPrintExtInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  // The same rule and the same path as in DeleteItem, so that the key announced is the key
  // deleted; keep the two in step.
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S,ExtKey:S")) return {};
  return RegKeyDeleteTarget(
      item->GetAttrAsString(u"RegRoot"),
      item->GetAttrAsString(u"RegKey") + u"\\" + item->GetAttrAsString(u"ExtKey"));
}

Integer TPrintExtInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S,ExtKey:S")) return INV_OP_FAILED;
  const win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  const String ext = item->GetAttrAsString(u"ExtKey");
  // With a blank ExtKey the path would end at the list key itself, and the deletion would take
  // every monitor or provider with it.
  if (!root || Trim(ext).empty()) return INV_OP_FAILED;
  TRegistry reg;
  reg.SetRootKey(root);
  return reg.DeleteKey(item->GetAttrAsString(u"RegKey") + u"\\" + ext) ? INV_OP_DONE
                                                                       : INV_OP_FAILED;
}

bool TPrintExtInvestigate::DeleteByBinaryName(const String& ABinaryName) {
  // The matches are collected before the first deletion, so the walk over Items does not depend on
  // what a deletion does to the list.
  std::vector<String> uids;
  for (int i = 0; i < Items->Count(); ++i)
    if (SameBinaryName(Items->Items(i)->GetAttrAsString(u"BinFile"), ABinaryName))
      uids.push_back(Items->Items(i)->UID);
  bool any = false;
  // A failed deletion does not end the loop; one success among several matches is enough for true.
  for (const String& uid : uids)
    if (DeleteItem(uid) == INV_OP_DONE) any = true;
  return any;
}

// Does the work of EnableItem and DisableItem. Disabling turns "...\Monitors" plus ExtKey "X" into
// "...\Monitors-\X", and enabling takes the "-" off again.
Integer TPrintExtInvestigate::MoveItem(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Enabled:N, RegRoot:S, RegKey:S, ExtKey:S")) return INV_OP_FAILED;
  // An item already in the wanted state is a failure, not a silent success.
  if (item->GetAttrAsInt(u"Enabled") == (AEnable ? 1 : 0)) return INV_OP_FAILED;
  const win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  const String key = item->GetAttrAsString(u"RegKey");
  const String ext = item->GetAttrAsString(u"ExtKey");
  if (!root || Trim(ext).empty() || key.empty()) return INV_OP_FAILED;
  // Only a trailing "-" may be cut: without this test "...\Monitors" would become "...\Monitor".
  // The test for an empty key above has to come first, because back() needs at least one
  // character.
  if (AEnable && key.back() != u'-') return INV_OP_FAILED;
  const String target = AEnable ? key.substr(0, key.size() - 1) : key + u"-";
  TRegistry reg;
  reg.SetRootKey(root);
  if (!MoveRegKeyChecked(reg, key + u"\\" + ext, target + u"\\" + ext)) return INV_OP_FAILED;
  // Changed only after the move, so that a following deletion or move of this item finds the key
  // at its new place.
  item->SetAttrAsString(u"RegKey", target);
  item->SetAttrAsInt(u"Enabled", AEnable ? 1 : 0);
  return INV_OP_DONE;
}

Integer TPrintExtInvestigate::EnableItem(const String& AItemUID) {
  return MoveItem(AItemUID, true);
}

Integer TPrintExtInvestigate::DisableItem(const String& AItemUID) {
  return MoveItem(AItemUID, false);
}

bool TPrintExtInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(ALines, AHideGoodFiles,
                 {u"$QVT0307", u"$QVT1834", u"$QVT0453", u"$QVT1062", u"$QVT0581", u"$QVT0852"},
                 [](const TInvestigateItem& item, String& row) {
                   // The cells must come in the order of the six captions above; the file's facts
                   // and links share the first cell with its path.
                   const String file = item.GetAttrAsString(u"BinFile");
                   String facts, links;
                   MakeItemFileInfoHTML(item, facts);
                   MakeFileScriptLinks(file, false, u"32", links);
                   row += u"<TD>" + EscapeHTMLData(file) + facts + links;
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Name"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"ExtTypeTxt"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                 });
  return false;
}

bool TPrintExtInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"PrintEXT", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    // The kind goes out as the number 1 or 2, not as ExtTypeTxt, which is
                    // translated and differs by language.
                    item.AppendAttrAsXMLValue(text, u"ExtType");
                    item.AppendAttrAsXMLValue(text, u"Name");
                    // The key as it stands, its markup characters as entities.
                    AppendWithBlank(text,
                                    u"RegKey=\"" +
                                        EscapeHTMLData(item.GetAttrAsString(u"RegRoot") + u"\\" +
                                                       item.GetAttrAsString(u"RegKey") + u"\\" +
                                                       item.GetAttrAsString(u"ExtKey")) +
                                        u"\"");
                  });
  return false;
}
