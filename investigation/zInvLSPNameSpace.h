#pragma once
// TLSPNameSpaceInvestigate: the collector of the Winsock name-space provider catalog, one item per
// provider entry, read from the entry's named values (Enabled, LibraryPath, SupportedNameSpace,
// DisplayString, ProviderId, Version), each on its own: a value that cannot be read leaves its
// attribute unset. The catalog check and repair are those of TLSPCatalogInvestigate; Refresh,
// SearchErrors and AutoRepair leave the redirectors mode native.

#include "investigation/zInvLSPCatalog.h"

class TLSPNameSpaceInvestigate : public TLSPCatalogInvestigate {
 public:
  TLSPNameSpaceInvestigate();

  // The catalog key name in use ("Current_NameSpace_Catalog" of the Parameters key).
  const String& Current_NameSpace_Catalog() const { return FCatalogName; }

  // Not offered: 2.
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  // The seven-column table (name, state, file, bitness, description, copyright, GUID); false.
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  // The SPI_NAMESPACE section; false.
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 protected:
  void ReadEntry(TRegistry& AReg, TInvestigateItem& AItem) override;
};
