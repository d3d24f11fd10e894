/*
 * Lists browser COM extension entries from the registry as items and later deletes, switches or
 * reports them by item UID. Refresh drives ScanRoot over the list keys and their twins in each
 * registry view; ScanRoot stores root, key, class, type and state in the item. The later
 * operations rebuild the registry path from those attributes alone, so they work on what the last
 * Refresh, or a switch since then, recorded. Deleting and switching first enter the item's own
 * view, then go through the shared key and value routines, which open the registry afresh on each
 * call.
 */
#include "investigation/zInvBHO.h"

#include <memory>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zSystemClean.h"
#include "rtl/SysUtils.h"

namespace {

// Checked before a deletion touches the registry: the S attributes are read as strings, the N one
// as a number that decides between subkey and value.
constexpr const char16_t* kBHORule = u"RegRoot:S,RegKey:S,CLSID:S,BHOType:N";
// Switching needs Enabled as well, because SwitchListEntry compares it with the state asked for.
constexpr const char16_t* kBHOSwitchRule = u"BHOType:N, Enabled:N, RegRoot:S, RegKey:S, CLSID:S";

// Types whose entries are subkeys (the others are values of the list key).
bool BHOTypeIsKey(Integer ABHOType) { return ABHOType == 1 || ABHOType == 3 || ABHOType == 5; }

// A registry object on the root named by ARoot; null for an unknown root.
std::unique_ptr<TRegistry> RegistryOn(const String& ARoot) {
  const win::HKEY root = StrToRootKey(ARoot);
  if (root == nullptr) return nullptr;
  auto reg = std::make_unique<TRegistry>();
  reg->SetRootKey(root);
  return reg;
}

}  // namespace

// ---- Shared routines ---------------------------------------------------------------------------

bool ListedByTheOtherPass(win::HKEY ARoot, const String& AListKey, const String& ACLSID) {
  // Without WOW64 only one pass runs, so no other pass could list the entry. An entry without a
  // class name is kept by whichever pass meets it.
  if (!IsWow64() || Trim(ACLSID).empty()) return false;
  // Bit 2 of the mode tells the passes apart: the second pass runs in mode 3, which has it, the
  // first in mode 0, which does not.
  const bool view64 = (GetRedirectorsMode() & 2) != 0;
  const String here = RegKeyIdentityInView(ARoot, AListKey, view64);
  // Different identities mean that each view has its own key with its own entries, so nothing may
  // be left to the other pass.
  if (here.empty() || RegKeyIdentityInView(ARoot, AListKey, !view64) != here) return false;
  // Only the 32-bit pass may defer without looking. With a server in neither view it returns true
  // here, then the 64-bit pass finds no 32-bit server below and returns false, so the entry is
  // listed once, without a file. If both deferred blindly it would vanish.
  if (!view64) return true;
  TRedirectorsModeGuard keep;
  // When the view cannot be changed the answer is false: the entry is then listed rather than
  // lost.
  if (!SetRedirectorsMode(0)) return false;
  return !CLSIDFileName(ACLSID, 1).empty();
}

Integer MoveEntryKey(const String& ARoot, const String& AFrom, const String& ATo) {
  auto reg = RegistryOn(ARoot);
  if (!reg) return INV_OP_FAILED;
  // An entry of the same name in the target stays as it is: nothing is merged or overwritten.
  if (!reg->KeyExists(AFrom) || reg->KeyExists(ATo)) return INV_OP_FAILED;
  reg->MoveKey(AFrom, ATo, true);
  // Success is judged by looking at both keys after the move, not by anything MoveKey reports.
  return reg->KeyExists(ATo) && !reg->KeyExists(AFrom) ? INV_OP_DONE : INV_OP_FAILED;
}

