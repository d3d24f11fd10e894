/*
 * Lists the computer's network shares and reports them as an HTML table and an XML section.
 * Refresh empties the list and fills it from the share list ordered by remark, and both reports
 * keep that order. Deleting, enabling and disabling are refused.
 */
#include "investigation/zInvNetShares.h"

#include "core/zHTMLXML.h"
#include "core/zTranslateDB.h"
#include "engine/zMSNetInfo.h"
#include "investigation/zHTMLTemplate.h"

bool TNetSharesInvestigate::Refresh() {
  DefQRComment = u"$QVT0562";
  Items->Clear();
  ScanShares();
  return true;
}

void TNetSharesInvestigate::ScanShares() {
  // The list object and the share list are owned here, so they go also when adding fails.
  std::unique_ptr<TCustomMSNetInfo> info = CreateMSNetInfo();
  TNetShareInfoArray shares;
  info->CreateShareList(shares);
  // Sorting comes before the items are made, because the reports walk them in the order in which
  // they were added.
  TCustomMSNetInfo::OrderList(shares, 1);  // by remark, without case
  for (const TNetShareInfo& share : shares) {
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"NetName", share.NetName);
    item->SetAttrAsString(u"Remark", share.Remark);
    item->SetAttrAsString(u"Path", share.Path);
    item->SetAttrAsInt(u"Connections", share.CurUsers);
    // The list takes over the item here, so it must be complete by now and not be used afterwards.
    AddItem(std::move(item));
  }
}

Integer TNetSharesInvestigate::DeleteItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TNetSharesInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TNetSharesInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }

// The hide flag is ignored, since a share is listed without any file check. The open connections
// appear only in the XML report.
bool TNetSharesInvestigate::CreateHTMLReport(TStrings& ALines, bool) {
  ALines.Add(u"<TABLE " + HTMLTableAttrs + u">");
  ALines.Add(u"<TR " + HTMLHeaderRowColor + u">");
  AddHTMLHeaderCell(ALines, u"$QVT0948");
  AddHTMLHeaderCell(ALines, u"$QVT0883");
  AddHTMLHeaderCell(ALines, u"$QVT0802");
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    ALines.Add(u"<TR bgColor=" + HTMLPlainRowColor + u">");
    ALines.Add(u" <TD>" + HTMLCellText(item.GetAttrAsString(u"NetName"), true) + u"<TD>" +
               HTMLCellText(item.GetAttrAsString(u"Path"), true) + u"<TD>" +
               HTMLCellText(item.GetAttrAsString(u"Remark"), true));
  }
  ALines.Add(u"</TABLE>");
  // The captions are translation markers until this call, so it must follow the last line added.
  TranslateStrings(&ALines);
  return false;
}

bool TNetSharesInvestigate::CreateXMLReport(TStrings& ALines, bool) {
  ALines.Add(u" <NET_SHARE>");
  for (int i = 0; i < Items->Count(); ++i) {
    const TInvestigateItem& item = *Items->Items(i);
    String text;
    // NetName is written under the attribute name Name; the remark is left out of this section.
    item.AppendAttrAsXMLValue(text, u"NetName", u"Name");
    item.AppendAttrAsXMLValue(text, u"Path");
    item.AppendAttrAsXMLValue(text, u"Connections");
    ALines.Add(u"  <ITEM " + text + u" />");
  }
  ALines.Add(u" </NET_SHARE>");
  return false;
}
