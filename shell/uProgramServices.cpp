#include "shell/uProgramServices.h"

#include <QCoreApplication>

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zScriptServices.h"
#include "core/zTranslateDB.h"
#include "engine/zESUserScript.h"
#include "engine/zXMLLogLink.h"
#include "platform/WinShell.h"
#include "rtl/SysUtils.h"
#include "shell/uAboutDLG.h"
#include "shell/uAutoQurantine.h"
#include "shell/uAutoUpdate.h"
#include "shell/uCookiesSearch.h"
#include "shell/uDeleteModeDLG.h"
#include "shell/uExecProcessDLG.h"
#include "shell/uExtLogView.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/uFileSearchDLG.h"
#include "shell/uHelpViewer.h"
#include "shell/uInfectedView.h"
#include "shell/uKeyloggerManager.h"
#include "shell/uMain.h"
#include "shell/uProcessView.h"
#include "shell/uQurantineByList.h"
#include "shell/uRegSearchDLG.h"
#include "shell/uRepairWizard.h"
#include "shell/uRunScriptDLG.h"
#include "shell/uScriptListDLG.h"
#include "shell/uSelectDeletedFile.h"
#include "shell/uShellOpen.h"
#include "shell/uShellPlatform.h"
#include "shell/uStdManager.h"
#include "shell/uSysCheck.h"
#include "shell/uTxtLogView.h"
#include "shell/uZozizirDLG.h"

#ifdef QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zHTMLTemplate.h"
#include "investigation/zSysCheck.h"
#endif
#ifdef QVT_SHELL_HAS_SCRIPTING
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptLibrary.h"
#endif

namespace {

// A button's caption without its accelerator.
String ButtonCaption(Integer ABit) {
  return ReplaceStr(MsgDlgButtonCaptions()[size_t(ABit)], u"&", u"");
}

// The file dialogs of a process without windows: nothing is chosen, as when the user cancels, and
// the log says which dialog was not answered (its title, else what it offered).
void InstallWindowlessFileDialogs() {
  auto unanswered = [](const String& ATitle, const String& AOther) {
    String question = TranslateStr(ATitle);
    if (question.empty()) question = TranslateStr(AOther);
    ShellPlatform::LogUnanswered(question, ButtonCaption(mbCancel));
    return String();
  };
  TFileDialogService service;
  service.Save = [unanswered](const String& ATitle, const String&, const String& AFileName,
                              const String&) { return unanswered(ATitle, AFileName); };
  service.Open = [unanswered](const String& ATitle, const String& AFilter, const String&) {
    return unanswered(ATitle, AFilter);
  };
  SetFileDialogService(std::move(service));
  SetFilteredSaveDialog([unanswered](const String& ATitle, const String&, const String& AFileName,
                                     const String&,
                                     Integer&) { return unanswered(ATitle, AFileName); });
}

}  // namespace

Word AnswerUnattended(const String& AMsg, Integer, Cardinal AButtons) {
  struct Choice {
    Integer bit;
    Word result;
  } order[] = {{mbNo, mrNo},       {mbCancel, mrCancel}, {mbOK, mrOk},
               {mbAbort, mrAbort}, {mbIgnore, mrIgnore}, {mbYes, mrYes}};
  for (const Choice& c : order)
    if (AButtons & MsgDlgBit(c.bit)) {
      ShellPlatform::LogUnanswered(AMsg, ButtonCaption(c.bit));
      return c.result;
    }
  ShellPlatform::LogUnanswered(AMsg, ButtonCaption(mbCancel));
  return mrCancel;
}

namespace {

// The windows and dialogs of a process where nobody can see them: each answers as its view does
// where nobody can answer (nothing is shown, nothing is chosen, what goes unanswered is logged).
// The windowed program replaces them with the views (InstallWindowServices).
void InstallWindowlessViews() {
  SetDeleteModeDLGService(&AnswerDeleteModeUnattended);
  SetSelectDeletedFileService([](TSelectDeletedFile&) {});
  SetFileDeleteModeDLGService(&AnswerFileDeleteModeUnattended);
  SetExecProcessDLGService([](TExecProcessDLG&) {});
  SetTxtLogViewService([](TTxtLogView&) {});
  SetAboutDLGService([](TAboutDLG&) {});
  SetExtLogViewService([](TExtLogView&) {});
  SetProcessViewService([](TProcessView&) { return false; });
  SetAutoUpdateService([](TAutoUpdate&) { return false; });
  SetAutoUpdateSetupService([](TAutoUpdateSetup&) { return false; });
  SetKeyloggerManagerService([](TKeyloggerManager&) { return false; });
  SetStdManagerService([](TStdManager&) {});
  SetQurantineByListService([](TQurantineByList&) {});
  SetAutoQurantineService([](TAutoQurantine&) {});
  SetFileSearchDialogRunner([](TFileSearchDLG&) { return false; });
  SetZozizirDialogRunner([](TZozizirDLG&) { return false; });
  SetSysCheckDialogService([](TSysCheck&) { return false; });
  SetRegSearchRunner([](TRegSearchDLG&) { return false; });
  SetCookiesSearchRunner([](TCookiesSearch&) { return false; });
  SetInfectedViewService([](TInfectedView&) { return false; });
  SetRepairWizardService([] {});
  SetRunScriptDialogService([] {});
  SetScriptListDialogService([](TScriptListDLG&) {});
}

}  // namespace

