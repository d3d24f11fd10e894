#pragma once
// TZozizirDLG, the snapshot tool window's state and logic without Qt. Page 1 takes a snapshot of
// the folders ticked in a drive tree and saves it to a ".frz" file; page 2 loads such a file,
// compares it with the disk and lists the differences, from which files can be quarantined or
// deleted. It owns one TZozizir. The entry point is ShowZozizirDialog.

#include <functional>
#include <memory>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "shell/ZShellTree.h"
#include "shell/uControls.h"
#include "shell/zZozizir.h"

struct TZozizirRow {
  String Caption;  // the path
  String Size;
  String Change;  // translated
  bool Checked = false;
};

class TZozizirDLG {
 public:
  TZozizirDLG();

  TGUILink FGUILink;
  TSetupLink FSetupLink;
  bool StopF = false;
  TZozizir Zozizir;
  Integer ScanCount = 0, FoundCount = 0;
  TStringList MackList, ExcludeMackList;

  TStatusBarState StatusBar{u"StatusBar"};
  Integer PageIndex = 0;  // PageControl: 0 take, 1 compare
  TEditState feZozizirFileOUT{u"feZozizirFileOUT"};
  TZShellTreeView ZShellTreeView;
  bool TreeEnabled = true;
  TRadioGroupState rgFileTypes{u"rgFileTypes"};
  TCheckBoxState cbIncludeFiles{u"cbIncludeFiles"};
  TEditState edIncludeFiles{u"edIncludeFiles"};
  TCheckBoxState cbExcludeFiles{u"cbExcludeFiles"};
  TEditState edExcludeFiles{u"edExcludeFiles"};
  TRadioGroupState rgCreateDBMode{u"rgCreateDBMode"};
  TButtonState mbStart{u"mbStart"}, mbStop{u"mbStop"};
  TEditState feZozizirFileIN{u"feZozizirFileIN"};
  TButtonState mbStart1{u"mbStart1"}, mbStop1{u"mbStop1"};
  Integer CompareDiskDBPage = 0;  // pcCompareDiskDB: 0 options, 1 log, 2 results
  TRadioGroupState rgCompareMode{u"rgCompareMode"};
  TCheckBoxState cbExcludeGoodFiles{u"cbExcludeGoodFiles"};
  TCheckBoxState cbExcludeWindowsTrusted{u"cbExcludeWindowsTrusted"};
  TLogMemoState CompareLogMemo{u"CompareLogMemo"};
  std::vector<TZozizirRow> lvFoundFiles;  // kept sorted by caption
  // Above an empty result: that nothing changed, or that what changed is left out (a message key
  // text; empty while there are rows or no comparison ran).
  String ResultNotice;
  Integer LeftOutCount = 0;  // differences the last comparison left out (known good, trusted)
  TButtonState mbQurantineChecked{u"mbQurantineChecked"}, mbDeleteChecked{u"mbDeleteChecked"};

  std::function<Integer(bool& AQuarantine)> OnAskDeleteMode;
  std::function<void(const TStringList& AFiles, const TSetupLink&, const TGUILink&)> OnSystemClean;
  std::function<void()> OnPump;
  std::function<void()> OnChanged;

  // Stores the links and presets both file names.
  void Prepare(const TGUILink& AGUILink, const TSetupLink& ASetupLink);
  void TreeNodeStateIconClick(TZTreeNode* Node);
  void SetParentStatus(TZTreeNode* ANode);
  void UpdateMaskControls();
  void CreateMaskList();
  void AddToLog(const String& S);
  bool ZozizirFilterFile(const String& AName);
  void ZozizirScanFile(TZozizirDir* Sender, const String& ObjName, TZozizirFile* F1);
  void ZozizirCmpFile(TZozizirDir* Sender, const String& ObjName, Integer ACode, TZozizirFile* F1,
                      TZozizirFile* F2);
  void mbStartClick();
  void mbStart1Click();
  void mbStopClick() { StopF = true; }
  // The compare field changed: Start is on while it names a snapshot file that is there.
  void FileInChanged();
  // The newest snapshot file (".frz") of a folder, empty when it holds none.
  static String NewestSnapshot(const String& AFolder);
  // The page control refuses a change while a run goes on.
  bool CanChangePage() const { return mbStart.Enabled && mbStart1.Enabled; }
  void mbQurantineCheckedClick();
  void mbDeleteCheckedClick();
  void TimerTick();

 private:
  void AddTreeDirs(TZTreeNode* ANode);
  void Changed() {
    if (OnChanged) OnChanged();
  }
};

bool ShowZozizirDialog(const TGUILink& AGUILink, const TSetupLink& ASetupLink);
using TZozizirDialogRunner = std::function<bool(TZozizirDLG& ADialog)>;
void SetZozizirDialogRunner(TZozizirDialogRunner ARunner);
bool HasZozizirDialogRunner();
