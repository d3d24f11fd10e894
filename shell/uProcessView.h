#pragma once
// The process viewer: the running processes with the facts of their executable files, the modules
// of the selected process and the top-level windows it owns, each file judged by the clean-file
// list and its digital signature. TProcessView holds the lists, the file-facts cache, sorting, the
// grid texts and colours, the reports (HTML and XML fragments) and the actions of its buttons and
// menus without Qt; shell/uProcessViewView.h shows it. The system-check report and the automatic
// quarantine create it hidden and only use its lists, reports and AddAllToQurantine.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/zSysProcessInfo.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

// One row of the process list or of the module list (module rows: PID is the load address, Size
// the image size in memory).
struct TProcessFileInfo {
  String ProcessName;
  uint64_t PID = 0;
  uint32_t Size = 0;
  String Descr;
  String LegalCopyright;
  String MD5;
  Integer CheckResult = -1;
  Integer VirResult = -1;
  String VirName;
  Integer Visible = 0;
  String FullProcessName;
  TDateTime FileDateTime = 0;
  Integer VisibleLevel = 0;  // 0 listed, 1 native query only, 2 ntdll copy only, 3 hidden checks
  String Prim;
  String CmdLine;
  bool WOW64 = false;
  uint32_t EPROCESS = 0;
  uint64_t WorkingSetSize = 0;
};
using TProcessInfoArray = std::vector<TProcessFileInfo>;

struct TWindowRec {
  win::HWND Handle = nullptr;
  String Caption;
  bool Visible = false;
  bool Child = false;  // the window has no owner
  bool IsIconic = false;
  uint32_t PID = 0;
  Integer Rect[4] = {0, 0, 0, 0};  // left, top, right, bottom
  String WndClass;
};
using TWindowsList = std::vector<TWindowRec>;

// A grid as the model keeps it: the current row (row 0 is the header) and the row count.
struct TGridState : TControlState {
  using TControlState::TControlState;
  Integer Row = 1;
  Integer RowCount = 2;
};

// How a grid cell is drawn: text, and the highlight colour (green good, red hidden) as background
// when the cell is selected, else as text colour.
enum class TCellColor { Default, Green, Red };

class TProcessView {
 public:
  TProcessView();
  ~TProcessView();
  TProcessView(const TProcessView&) = delete;
  TProcessView& operator=(const TProcessView&) = delete;

  // ---- Lists ----
  bool CreateProcessList();
  bool CreateModuleList(uint32_t APID, bool ASortModules);
  bool CreateWindowsList(uint32_t APID);
  bool RefreshProcessDetail();
  bool SortData(Integer AKeyField, TProcessInfoArray& InfoArray);
  static bool CompareItems(const TProcessFileInfo& I1, const TProcessFileInfo& I2,
                           Integer AKeyField);
  Integer SearchFileInfoInCache(const TProcessFileInfo& AInfo) const;
  void FillFileInfoFromCache(TProcessFileInfo& AInfo, Integer Indx) const;
  void AddFileToCache(const TProcessFileInfo& AInfo);
  void ClearCache();

  // Prepares and fills the window, then shows it through the view service; true after OK.
  bool Execute();

  // ---- Grid texts and colours (row from 1; beyond the list: empty) ----
  static const std::vector<String>& ProcessColumns();
  static const std::vector<String>& ModuleColumns();
  static const std::vector<String>& WindowColumns();
  String ProcessCellText(Integer ACol, Integer ARow) const;
  // The digest column of a row: the MD5, or why there is none (translated).
  static String DigestText(const TProcessFileInfo& r);
  TCellColor ProcessCellColor(Integer ARow) const;
  String ModuleCellText(Integer ACol, Integer ARow) const;
  TCellColor ModuleCellColor(Integer ARow) const;
  String WindowCellText(Integer ACol, Integer ARow) const;

  // ---- Grid events ----
  // The current row of the process grid (whatever moved it: mouse, keys, a sort) is the process
  // every action acts on; its detail (modules, windows) is loaded when it changed.
  void dgProcessListClick();
  void dgDLLClick();
  // Makes the row of that process current; false when the list does not hold it.
  bool SelectProcess(uint64_t APID);
  void ProcessHeaderClick(Integer ACol);
  void ModuleHeaderClick(Integer ACol);
  void pbDetailChange(Integer APageIndex);  // 1: the window page
  void pcMainChange();
  void cbCalkMD5SummClick();

  // ---- Reports ----
  bool CreateHTMLProcessLog(TStrings& ALines, bool HideGoodFiles, Integer AddDllReport);
  bool CreateHTMLModulesLog(TStrings& ALines, bool HideGoodFiles, bool CreateTableTag);
  bool CreateXMLProcessLog(TStrings& ALines, bool HideGoodProcess, bool HideGoodDLL);
  static String FormatVisible(Integer ALevel);
  void sbSaveProcLogClick();
  void sbSaveDLLLogClick();

