#pragma once
// TServiceInvestigate: every Win32 service and kernel driver the service control manager knows,
// with state, start image, group and first dependency, split into services and drivers for the
// reports ("Service" and "Drivers" sections, two HTML tables). Item operations: deletion of the
// start image (the registration stays) and switching a service off and on through its start type.

#include "investigation/zInvestigate.h"

// Service types that count as drivers: kernel driver (1), file-system driver (2), adapter (8).
bool IsDriverServiceType(Cardinal AServiceType);

// The value of the service key that keeps the start type a switched-off service had before (the
// twin of "Start", as switched-off entries keep their twins elsewhere).
extern const String kSavedStartValueName;  // "Start-"

class TServiceInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  // Deletes the BinFile file (the 64-bit file view for items with Is64) once a copy of it is in
  // the quarantine; the redirectors mode is native afterwards. 1 for an unknown item, one without
  // BinFile, or a file that was not copied or not deleted.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // "the service" or "the driver" and its name: what Enable and Disable switch.
  String ItemCaption(const String& AItemUID) override;
  // Puts back the start type the service had before DisableItem (demand start when none was
  // kept); 1 when the service is not switched off or the change failed.
  Integer EnableItem(const String& AItemUID) override;
  // Keeps the start type under "Start-" and sets the start type to disabled (4); 1 when it is
  // disabled already or the change failed.
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ListServices();
  void WriteKindTable(TStrings& ALines, bool AHideGoodFiles, bool ADrivers) const;
  void WriteXMLKind(TStrings& ALines, bool AHideGoodFiles, bool ADrivers) const;
};
