/*
 * Turns the lines of the HOSTS file into items and reports the entries in effect. Refresh finds
 * the file name, empties the collection and has ScanHostsFile fill it while the redirectors mode
 * is switched. Both report writers then walk Items and pass over whatever IsActiveLine turns down.
 * They never open the file themselves, so a report shows the state at the last Refresh.
 */
#include "investigation/zInvHOSTS.h"

#include "core/zHTMLXML.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "rtl/SysUtils.h"

namespace {

const String kSwitchRule = u"Enabled:N, BinFile:S";

}  // namespace

bool THostsInvestigate::Refresh() {
  DefQRComment = u"$QVT1112";
  FHostsFileName = GetHostsFileName();
  Items->Clear();
  SetRedirectorsMode(3);  // the 64-bit system folder on 64-bit Windows
  ScanHostsFile();
  // This is reached after a failed load too, because ScanHostsFile catches the exception and
  // returns normally. The mode therefore does not stay at 3 when the file is missing.
  SetRedirectorsMode(0);
  return true;
}

void THostsInvestigate::ScanHostsFile() {
  TStringList lines;
  try {
    lines.LoadFromFile(FHostsFileName, TEncoding::ANSI);
  } catch (const Exception&) {
    return;  // a missing or unreadable file is an empty collection
  }
  for (int i = 0; i < lines.Count(); ++i) {
    // Trimming comes before both tests below: a line of blanks counts as empty, and an indented
    // "#" lands at index 0, where the Enabled test looks for it.
    const String s = Trim(lines[i]);
    if (s.empty()) continue;
    auto item = std::make_unique<TInvestigateItem>();
    // The index counts blank lines as well, although they give no item. When the second line of a
    // file is blank, the third line gets Indx 2 and LineNo 3.
    item->SetAttrAsInt(u"Indx", i);
    item->SetAttrAsInt(u"LineNo", i + 1);  // the line as an editor numbers it
    item->SetAttrAsString(u"Str", s);
    item->SetAttrAsBool(u"Enabled", s[0] != u'#');  // 1: the line takes effect
    AddItem(std::move(item));
  }
}

bool THostsInvestigate::IsActiveLine(const TInvestigateItem& AItem) {
  return AItem.GetAttrAsBool(u"Enabled") && !Trim(AItem.GetAttrAsString(u"Str")).empty();
}

Integer THostsInvestigate::DeleteItem(const String&) { return INV_OP_NOT_OFFERED; }

// An item that passed the rule would only change in memory; no line carries BinFile, so neither
// operation ever gets that far.
Integer THostsInvestigate::EnableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kSwitchRule)) return INV_OP_FAILED;
  if (item->GetAttrAsInt(u"Enabled") == 1) return INV_OP_FAILED;
  String s = Trim(item->GetAttrAsString(u"Str"));
  while (!s.empty() && s[0] == u'#') s.erase(0, 1);
  item->SetAttrAsString(u"Str", s);
  item->SetAttrAsBool(u"Enabled", true);
  return INV_OP_DONE;
}

Integer THostsInvestigate::DisableItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(kSwitchRule)) return INV_OP_FAILED;
  if (item->GetAttrAsInt(u"Enabled") == 0) return INV_OP_FAILED;
  item->SetAttrAsString(u"Str", u"#" + item->GetAttrAsString(u"Str"));
  item->SetAttrAsBool(u"Enabled", false);
  return INV_OP_DONE;
}

bool THostsInvestigate::CreateHTMLReport(TStrings& ALines, bool) {
  ALines.Add(u"<TABLE " + HTMLTableAttrs + u">");
  ALines.Add(u"<TR " + HTMLHeaderRowColor + u">" + HTMLHeaderCell(u"$QVT0272"));
  bool any = false;
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (!IsActiveLine(item)) continue;
    // The text comes from the file, so it is escaped before it goes into the markup.
    ALines.Add(u"<TR bgColor=" + HTMLWarnColor + u">" + u"<TD><pre><code>" +
               HTMLEscapeLine(item.GetAttrAsString(u"Str")) + u"</code></pre>");
    any = true;
  }
  // The row with the cure link is added only when at least one active line was listed; a file of
  // comments gives a table with just its header.
  if (any)
    ALines.Add(u"<TR bgColor=" + HTMLWarnColor + u">" +
               u"<TD> <a href='Javascript:add_scr_line_q(\"ClearHostsFile;\", 0)'>" +
               TranslateStr(u"$QVT0629") + u"</a>");
  ALines.Add(u"</TABLE>");
  // Header texts went in as message keys, so translation waits until the table is complete.
  TranslateStrings(&ALines);
  return false;
}

bool THostsInvestigate::CreateXMLReport(TStrings& ALines, bool) {
  // The section tags are written even when no line is active, so a reader of the XML finds an
  // empty HOSTS element and not a missing one.
  ALines.Add(u" <HOSTS>");
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    if (!IsActiveLine(item)) continue;
    ALines.Add(u"  <ITEM Line=\"" + XMLStr(item.GetAttrAsString(u"Str")) + u"\" />");
  }
  ALines.Add(u" </HOSTS>");
  return false;
}