Integer MoveEntryValue(const String& ARoot, const String& AFromKey, const String& AToKey,
                       const String& AName) {
  auto reg = RegistryOn(ARoot);
  if (!reg) return INV_OP_FAILED;
  if (!reg->OpenKey(AFromKey, false)) return INV_OP_FAILED;
  if (!reg->ValueExists(AName)) return INV_OP_FAILED;
  // The type has to be read while the source key is open, since ReadString yields only text. An
  // expandable value written back as a plain string would no longer have its %variables% expanded
  // by programs that read it.
  const bool expand = reg->GetDataType(AName) == rdExpandString;
  const String value = reg->ReadString(AName);  // raises for a value that is not a string
  reg->CloseKey();
  if (!reg->OpenKey(AToKey, true)) return INV_OP_FAILED;
  if (expand)
    reg->WriteExpandString(AName, value);
  else
    reg->WriteString(AName, value);
  reg->CloseKey();
  // The source value is deleted last, so a failure in any earlier step leaves the entry where it
  // was.
  if (!reg->OpenKey(AFromKey, false)) return INV_OP_FAILED;
  return reg->DeleteValue(AName) ? INV_OP_DONE : INV_OP_FAILED;
}

Integer SwitchListEntry(TInvestigateItem& AItem, bool AEnable, bool AIsKey) {
  // Without this test, disabling twice would turn "Toolbar-" into "Toolbar--", a key that no scan
  // reads.
  if (AItem.GetAttrAsInt(u"Enabled") == (AEnable ? 1 : 0)) return INV_OP_FAILED;
  TItemViewGuard view(AItem);
  const String root = AItem.GetAttrAsString(u"RegRoot");
  const String key = AItem.GetAttrAsString(u"RegKey");
  const String clsid = AItem.GetAttrAsString(u"CLSID");
  if (AEnable && key.empty()) return INV_OP_FAILED;
  // Enabling cuts the last character without looking at it, so it relies on an item with Enabled 0
  // having a RegKey that ends in "-", as ScanRoot stores it: "Toolbar-" becomes "Toolbar", and
  // disabling does the reverse.
  const String target = AEnable ? key.substr(0, key.size() - 1) : key + u"-";
  const Integer result = AIsKey ? MoveEntryKey(root, key + u"\\" + clsid, target + u"\\" + clsid)
                                : MoveEntryValue(root, key, target, clsid);
  if (result != INV_OP_DONE) return result;
  // The item changes only after a successful move, so a following switch or deletion starts from
  // where the entry now stands.
  AItem.SetAttrAsString(u"RegKey", target);
  AItem.SetAttrAsInt(u"Enabled", AEnable ? 1 : 0);
  return INV_OP_DONE;
}

Integer DeleteEntryKey(const String& ARoot, const String& AKey) {
  auto reg = RegistryOn(ARoot);
  if (!reg) return INV_OP_FAILED;
  return reg->DeleteKey(AKey) ? INV_OP_DONE : INV_OP_FAILED;
}

Integer DeleteEntryValue(const String& ARoot, const String& AKey, const String& AName) {
  auto reg = RegistryOn(ARoot);
  if (!reg) return INV_OP_FAILED;
  if (!reg->OpenKey(AKey, false)) return INV_OP_FAILED;
  return reg->DeleteValue(AName) ? INV_OP_DONE : INV_OP_FAILED;
}

String RegKeyXMLPiece(const TInvestigateItem& AItem) {
  return u"RegKey=\"" +
         EscapeHTMLData(AItem.GetAttrAsString(u"RegRoot") + u"\\" +
                        AItem.GetAttrAsString(u"RegKey")) +
         u"\"";
}

void InvAddProgressMax(Integer ACount) {
  if (TzProgress* p = ThreadProgress()) p->AddProgressMax(ACount);
}

void InvProgressStep() {
  if (TzProgress* p = ThreadProgress()) p->ProgressStep(1);
}

// ---- TBHOInvestigate ---------------------------------------------------------------------------

String BHOListKey(Integer ABHOType) {
  // The paths are relative to a root and carry no suffix, so one text serves both roots and, with
  // "-" appended by ScanRoot, the twins.
  switch (ABHOType) {
    case 1:
      return u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
    case 2:
      return u"SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar";
    case 3:
      return u"Software\\Microsoft\\Internet Explorer\\Extensions";
    case 4:
      return u"Software\\Microsoft\\Internet Explorer\\URLSearchHooks";
    case 5:
      return u"SOFTWARE\\Microsoft\\Internet Explorer\\Explorer Bars";
    default:
      return String();
  }
}

String BHOTypeText(Integer ABHOType) {
  switch (ABHOType) {
    case 1:
      return u"BHO";
    case 2:
      return u"$QVT0689";
    case 3:
      return u"$QVT0440";
    case 4:
      return u"URLSearchHook";
    case 5:
      return u"Explorer Bar";
    default:
      return u"?";
  }
}

