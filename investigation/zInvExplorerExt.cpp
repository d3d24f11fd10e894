/*
 * Collects Explorer extensions from two kinds of list: approved extensions, stored as values of a
 * key, and folder column handlers, stored as subkeys. ScanRoot reads both lists for each root and
 * suffix the shared scan hands it, finds the server file of each CLSID and stores the kind in
 * ExtType. That number later decides whether deleting and switching treat the entry as a value or
 * as a subkey, so it has to match the list the entry came from. Once scanning is over, Refresh
 * adds the readable type text.
 */
#include "investigation/zInvExplorerExt.h"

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

namespace {

// ExtType is not part of this rule; the delete methods sort out an unfit type in their own switch.
// The switch rule does require it.
constexpr const char16_t* kDeleteRule = u"RegRoot:S,RegKey:S,CLSID:S";
constexpr const char16_t* kSwitchRule = u"ExtType:N, Enabled:N, RegRoot:S, RegKey:S, CLSID:S";

}  // namespace

// Gives the key of the active list. ScanRoot appends the suffix for the switched-off twin, so type
// 1 with "-" ends in "Approved-". Both paths are relative to a root and are used under each one
// scanned.
String ExplorerExtListKey(Integer AExtType) {
  switch (AExtType) {
    case 1:
      return u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
    case 2:
      return u"SOFTWARE\\Classes\\Folder\\shellex\\ColumnHandlers";
    default:
      return String();
  }
}

String ExplorerExtTypeText(Integer AExtType) {
  switch (AExtType) {
    case 1:
      return u"Approved";
    case 2:
      return u"ColumnHandler";
    default:
      return String();
  }
}

bool TExplorerExtInvestigate::Refresh() {
  DefQRComment = u"$QVT0972";
  Items->Clear();
  {
    // The inner block ends the guard's life before the loop below, so the redirectors are already
    // native when the type texts are filled in.
    TNativeRedirectorsAtEnd native;
    ScanListRootsInBothViews([this](win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
      ScanRoot(ARoot, ASuffix, AEnabled);
    });
  }
  for (int i = 0; i < Items->Count(); ++i) {
    TInvestigateItem* item = Items->Items(i);
    // The text is derived from the stored number in one pass over the finished list. Items without
    // ExtType are left as they are.
    if (item->AttrExists(u"ExtType"))
      item->SetAttrAsString(u"ExtTypeTxt", ExplorerExtTypeText(item->GetAttrAsInt(u"ExtType")));
  }
  return true;
}

void TExplorerExtInvestigate::ScanRoot(win::HKEY ARoot, const String& ASuffix, bool AEnabled) {
  const String rootName = RootKeyToStr(ARoot);
  for (Integer type = 1; type <= 2; ++type) {
    const String listKey = ExplorerExtListKey(type) + ASuffix;
    // This key stays open through the whole item loop, because the names of approved extensions
    // are read from it entry by entry.
    TRegistry reg;
    reg.SetRootKey(ARoot);
    TStringList names;
    try {
      // A missing key or a read error skips only this type. In this loop, continue goes on to the
      // other list of the same root.
      if (!reg.OpenKeyReadOnly(listKey)) continue;
      // An approved extension is a value named by its CLSID, while a column handler is a subkey
      // named by it. The rest of the loop treats the collected names alike.
      if (type == 1)
        reg.GetValueNames(names);
      else
        reg.GetKeyNames(names);
    } catch (const Exception&) {
      continue;
    }
    InvAddProgressMax(names.Count());
    for (int i = 0; i < names.Count(); ++i) {
      InvProgressStep();
      const String& name = names[i];
      auto item = std::make_unique<TInvestigateItem>();
      const String clsid = Trim(name);
      item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
      item->SetAttrAsString(u"RegRoot", rootName);
      item->SetAttrAsString(u"RegKey", listKey);
      item->SetAttrAsString(u"CLSID", clsid);
      const String server = CLSIDFileName(clsid, 1);
      // An entry whose server was not found here is dropped if the other pass lists it, so it does
      // not appear twice, once without a file. If no other pass has it, it is kept even though its
      // server is empty.
      if (server.empty() && ListedByTheOtherPass(ARoot, listKey, clsid)) continue;
      // For an approved extension the server text is resolved as a command line, with .dll as the
      // extension to assume. A column handler's server is taken as it was found.
      item->SetAttrAsString(u"BinFile", type == 1 ? ResolveCmdLineFile(server, u".dll") : server);
      item->SetAttrAsInt(u"ExtType", type);
      if (type == 1) {
        try {
          // The data of an approved value is its display name, but only string data can be one.
          // For any other type ExtName is not set, and an error while reading leaves the entry in
          // the list without a name. The lookup uses the untrimmed value name, since the registry
          // needs the exact one.
          const TRegDataType kind = reg.GetDataType(name);
          if (kind == rdString || kind == rdExpandString)
            item->SetAttrAsString(u"ExtName", reg.ReadString(name));
        } catch (const Exception&) {
          // no name for this entry
        }
      } else {
        // Column handlers have no name read from the registry, so they all carry this fixed text.
        item->SetAttrAsString(u"ExtName", u"ColumnHandler");
      }
      AddCmdLineItemKept(item);
    }
    reg.CloseKey();
  }
}

