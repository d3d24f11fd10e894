#include "shell/uRunScriptDLG.h"

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zAMSI.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptLibrary.h"
#include "scripting/zVSEData.h"

namespace {

// The encodings of the save dialog's entries 1 to 3.
const TEncoding kSaveEncodings[] = {TEncoding::ANSI, TEncoding::UTF8, TEncoding::UTF16LE};

}  // namespace

TRunScriptDLG::TRunScriptDLG() {
  BitBtn1.Caption = u"$QVT0255";
  mbSaveScript.Caption = u"$QVT1029";
  mbRun.Caption = u"$QVT0282";
  mbCheckScript.Caption = u"$QVT0809";
  mbStopScript.Caption = u"$QVT0597";
  mbStopScript.Hint = u"$QVT0600";
  mbStopScript.Enabled = false;
  mmOutput.Caption = u"$QVT7636";
  ProgressBar.Max = 100;
  VSEData = std::make_unique<TVSEData>(ShellSettings().DatabaseFolder);
  LoadDB();
}

TRunScriptDLG::~TRunScriptDLG() = default;

bool TRunScriptDLG::Execute(const std::function<Word(TRunScriptDLG&)>& AShowModal) {
  return AShowModal && AShowModal(*this) == mrOk;
}

void TRunScriptDLG::LoadDB() {
  // A missing or damaged reference only leaves the editor without extra keywords.
  VSEData->LoadBinDatabase();
  Keywords = VSEKeywordText(*VSEData);
}

void TRunScriptDLG::Changed() {
  if (OnChanged) OnChanged();
}

void TRunScriptDLG::OnProgress(Integer AMax, Integer ACurr) {
  if (ProgressBar.Max != AMax) ProgressBar.Max = AMax;
  if (ProgressBar.Position != ACurr) ProgressBar.Position = ACurr;
  Changed();
}

void TRunScriptDLG::BitBtn1Click() {
  MarkedLine = -1;
  CursorLine = CursorCol = -1;
  const String name =
      ExecuteFileOpenDialog(u"$QVT2815", u"$QVT0988|*.qvt|$QVT1918|*.txt|$QVT1894|*", u".txt");
  if (name.empty()) return;
  TBytes bytes;
  if (!ReadFileBytes(name, bytes)) {
    TranslatedErrorMessage(u"$QVT2108 " + name);
    return;
  }
  Text = DecodeText(bytes.data(), bytes.size(), TEncoding::ANSI, &LoadedEncoding);
  SavedText = Text;
}

bool TRunScriptDLG::CanClose() {
  if (!Modified()) return true;
  return ConfirmLoss(u"$QVT2814");
}

void TRunScriptDLG::mbSaveScriptClick() {
  Integer entry = ShellSettings().UnicodeDef ? 2 : 1;
  const String name = ExecuteFileSaveDialog(
      u"$QVT2816",
      u"$QVT0988 (Ansi)|*.qvt|$QVT0988 (UTF-8)|*.qvt|$QVT0988 (Unicode)|*.qvt|$QVT1058", String(),
      u".txt", entry);
  if (name.empty()) return;
  const TEncoding encoding = entry >= 1 && entry <= 3 ? kSaveEncodings[entry - 1] : LoadedEncoding;
  const TBytes bytes = EncodeText(Text, encoding);
  if (!WriteFileBytes(name, bytes.data(), bytes.size()))
    TranslatedErrorMessage(u"$QVT2102 " + name);
  else
    SavedText = Text;
}

// The host's error in a box, then the cursor at the error's line and column with the line marked.
void TRunScriptDLG::ShowScriptError() {
  TQvtUserScript* host = MainUserScript();
  const String pos = host ? host->LastErrorPos() : String();
  TranslatedErrorMessage(u"$QVT0630: " + (host ? host->LastError() : String()) + u" $QVT0093 " +
                         pos);
  const size_t colon = pos.find(u':');
  const Integer line = StrToIntDef(pos.substr(0, colon), 0);
  const Integer col = colon == String::npos ? 0 : StrToIntDef(pos.substr(colon + 1), 0);
  if (line < 1) return;
  MarkedLine = line - 1;
  CursorLine = line - 1;
  CursorCol = col > 0 ? col - 1 : 0;
}

