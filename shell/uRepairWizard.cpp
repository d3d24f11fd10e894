#include "shell/uRepairWizard.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/zBackupEngine.h"
#include "core/zMsgDlg.h"
#include "core/zPackedText.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zScriptDB.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zWizard.h"

namespace {

// Loads an undo file into the engine; one that cannot be read leaves it empty.
void LoadUndoFile(TZBackupEngine& AEngine, const String& AFile) {
  String why;
  if (LoadWizardUndoFile(AEngine, AFile, why) != TUndoFileLoad::Read) AEngine.ClearDB();
}

// The undo store's script records (SetBackupScripts of a fix): each text runs on a temporary
// script host with the main host's links, and the answer is the script's number (OutRes). A
// script that does not run to its end answers 0xFFFFFFFF: a check that cannot run stops the undo,
// and a failed undo script is not taken for done.
Cardinal RunUndoScript(const String& AScript) {
  auto host = std::make_unique<TQvtUserScript>();
  if (TQvtUserScript* main = MainUserScript()) {
    host->GUILink = main->GUILink;
    host->SetupLink = main->SetupLink;
  }
  host->BackupEngine = nullptr;  // an undo records nothing
  TRedirectorsModeGuard mode;
  if (!host->ExecuteScript(String(), AScript, String(), false)) return 0xFFFFFFFFu;
  return Cardinal(StrToInt64Def(Trim(host->OutRes), -1));
}

}  // namespace

TRepairWizard::TRepairWizard() : CustomScripts(std::make_unique<TCustomScripts>()) {
  for (const TWizardCategory& c : WizardCategories()) cbCategory.Items.push_back(c.Caption);
  cbLevel.Items = {u"$QVT1240", u"$QVT1239", u"$QVT1238"};
  mbStart.Caption = u"$QVT0882";
  mbStart.Hint = u"$QVT0280";
  mbStop.Caption = u"$QVT1053";
  mbStop.Hint = u"$QVT0601";
  mbStop.Enabled = false;
  mbFixProblems.Caption = u"$QVT1237";
  mbFixProblems.Enabled = false;
  mbCancel.Caption = u"$QVT0266";
  mbUndo.Caption = u"$QVT1604";
  mbUndo.Enabled = false;
  mbClose.Caption = u"$QVT0266";
  pReboot.Visible = false;
  lbReboot.Caption = u"$QVT1785";
}

TRepairWizard::~TRepairWizard() = default;

void TRepairWizard::Changed() {
  if (OnChanged) OnChanged();
}

TQvtUserScript* TRepairWizard::Host() const { return MainUserScript(); }

String TRepairWizard::CategoryDB() const {
  const std::vector<TWizardCategory>& categories = WizardCategories();
  Integer i = cbCategory.ItemIndex;
  if (i < 0 || i >= Integer(categories.size())) i = 0;
  return String(categories[size_t(i)].DBName) + u".qvt";
}

String TRepairWizard::BackUpFile() const { return WizardUndoFile(DBName); }

String TRepairWizard::BackupId(Cardinal AScriptID) const {
  return WizardBackupId(DBName, AScriptID);
}

bool TRepairWizard::Execute(const std::function<Word(TRepairWizard&)>& AShowModal) {
  cbCategory.ItemIndex = 0;
  cbLevel.ItemIndex = 1;
  TQvtUserScript* host = Host();
  if (host) host->LogEnabled = false;
  ModalResult = AShowModal ? AShowModal(*this) : mrCancel;
  if (host) host->LogEnabled = true;
  return ModalResult == mrOk;
}

bool TRepairWizard::SearchProblems(const String& ADBName) {
  clProblems.Items.clear();
  ProgressBar.Position = 0;
  BusyCursor = true;
  Changed();
  TRedirectorsModeGuard mode;
  bool result = true;
  CustomScripts->LoadBinDatabase(ShellSettings().DatabaseFolder + ADBName);
  ProgressBar.Max = Integer(CustomScripts->Scripts.size());
  TQvtUserScript* host = Host();
  for (size_t i = 0; host && i < CustomScripts->Scripts.size(); ++i) {
    if (StopF) {
      result = false;
      break;
    }
    const TQVTCustomScript& s = CustomScripts->Scripts[i];
    ProgressBar.Position = Integer(i);
    Changed();
    ProcessAppMessages();
    try {
      host->OutRes.clear();
      String text = WizardScriptText(AnsiToString(ExpandPackedString(s.CompressedText)));
      SetRedirectorsMode(0);
      if (host->ExecuteScript(u"CHECK", text, String(), false)) {
        const Integer level = StrToIntDef(host->OutRes, 0);
        if (level > 0 && level >= MinLevel)
          clProblems.Items.push_back(
              {TranslateStr(AnsiToString(ExpandPackedString(s.CompressedName))), false,
               Integer(i)});
      }
      WipeString(text);
    } catch (const Exception& e) {
      AddToDebugLog(u"Script error: " + IntToStr(Int64(s.ID)) + u" [" + e.Message + u"]");
    }
  }
  ProgressBar.Position = 0;
  BusyCursor = false;
  Changed();
  return result;
}