  // ---- Actions ----
  void AddAllToQurantine();
  void sbRefreshPrClick();
  void sbRVWRepClick();
  void sbTerminateProcessClick();
  void sbCopyProcToQurantineClick();
  void sbQuarantineAllClick();
  void sbRefreshDLLClick();
  void sbRVWRepDllClick();
  void sbCopyDllToQurantineClick();
  void sbCopyAllDllToQurantineClick();
  void sbCreateDumpClick();
  void pmiGoogleClick();
  void pmiYandexClick();
  void pmiRamblerClick();
  void N6Click();  // registry search for the process file name
  void N7Click();  // registry search for the full path
  void pmQVTGuard1Click();
  void MenuItem5Click();
  void MenuItem6Click();
  void MenuItem7Click();
  void N9Click();
  void N10Click();
  void DLL1Click();

  // The dump file of a module: the program folder + "DMP\" + its file name with ".mem".
  static String DumpFileName(const TProcessFileInfo& AModule);
  // A file known as good (clean-file list, accepted signature, the System process) that no scan
  // of the run found infected or suspicious: green, and not flagged.
  static bool KnownGood(const TProcessFileInfo& AInfo);
  // The process may be ended from here: never the system process of Windows, and on this
  // computer only what the program may end (platform's MayTerminateProcess).
  static bool MayTerminate(uint64_t APID);
  // A module may be unloaded from the process: never from the system process of Windows.
  static bool MayUnloadFrom(uint64_t APID);

  // ---- State (names as the window keeps them) ----
  String FLastModuleProcessDescr;
  uint32_t FLastProcessID = 0;
  Integer FLastProcessRow = -1;
  std::unique_ptr<TSysProcessInfo> FSysProcessInfo;
  TProcessInfoArray FProcessInfoCache;
  TProcessInfoArray FProcessList;
  TProcessInfoArray FModulesList;
  Integer ProcessOrderKey = 0;
  Integer ModuleOrderKey = 0;
  TWindowsList WindowsList;
  TProcessInfoArray ProcessInfoCache;  // only cleared
  Integer ProcessInfoCacheSize = 2000;

  // Controls.
  TPanelState pcMain{u"pcMain"};
  Integer pcMainPage = 0;
  Integer pbDetailPage = 0;  // 0 modules, 1 windows
  TGridState dgProcessList{u"dgProcessList"};
  TGridState dgDLL{u"dgDLL"};
  TGridState dgWindowsList{u"dgWindowsList"};
  TCheckBoxState cbCalkMD5Summ{u"cbCalkMD5Summ"};
  TCheckBoxState cbCheckFile{u"cbCheckFile"};
  TCheckBoxState cbCheckWinTrust{u"cbCheckWinTrust"};
  TButtonState sbRefreshPr{u"sbRefreshPr"}, sbRVWRep{u"sbRVWRep"},
      sbTerminateProcess{u"sbTerminateProcess"}, sbCopyProcToQurantine{u"sbCopyProcToQurantine"},
      sbQuarantineAll{u"sbQuarantineAll"}, sbSaveProcLog{u"sbSaveProcLog"},
      sbRefreshDLL{u"sbRefreshDLL"}, sbRVWRepDll{u"sbRVWRepDll"},
      sbCopyDllToQurantine{u"sbCopyDllToQurantine"},
      sbCopyAllDllToQurantine{u"sbCopyAllDllToQurantine"}, sbSaveDLLLog{u"sbSaveDLLLog"},
      sbCreateDump{u"sbCreateDump"};
  TMenuItemState pmQVTGuard1{u"pmQVTGuard1"};

  // Called when the lists changed and the grids should be redrawn (the view sets it).
  std::function<void()> OnChanged;

 private:
  void FillFileFacts(TProcessFileInfo& AInfo, bool AIsModule);
  void Changed();
  const TProcessFileInfo* ProcessRecord() const;
  const TProcessFileInfo* ModuleRecord() const;
  bool UniqueModuleHTML(TProcessInfoArray& AModules, const TProcessFileInfo& AModule, uint64_t APID,
                        bool AHide);
  bool UniqueModuleXML(TProcessInfoArray& AModules, const TProcessFileInfo& AModule, uint64_t APID,
                       bool AHide, Integer& AGoodCount);
};

// The window itself: the service shows the prepared model modally and answers whether it was
// closed with OK. Without a service (no display) nothing is shown and the answer is false.
using TProcessViewService = std::function<bool(TProcessView& AView)>;
void SetProcessViewService(TProcessViewService AService);
bool HasProcessViewService();
// The registry search window for a text (the program installs ShowRegSearch).
using TProcessViewRegSearch = std::function<void(const String& AText)>;
void SetProcessViewRegSearch(TProcessViewRegSearch ASearch);
bool HasProcessViewRegSearch();

// The launcher of the main window's menu.
bool ShowProcessView();

// The process section of the system-check report through a hidden viewer (install with
// SetSysCheckProcessReport of investigation/zSysCheck.h).
void SysCheckProcessReport(TStrings& AHTML, TStrings* AXML, bool AWithModules, Byte AOptions);