TBaseInvestigate::TDeleteTarget TExplorerExtInvestigate::DeleteItemTarget(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kDeleteRule)) return {};
  const String root = item->GetAttrAsString(u"RegRoot");
  const String key = item->GetAttrAsString(u"RegKey");
  const String clsid = item->GetAttrAsString(u"CLSID");
  // Has to choose the same form as DeleteItem: for type 1 the target is a value inside the list
  // key, for type 2 the subkey below it. Any other type has no target.
  switch (item->GetAttrAsInt(u"ExtType")) {
    case 1:
      return RegValueDeleteTarget(root, key, clsid);
    case 2:
      return RegKeyDeleteTarget(root, key + u"\\" + clsid);
    default:
      return {};
  }
}

Integer TExplorerExtInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kDeleteRule)) return INV_OP_FAILED;
  // Set before the registry is touched, so that the entry is removed from the view in which it was
  // found.
  TItemViewGuard view(*item);
  const String root = item->GetAttrAsString(u"RegRoot");
  const String key = item->GetAttrAsString(u"RegKey");
  const String clsid = item->GetAttrAsString(u"CLSID");
  switch (item->GetAttrAsInt(u"ExtType")) {
    case 1:
      // The list key itself remains and loses just the value named by the CLSID. For type 2 the
      // path is extended by the CLSID, so one handler's key goes and its neighbours stay.
      return DeleteEntryValue(root, key, clsid);
    case 2:
      return DeleteEntryKey(root, key + u"\\" + clsid);
    default:
      return INV_OP_FAILED;
  }
}

Integer TExplorerExtInvestigate::DisableItem(const String& AItemUID) {
  return SwitchItem(AItemUID, false);
}

Integer TExplorerExtInvestigate::EnableItem(const String& AItemUID) {
  return SwitchItem(AItemUID, true);
}

// Serves both enabling and disabling; the two public methods differ only in the flag they pass.
Integer TExplorerExtInvestigate::SwitchItem(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kSwitchRule)) return INV_OP_FAILED;
  // Approved entries are values of the list key, column handlers subkeys.
  const Integer type = item->GetAttrAsInt(u"ExtType");
  // Checked explicitly because the comparison in the call below would otherwise treat every type
  // other than 2 as a value entry.
  if (type != 1 && type != 2) return INV_OP_FAILED;
  return SwitchListEntry(*item, AEnable, type == 2);
}

bool TExplorerExtInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(ALines, AHideGoodFiles,
                 {u"$QVT0307", u"$QVT1834", u"$QVT0451", u"$QVT0581", u"$QVT0852", u"CLSID"},
                 [](const TInvestigateItem& item, String& row) {
                   // The CLSID is used twice, as the text of the last cell and as the source of
                   // the script link appended to it.
                   const String clsid = item.GetAttrAsString(u"CLSID");
                   String link;
                   MakeCLSIDScriptLink(clsid, link);
                   row += HTMLFileCell(item, 11);
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"ExtName"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                   row += u"<TD>" + HTMLCellText(clsid, true) + link;
                 });
  return false;
}

bool TExplorerExtInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"ExplorerExt", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    // The XML carries the number and not ExtTypeTxt, so a reader of it has to know
                    // that 1 is an approved extension and 2 a column handler.
                    item.AppendAttrAsXMLValue(text, u"ExtType");
                    item.AppendAttrAsXMLValue(text, u"ExtName");
                    AppendWithBlank(text, RegKeyXMLPiece(item));
                    item.AppendAttrAsXMLValue(text, u"CLSID");
                  });
  return false;
}
