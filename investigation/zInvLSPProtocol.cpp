/*
 * Decodes the packed binary record of each Winsock protocol entry into an item, lets the Enabled
 * value of an entry be switched, and reports the items as HTML and XML. ReadEntry runs on a key
 * the base class has opened and works on a zero-filled buffer, so a missing or damaged record
 * yields an empty path and name instead of stray bytes. SetEnabled reopens the key from the item's
 * RegRoot and RegKey and changes the item only after the registry write succeeded.
 */
#include "investigation/zInvLSPProtocol.h"

#include <vector>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "investigation/zHTMLTemplate.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

TLSPProtocolInvestigate::TLSPProtocolInvestigate()
    : TLSPCatalogInvestigate(u"Current_Protocol_Catalog", u"$QVT0789", true) {}

void TLSPProtocolInvestigate::ReadEntry(TRegistry& AReg, TInvestigateItem& AItem) {
  std::vector<uint8_t> buf(size_t(LSP_PACKED_ITEM_MAX), 0);
  TRegDataInfo info;
  if (AReg.GetDataInfo(u"PackedCatalogItem", info)) {
    // The size is checked before reading: 887 or 2634 bytes count as damaged, 888 and 2633 do not.
    // A value that does not exist skips this block and leaves no log line.
    bool damaged = info.DataSize < LSP_PACKED_ITEM_MIN || info.DataSize > LSP_PACKED_ITEM_MAX;
    if (!damaged) {
      try {
        // The count really read is checked too, as it may differ from the size announced.
        damaged = AReg.ReadBinaryData(u"PackedCatalogItem", buf.data(), LSP_PACKED_ITEM_MAX) <
                  LSP_PACKED_ITEM_MIN;
      } catch (const Exception&) {
        damaged = true;  // not binary data
      }
    }
    if (damaged) {
      // A failed or short read may have filled part of the buffer; clearing it keeps half a path
      // from being taken for a library.
      std::fill(buf.begin(), buf.end(), uint8_t(0));
      AddToDebugLog(u"Winsock catalog: damaged PackedCatalogItem (" + IntToStr(info.DataSize) +
                    u" bytes) in " + AItem.GetAttrAsString(u"RegKey"));
    }
  }
  // The library path: ANSI, up to its zero byte, within its 260 bytes.
  size_t len = 0;
  while (len < size_t(LSP_PACKED_PATH_SIZE) && buf[len]) ++len;
  const String path =
      AnsiToString(std::string_view(reinterpret_cast<const char*>(buf.data()), len));
  AItem.SetAttrAsString(u"BinFile", NormalizeFileName(path));
  try {
    AItem.SetAttrAsString(u"ProtocolName", ResolveIndirectString(AReg.ReadString(u"ProtocolName")));
  } catch (const Exception&) {
    // a value of another kind: no ProtocolName
  }
  String name;
  for (Integer i = 0; i < LSP_PROTOCOL_NAME_CHARS; ++i) {
    // The last character read lies at 376 + 2 * 254 = 884, so its two bytes stay within the 888 of
    // the shortest accepted record.
    const char16_t c = char16_t(GetLE16(&buf[size_t(LSP_PACKED_PROTOCOL_OFS + 2 * i)]));
    if (!c) break;
    name += c;
  }
  AItem.SetAttrAsString(u"DisplayString", name);
  AItem.SetAttrAsString(u"BinFile", CompleteWithSystemDir(AItem.GetAttrAsString(u"BinFile")));
}

Integer TLSPProtocolInvestigate::SetEnabled(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Enabled:N, RegRoot:S, RegKey:S")) return INV_OP_FAILED;
  // A request for the state the item already has fails: after a successful enable, a second one
  // answers INV_OP_FAILED.
  if (item->GetAttrAsInt(u"Enabled") == (AEnable ? 1 : 0)) return INV_OP_FAILED;
  win::HKEY root = StrToRootKey(item->GetAttrAsString(u"RegRoot"));
  if (!root) return INV_OP_FAILED;
  TRegistry reg;
  reg.SetRootKey(root);
  // With false the key is not created, so an entry deleted in the meantime is not brought back as
  // a key holding only Enabled.
  if (!reg.OpenKey(item->GetAttrAsString(u"RegKey"), false)) return INV_OP_FAILED;
  try {
    reg.WriteInteger(u"Enabled", AEnable ? 1 : 0);
  } catch (const Exception&) {
    return INV_OP_FAILED;
  }
  item->SetAttrAsInt(u"Enabled", AEnable ? 1 : 0);
  return INV_OP_DONE;
}

Integer TLSPProtocolInvestigate::EnableItem(const String& AItemUID) {
  return SetEnabled(AItemUID, true);
}

Integer TLSPProtocolInvestigate::DisableItem(const String& AItemUID) {
  return SetEnabled(AItemUID, false);
}

bool TLSPProtocolInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(ALines, AHideGoodFiles,
                 {u"Protocol Name", u"$QVT0307", u"$QVT1834", u"$QVT0581", u"$QVT0852"},
                 [](const TInvestigateItem& item, String& row) {
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"ProtocolName"), true);
                   row += HTMLFileCell(
                       item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE);
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                 });
  return false;
}

bool TLSPProtocolInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"SPI_PROTOCOL", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"ProtocolName");
                    AppendWithBlank(text, LSPRegKeyXML(item));
                  });
  return false;
}
