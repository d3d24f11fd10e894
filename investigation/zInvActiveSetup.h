#pragma once
// TActiveSetupInvestigate: the components registered under Active Setup (the key
// "Software\Microsoft\Active Setup\Installed Components" of HKEY_LOCAL_MACHINE and of
// HKEY_CURRENT_USER), whose "StubPath" command line Windows runs once per user at logon; one
// item per file of that command line. Components switched off by this system live in the sibling
// key named with "-" appended.

#include "investigation/zInvestigate.h"
#include "platform/WinTypes.h"

class TActiveSetupInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  // Deletes RegKey\CLSID with its subkeys under RegRoot: 0, or 1 for an unknown item, one that
  // lacks RegRoot, RegKey or CLSID, or a key that could not be deleted.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // Moves RegKey\CLSID from the "-" key back to the plain key (Enabled 1) or the other way
  // (Enabled 0). 1 for an unknown item, one already in the wanted state, or a move that did not
  // happen (a component of that CLSID already at the target is never overwritten); the item
  // changes only when the move succeeded.
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanComponents(win::HKEY ARoot, const String& AKeySuffix, bool AEnabled);
  Integer MoveItem(const String& AItemUID, bool AEnable);
};
