#pragma once
// The collector of the Explorer shell extensions loaded by CLSID: the approved shell extensions
// and the folder column handlers, active and switched off (the "-" twin of each list key), under
// HKLM and HKCU, one item per server file.

#include "investigation/zInvestigate.h"
#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Shell extension collector. Items: Enabled, RegRoot, RegKey (the list key, with "-" when
// switched off), CLSID, BinFile, ExtType (1 approved extension, 2 column handler), ExtName,
// ExtTypeTxt. After Refresh the redirectors mode is native (0). Registry errors of the item
// operations reach the caller as ERegistryException.
class TExplorerExtInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanRoot(win::HKEY ARoot, const String& ASuffix, bool AEnabled);
  Integer SwitchItem(const String& AItemUID, bool AEnable);
};

// The list key of an ExtType (1 or 2; empty for another) and its type text.
String ExplorerExtListKey(Integer AExtType);
String ExplorerExtTypeText(Integer AExtType);
