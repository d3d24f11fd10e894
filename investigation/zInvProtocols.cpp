/*
 * Lists the entries of the protocol Filter and Handler keys, finds the server file of each entry's
 * CLSID and switches entries on and off by moving their keys between a list key and its "-" twin.
 * Refresh runs ScanRoot over the active and the switched-off lists, under Wow64 in two registry
 * views. RegKey holds the entry's whole path, so the operations split it to reach the list key.
 * They also open a TItemViewGuard from the item before they touch the registry, since the same
 * path can stand for different keys in the two views.
 */
#include "investigation/zInvProtocols.h"

#include <memory>

#include "core/zHTMLXML.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvBHO.h"
#include "investigation/zSystemClean.h"
#include "rtl/SysUtils.h"

namespace {

// Both rules ask for CLSID although neither the deletion nor the move reads it; ScanRoot sets that
// attribute only for an entry whose CLSID value could be read.
constexpr const char16_t* kDeleteRule = u"RegRoot:S,RegKey:S,CLSID:S";
constexpr const char16_t* kSwitchRule = u"Enabled:N, RegRoot:S, RegKey:S, CLSID:S";

// RegKey split at its last "\" into the list key and the entry's name; false without one.
bool SplitEntryKey(const String& ARegKey, String& AList, String& AName) {
  const size_t at = ARegKey.rfind(u'\\');
  // "A\B\C" gives the list "A\B" and the name "C". A path without a backslash, with its only one
  // at the start, or with one at the end has no list or no name and is refused.
  if (at == String::npos || at == 0 || at + 1 >= ARegKey.size()) return false;
  AList = ARegKey.substr(0, at);
  AName = ARegKey.substr(at + 1);
  return true;
}

}  // namespace

String ProtocolListKey(Integer AProtocolType) {
  switch (AProtocolType) {
    case 1:
      return u"SOFTWARE\\Classes\\PROTOCOLS\\Filter";
    case 2:
      return u"SOFTWARE\\Classes\\PROTOCOLS\\Handler";
    default:
      return String();
  }
}

String ProtocolTypeText(Integer AProtocolType) {
  switch (AProtocolType) {
    case 1:
      return u"Filter";
    case 2:
      return u"Handler";
    default:
      return String();
  }
}

bool TProtocolsInvestigate::Refresh() {
  DefQRComment = u"$QVT0974";
  Items->Clear();
  // Declared before the first change of mode, so it covers every way out of the method, an
  // exception included.
  TNativeRedirectorsAtEnd native;
  // Each pass runs only when its mode could be set; otherwise the entries would be read in the
  // wrong view.
  if (SetRedirectorsMode(0)) {
    ScanRoot(u"", true);
    ScanRoot(u"-", false);
  }
  // The second pass is for a 32-bit process on 64-bit Windows; elsewhere it would list every entry
  // twice.
  if (IsWow64() && SetRedirectorsMode(3)) {
    ScanRoot(u"", true);
    ScanRoot(u"-", false);
  }
  return true;
}

void TProtocolsInvestigate::ScanRoot(const String& ASuffix, bool AEnabled) {
  const String rootName = RootKeyToStr(win::HKEY_LOCAL_MACHINE);
  for (Integer type = 1; type <= 2; ++type) {
    const String listKey = ProtocolListKey(type) + ASuffix;
    TStringList names;
    // A failure at one list key skips that list only; the other type is still read.
    try {
      TRegistry reg;
      reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (!reg.OpenKeyReadOnly(listKey)) continue;
      reg.GetKeyNames(names);
    } catch (const Exception&) {
      continue;
    }
    InvAddProgressMax(names.Count());
    for (int i = 0; i < names.Count(); ++i) {
      InvProgressStep();
      auto item = std::make_unique<TInvestigateItem>();
      const String entryKey = listKey + u"\\" + names[i];
      item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
      item->SetAttrAsString(u"RegRoot", rootName);
      item->SetAttrAsString(u"RegKey", entryKey);
      item->SetAttrAsString(u"Name", names[i]);  // the protocol's own name, as the list shows it
      item->SetAttrAsInt(u"ProtocolType", type);
      item->SetAttrAsString(u"ProtocolTypeTxt", ProtocolTypeText(type));
      item->SetAttrAsString(u"BinFile", String());  // an entry without a class keeps no file
      try {
        TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly(entryKey)) {
          // The class has a try block of its own: when reading it fails, the default value below
          // is still read and the item is still added.
          try {
            if (reg.ValueExists(u"CLSID")) {
              const String clsid = reg.ReadString(u"CLSID");
              item->SetAttrAsString(u"CLSID", clsid);
              item->SetAttrAsString(u"BinFile", CLSIDFileName(clsid, 1));
              // An entry without a file in this pass is dropped when ListedByTheOtherPass says so,
              // which avoids a second, empty item. From here on the item may be null, which is why
              // both steps below test it.
              if (item->GetAttrAsString(u"BinFile").empty() &&
                  ListedByTheOtherPass(win::HKEY_LOCAL_MACHINE, listKey, clsid))
                item.reset();
            }
          } catch (const Exception&) {
            // no class for this entry
          }
          try {
            if (item && reg.ValueExists(u"")) item->SetAttrAsString(u"Prim", reg.ReadString(u""));
          } catch (const Exception&) {
            // no description
          }
        }
      } catch (const Exception&) {
        // the entry's key cannot be read
      }
      if (item) AddCmdLineItemKept(item);
    }
  }
}

