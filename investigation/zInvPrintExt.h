#pragma once
// TPrintExtInvestigate: the print monitors and print providers, the libraries the print spooler
// loads into its own process ("SYSTEM\CurrentControlSet\Control\Print\Monitors" and "...\Providers"
// of HKEY_LOCAL_MACHINE; the entries switched off by this system live in the same keys with "-"
// appended). One item per file of an entry's library value.

#include "investigation/zInvestigate.h"

class TPrintExtInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  // Deletes RegKey\ExtKey with its subkeys: 0, or 1 for an unknown item, one that lacks RegRoot,
  // RegKey or ExtKey, or a key that could not be deleted.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // Moves RegKey\ExtKey between the plain key and the "-" key; the item changes only when the
  // move succeeded (an entry of that name already at the target is never overwritten).
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  // Deletes the entry of every item whose library is the named file (SameBinaryName), so that
  // the clean-up after a deletion removes the monitors and providers of a deleted file; true when
  // one was deleted.
  bool DeleteByBinaryName(const String& ABinaryName) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanPrintExt(const String& AKeySuffix, bool AEnabled);
  Integer MoveItem(const String& AItemUID, bool AEnable);
};