namespace {

// The lines logged while it lives reach the editor's output too (translated, coloured by their
// level), and the log as ever.
class TRunOutput {
 public:
  explicit TRunOutput(TLogMemoState& AOutput) : FLogger(ThreadLogger()) {
    AOutput.Clear();
    if (!FLogger) return;
    FOuter = FLogger->OnAddToLog;
    FLogger->OnAddToLog = [this, &AOutput](const String& AMsg, Integer ALevel) {
      if (FOuter) FOuter(AMsg, ALevel);
      const TLogColor color = ALevel == 2 || ALevel == 3 || ALevel == 10 ? TLogColor::Red
                              : ALevel == 4                              ? TLogColor::Green
                              : ALevel == ltDebug                        ? TLogColor::Grey
                                                                         : TLogColor::Black;
      AOutput.Append(TranslateStr(AMsg), color);
    };
  }
  ~TRunOutput() {
    if (FLogger) FLogger->OnAddToLog = FOuter;
  }
  TRunOutput(const TRunOutput&) = delete;
  TRunOutput& operator=(const TRunOutput&) = delete;

 private:
  TLogger* FLogger;
  TAddToLogEvent FOuter;
};

}  // namespace

void TRunScriptDLG::mbRunClick() {
  TQvtUserScript* host = MainUserScript();
  if (!host || Running) return;
  MarkedLine = -1;
  CursorLine = CursorCol = -1;
  mbRun.Enabled = false;
  mbCheckScript.Enabled = false;
  // The run's lines are shown where the user looks: in the editor, below the script.
  TRunOutput output(mmOutput);
  if (AmsiCheckUserScript(Text, String()) == 2) {
    TranslatedErrorMessage(u"Malware script");
    return;  // Run and Check stay disabled while the window is open
  }
  // A stop request left from an earlier run would end this one at its first step.
  TEngineContext& ctx = EngineContext();
  ctx.STOP = false;
  ctx.PAUSE = false;
  mbStopScript.Enabled = true;
  Running = true;
  Changed();
  bool ok = false;
  {
    // The thread's progress reports to this window's bar while the script runs; the handler set
    // before is put back however the run ends.
    TzProgress* progress = ThreadProgress();
    struct TRestore {
      TzProgress* p;
      TProgressEvent saved;
      bool& running;
      ~TRestore() {
        if (p) p->OnProgress = saved;
        running = false;
      }
    } restore{progress, progress ? progress->OnProgress : TProgressEvent(), Running};
    if (progress)
      progress->OnProgress = [this](Integer AMax, Integer ACurr) { OnProgress(AMax, ACurr); };
    // an empty memo is the empty program, which runs to its end
    ok = host->ExecuteScript(String(), Text, String(), false) || Trim(Text).empty();
  }
  mbStopScript.Enabled = false;
  if (ok)
    TranslatedShowMessage(u"$QVT0990");
  else
    ShowScriptError();
  ProgressBar.Position = 0;
  mbRun.Enabled = true;
  mbCheckScript.Enabled = true;
  Changed();
}

void TRunScriptDLG::mbCheckScriptClick() {
  TQvtUserScript* host = MainUserScript();
  if (!host || Running) return;
  MarkedLine = -1;
  CursorLine = CursorCol = -1;
  if (host->ExecuteScript(String(), Text, String(), true) || Trim(Text).empty())
    TranslatedShowMessage(u"$QVT0992");
  else
    ShowScriptError();
}

void TRunScriptDLG::mbStopScriptClick() {
  if (TQvtUserScript* host = MainUserScript()) host->SetStopF(true);
  EngineContext().STOP = true;
}

String TRunScriptDLG::CommandDescription(const TQVTCmdDescr& ACommand) const {
  String text = ACommand.CmdTxt;
  if (!ACommand.Cmt.empty()) text += u"\r\n" + TranslateStr(ACommand.Cmt);
  // the library's entries are named as scripts call them; the file search's methods by class
  const String prefix = u"TFileSearch.";
  const String name =
      StartsText(prefix, ACommand.Naim) ? ACommand.Naim.substr(prefix.size()) : ACommand.Naim;
  const TScriptLibEntry* entry = FindScriptLibEntry(name);
  if (entry && !ScriptEntryBuilt(*entry)) text += u"\r\n" + TranslateStr(u"$QVT6002");
  return text;
}

namespace {
TRunScriptDialogService& RunScriptService() {
  static TRunScriptDialogService service;
  return service;
}
}  // namespace

void SetRunScriptDialogService(TRunScriptDialogService AService) {
  RunScriptService() = std::move(AService);
}
bool HasRunScriptDialogService() { return bool(RunScriptService()); }
void ShowRunScriptDialog() {
  if (RunScriptService()) RunScriptService()();
}
