/*
 * Asks what to do with one detected file and turns the closed dialog into an answer; without a
 * registered service, or when it throws, the answer is to report only.
 */
#include "shell/uDeleteModeDLG.h"

#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {
TDeleteModeDLGService& Service() {
  static TDeleteModeDLGService s;
  return s;
}
}  // namespace

void TDeleteModeDLG::Prepare(const String& AFileName, const String& AVirusName) {
  lbFileName = AFileName;
  lbVirusName = AVirusName;
  rbLog = true;
  rbDelete = false;
  ModalResult = 0;
}

Integer TDeleteModeDLG::Answer() const {
  if (ModalResult == mrNo) return dmStopScan;
  // Deletion needs both OK and rbDelete; a cancelled dialog with rbDelete set still gives
  // dmReportOnly.
  if (ModalResult == mrOk && rbDelete) return dmDelete;
  return dmReportOnly;
}

void SetDeleteModeDLGService(TDeleteModeDLGService AService) { Service() = std::move(AService); }

void AnswerDeleteModeUnattended(TDeleteModeDLG& ADialog) {
  // ModalResult stays as Prepare left it, 0, so Answer gives dmReportOnly.
  ShellPlatform::LogUnanswered(
      TranslateStr(u"$QVT0533: ") + ADialog.lbVirusName + u", " + ADialog.lbFileName,
      TranslateStr(u"$QVT1067"));
}

Integer ShowDeleteModeDLG(const String& AFileName, const String& AVirusName) {
  TDeleteModeDLG dlg;
  dlg.Prepare(AFileName, AVirusName);
  if (!Service()) return dmReportOnly;
  try {
    Service()(dlg);
  } catch (...) {
    return dmReportOnly;
  }
  return dlg.Answer();
}

bool HasDeleteModeDLGService() { return bool(Service()); }
