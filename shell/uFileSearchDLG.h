#pragma once
// TFileSearchDLG, the file search window's state and logic without Qt: the user ticks folders in a
// drive tree, gives file masks and optional filters (size, creation and modification date as filter
// rows, text contained in the file, known-good and trusted files left out), and starts the search;
// matching files are logged and listed, and ticked results can be quarantined or deleted. The
// search walks follow no links, open regular files only and never enter /proc, /sys or /dev of
// the host. The entry point is ShowFileSearchDialog.

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "shell/ZShellTree.h"
#include "shell/uControls.h"
#include "shell/zFilterEdit.h"

namespace win {
struct WIN32_FIND_DATAW;
}

// An editable drop-down list: its choices and the text typed or chosen.
struct TEditComboState : TItemsState {
  using TItemsState::TItemsState;
  String Text;
};

struct TFileSearchRow {
  String Caption;  // the path
  String Size, Created, Modified;
  bool Checked = false;
};

class TFileSearchDLG {
 public:
  TFileSearchDLG();

  TGUILink FGUILink;
  TSetupLink FSetupLink;
  Integer OrderField = 0;
  bool StopF = false;
  Integer SizeMin = 0, SizeMax = 0;
  Integer DateCMin = 0, DateCMax = 0, DateMMin = 0, DateMMax = 0;
  String TextStr;
  Integer ScanCount = 0, FoundCount = 0;
  TStringList MackList;

  TZShellTreeView ZShellTreeView;
  TEditComboState edFilter{u"edFilter"};
  TFilterEdit feSize, feDateC, feDateM;
  TCheckBoxState cbSearchText{u"cbSearchText"};
  TEditState edText{u"edText"};
  TCheckBoxState cbExcludeGoodFiles{u"cbExcludeGoodFiles"};
  TCheckBoxState cbExcludeWindowsTrusted{u"cbExcludeWindowsTrusted"};
  TCheckBoxState cbAddFiles{u"cbAddFiles"};
  TButtonState mbStart{u"mbStart"}, mbStop{u"mbStop"};
  TButtonState sbCopyToQurantine{u"sbCopyToQurantine"}, mbDelete{u"mbDelete"};
  TLogMemoState LogMemo{u"LogMemo"};
  std::vector<TFileSearchRow> lvFoundFiles;
  TStatusBarState StatusBar{u"StatusBar"};

  // The delete-mode question (mode 0 cancelled, 1 delete, 2 delete and clean the registry; the
  // quarantine choice) and the registry clean-up after deletion: the delete-mode dialog and
  // ExtSystemClean unless replaced.
  std::function<Integer(bool& AQuarantine)> OnAskDeleteMode;
  std::function<void(const TStringList& AFiles, const TSetupLink&, const TGUILink&)> OnSystemClean;
  // Pumps pending window messages (the view sets it); notified after changes the view shows.
  std::function<void()> OnPump;
  std::function<void()> OnChanged;

  // Stores the links, empties MackList, enables the trust check when it can run.
  void Prepare(const TGUILink& AGUILink, const TSetupLink& ASetupLink);
  void RefreshDrives();
  void TreeNodeStateIconClick(TZTreeNode* Node);
  void SetParentStatus(TZTreeNode* ANode);
  // Tree popup: tag 1 fixed, 2 CD-ROM, 3 removable drives.
  void SelectDrivesByTag(Integer ATag);

  bool CreateMaskList();
  bool MatchesMask(const String& AFileName, const TStringList& AMackList) const;
  void AddToLogMemo(const String& S);
  void mbStartClick();
  void mbStopClick() { StopF = true; }
  bool ScanTreeDirs(TZTreeNode* ARootNode);
  bool ScanDir(const String& ADir, bool AScanSubdir);
  bool CheckFileFilter(const String& APath, const win::WIN32_FIND_DATAW& SR);
  // Whether the file holds the search text (ANSI bytes, letter case ignored).
  bool FileContainsText(const String& AFileName) const;
  void SortRows(Integer AColumn);
  void CheckAll(int AHow);  // 0 tick, 1 untick, 2 invert
  void sbCopyToQurantineClick();
  void mbDeleteClick();

 private:
  void Changed() {
    if (OnChanged) OnChanged();
  }
  std::set<std::pair<uint64_t, uint64_t>> FVisited;
};

// Creates the window, runs it modally with the links, frees it; true when closed with OK. The
// shell's view registers how it is shown (SetFileSearchDialogRunner); without one nothing is shown.
bool ShowFileSearchDialog(const TGUILink& AGUILink, const TSetupLink& ASetupLink);
using TFileSearchDialogRunner = std::function<bool(TFileSearchDLG& ADialog)>;
void SetFileSearchDialogRunner(TFileSearchDialogRunner ARunner);
bool HasFileSearchDialogRunner();
