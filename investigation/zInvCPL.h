#pragma once
// TCPLInvestigate: the control-panel applets (".cpl" files) of the Windows folder and of the
// system folder, with the applets switched off into their "DisabledCPL" subfolders. Disabling
// moves the applet into that subfolder, enabling moves it back; deletion removes the file.

#include "investigation/zInvestigate.h"

class TCPLInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  // Deletes BinFile in the item's file view once a copy of it is in the quarantine: 0 when the
  // applet is gone (also by an earlier call), 1 for an unknown item, one without BinFile, or an
  // applet that was not copied or is still there.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // Moves a switched-off applet back into its folder: 0 when moved, 1 for an unknown item, one
  // that is enabled already, or a move that failed (the item then stays as it was).
  Integer EnableItem(const String& AItemUID) override;
  // Moves an enabled applet into the "DisabledCPL" subfolder of its folder (made when missing);
  // an applet of that name already there is never overwritten.
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanFolder(const String& AFolder, const String& ASubFolder, bool AEnabled);
  Integer MoveItem(const String& AItemUID, bool AEnable);
};