void TRepairWizard::mbStartClick() {
  StopF = false;
  mbStart.Enabled = false;
  mbStop.Enabled = true;
  DBName = CategoryDB();
  MinLevel = 3 - (cbLevel.ItemIndex < 0 ? 1 : cbLevel.ItemIndex);
  mbFixProblems.Enabled = false;
  bool done = false;
  try {
    done = SearchProblems(DBName);
  } catch (...) {
  }
  mbStart.Enabled = true;
  mbStop.Enabled = false;
  Changed();
  if (!done)
    TranslatedShowMessage(u"$QVT0964");
  else if (clProblems.Items.empty())
    TranslatedShowMessage(u"$QVT1247");
}

bool TRepairWizard::FixProblems() {
  if (!clProblems.AnyChecked()) return false;
  TQvtUserScript* host = Host();
  if (!host) return false;
  TZBackupEngine backup;
  Integer checked = 0;
  for (const auto& it : clProblems.Items) checked += it.Checked ? 1 : 0;
  ProgressBar.Max = checked;
  ProgressBar.Position = 0;
  TZBackupEngine* previous = host->BackupEngine;
  std::vector<std::pair<Cardinal, String>> fixed;  // the script and its caption
  for (auto& it : clProblems.Items) it.Enabled = true;
  {
    TRedirectorsModeGuard mode;
    for (auto& it : clProblems.Items) {
      if (!it.Checked || it.Data < 0 || size_t(it.Data) >= CustomScripts->Scripts.size()) continue;
      const TQVTCustomScript& s = CustomScripts->Scripts[size_t(it.Data)];
      fixed.emplace_back(s.ID, it.Caption);
      ++ProgressBar.Position;
      Changed();
      ProcessAppMessages();
      String text = WizardScriptText(AnsiToString(ExpandPackedString(s.CompressedText)));
      backup.SetBackupId(BackupId(s.ID));
      host->BackupEngine = &backup;
      SetRedirectorsMode(0);
      const int recorded = backup.Count();
      const TRefusalWatch watch;
      try {
        host->ExecuteScript(u"FIX", text, String(), false);
      } catch (const Exception&) {
      }
      WipeString(text);
      // A fix the machine did not take (a read-only disk or hive) is not made: what it changed is
      // taken back, its records go, it stays listed (not checked) and the log says why.
      if (watch.Refused()) {
        fixed.pop_back();
        host->BackupEngine = nullptr;
        if (backup.Count() > recorded) {
          TZBackupEngine undo;
          undo.TakeRecords(backup, recorded);
          undo.UndoChanges(BackupId(s.ID), true);
        }
        it.Enabled = false;
        AddToLog(u"$QVT7203 " + it.Caption + u" (" + watch.Why(u"$QVT7201") + u")", ltError);
      }
    }
  }
  // The main host keeps its own undo store when the fixes are done. The fixes' records join the
  // undo file as it stands now, beside those other runs added meanwhile.
  host->BackupEngine = previous;
  // A change is kept only with its undo on disk: fixes whose records cannot be written are taken
  // back at once, each said.
  String why;
  if (backup.Count() > 0 && !AppendWizardUndoRecords(backup, 0, BackUpFile(), &why)) {
    TRedirectorsModeGuard mode;
    for (const auto& [id, caption] : fixed) {
      if (!backup.BackUpExists(BackupId(id))) continue;
      backup.UndoChanges(BackupId(id), true);
      AddToLog(u"$QVT6634 " + caption + u" (" + DisplayFileName(BackUpFile()) + u": " + why + u")",
               ltError);
    }
  }
  ProgressBar.Position = 0;
  pReboot.Visible = IsRebootNeeded();
  Changed();
  return true;
}

