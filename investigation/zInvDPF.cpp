/*
 * Collects the distribution units of the code store database, each a subkey of a list key, with
 * the address it came from and the file behind its class. The shared root scan calls ScanRoot with
 * a registry root, a key suffix and the enabled state that goes with them, and each subkey found
 * becomes one item. The item keeps its root, list key and unit name, and from these the delete and
 * switch operations build the registry path again. They refuse an item that lacks the attributes
 * they need. The reports use the stored attributes only.
 */
#include "investigation/zInvDPF.h"

#include <memory>

#include "core/zHTMLXML.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvBHO.h"
#include "investigation/zSystemClean.h"
#include "rtl/SysUtils.h"

const char16_t* const DPFListKey = u"SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units";

namespace {

// Deleting needs only the parts of the registry path. Switching needs the Enabled attribute as
// well, hence the two rules.
constexpr const char16_t* kDeleteRule = u"RegRoot:S,RegKey:S,CLSID:S";
constexpr const char16_t* kSwitchRule = u"Enabled:N, RegRoot:S, RegKey:S, CLSID:S";

// The name the list shows for an entry: its class's own name (the default value of its class key)
// when it has one, else the entry's key name.
String DPFEntryName(const String& AKeyName) {
  try {
    // The braces are taken off and put back below, so a key name written with or without them
    // leads to the same class key. An empty result is not looked up.
    const String id = CLSIDWithoutBraces(AKeyName);
    TRegistry reg;
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (!id.empty() && reg.OpenKeyReadOnly(u"CLSID\\{" + id + u"}") && reg.ValueExists(u"")) {
      const String name = Trim(reg.ReadString(u""));
      // A class whose default value is blank counts as nameless and falls through to the key name,
      // as does any registry error.
      if (!name.empty()) return name;
    }
  } catch (const Exception&) {
    // no class name
  }
  return AKeyName;
}

}  // namespace

bool TDPFInvestigate::Refresh() {
  DefQRComment = u"$QVT0970";
  Items->Clear();
  TNativeRedirectorsAtEnd native;
  ScanListRootsInBothViews([this](win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
    ScanRoot(ARoot, ASuffix, AEnabled);
  });
  return true;
}

void TDPFInvestigate::ScanRoot(win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
  const String rootName = RootKeyToStr(ARoot);
  // The suffix tells the active list from the switched-off one: empty leaves the key as it is,
  // while "-" gives a key ending in "Distribution Units-".
  const String listKey = String(DPFListKey) + ASuffix;
  TStringList names;
  // All names are read before any item is built. A missing list key or a registry error means that
  // this root adds nothing, and the scan of the other roots goes on.
  try {
    TRegistry reg;
    reg.SetRootKey(ARoot);
    if (!reg.OpenKeyReadOnly(listKey)) return;
    reg.GetKeyNames(names);
  } catch (const Exception&) {
    return;
  }
  // The progress range grows by the number of names in this list, and the loop takes one step for
  // each of them.
  InvAddProgressMax(names.Count());
  for (int i = 0; i < names.Count(); ++i) {
    InvProgressStep();
    const String& name = names[i];
    auto item = std::make_unique<TInvestigateItem>();
    // The trimmed name is used for the attributes and the class lookups. The untrimmed one is kept
    // for opening the unit's own key below, which must be named exactly.
    const String clsid = Trim(name);
    item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
    item->SetAttrAsString(u"RegRoot", rootName);
    item->SetAttrAsString(u"RegKey", listKey);
    item->SetAttrAsString(u"CLSID", clsid);
    // Set in advance so that the attribute exists even for a unit without download information.
    item->SetAttrAsString(u"CodeBase", u"");
    item->SetAttrAsString(u"BinFile", CLSIDFileName(clsid, 1));
    item->SetAttrAsString(u"Name", DPFEntryName(clsid));
    // This has its own try block because the address is optional: an error here costs only
    // CodeBase, and the unit is still added.
    try {
      TRegistry reg;
      reg.SetRootKey(ARoot);
      if (reg.OpenKeyReadOnly(listKey + u"\\" + name + u"\\DownloadInformation"))
        item->SetAttrAsString(u"CodeBase", reg.ReadString(u"CODEBASE"));
    } catch (const Exception&) {
      // the address stays empty
    }
    AddItem(std::move(item));
  }
}

// Names the same key that DeleteItem removes, so the two have to build the path alike. An unknown
// or incomplete item gives an empty target.
TBaseInvestigate::TDeleteTarget TDPFInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kDeleteRule)) return {};
  return RegKeyDeleteTarget(
      item->GetAttrAsString(u"RegRoot"),
      item->GetAttrAsString(u"RegKey") + u"\\" + item->GetAttrAsString(u"CLSID"));
}

Integer TDPFInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kDeleteRule)) return INV_OP_FAILED;
  // Keeps the operation in the view the item was found in. The same key path can exist separately
  // in the 32-bit and the 64-bit registry.
  TItemViewGuard view(*item);
  return DeleteEntryKey(item->GetAttrAsString(u"RegRoot"),
                        item->GetAttrAsString(u"RegKey") + u"\\" + item->GetAttrAsString(u"CLSID"));
}

Integer TDPFInvestigate::DisableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kSwitchRule)) return INV_OP_FAILED;
  // The last argument says that the entry is a subkey of the list key and not a value in it. Units
  // are always subkeys, so it is fixed here and in EnableItem.
  return SwitchListEntry(*item, false, true);
}

Integer TDPFInvestigate::EnableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kSwitchRule)) return INV_OP_FAILED;
  return SwitchListEntry(*item, true, true);
}

bool TDPFInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(ALines, AHideGoodFiles,
                 {u"$QVT0307", u"$QVT1834", u"$QVT0581", u"$QVT0852", u"CLSID", u"$QVT0033"},
                 [](const TInvestigateItem& item, String& row) {
                   // BinFile is empty for a unit that has no class server, so the first cell can
                   // come out without a file name while the other cells still identify the unit.
                   const String file = item.GetAttrAsString(u"BinFile");
                   const String clsid = item.GetAttrAsString(u"CLSID");
                   String facts, links, clsidLink;
                   MakeItemFileInfoHTML(item, facts);
                   MakeFileScriptLinks(file, false, u"32", links);
                   MakeCLSIDScriptLink(clsid, clsidLink);
                   // The unit's name and address come from the examined machine: written as
                   // HTML text, never as markup.
                   row += u"<TD>" + HTMLEscapeLine(file) + facts + links;
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                   // Only the CLSID text is escaped. The link is appended as it was made, because
                   // escaping it would show its source in place of a link.
                   row += u"<TD>" + HTMLEscapeLine(clsid) + clsidLink;
                   row += u"<TD>" + HTMLEscapeLine(item.GetAttrAsString(u"CodeBase"));
                 });
  return false;
}

bool TDPFInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"DPF", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    // Enabled goes into the XML because active and switched-off units share this
                    // one section. The HTML table has no column for it.
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    AppendWithBlank(text, RegKeyXMLPiece(item));
                    item.AppendAttrAsXMLValue(text, u"CLSID");
                    item.AppendAttrAsXMLValue(text, u"CodeBase");
                  });
  return false;
}
