#pragma once
// TLSPProtocolInvestigate: the collector of the Winsock protocol catalog, one item per transport
// provider entry (layered providers included), read from the entry's packed catalog item (the
// provider library's ANSI path, then the protocol-information record with its protocol name).
// A packed item that is too short for the record, too long or not binary is reported in the debug
// log and read as an empty record (no library, so the check lists it and the repair removes it).
// The catalog check and repair are those of TLSPCatalogInvestigate.

#include "investigation/zInvLSPCatalog.h"

// The packed catalog item: the part read, and the least a whole record holds.
constexpr Integer LSP_PACKED_ITEM_MAX = 2633;
constexpr Integer LSP_PACKED_ITEM_MIN = 888;  // path (260) + the record up to its protocol name
constexpr Integer LSP_PACKED_PATH_SIZE = 260;
constexpr Integer LSP_PACKED_PROTOCOL_OFS = 376;
constexpr Integer LSP_PROTOCOL_NAME_CHARS = 255;

class TLSPProtocolInvestigate : public TLSPCatalogInvestigate {
 public:
  TLSPProtocolInvestigate();

  // The catalog key name in use ("Current_Protocol_Catalog" of the Parameters key).
  const String& Current_Protocol_Catalog() const { return FCatalogName; }

  // Need "Enabled:N, RegRoot:S, RegKey:S" and an item not already in that state: the integer
  // value "Enabled" of the entry key; 0, or 1 (entries as collected carry no Enabled).
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  // The five-column table (protocol name, file, bitness, description, copyright); false.
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  // The SPI_PROTOCOL section; false.
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 protected:
  void ReadEntry(TRegistry& AReg, TInvestigateItem& AItem) override;

 private:
  Integer SetEnabled(const String& AItemUID, bool AEnable);
};