void TRepairWizard::mbFixProblemsClick() {
  StopF = false;
  mbFixProblems.Enabled = false;
  FixProblems();
  // The fixes the machine refused stay in the list, unchecked, and the box says so.
  const bool refused = std::any_of(clProblems.Items.begin(), clProblems.Items.end(),
                                   [](const TCheckListItem& i) { return i.Checked && !i.Enabled; });
  TranslatedShowMessage(refused ? u"$QVT7204" : u"$QVT1246");
  std::erase_if(clProblems.Items, [](const TCheckListItem& i) { return i.Checked && i.Enabled; });
  for (auto& i : clProblems.Items) {
    i.Checked = false;
    i.Enabled = true;
  }
  Changed();
}

bool TRepairWizard::SearchUndo(const String& ADBName) {
  ProgressBar.Position = 0;
  clUndo.Items.clear();
  mbUndo.Enabled = false;
  if (CustomScripts->LoadBinDatabase(ShellSettings().DatabaseFolder + ADBName) &&
      FileExistsW(BackUpFile())) {
    TZBackupEngine backup;
    LoadUndoFile(backup, BackUpFile());
    // The fixes made on the machine examined now can be undone; those of another machine (or of
    // none recorded) are shown with their machine and cannot be ticked.
    if (backup.Count() > 0)
      for (const auto& s : CustomScripts->Scripts) {
        const String caption = TranslateStr(AnsiToString(ExpandPackedString(s.CompressedName)));
        for (const TRecordOrigin& m : backup.MachinesOf(BackupId(s.ID))) {
          if (IsExaminedMachine(m))
            clUndo.Items.push_back({caption, false, Integer(s.ID)});
          else
            clUndo.Items.push_back(
                {caption + TranslateStr(u" ($QVT7205 " + RecordOriginText(m) + u")"), false,
                 Integer(s.ID), false});
        }
      }
  }
  Changed();
  return false;
}

bool TRepairWizard::UndoProblems() {
  ProgressBar.Position = 0;
  mbUndo.Enabled = false;
  const String file = BackUpFile();
  // The undo file as it stands now, kept locked while its records are replayed and removed, so
  // that the records another run adds meanwhile stay.
  if (FileExistsW(file))
    UpdateWizardUndoFile(file, [this](TZBackupEngine& backup) {
      backup.SetOnCallScript(&RunUndoScript);
      for (const auto& it : clUndo.Items)
        if (it.Checked && it.Enabled) backup.UndoChanges(BackupId(Cardinal(it.Data)), true);
    });
  Changed();
  return false;
}

void TRepairWizard::mbUndoClick() {
  StopF = false;
  mbUndo.Enabled = false;
  UndoProblems();
  TranslatedShowMessage(u"$QVT1605");
  std::erase_if(clUndo.Items, [](const TCheckListItem& i) { return i.Checked; });
  Changed();
}

void TRepairWizard::PageControl1Change(Integer APageIndex) {
  ActivePage = APageIndex;
  cbLevel.Enabled = ActivePage == 0;
  DBName = CategoryDB();
  if (ActivePage == 1) SearchUndo(DBName);
  Changed();
}

void TRepairWizard::cbCategoryChange() {
  if (ActivePage != 1) return;
  DBName = CategoryDB();
  StopF = false;
  SearchUndo(DBName);
}

void TRepairWizard::clProblemsClickCheck() { mbFixProblems.Enabled = clProblems.AnyChecked(); }
void TRepairWizard::clUndoClickCheck() { mbUndo.Enabled = clUndo.AnyChecked(); }

void TRepairWizard::lbRebootClick() {
  if (TranslatedMessageDlg(u"$QVT1786", mtConfirmation, mbYesNo, 0) != mrYes) return;
  if (TQvtUserScript* host = Host())
    host->ExecuteScript(String(), u"begin rebootwindows(true); end.", String(), false);
}

void TRepairWizard::pmSelectAllClick() {
  for (auto& i : clProblems.Items) i.Checked = true;
  clProblemsClickCheck();
}
void TRepairWizard::pmUnSelectAllClick() {
  for (auto& i : clProblems.Items) i.Checked = false;
  clProblemsClickCheck();
}
void TRepairWizard::pmInvertSelectClick() {
  for (auto& i : clProblems.Items) i.Checked = !i.Checked;
  clProblemsClickCheck();
}

namespace {
TRepairWizardService& WizardService() {
  static TRepairWizardService service;
  return service;
}
}  // namespace

void SetRepairWizardService(TRepairWizardService AService) {
  WizardService() = std::move(AService);
}
bool HasRepairWizardService() { return bool(WizardService()); }
void ShowRepairWizard() {
  if (WizardService()) WizardService()();
}
