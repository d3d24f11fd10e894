/*
 * Lists the packed scripts of one of three databases, lets the user tick them and runs the ticked
 * ones in list order on the main script host. The kind given to the constructor picks the row of
 * texts, the database and the branches taken later. Execute builds the list before the window
 * shows; a line keeps its script's index in Data, and RunClick finds the text again by it. A stop
 * travels through the engine's STOP flag, which mbStopScriptClick sets and RunClick tests after
 * each script. The Show functions build a dialog on the stack and hand it to the one service held
 * here.
 */
#include "shell/uScriptListDLG.h"

#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zPackedText.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zScriptDB.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

namespace {

bool Confirmed(const String& AQuestion) {
  return TranslatedMessageDlg(AQuestion, mtConfirmation, mbYesNo, 0) == mrYes;
}

// The standard-scripts dialog offers only these scripts of its database (positions from 1).
bool StdScriptListed(size_t APosition) {
  return APosition == 6 || APosition == 7 || APosition == 9;
}

}  // namespace

namespace {

// What the three dialogs differ in: texts, help topic, form and button names.
struct TKindLook {
  const char16_t *Caption, *HelpKeyword, *ObjectName, *RunName, *RunCaption, *CloseName,
      *CloseCaption;
  bool CloseVisible, HasStop;
};
// Indexed by the number of TKind, so the rows must stay in the order Std, Backup, Repair.
const TKindLook kLooks[] = {
    {u"$QVT1048", u"t_stdscripts", u"StdScriptsDLG", u"mbRunScripts", u"$QVT0188", u"sbCancel",
     u"Cancel", false, true},
    {u"$QVT1186", u"t_Backup", u"BackupScriptsDLG", u"mbRunScripts", u"$QVT1187", u"mbCancel",
     u"$QVT0266", true, true},
    {u"$QVT0143", u"System_Restore", u"SysRepair", u"mbRunRepair", u"$QVT0187", u"mbClose",
     u"$QVT0266", true, false},
};

}  // namespace

TScriptListDLG::TScriptListDLG(TKind AKind) : Kind(AKind) {
  const TKindLook& look = kLooks[size_t(Kind)];
  Caption = look.Caption;
  HelpKeyword = look.HelpKeyword;
  ObjectName = look.ObjectName;
  RunButton = TButtonState(look.RunName);
  RunButton.Caption = look.RunCaption;
  CloseButton = TButtonState(look.CloseName);
  CloseButton.Caption = look.CloseCaption;
  CloseButton.Visible = look.CloseVisible;
  mbStopScript.Caption = u"$QVT0597";
  mbStopScript.Hint = u"$QVT0600";
  mbStopScript.Visible = look.HasStop;  // a repair run has no stop
}

TScriptListDLG::~TScriptListDLG() = default;

// Prefers the engine's database of this kind and asks for it again at each call. Only when the
// engine holds none is an own one built over the settings' folder, once, and kept as long as the
// dialog.
TScriptDatabase& TScriptListDLG::Database() {
  TEngineContext& ctx = EngineContext();
  TScriptDatabase* db = Kind == TKind::Std ? static_cast<TScriptDatabase*>(ctx.StdScripts.get())
                        : Kind == TKind::Backup
                            ? static_cast<TScriptDatabase*>(ctx.BackupScripts.get())
                            : static_cast<TScriptDatabase*>(ctx.SystemRepair.get());
  if (db) return *db;
  if (!FOwnDatabase) {
    const String folder = ShellSettings().DatabaseFolder;
    if (Kind == TKind::Std)
      FOwnDatabase = std::make_unique<TStdScripts>(folder);
    else if (Kind == TKind::Backup)
      FOwnDatabase = std::make_unique<TBackupScripts>(folder);
    else
      FOwnDatabase = std::make_unique<TSystemRepair>(folder);
  }
  return *FOwnDatabase;
}

// The downcasts hold because Database picks its object by the same Kind.
const std::vector<TQVTSysChkScript>& TScriptListDLG::Scripts() {
  TScriptDatabase& db = Database();
  if (Kind == TKind::Std) return static_cast<TStdScripts&>(db).Scripts;
  if (Kind == TKind::Backup) return static_cast<TBackupScripts&>(db).BackupScripts;
  return static_cast<TSystemRepair&>(db).RepairScripts;
}

void TScriptListDLG::Changed() {
  if (OnChanged) OnChanged();
}

bool TScriptListDLG::Execute(const std::function<Word(TScriptListDLG&)>& AShowModal) {
  if (Kind != TKind::Repair) mbStopScript.Enabled = false;
  RefreshList();
  const Word result = AShowModal ? AShowModal(*this) : Word(mrCancel);
  // Done whatever the window answered, and also when AShowModal is empty.
  if (TQvtUserScript* host = MainUserScript()) host->LogEnabled = true;
  return result == mrOk;
}

