#pragma once
// The installed programs collector: the programs registered for uninstallation under
// HKEY_LOCAL_MACHINE in both registry views (64-bit Windows), sorted by name; its one action
// removes a program's uninstall entry.

#include "investigation/zInvestigate.h"
#include "rtl/RtlTypes.h"

class TInstalledProgInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  // Deletes the program's uninstall key (with its subkeys) in the registry view the item was read
  // in: 0 when it was deleted, 1 for an unknown item, a missing attribute or a failed deletion.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  Integer EnableItem(const String& AItemUID) override;   // 2: not offered
  Integer DisableItem(const String& AItemUID) override;  // 2: not offered
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  // One item per subkey with a DisplayName, in the current registry view; false when the
  // Uninstall key cannot be opened.
  bool ScanUninstallKey();
};
