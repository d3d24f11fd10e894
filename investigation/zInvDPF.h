#pragma once
// The collector of the browser's downloaded program files: the distribution units of the code
// store database (controls and packages installed from a web page), active and switched off (the
// "-" twin of the list key), under HKLM and HKCU, with the address each was fetched from.

#include "investigation/zInvestigate.h"
#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// The list key of the distribution units.
extern const char16_t* const DPFListKey;

// Downloaded program files collector. Items: Enabled, RegRoot, RegKey (the list key, with "-"
// when switched off), CLSID (the unit's name), CodeBase, BinFile (the server file of the unit as
// a class, empty when it is none). After Refresh the redirectors mode is native (0). Registry
// errors of the item operations reach the caller as ERegistryException.
class TDPFInvestigate : public TBaseInvestigate {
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
};
