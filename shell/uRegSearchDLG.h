#pragma once
// TRegSearchDLG, the registry search window's state and logic without Qt (form "RegSearchDLG",
// caption "$QVT0758", help keyword "t_regsearch"): the chosen roots are searched for a text in key
// paths, value names and the data of string values (substrings, letter case ignored); the finds are
// listed with check boxes and the checked ones can be exported as a .reg file or deleted. The
// search lets pending window messages run every 10 keys and every 255 values, where Stop and
// closing the window take effect; it works through each key once (its subkeys and values are read
// once), so it holds on the large hives of an offline image. The entry point is ShowRegSearch.

#include <functional>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "shell/uControls.h"

// One find: the caption is the root's name and the key path ("\" and the subkeys; the root itself
// has the empty path).
struct TRegSearchFind {
  String Caption;
  win::HKEY Root = nullptr;
  String ValueName;  // empty for a key-path find
  String ValueData;  // a value find (by its name or its data): the value's text
  String KeyPath;
  Integer FindType = 0;  // 0 key path, 1 value name, 2 value data
  bool Checked = false;
};

class TRegSearchDLG {
 public:
  TRegSearchDLG();

  Integer GlobalKeyCounter = 0;  // keys opened since the window was made
  Integer GlobalCounter = 0;     // not used
  bool StopF = false;
  String SearchText;  // the text of the running search, lower-cased (the edit keeps it as typed)
  Word ModalResult = 0;

  TEditState edSearchTest{u"edSearchTest"};
  TButtonState mbStart{u"mbStart"}, mbStop{u"mbStop"}, mbSave{u"mbSave"};
  TButtonState mbExpReg{u"mbExpReg"}, mbDelKey{u"mbDelKey"};
  TLogMemoState LogMemo{u"LogMemo"};
  std::vector<TRegSearchFind> lvFoundKeys;
  bool SortedByCaption = true;  // off while a search runs
  Integer Selected = -1;        // the selected find
  TCheckBoxState cbSearchInHKLM{u"cbSearchInHKLM"}, cbSearchInHKCU{u"cbSearchInHKCU"},
      cbSearchInHKCR{u"cbSearchInHKCR"}, cbSearchInHKUS{u"cbSearchInHKUS"};
  TCheckBoxState cbSearchInKeyName{u"cbSearchInKeyName"},
      cbSearchInParamName{u"cbSearchInParamName"}, cbSearchInParamVal{u"cbSearchInParamVal"};
  TStatusBarState StatusBar1{u"StatusBar1"};
  TMenuItemState pmOpenRegEdit{u"pmOpenRegEdit"};
  bool Busy = false;  // the hourglass of the deletion

  // Pumps pending window messages (the view sets it); notified when the list changed as a whole
  // (cleared, sorted, items removed) and when one find was appended.
  std::function<void()> OnPump;
  std::function<void()> OnChanged;
  std::function<void(const TRegSearchFind&)> OnFoundAdded;

  // Puts the trimmed text into the edit and shows the window modally (the search starts on
  // Start); true when it was closed with OK.
  bool Execute(const String& ASearchStr);

  void mbStartClick();
  void mbStopClick() { StopF = true; }
  // Searches one key and, first, all its subkeys; false only when a stop was requested.
  bool ScanRegistryKey(win::HKEY ARootKey, const String& APath);
  void AddFoundKey(win::HKEY ARoot, const String& AKeyPath, Integer AFindType,
                   const String& AValueData, const String& AValueName);
  void AddToLog(const String& S);

  // The export: the lines of the checked finds, and the command that saves them.
  void ExportLines(TStrings& ALines) const;
  void mbExpRegClick();
  void mbDelKeyClick();
  void mbSaveClick();
  void CheckAll(int AHow);  // 0 tick, 1 untick, 2 invert
  void pmOpenRegEditClick();

  static String RootName(win::HKEY ARoot);

 private:
  bool ScanKey(win::HKEY ARootKey, const String& APath, const String& ALowerPath, int ADepth);
  void Changed() {
    if (OnChanged) OnChanged();
  }
  void Pump() {
    if (OnPump) OnPump();
  }
  std::vector<win::WCHAR> FValueName;
  std::vector<win::BYTE> FValueData;
};

// Creates the window without owner, runs Execute with the text, frees it (also on an exception);
// the answer is Execute's. The shell's view registers how the window is shown
// (SetRegSearchRunner); without one nothing is shown and the answer is false.
bool ShowRegSearch(const String& AText);
using TRegSearchRunner = std::function<bool(TRegSearchDLG& ADialog)>;
void SetRegSearchRunner(TRegSearchRunner ARunner);
bool HasRegSearchRunner();
// Saves the lines of a window's log through the shared save dialog (title "$QVT1027", filter
// "$QVT1057", name "Export", extension "txt"), UTF-8 with a BOM under UnicodeDef, else ANSI; a
// file that could not be written is said in a message box.
void SaveSearchLog(const TLogMemoState& ALog);
