#pragma once
// The system-check dialog: the sections and options of the system-check report, the file to
// write and the report's progress. TSysCheck holds the form's state and its logic without Qt; the
// Qt view (shell/uSysCheckView.h) shows it. The main window's menu opens it through
// ShowSysCheckDialog.

#include <functional>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TSysCheck {
 public:
  TSysCheck();

  TGUILink FGUILink;
  TSetupLink FSetupLink;

  // Sections, in the order of the form (top to bottom).
  TCheckBoxState cbProcess{u"cbProcess"}, cbProcessLib{u"cbProcessLib"}, cbService{u"cbService"},
      cbKernelModules{u"cbKernelModules"}, cbAutorun{u"cbAutorun"}, cbSPI{u"cbSPI"},
      cbOpenPorts{u"cbOpenPorts"}, cbIEExt{u"cbIEExt"}, cbExplorerExt{u"cbExplorerExt"},
      cbPrintExt{u"cbPrintExt"}, cbTaskScheduler{u"cbTaskScheduler"}, cbHosts{u"cbHosts"},
      cbProtocols{u"cbProtocols"}, cbDPF{u"cbDPF"}, cbCPL{u"cbCPL"}, cbAS{u"cbAS"},
      cbExtCheck{u"cbExtCheck"}, cbShare{u"cbShare"}, cbNetDiag{u"cbNetDiag"}, cbBITS{u"cbBITS"},
      cbInstPrg{u"cbInstPrg"};
  // Options.
  TCheckBoxState cbHideGoodFiles{u"cbHideGoodFiles"}, cbAddLastLog{u"cbAddLastLog"},
      cbZipArchive{u"cbZipArchive"}, cbAddScript{u"cbAddScript"}, cbXMLRep{u"cbXMLRep"};
  TProgressBarState ProgressBar{u"ProgressBar"};
  TButtonState mbStart{u"mbStart"}, mbCancel{u"mbCancel"};
  String Caption = u"$QVT0870";
  String HelpKeyword = u"System_Analysis";

  // Every section box with its key, in the form's order.
  std::vector<std::pair<TCheckBoxState*, const char16_t*>> SectionBoxes();

  // The report options of the boxes.
  Byte ReportOptions() const;
  // The section list of the boxes ("LAST_LOG" first when asked), in the report's order.
  String SectionList() const;

  // Asks for the file; with a name: RunSysCheck, the bar back to 0, then the file is opened after
  // the question. False when the dialog was cancelled.
  bool mbStartClick();
  // Runs the report into the file with the progress handler of the dialog; the handler that was
  // set before is put back, also after a failure.
  bool RunSysCheck(const String& AFileName);
  void SysCheckProgress(Integer AMax, Integer ACurrent);

  // Processes pending window messages (set by the view).
  std::function<void()> ProcessMessages;
  // Opens the written file (with confirmation); the view leaves the template's ShellOpenFile.
  std::function<void(const String&)> OpenReport;
};

// The report builder the dialog runs (tests replace it).
using TSysCheckRunner = std::function<bool(const String& AFileName, const String& ASections,
                                           Byte AOptions, const TSetupLink&, const TGUILink&)>;
void SetSysCheckRunner(TSysCheckRunner ARunner);

// The view service: shows the dialog modally; true when it closed with OK.
using TSysCheckDialogService = std::function<bool(TSysCheck& ADialog)>;
void SetSysCheckDialogService(TSysCheckDialogService AService);
bool HasSysCheckDialogService();

// Creates the dialog, runs it with the two links and frees it; the dialog's result.
bool ShowSysCheckDialog(const TGUILink& AGUILink, const TSetupLink& ASetupLink);
