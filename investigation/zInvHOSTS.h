#pragma once
// THostsInvestigate: the lines of the HOSTS file. Every non-blank line becomes an item (its index
// in the file, the trimmed text, and Enabled 1 for an entry that takes effect, 0 for a comment
// line, as Enabled means for every collector); the
// reports list the active entries, the HTML table with a link that puts "ClearHostsFile;" into
// the page's cure script. Single lines are not changed here.

#include "investigation/zInvestigate.h"

class THostsInvestigate : public TBaseInvestigate {
 public:
  bool Refresh() override;
  Integer DeleteItem(const String& AItemUID) override;  // not offered
  // Both need the rule "Enabled:N, BinFile:S", which no line passes: they answer 1 and change
  // nothing.
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

  const String& HostsFileName() const { return FHostsFileName; }

 private:
  void ScanHostsFile();
  // The lines that take effect: Enabled 1 and a non-blank text.
  static bool IsActiveLine(const TInvestigateItem& AItem);

  String FHostsFileName;
};