TBaseInvestigate::TDeleteTarget TProtocolsInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  // An item that fails the rule gives an empty target; DeleteItem refuses it by the same rule.
  if (!item || !item->Validate(kDeleteRule)) return {};
  return RegKeyDeleteTarget(item->GetAttrAsString(u"RegRoot"), item->GetAttrAsString(u"RegKey"));
}

Integer TProtocolsInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kDeleteRule)) return INV_OP_FAILED;
  String list, name;
  // Only an entry below a list key is deleted, never the list key or the root itself.
  if (!SplitEntryKey(item->GetAttrAsString(u"RegKey"), list, name)) return INV_OP_FAILED;
  // Must come before the key is deleted and live until the return, so that the deletion runs in
  // the item's view. The split above served only as a check; its two parts are not used further.
  TItemViewGuard view(*item);
  return DeleteEntryKey(item->GetAttrAsString(u"RegRoot"), item->GetAttrAsString(u"RegKey"));
}

Integer TProtocolsInvestigate::DisableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  // An entry already switched off is refused; moving it again would put a second "-" behind its
  // list key.
  if (!item || !item->Validate(kSwitchRule) || item->GetAttrAsInt(u"Enabled") == 0)
    return INV_OP_FAILED;
  const String key = item->GetAttrAsString(u"RegKey");
  String list, name;
  if (!SplitEntryKey(key, list, name)) return INV_OP_FAILED;
  TItemViewGuard view(*item);
  // The "-" belongs to the list key and not to the entry: "...\Handler\abc" becomes
  // "...\Handler-\abc".
  const String target = list + u"-\\" + name;
  const Integer result = MoveEntryKey(item->GetAttrAsString(u"RegRoot"), key, target);
  // On any other result the item keeps its old RegKey and Enabled, which still describe the
  // registry.
  if (result != INV_OP_DONE) return result;
  item->SetAttrAsString(u"RegKey", target);
  item->SetAttrAsInt(u"Enabled", 0);
  return INV_OP_DONE;
}

Integer TProtocolsInvestigate::EnableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kSwitchRule) || item->GetAttrAsInt(u"Enabled") == 1)
    return INV_OP_FAILED;
  const String key = item->GetAttrAsString(u"RegKey");
  String list, name;
  // The list key must have at least two characters, so that something is left of it after the last
  // one is cut.
  if (!SplitEntryKey(key, list, name) || list.size() < 2) return INV_OP_FAILED;
  TItemViewGuard view(*item);
  // Turns "...\Handler-\abc" back into "...\Handler\abc". The cut relies on Enabled and RegKey
  // agreeing: ScanRoot and DisableItem give Enabled 0 only together with a list key that ends in
  // "-".
  const String target = list.substr(0, list.size() - 1) + u"\\" + name;
  const Integer result = MoveEntryKey(item->GetAttrAsString(u"RegRoot"), key, target);
  if (result != INV_OP_DONE) return result;
  item->SetAttrAsString(u"RegKey", target);
  item->SetAttrAsInt(u"Enabled", 1);
  return INV_OP_DONE;
}

bool TProtocolsInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(ALines, AHideGoodFiles,
                 {u"$QVT0307", u"$QVT1834", u"$QVT1062", u"$QVT0581", u"$QVT0852", u"CLSID"},
                 [](const TInvestigateItem& item, String& row) {
                   const String clsid = item.GetAttrAsString(u"CLSID");
                   String link;
                   MakeCLSIDScriptLink(clsid, link);
                   row += HTMLFileCell(item, 11);
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"ProtocolTypeTxt"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                   // The class text comes from the registry and goes through HTMLCellText; the
                   // link is finished markup and is appended as it stands.
                   row += u"<TD>" + HTMLCellText(clsid, true) + link;
                 });
  return false;
}

bool TProtocolsInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"ProtocolExt", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    AppendWithBlank(text, RegKeyXMLPiece(item));
                    item.AppendAttrAsXMLValue(text, u"CLSID");
                  });
  return false;
}
