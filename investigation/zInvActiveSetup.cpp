/*
 * Lists the Active Setup components of the registry and lets a single one be switched off,
 * switched on or deleted. A scan turns each subkey that has a StubPath command into an item, which
 * records the root, the list key and the subkey name it came from. The later operations find the
 * item by its UID and rebuild the registry path from those attributes, so they depend on an
 * earlier scan. A disabled component sits under the same list key with "-" appended, and switching
 * moves its subkey between the two keys. The HTML and XML reports are written from the items as
 * well.
 */
#include "investigation/zInvActiveSetup.h"

#include <memory>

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

const String kComponentsKey = u"Software\\Microsoft\\Active Setup\\Installed Components";

// The component's subkey as the registry spells it (CLSID is the trimmed form).
String SubKeyName(const TInvestigateItem& AItem) {
  // Without KeyName the trimmed CLSID has to serve, which names the same key only if the subkey
  // has no blanks around it.
  return AItem.AttrExists(u"KeyName") ? AItem.GetAttrAsString(u"KeyName")
                                      : AItem.GetAttrAsString(u"CLSID");
}

}  // namespace

bool TActiveSetupInvestigate::Refresh() {
  DefQRComment = u"$QVT0970";
  // Emptied first, so that a repeated scan doesn't list the components twice.
  Items->Clear();
  ScanListRootsInBothViews([this](win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
    ScanComponents(ARoot, ASuffix, AEnabled);
  });
  SetRedirectorsMode(0);
  return true;
}

void TActiveSetupInvestigate::ScanComponents(win::HKEY ARoot, const String& AKeySuffix,
                                             bool AEnabled) {
  const String key = kComponentsKey + AKeySuffix;
  TStringList names;
  {
    // The block closes this key before the loop opens the components one by one. A missing list
    // key ends the scan of this root without an error, as false keeps OpenKey from creating it.
    TRegistry reg;
    reg.SetRootKey(ARoot);
    if (!reg.OpenKey(key, false)) return;
    reg.GetKeyNames(names);
  }
  TzProgress* progress = ThreadProgress();
  if (progress) progress->AddProgressMax(names.Count());
  for (int i = 0; i < names.Count(); ++i) {
    // Stepped before the filter below, so that components left out still count towards the maximum
    // added above.
    if (progress) progress->ProgressStep(1);
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
    item->SetAttrAsString(u"RegRoot", RootKeyToStr(ARoot));
    item->SetAttrAsString(u"RegKey", key);
    item->SetAttrAsString(u"CLSID", Trim(names[i]));
    // The subkey's own spelling: a name with blanks around it is another key than the trimmed one.
    item->SetAttrAsString(u"KeyName", names[i]);
    // Set before the read, so that BinFile exists and is empty when the subkey can't be opened or
    // the read raises.
    item->SetAttrAsString(u"BinFile", u"");
    try {
      TRegistry reg;
      reg.SetRootKey(ARoot);
      if (reg.OpenKeyReadOnly(key + u"\\" + names[i]))
        item->SetAttrAsString(u"BinFile", Trim(reg.ReadString(u"StubPath")));
    } catch (const Exception&) {
      // an unreadable StubPath leaves the component out
    }
    // Also drops components whose StubPath is missing or holds only blanks.
    if (item->GetAttrAsString(u"BinFile").empty()) continue;
    AddCmdLineItemKept(item);
  }
}

// Names the key that DeleteItem would remove, built from the same attributes; an unknown or
// incomplete item gives an empty target.
TBaseInvestigate::TDeleteTarget TActiveSetupInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S,CLSID:S")) return {};
  return RegKeyDeleteTarget(item->GetAttrAsString(u"RegRoot"),
                            item->GetAttrAsString(u"RegKey") + u"\\" + SubKeyName(*item));
}

Integer TActiveSetupInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S,CLSID:S")) return INV_OP_FAILED;
  const win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  const String clsid = SubKeyName(*item);
  // With an empty name the path would end at the list key itself, and the deletion would hit the
  // whole list instead of one component.
  if (!root || Trim(clsid).empty()) return INV_OP_FAILED;
  TNativeRedirectorsAtEnd native;  // the mode is native after the operation
  // Declared after native and therefore destroyed before it: the item's view ends first, then the
  // native mode is set.
  TItemViewGuard view(*item);
  TRegistry reg;
  reg.SetRootKey(root);
  return reg.DeleteKey(item->GetAttrAsString(u"RegKey") + u"\\" + clsid) ? INV_OP_DONE
                                                                         : INV_OP_FAILED;
}

// Moves the component's subkey between the enabled and the disabled list key. An item already in
// the wanted state counts as failed, and the registry stays untouched.
Integer TActiveSetupInvestigate::MoveItem(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Enabled:N, RegRoot:S, RegKey:S, CLSID:S")) return INV_OP_FAILED;
  if (item->GetAttrAsInt(u"Enabled") == (AEnable ? 1 : 0)) return INV_OP_FAILED;
  const win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  const String key = item->GetAttrAsString(u"RegKey");
  const String clsid = SubKeyName(*item);
  if (!root || Trim(clsid).empty() || key.empty()) return INV_OP_FAILED;
  // Enabling takes the "-" off the key; a key without it has nowhere to go back to.
  if (AEnable && key.back() != u'-') return INV_OP_FAILED;
  // Disabling turns "...\Installed Components" into "...\Installed Components-"; enabling cuts
  // that last character off again.
  const String target = AEnable ? key.substr(0, key.size() - 1) : key + u"-";
  TNativeRedirectorsAtEnd native;  // the mode is native after the operation
  TItemViewGuard view(*item);
  TRegistry reg;
  reg.SetRootKey(root);
  if (!MoveRegKeyChecked(reg, key + u"\\" + clsid, target + u"\\" + clsid)) return INV_OP_FAILED;
  // Changed only after the move succeeded, so that a later delete or switch looks for the subkey
  // where it now is.
  item->SetAttrAsString(u"RegKey", target);
  item->SetAttrAsInt(u"Enabled", AEnable ? 1 : 0);
  return INV_OP_DONE;
}

Integer TActiveSetupInvestigate::EnableItem(const String& AItemUID) {
  return MoveItem(AItemUID, true);
}

Integer TActiveSetupInvestigate::DisableItem(const String& AItemUID) {
  return MoveItem(AItemUID, false);
}

bool TActiveSetupInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  // The row function must add its cells in the order of the five captions. The CLSID link goes
  // into the last cell, so its flag isn't among those of the file cell.
  WriteHTMLTable(
      ALines, AHideGoodFiles, {u"$QVT0307", u"$QVT1834", u"$QVT0581", u"$QVT0852", u"CLSID"},
      [](const TInvestigateItem& item, String& row) {
        const String clsid = item.GetAttrAsString(u"CLSID");
        String link;
        MakeCLSIDScriptLink(clsid, link);
        row += HTMLFileCell(item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE);
        row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
        row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
        row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
        row += u"<TD>" + HTMLCellText(clsid, true) + link;
      });
  return false;
}

bool TActiveSetupInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"ActiveSetup", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    // For a disabled component RegKey ends in "-", in agreement with Enabled. The
                    // subkey isn't part of it and follows as CLSID, in trimmed form.
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    // The key is written as it stands, its markup characters as entities.
                    AppendWithBlank(text,
                                    u"RegKey=\"" +
                                        EscapeHTMLData(item.GetAttrAsString(u"RegRoot") + u"\\" +
                                                       item.GetAttrAsString(u"RegKey")) +
                                        u"\"");
                    item.AppendAttrAsXMLValue(text, u"CLSID");
                  });
  return false;
}