bool TScriptListDLG::RefreshList() {
  cbRepairScriptList.Items.clear();
  const bool loaded = Database().LoadBinDatabase();
  const std::vector<TQVTSysChkScript>& scripts = Scripts();
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (Kind == TKind::Std && !StdScriptListed(i + 1)) continue;
    const String name = TranslateStr(AnsiToString(ExpandPackedString(scripts[i].CompressedName)));
    // The number shown is the position in the database, not in the list: the filtered standard
    // list reads 6, 7, 9. Data carries the index from 0, so script 6 has Data 5.
    cbRepairScriptList.Items.push_back({IntToStr(i + 1) + u". " + name, false, Integer(i)});
  }
  return loaded;
}

void TScriptListDLG::mbStopScriptClick() {
  // Both are needed: the request is for the script now running, the flag keeps RunClick from
  // starting the next one.
  if (TQvtUserScript* host = MainUserScript()) host->SetStopF(true);
  EngineContext().STOP = true;
}

void TScriptListDLG::RunClick() {
  const bool stoppable = Kind != TKind::Repair;
  // The buttons and the cursor come back however the run ends.
  struct TRestore {
    TScriptListDLG& d;
    bool on;
    // Also covers the early returns below (nothing ticked, question refused, no host), which come
    // after the buttons were switched.
    ~TRestore() {
      if (!on) return;
      d.RunButton.Enabled = true;
      d.mbStopScript.Enabled = false;
      d.BusyCursor = false;
      d.Changed();
    }
  } restore{*this, stoppable};
  if (stoppable) {
    RunButton.Enabled = false;
    mbStopScript.Enabled = true;
    BusyCursor = Kind == TKind::Backup;
    Changed();
  }

  const Integer ticked = cbRepairScriptList.CheckedCount();
  if (ticked == 0) {
    TranslatedErrorMessage(u"$QVT0482");
    return;
  }
  const String question = Kind == TKind::Std ? String(u"$QVT0188?")
                          : Kind == TKind::Backup
                              ? u"$QVT1174: " + IntToStr(ticked) + u". $QVT0849?"
                              : u"$QVT1293 " + IntToStr(ticked);
  if (!Confirmed(question)) return;

  TQvtUserScript* host = MainUserScript();
  if (!host) return;
  // A stop left from an earlier run would end this one after its first script.
  EngineContext().STOP = false;
  // Puts the log back on after a repair run, also when a script throws.
  struct TLogBack {
    TQvtUserScript* host;
    bool on;
    ~TLogBack() {
      if (on) host->LogEnabled = true;
    }
  } logBack{host, Kind == TKind::Repair};
  if (Kind == TKind::Repair) {
    if (FSetupLink) host->SetSetupLink(FSetupLink);
    // Repair scripts run with the host's log off, unless the debug log is wanted.
    if (!DebugLogEnabled) host->LogEnabled = false;
  }

  bool stopped = false;
  // Ticks changed while a script runs do not alter what this run does.
  const std::vector<TCheckListItem> lines = cbRepairScriptList.Items;  // the run's own copy
  for (const TCheckListItem& line : lines) {
    if (!line.Checked) continue;
    const std::vector<TQVTSysChkScript>& scripts = Scripts();
    // The index is checked against the list as it is now, not as it was when the lines were built.
    if (line.Data < 0 || size_t(line.Data) >= scripts.size()) continue;
    const String text = AnsiToString(ExpandPackedString(scripts[size_t(line.Data)].CompressedText));
    if (Kind == TKind::Std) AddToLog(u"$QVT0192: " + line.Caption, ltInfo);
    if (Kind == TKind::Backup) AddToLog(u"$QVT1173: " + line.Caption, ltInfo);
    host->ExecuteScript(String(), text, Kind == TKind::Repair ? String() : line.Caption, false);
    // Tested after the script, so a stop during the last one also suppresses the closing message.
    if (stoppable && EngineContext().STOP) {
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    const char16_t* done = Kind == TKind::Std      ? u"$QVT0995"
                           : Kind == TKind::Backup ? u"$QVT1169"
                                                   : u"$QVT0146";
    TranslatedShowMessage(done);
  }
}

namespace {
TScriptListDialogService& ListService() {
  static TScriptListDialogService service;
  return service;
}
void ShowScriptList(TScriptListDLG& ADialog) {
  if (ListService()) ListService()(ADialog);
}
}  // namespace

void SetScriptListDialogService(TScriptListDialogService AService) {
  ListService() = std::move(AService);
}
bool HasScriptListDialogService() { return bool(ListService()); }

void ShowStdScriptsDialog() {
  TStdScriptsDLG d;
  ShowScriptList(d);
}

void ShowBackupScriptsDialog() {
  TBackupScriptsDLG d;
  ShowScriptList(d);
}

void ShowSysRepairDialog(const TSetupLink& ASetupLink) {
  TSysRepair d;
  // Must be set before the dialog is shown, since RunClick reads it while the window is open.
  d.FSetupLink = ASetupLink;
  ShowScriptList(d);
}