bool MoveRegKeyChecked(TRegistry& AReg, const String& AFrom, const String& ATo) {
  if (!AReg.KeyExists(AFrom) || AReg.KeyExists(ATo)) return false;
  AReg.MoveKey(AFrom, ATo, true);
  const bool fromGone = !AReg.KeyExists(AFrom);
  const bool toThere = AReg.KeyExists(ATo);
  if (fromGone && toThere) return true;
  // The copy is removed only while the source still exists; with the source gone it would be the
  // sole remaining one. As ATo was absent at the start, this cannot hit an older key.
  if (!fromGone && toThere) AReg.DeleteKey(ATo);  // the copy of a key that stayed is undone
  return false;
}

void ScanListRootsInBothViews(
    const std::function<void(win::HKEY ARoot, const String& ASuffix, bool AEnabled)>& AScanRoot) {
  auto pass = [&AScanRoot]() {
    AScanRoot(win::HKEY_LOCAL_MACHINE, u"", true);
    AScanRoot(win::HKEY_LOCAL_MACHINE, u"-", false);
    AScanRoot(win::HKEY_CURRENT_USER, u"", true);
    AScanRoot(win::HKEY_CURRENT_USER, u"-", false);
  };
  // A pass whose view cannot be set is skipped, so entries are not recorded under the wrong view.
  // AScanRoot is called four times per pass, up to eight under WOW64.
  if (SetRedirectorsMode(0)) pass();
  if (IsWow64() && SetRedirectorsMode(3)) pass();
}

bool TBHOInvestigate::Refresh() {
  DefQRComment = u"$QVT0973";
  Items->Clear();
  {
    TRedirectorsModeGuard guard;
    ScanListRootsInBothViews([this](win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
      ScanRoot(ARoot, ASuffix, AEnabled);
    });
  }
  // The type text is added once scanning is over, straight to the stored items, however many
  // AddCmdLineItemKept made of an entry.
  for (int i = 0; i < Items->Count(); ++i) {
    TInvestigateItem* item = Items->Items(i);
    if (item->AttrExists(u"BHOType"))
      item->SetAttrAsString(u"BHOTypeTxt",
                            TranslateStr(BHOTypeText(item->GetAttrAsInt(u"BHOType"))));
  }
  return true;
}

void TBHOInvestigate::ScanRoot(win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
  const String rootName = RootKeyToStr(ARoot);
  auto newItem = [&](const String& listKey, const String& name, Integer type) {
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"RegRoot", rootName);
    item->SetAttrAsString(u"RegKey", listKey);
    item->SetAttrAsString(u"CLSID", Trim(name));
    item->SetAttrAsInt(u"BHOType", type);
    item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
    return item;
  };
  for (Integer type = 1; type <= 5; ++type) {
    // Browser extensions are read under HKEY_LOCAL_MACHINE only, in the list key and its twin.
    if (type == 3 && ARoot != win::HKEY_LOCAL_MACHINE) continue;
    const String listKey = BHOListKey(type) + ASuffix;
    TStringList names;
    try {
      TRegistry reg;
      reg.SetRootKey(ARoot);
      if (!reg.OpenKeyReadOnly(listKey)) continue;
      // This split must agree with BHOTypeIsKey, or deleting and switching would look for a subkey
      // where the entry is a value, or the reverse.
      if (type == 2 || type == 4)
        reg.GetValueNames(names);
      else
        reg.GetKeyNames(names);
      reg.CloseKey();
    } catch (const Exception&) {
      // A registry error costs only this type's list; the loop goes on with the next type.
      continue;
    }
    InvAddProgressMax(names.Count());
    for (int i = 0; i < names.Count(); ++i) {
      // The step comes before the skips below, so that the steps add up to the maximum announced
      // above.
      InvProgressStep();
      const String& name = names[i];
      // A toolbar value whose name has no brace does not name a class and is passed over.
      if (type == 2 && name.find(u'{') == String::npos) continue;
      // The empty name is the key's default value, not a hook.
      if (type == 4 && name.empty()) continue;
      auto item = newItem(listKey, name, type);
      if (type != 3) {
        const String clsid = item->GetAttrAsString(u"CLSID");
        const String server = CLSIDFileName(clsid, 1);
        // An entry without a server is still listed, with an empty BinFile, unless the other pass
        // takes it.
        if (server.empty() && ListedByTheOtherPass(ARoot, listKey, clsid)) continue;
        item->SetAttrAsString(u"BinFile", server);
      } else {
        // A browser extension names its code by a class, a program, a script or a band class.
        try {
          TRegistry reg;
          reg.SetRootKey(ARoot);
          if (!reg.OpenKeyReadOnly(listKey + u"\\" + name)) continue;
          // The first value that exists decides, even when its class resolves to no file; the
          // later ones are then not tried. Exec and Script are taken as written, the two class
          // values go through CLSIDFileName.
          if (reg.ValueExists(u"ClsidExtension"))
            item->SetAttrAsString(u"BinFile", CLSIDFileName(reg.ReadString(u"ClsidExtension"), 1));
          else if (reg.ValueExists(u"Exec"))
            item->SetAttrAsString(u"BinFile", reg.ReadString(u"Exec"));
          else if (reg.ValueExists(u"Script"))
            item->SetAttrAsString(u"BinFile", reg.ReadString(u"Script"));
          else if (reg.ValueExists(u"BandCLSID"))
            item->SetAttrAsString(u"BinFile", CLSIDFileName(reg.ReadString(u"BandCLSID"), 1));
        } catch (const Exception&) {
          // ReadString raises for a value that is not a string; only this extension is then left
          // out.
          continue;
        }
      }
      AddCmdLineItemKept(item);
    }
  }
}