void InstallProgramServices() {
  // Questions: the safe answer, logged (the windowed program shows the message dialog where
  // someone can answer).
  SetMessageBoxService([](const String& msg, Integer type, Cardinal buttons, Integer, Integer,
                          Integer) { return AnswerUnattended(msg, type, buttons); });
  SetProcessAppMessagesHandler([] { QCoreApplication::processEvents(); });
  // Without a desktop's opener nothing opens: the request is logged.
  InstallShellOpen(nullptr);
  // No help window and no file dialog (the windowed program installs the help viewer and the
  // shared resource form's dialogs).
  SetHtmlHelpHandler(MakeWindowlessHelpHandler());
  InstallWindowlessFileDialogs();
  InstallWindowlessViews();
  // The process viewer looks a file name or path up in the registry search window.
  SetProcessViewRegSearch([](const String& AText) { ShowRegSearch(AText); });
  SetAutoQuarantineRunner(&RunAutoQuarantine);
  // The archive script functions pack a store with the password of the setting QrPWD.
  SetQuarantineArchiver(
      [](const String& AStore, const String& AArchiveName, const String& AQrInfoFiles) {
        return ArchiveQuarantineFolder(AStore, AArchiveName, ShellGlobals().QrPWD, AQrInfoFiles);
      });
#ifdef QVT_SHELL_HAS_INVESTIGATION
  // What the system-check report takes from the shell; the reports' footer links to the maker's
  // page on the same web server as the About window.
  HTMLProductSite = u"https://" + AboutEndpoints().WebHost;
  SetSysCheckProcessReport(&SysCheckProcessReport);
  SetSysCheckMessagePump([] { QCoreApplication::processEvents(); });
#endif
}

const std::vector<TInstallPoint>& ProgramInstallPoints() {
  static const std::vector<TInstallPoint> points = {
      {"message boxes", &HasMessageBoxService},
      {"window messages", &HasProcessAppMessagesHandler},
      {"shell open", &platform::HasShellOpenHandler},
      {"help viewer", &HasHtmlHelpHandler},
      {"PE facts of the XML file attributes (engine start)", &HasXMLFileScanHandler},
      {"file dialogs", &HasFileDialogService},
      {"save dialog with its filter choice", &HasFilteredSaveDialog},
      {"detection action dialog", &HasDeleteModeDLGService},
      {"select a file to delete", &HasSelectDeletedFileService},
      {"delete mode", &HasFileDeleteModeDLGService},
      {"start a program as trusted", &HasExecProcessDLGService},
      {"text view", &HasTxtLogViewService},
      {"About", &HasAboutDLGService},
      {"detected-objects view", &HasExtLogViewService},
      {"process viewer", &HasProcessViewService},
      {"process viewer's registry search", &HasProcessViewRegSearch},
      {"updater", &HasAutoUpdateService},
      {"updater's connection settings", &HasAutoUpdateSetupService},
      {"keylogger manager", &HasKeyloggerManagerService},
      {"list windows", &HasStdManagerService},
      {"quarantine by list", &HasQurantineByListService},
      {"automatic quarantine", &HasAutoQurantineService},
      {"automatic quarantine for scripts", &HasAutoQuarantineRunner},
      {"quarantine and infected-files browser", &HasInfectedViewService},
      {"quarantine archives for scripts", &HasQuarantineArchiver},
      {"file search window", &HasFileSearchDialogRunner},
      {"snapshot window", &HasZozizirDialogRunner},
      {"registry search window", &HasRegSearchRunner},
      {"cookie search window", &HasCookiesSearchRunner},
      {"repair wizard", &HasRepairWizardService},
      {"script editor", &HasRunScriptDialogService},
      {"script lists", &HasScriptListDialogService},
      {"system-check dialog", &HasSysCheckDialogService},
      {"snapshot window's delete mode and clean-up",
       [] {
         TZozizirDLG d;
         return d.OnAskDeleteMode && d.OnSystemClean;
       }},
      {"file search window's delete mode and clean-up",
       [] {
         TFileSearchDLG d;
         return d.OnAskDeleteMode && d.OnSystemClean;
       }},
      {"treatment links of the engine",
       [] {
         const TTreatmentLinks& l = TreatmentLinks();
         return l.CheckFileSign && l.MainAVBaseDate && l.GetCureScript;
       }},
      {"logger events",
       [] {
         TLogger* l = ThreadLogger();
         return l && l->OnAddToLog && l->OnAddToDebugLog && l->OnGetLog;
       }},
#ifdef QVT_SHELL_HAS_INVESTIGATION
      {"system-check process section", &HasSysCheckProcessReport},
      {"system-check message pump", &HasSysCheckMessagePump},
      {"XML logger link", &HasXMLLogLink},
      {"investigation objects of the engine",
       [] { return EngineContext().ParserAR && EngineContext().XMLLogger; }},
#endif
#ifdef QVT_SHELL_HAS_SCRIPTING
      {"rule script runtime", &HasESScriptRuntimeFactory},
      {"script file search", &HasFileSearchRegistrar},
      {"wizard runner", [] { return WizardRunner() != nullptr; }},
      {"main script host and its links",
       [] {
         TQvtUserScript* host = MainUserScript();
         return host && MainScriptHost() && host->GUILink && host->SetupLink;
       }},
#endif
      {"neural step of the rules", &HasESNeuroRunner},
  };
  return points;
}
