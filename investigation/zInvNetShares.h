#pragma once
// TNetSharesInvestigate: the network shares of the computer (name, remark, local path, open
// connections), ordered by remark. It only reports.

#include "investigation/zInvestigate.h"

class TNetSharesInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  Integer DeleteItem(const String& AItemUID) override;   // not offered
  Integer EnableItem(const String& AItemUID) override;   // not offered
  Integer DisableItem(const String& AItemUID) override;  // not offered
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanShares();
};
