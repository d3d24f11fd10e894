/*
 * Confirms and carries out the deletion of chosen files. DeleteTickedFiles asks for confirmation,
 * then for the mode through a callback, and then handles the files one by one before the registry
 * clean-up. The mode dialog is a plain state object that an installed service shows and fills in;
 * with no service its ModalResult stays 0, which means cancelled.
 */
#include "shell/uFileDeleteModeDLG.h"

#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "platform/WinFile.h"
#include "shell/uShellPlatform.h"

#ifdef QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zSystemClean.h"
#endif

namespace {
TFileDeleteModeDLGService& Service() {
  // Built on first use, so the service can be set even while other static objects are being
  // initialised.
  static TFileDeleteModeDLGService s;
  return s;
}
}  // namespace

TFileDeleteModeDLG::TFileDeleteModeDLG() {
  rbDelete.Caption = u"$QVT1082";
  rbHDelete.Caption = u"$QVT1083";
  rbHDelete.Checked = true;
  cbQuarantine.Caption = u"$QVT0374";
  // A copy is kept unless the user says otherwise: nothing goes that cannot be had back.
  cbQuarantine.Checked = true;
}

Integer TFileDeleteModeDLG::Mode() const {
  if (ModalResult != mrOk) return 0;
  return rbDelete.Checked ? 1 : 2;
}

void SetFileDeleteModeDLGService(TFileDeleteModeDLGService AService) {
  Service() = std::move(AService);
}
bool HasFileDeleteModeDLGService() { return bool(Service()); }

void AnswerFileDeleteModeUnattended(TFileDeleteModeDLG& ADialog) {
  // ModalResult is left alone, so Mode still answers 0.
  ShellPlatform::LogUnanswered(TranslateStr(ADialog.Caption), TranslateStr(u"$QVT0612"));
}

void ShowFileDeleteModeDialog(Integer& AMode, bool& AQuarantine) {
  TFileDeleteModeDLG dlg;
  try {
    if (Service()) Service()(dlg);
  } catch (...) {
    // A service that throws counts as cancelled, even if it had already set mrOk.
    dlg.ModalResult = 0;
  }
  AMode = dlg.Mode();
  AQuarantine = dlg.QuarantineFile();
}

Integer AskFileDeleteMode(bool& AQuarantine) {
  Integer mode = 0;
  ShowFileDeleteModeDialog(mode, AQuarantine);
  return mode;
}

void CleanRegistryAfterDeletion(const TStringList& AFiles, const TSetupLink& ASetupLink,
                                const TGUILink& AGUILink) {
#ifdef QVT_SHELL_HAS_INVESTIGATION
  ExtSystemClean(AFiles, AGUILink, ASetupLink);
#else
  (void)AFiles, (void)ASetupLink, (void)AGUILink;
#endif
}

std::vector<bool> DeleteTickedFiles(const std::vector<String>& AFiles,
                                    const TAskDeleteMode& AAskMode,
                                    const TCleanAfterDeletion& AClean, const TSetupLink& ASetupLink,
                                    const TGUILink& AGUILink,
                                    const std::function<void(const String&)>& ALog) {
  // Runs parallel to AFiles. Every early return hands it back all false, so the caller keeps its
  // rows.
  std::vector<bool> gone(AFiles.size(), false);
  if (AFiles.empty()) {
    TranslatedMessageDlg(u"$QVT7637", mtInformation, MsgDlgBit(mbOK), 0);
    return gone;
  }
  // The question names the files that go, and answers No on Enter.
  std::vector<String> names;
  for (const String& f : AFiles) names.push_back(DisplayFileName(f));
  const String question =
      names.size() == 1
          ? u"$QVT1096 " + names[0] + u"?"
          : u"$QVT7611" + IntToStr(Integer(names.size())) + u"$QVT7612" + QuestionList(names);
  if (!ConfirmLoss(question)) return gone;
  bool quarantine = false;
  // A missing callback counts as a cancelled question.
  const Integer mode = AAskMode ? AAskMode(quarantine) : 0;
  if (mode == 0) return gone;
  TStringList deleted;
  for (size_t i = 0; i < AFiles.size(); ++i) {
    const String& path = AFiles[i];
    // Nothing is deleted that was asked to be copied first and could not be; the file stays, and
    // so do the registry's references to it.
    if (quarantine && !CopyToInfected(path, u"$QVT0376", u"Quarantine")) continue;
    // Recorded before the attempt, so the clean-up also covers files that go to QVTDeleteFile.
    deleted.Add(path);
    if (win::DeleteFileW(path.c_str())) {
      ALog(u"$QVT1109 " + path + u" $QVT1104");
      gone[i] = true;
    } else {
      // The entry in gone stays false here, so the file's row remains in the list.
      QVTDeleteFile(path, true);
    }
  }
  if (mode == 2 && deleted.Count() > 0 && AClean) AClean(deleted, ASetupLink, AGUILink);
  return gone;
}
