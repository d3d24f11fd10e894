#pragma once
// The script editor, Qt-free part: the user writes, loads and saves a script, checks it (compile
// only; a call of a function this build cannot run is an error too), runs it on the main script
// host with Stop, and reads the command reference (TVSEData) whose command names the editor
// shows as extra keywords. An error puts the cursor on its line and column and marks the line.
// The Qt view (shell/uRunScriptDLGView.h) mirrors the states; ShowRunScriptDialog opens it.

#include <functional>
#include <memory>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TVSEData;
struct TQVTCmdDescr;

class TRunScriptDLG {
 public:
  TRunScriptDLG();  // FormCreate: the reference loaded from the database folder
  ~TRunScriptDLG();
  TRunScriptDLG(const TRunScriptDLG&) = delete;
  TRunScriptDLG& operator=(const TRunScriptDLG&) = delete;

  // Shows the window through AShowModal; true when it closed with OK (the window never sets it).
  bool Execute(const std::function<Word(TRunScriptDLG&)>& AShowModal);

  // Loads the command reference and builds the extra keywords (",Name" for every command).
  void LoadDB();
  // The progress of a run: maximum and position, each set only when it changed.
  void OnProgress(Integer AMax, Integer ACurr);

  void BitBtn1Click();        // load a script file
  void mbSaveScriptClick();   // save the text
  void mbRunClick();          // AMSI check, then run
  void mbCheckScriptClick();  // compile only
  void mbStopScriptClick();   // stop the run

  // The reference's text for a command: its declaration, its comment and, when this build cannot
  // run it, a line saying so.
  String CommandDescription(const TQVTCmdDescr& ACommand) const;

  // The memo: its text, the encoding it was loaded with, the marked line (from 0, -1 none) and
  // where the cursor goes after an error (line from 0 and column from 0; -1 none).
  String Text;
  TEncoding LoadedEncoding = TEncoding::ANSI;
  Integer MarkedLine = -1;
  Integer CursorLine = -1;
  Integer CursorCol = -1;
  bool Running = false;
  // The text as last loaded or saved (empty at start): closing asks before typed changes go.
  String SavedText;
  bool Modified() const { return Text != SavedText; }
  // Closing the window (Escape, the close button): true when it may close, without changes or
  // when the user lets them go.
  bool CanClose();

  std::unique_ptr<TVSEData> VSEData;
  String Keywords;
  String Caption = u"$QVT0281";
  String HelpKeyword = u"t_runscript";
  TButtonState BitBtn1{u"BitBtn1"}, mbSaveScript{u"mbSaveScript"}, mbRun{u"mbRun"},
      mbCheckScript{u"mbCheckScript"}, mbStopScript{u"mbStopScript"};
  TProgressBarState ProgressBar{u"ProgressBar"};
  // What a run writes into the log, shown in the editor as well: the lines of the last run.
  TLogMemoState mmOutput{u"mmOutput"};
  // Called when the states changed during a run (the view repaints).
  std::function<void()> OnChanged;

 private:
  void Changed();
  void ShowScriptError();
};

// Creates the editor, shows it modally and frees it, through its service (the windowed program's
// view, shell/ui/uRunScriptDLGView.cpp); where there is none, nothing is shown.
using TRunScriptDialogService = std::function<void()>;
void SetRunScriptDialogService(TRunScriptDialogService AService);
bool HasRunScriptDialogService();
void ShowRunScriptDialog();
