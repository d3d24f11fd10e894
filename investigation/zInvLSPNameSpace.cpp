/*
 * Reads one provider entry of the Winsock name-space catalog into the attributes of an item and
 * prints the collected items as an HTML table and an XML section. The base class walks the catalog
 * and calls ReadEntry with the entry's key already open; the reports then work from the stored
 * attributes alone and do not go back to the registry. Enabling and disabling are refused.
 */
#include "investigation/zInvLSPNameSpace.h"

#include "core/zHTMLXML.h"
#include "core/zPathMacros.h"
#include "core/zRegistry.h"
#include "core/zSysFacts.h"
#include "investigation/zHTMLTemplate.h"
#include "rtl/Guid.h"
#include "rtl/SysUtils.h"

// The last argument leaves the redirectors mode native after Refresh and SearchErrors; the
// protocol collector passes true there.
TLSPNameSpaceInvestigate::TLSPNameSpaceInvestigate()
    : TLSPCatalogInvestigate(u"Current_NameSpace_Catalog", u"$QVT0982", false) {}

void TLSPNameSpaceInvestigate::ReadEntry(TRegistry& AReg, TInvestigateItem& AItem) {
  // Unlike the other values, an unreadable Enabled still sets its attribute, to 0, so the HTML
  // report shows such a provider with the text of the disabled state.
  try {
    AItem.SetAttrAsInt(u"Enabled", AReg.ReadInteger(u"Enabled"));
  } catch (const Exception&) {
    AItem.SetAttrAsInt(u"Enabled", 0);
  }
  try {
    // The path is normalized before the system folder is tried. If LibraryPath cannot be read,
    // BinFile stays unset.
    AItem.SetAttrAsString(
        u"BinFile", CompleteWithSystemDir(NormalizeFileName(AReg.ReadString(u"LibraryPath"))));
  } catch (const Exception&) {
  }
  try {
    AItem.SetAttrAsInt(u"SupportedNameSpace", AReg.ReadInteger(u"SupportedNameSpace"));
  } catch (const Exception&) {
  }
  try {
    AItem.SetAttrAsString(u"DisplayString",
                          ResolveIndirectString(AReg.ReadString(u"DisplayString")));
  } catch (const Exception&) {
  }
  // ProviderId: exactly the 16 bytes of a GUID; a shorter or longer value is no identifier.
  try {
    uint8_t guid[16] = {};
    if (AReg.ReadBinaryData(u"ProviderId", guid, sizeof guid) == Integer(sizeof guid))
      AItem.SetAttrAsString(u"CLSID", GUIDToString(GUIDFromBytes(guid)));
  } catch (const Exception&) {
  }
  try {
    AItem.SetAttrAsInt(u"Version", AReg.ReadInteger(u"Version"));
  } catch (const Exception&) {
  }
}

Integer TLSPNameSpaceInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }

Integer TLSPNameSpaceInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }

bool TLSPNameSpaceInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  // The cells must be appended in the order of the seven captions. HTMLFileCell is the one added
  // without a TD in front.
  WriteHTMLTable(
      ALines, AHideGoodFiles,
      {u"$QVT0787", u"$QVT1051", u"$QVT0307", u"$QVT1834", u"$QVT0581", u"$QVT0852", u"GUID"},
      [](const TInvestigateItem& item, String& row) {
        row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"DisplayString"), true);
        row += u"<TD>" + String(item.GetAttrAsBool(u"Enabled") ? u"$QVT0052" : u"$QVT0468");
        row += HTMLFileCell(item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE);
        row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
        row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
        row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
        row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"CLSID"), true);
      });
  return false;
}

bool TLSPNameSpaceInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"SPI_NAMESPACE", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    // Enabled goes out as its stored number here, not as a text.
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    item.AppendAttrAsXMLValue(text, u"SupportedNameSpace");
                    item.AppendAttrAsXMLValue(text, u"DisplayString");
                    AppendWithBlank(text, LSPRegKeyXML(item));
                    item.AppendAttrAsXMLValue(text, u"CLSID");
                  });
  return false;
}
