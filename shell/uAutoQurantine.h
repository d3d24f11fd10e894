#pragma once
// Automatic quarantine: copies into the quarantine store every file that the chosen groups of
// autostart and extension points list (processes, kernel modules, services, autorun entries,
// browser helpers...). Nothing is judged. RunAutoQuarantine takes a comma-separated list of the
// section tags shared with the system-check report ("-ALL-" for every section); the dialog
// TAutoQurantine lets the user tick the sections.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

// Quarantines the files of every selected section, one collector at a time; always true.
bool RunAutoQuarantine(const String& ASections);

class TAutoQurantine {
 public:
  TAutoQurantine();
  String Caption = u"$QVT0047";
  String HelpKeyword = u"t_autoquarantine";
  TPanelState gbSections{u"gbSections"};
  TCheckBoxState cbProcess{u"cbProcess"}, cbProcessLib{u"cbProcessLib"}, cbService{u"cbService"},
      cbKernelModules{u"cbKernelModules"}, cbAutorun{u"cbAutorun"}, cbOpenPorts{u"cbOpenPorts"},
      cbSPI{u"cbSPI"}, cbIEExt{u"cbIEExt"}, cbExplorerExt{u"cbExplorerExt"},
      cbPrintExt{u"cbPrintExt"}, cbTaskScheduler{u"cbTaskScheduler"}, cbProtocols{u"cbProtocols"},
      cbDPF{u"cbDPF"}, cbCPL{u"cbCPL"}, cbAS{u"cbAS"}, cbBITS{u"cbBITS"};
  TComboBoxState cbServiceMode{u"cbServiceMode"};
  TProgressBarState ProgressBar{u"ProgressBar"};
  TButtonState btnStart{u"btnStart"}, btnCancel{u"btnCancel"};
  bool Visible = false;  // set by the view while the dialog is shown
  Word ModalResult = 0;

  // Every check box in the order of the dialog.
  std::vector<TCheckBoxState*> CheckBoxes();
  // The tags of the ticked boxes, in the order Start handles them.
  std::vector<String> SelectedTags() const;
  void btnStartClick();
};

using TAutoQurantineService = std::function<void(TAutoQurantine& ADialog)>;
void SetAutoQurantineService(TAutoQurantineService AService);
bool HasAutoQurantineService();
bool ShowAutoQuarantineDialog();

// Runs one section's collector; tests set it to see which sections run. Unset (the default),
// the section's collector is created, refreshed, all its files quarantined and freed.
using TAutoQuarantineSectionRunner = std::function<void(const String& ATag)>;
void SetAutoQuarantineSectionRunner(TAutoQuarantineSectionRunner ARunner);
