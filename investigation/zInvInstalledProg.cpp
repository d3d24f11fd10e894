/*
 * Collects the programs registered under the machine's Uninstall key, reports them, and can delete
 * one program's key. Refresh runs ScanUninstallKey once for each registry view it can switch to,
 * and the scan marks its items with the view in Is64. DeleteItem takes the redirectors mode for
 * the deletion from that mark. Items keep only the bare subkey name in RegKey, so DeleteItem and
 * DeleteItemTarget both rebuild the full path from kUninstall.
 */
#include "investigation/zInvInstalledProg.h"

#include <memory>

#include "core/zHTMLXML.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "investigation/zHTMLTemplate.h"
#include "rtl/SysUtils.h"

namespace {

// The scan and the deletion both build their paths from this constant. The two must keep using the
// same path, or a stored RegKey would no longer name the key it was read from.
const String kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A text value of the open key; empty when it is missing or holds no text.
String ReadText(TRegistry& AReg, const String& AName) {
  try {
    // The type is checked first so that a number or binary value under one of these names counts
    // as empty text. Catching the exception limits a damaged value to its own attribute, and the
    // scan goes on.
    const TRegDataType t = AReg.GetDataType(AName);
    if (t != rdString && t != rdExpandString) return String();
    return AReg.ReadString(AName);
  } catch (const Exception&) {
    return String();
  }
}

}  // namespace

bool TInstalledProgInvestigate::Refresh() {
  DefQRComment = u"$QVT1922";
  Items->Clear();
  {
    // The inner block limits the guard's lifetime to the two scans.
    TRedirectorsModeGuard restore;
    if (SetRedirectorsMode(0)) ScanUninstallKey();
    // The 64-bit view exists only on 64-bit Windows (elsewhere every mode is the native one).
    if (IsWow64() && SetRedirectorsMode(3)) ScanUninstallKey();
  }
  // Sorting waits for both scans, so entries of the two views end up in one list by name. A
  // program registered in both views has an item for each, told apart by Is64.
  Items->Sort(u"DisplayName", false);
  return true;
}

bool TInstalledProgInvestigate::ScanUninstallKey() {
  DefQRComment = u"$QVT0973";
  // The view is asked for once per scan, and every item of this pass gets the same answer.
  const bool is64 = Is64BitRegistryView();
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(kUninstall)) return false;
  TStringList names;
  reg.GetKeyNames(names);
  // The same object goes on to open each subkey by its path from the root key, so the parent is
  // closed first.
  reg.CloseKey();
  for (int i = 0; i < names.Count(); ++i) {
    const String& name = names[i];
    // A subkey that cannot be opened is passed over and the remaining ones are still read.
    if (!reg.OpenKeyReadOnly(kUninstall + u"\\" + name)) continue;
    const String displayName = ReadText(reg, u"DisplayName");
    // An entry without a DisplayName gives no item. Since ReadText answers empty for a value that
    // is not text, such a DisplayName also leaves the entry out.
    if (!displayName.empty()) {
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsString(u"RegRoot", RootKeyToStr(win::HKEY_LOCAL_MACHINE));
      item->SetAttrAsString(u"RegKey", name);
      // The mere presence of IsMinorUpgrade makes the record type 2; its data is not looked at.
      item->SetAttrAsInt(u"RecType", reg.ValueExists(u"IsMinorUpgrade") ? 2 : 1);
      item->SetAttrAsString(u"DisplayName", displayName);
      for (const char16_t* v : {u"DisplayVersion", u"InstallLocation", u"UninstallString",
                                u"Publisher", u"InstallDate"})
        item->SetAttrAsString(StringView(v), ReadText(reg, v));
      item->SetAttrAsBool(u"Is64", is64);
      item->SetAttrAsString(u"Is64txt", is64 ? u"x64" : u"x32");
      AddItem(std::move(item));
    }
    reg.CloseKey();
  }
  return true;
}

TBaseInvestigate::TDeleteTarget TInstalledProgInvestigate::DeleteItemTarget(
    const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  // An empty target is the answer for an unknown item or one that lacks either attribute.
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S")) return {};
  TDeleteTarget t = RegKeyDeleteTarget(item->GetAttrAsString(u"RegRoot"),
                                       kUninstall + u"\\" + item->GetAttrAsString(u"RegKey"));
  t.Stays = u"$QVT2809";  // the program's files stay
  return t;
}

Integer TInstalledProgInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"RegRoot:S,RegKey:S")) return INV_OP_FAILED;
  const win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  const String key = item->GetAttrAsString(u"RegKey");
  // One subkey of Uninstall: never the Uninstall key itself or a key beside it.
  if (!root || Trim(key).empty() || key.find(u'\\') != String::npos) return INV_OP_FAILED;
  TRedirectorsModeGuard restore;
  SetRedirectorsMode(item->GetAttrAsBool(u"Is64") ? 2 : 0);
  TRegistry reg;
  reg.SetRootKey(root);
  // An entry that has already gone is answered as a failure, not as done.
  if (!reg.KeyExists(kUninstall + u"\\" + key)) return INV_OP_FAILED;
  // The item itself stays in Items after a successful deletion; only a new Refresh drops it from
  // the list.
  return reg.DeleteKey(kUninstall + u"\\" + key) ? INV_OP_DONE : INV_OP_FAILED;
}

Integer TInstalledProgInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }

Integer TInstalledProgInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }

bool TInstalledProgInvestigate::CreateHTMLReport(TStrings& ALines, bool) {
  // The caller's hide-good flag is not used: the table is always asked for with false. The seven
  // headings must stay in step with the cells below, which are the name, the view, and the five
  // values of the loop in the same order.
  WriteHTMLTable(
      ALines, false,
      {u"DisplayName", u"$QVT1834", u"DisplayVersion", u"InstallLocation", u"UninstallString",
       u"Publisher", u"InstallDate"},
      [](const TInvestigateItem& item, String& cells) {
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"DisplayName"), true);
        cells += u"<TD>" + item.GetAttrAsString(u"Is64txt");
        for (const char16_t* v : {u"DisplayVersion", u"InstallLocation", u"UninstallString",
                                  u"Publisher", u"InstallDate"})
          cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(StringView(v)), true);
      },
      HTMLWarnColor, false);
  return false;
}

bool TInstalledProgInvestigate::CreateXMLReport(TStrings& ALines, bool) {
  WriteXMLSection(
      ALines, false, u"InstalledProg", false, false,
      [](const TInvestigateItem& item, String& text) {
        // The XML carries the Is64 flag itself, whereas the HTML table shows its text form, x64 or
        // x32.
        for (const char16_t* v : {u"Is64", u"DisplayName", u"DisplayVersion", u"InstallLocation",
                                  u"UninstallString", u"Publisher", u"InstallDate"})
          item.AppendAttrAsXMLValue(text, StringView(v));
      });
  return false;
}
