#pragma once
// TQurantineByList: the dialog into which the user pastes file names, one per line, each
// optionally followed by ">" and a reason; Start copies every named file (wildcards allowed, in
// the named folder only) into the quarantine store "Quarantine" and writes what it did into the
// dialog's log. The copies go through CopyToInfected: the store's record names are its own, so a
// name from the list never chooses where a copy is written.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TQurantineByList {
 public:
  TQurantineByList();
  String Caption = u"$QVT0225";
  String HelpKeyword = u"t_qrsp";
  TEditState mmFileList{u"mmFileList"};  // the list (its Text holds the lines)
  TEditState mmLog{u"mmLog"};
  TButtonState mbStart{u"mbStart"}, mbCancel{u"mbCancel"};
  TPanelState gbFileList{u"gbFileList"}, gbLog{u"gbLog"};
  Word ModalResult = 0;

  // The log's lines (mmLog.Text joins them).
  std::vector<String> LogLines;
  void AddToLog(const String& AText);
  void mbStartClick();

  // The comment of one list line and the name before its ">" (both as Start uses them).
  static void SplitLine(const String& ALine, String& AName, String& AComment);

 private:
  void QuarantineFile(const String& AName, const String& AComment);
  bool QuarantineOne(const String& AName, const String& AComment);
  void QuarantineMask(const String& AMask, const String& AComment);
};

using TQurantineByListService = std::function<void(TQurantineByList& ADialog)>;
void SetQurantineByListService(TQurantineByListService AService);
bool HasQurantineByListService();
// Creates the dialog, shows it modally through the service and frees it; true when it closed with
// OK (which the dialog itself never sets).
bool ShowQuarantineByListDialog();
