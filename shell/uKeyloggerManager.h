#pragma once
// The keylogger manager (form "KeyloggerManager", caption "$QVT0394", help keyword
// "t_InjectedDll"): the modules of the own process that may have been injected into it, each with
// the reason, its clean-file verdict, a keylogger score and the verdict of the keyboard-call trace;
// refresh, an HTML report, quarantine and web look-ups. TKeyloggerManager holds the list and the
// logic without Qt; ShowKeyloggerManager shows it through the window service the shell sets (its
// Qt view), or, without one, only builds the list.

#include <functional>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TModuleInfo;

struct TKeyloggerInfo {
  String FileName;     // NormalizeFileName of the module's path
  String Msg;          // the translated reason
  String TraceResult;  // GetModuleTraceResult of the module
  Integer CheckResult = -1;  // clean-file verdict, 0 known good
  double NeiroResult = -1;   // keylogger score in percent
};
using TKeyloggerInfoArray = std::vector<TKeyloggerInfo>;

class TKeyloggerManager {
 public:
  TKeyloggerManager();

  TKeyloggerInfoArray FModulesList;

  // Tool bar and pop-up menu.
  TButtonState sbRefresh{u"sbRefresh"}, sbSaveLog{u"sbSaveLog"}, sbRVWRep{u"sbRVWRep"},
      sbCopyToQurantine{u"sbCopyToQurantine"}, sbQuarantineAll{u"sbQuarantineAll"};
  TMenuItemState mmQurantine{u"mmQurantine"}, MenuItem5{u"MenuItem5"}, MenuItem6{u"MenuItem6"},
      MenuItem7{u"MenuItem7"};
  // The grid: rows (the first fixed) and the selected row.
  Integer RowCount = 2;
  Integer Row = 1;

  void RefreshList();
  void CheckModule(const TModuleInfo& AModule);
  void AddFoundModule(const String& AModuleName, const String& AReason, const TModuleInfo& AModule);
  bool CreateHTMLReport(TStrings& ALines, bool HideGoodFiles) const;
  void AddAllToQurantine();

  // Grid texts: the header (row 0) and the record of row r - 1; empty beyond the list.
  String CellText(Integer ACol, Integer ARow) const;
  // The record's CheckResult is 0: drawn green.
  bool RowIsGood(Integer ARow) const;
  // A click on a row: sbCopyToQurantine only for a record that is not known good.
  void SelectRow(Integer ARow);
  // The record of the selected row, nullptr outside the list.
  const TKeyloggerInfo* Selected() const;

  // Commands.
  void sbRefreshClick() { RefreshList(); }
  void sbSaveLogClick();
  void sbCopyToQurantineClick();
  void sbQuarantineAllClick();
  void sbRVWRepClick();
  void MenuItem5Click();
  void MenuItem6Click();
  void MenuItem7Click();

  // The score as the grid and the report show it ("#0.0" and "%").
  static String ScoreText(double AScore);
};

// Shows a filled manager modally; true when closed with OK.
using TKeyloggerManagerService = std::function<bool(TKeyloggerManager& AManager)>;
void SetKeyloggerManagerService(TKeyloggerManagerService AService);
bool HasKeyloggerManagerService();
// Creates the window, builds the list, shows it and frees it (also on an exception). The answer is
// the window's (false without a service).
bool ShowKeyloggerManager();
