#pragma once
// The collector of the pluggable protocol filters and handlers of the URL machinery (the entries
// under HKLM's PROTOCOLS key), active and switched off (the "-" twin of each list key), with the
// server file of each entry's class.

#include "investigation/zInvestigate.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Protocol handlers collector. Items: Enabled, RegRoot ("HKEY_LOCAL_MACHINE"), RegKey (the
// entry's own key), ProtocolType (1 filter, 2 handler), ProtocolTypeTxt, CLSID, BinFile, Prim (the
// entry's default value). After Refresh the redirectors mode is native (0). Registry errors of the
// item operations reach the caller as ERegistryException.
class TProtocolsInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanRoot(const String& ASuffix, bool AEnabled);
};

// The list key of a ProtocolType (1 or 2; empty for another) and its type text.
String ProtocolListKey(Integer AProtocolType);
String ProtocolTypeText(Integer AProtocolType);