// Uses the same rule and the same subkey or value choice as DeleteItem, so the two must be changed
// together. A missing or incomplete item gives an empty target.
TBaseInvestigate::TDeleteTarget TBHOInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kBHORule)) return {};
  const String root = item->GetAttrAsString(u"RegRoot");
  const String key = item->GetAttrAsString(u"RegKey");
  const String clsid = item->GetAttrAsString(u"CLSID");
  if (BHOTypeIsKey(item->GetAttrAsInt(u"BHOType")))
    return RegKeyDeleteTarget(root, key + u"\\" + clsid);
  return RegValueDeleteTarget(root, key, clsid);
}

Integer TBHOInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kBHORule)) return INV_OP_FAILED;
  TItemViewGuard view(*item);
  const String root = item->GetAttrAsString(u"RegRoot");
  const String key = item->GetAttrAsString(u"RegKey");
  const String clsid = item->GetAttrAsString(u"CLSID");
  if (BHOTypeIsKey(item->GetAttrAsInt(u"BHOType")))
    return DeleteEntryKey(root, key + u"\\" + clsid);
  return DeleteEntryValue(root, key, clsid);
}

Integer TBHOInvestigate::DisableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kBHOSwitchRule)) return INV_OP_FAILED;
  return SwitchListEntry(*item, false, BHOTypeIsKey(item->GetAttrAsInt(u"BHOType")));
}

Integer TBHOInvestigate::EnableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kBHOSwitchRule)) return INV_OP_FAILED;
  return SwitchListEntry(*item, true, BHOTypeIsKey(item->GetAttrAsInt(u"BHOType")));
}

bool TBHOInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  // The six headings and the six cells appended below belong together by position; a new column
  // needs both.
  WriteHTMLTable(ALines, AHideGoodFiles,
                 {u"$QVT0307", u"$QVT1834", u"$QVT1062", u"$QVT0581", u"$QVT0852", u"CLSID"},
                 [](const TInvestigateItem& item, String& row) {
                   const String clsid = item.GetAttrAsString(u"CLSID");
                   String link;
                   MakeBHOScriptLink(clsid, link);
                   row += HTMLFileCell(item, 11);
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + item.GetAttrAsString(u"BHOTypeTxt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                   row += u"<TD>" + HTMLCellText(clsid, true) + link;
                 });
  return false;
}

bool TBHOInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"BHO", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    item.AppendAttrAsXMLValue(text, u"BHOType");
                    AppendWithBlank(text, RegKeyXMLPiece(item));
                    item.AppendAttrAsXMLValue(text, u"CLSID");
                  });
  return false;
}
