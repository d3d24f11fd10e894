#pragma once
// TBitsJobInvestigate: the jobs of the Background Intelligent Transfer Service (identity, owner,
// state, times, files and the command line BITS runs when a job completes), one item per file of
// a job. It only reports: its items cannot be deleted, enabled or disabled.

#include "investigation/zInvestigate.h"

class TBitsJobInvestigate : public TBaseInvestigate {
 public:
  // True when the last enumeration covered the jobs of all users, false when it fell back to
  // the current user's jobs.
  bool LastScanAllUsers = false;

  bool Refresh() override;
  Integer DeleteItem(const String& AItemUID) override;   // 2
  Integer EnableItem(const String& AItemUID) override;   // 2
  Integer DisableItem(const String& AItemUID) override;  // 2
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void ScanBitsJobs();
  void AddBitsItem(std::unique_ptr<TInvestigateItem> AItem);
};
