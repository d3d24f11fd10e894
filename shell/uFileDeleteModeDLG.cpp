#include "shell/uFileDeleteModeDLG.h"

#include "core/zMsgDlg.h"

#ifdef QVT_SHELL_HAS_INVESTIGATION
#include "investigation/zSystemClean.h"
#endif

namespace {
TFileDeleteModeDLGService& Service() {
  static TFileDeleteModeDLGService s;
  return s;
}
}  // namespace

TFileDeleteModeDLG::TFileDeleteModeDLG() {
  rbDelete.Caption = u"$QVT1082";
  rbHDelete.Caption = u"$QVT1083";
  rbHDelete.Checked = true;
  cbQuarantine.Caption = u"$QVT0374";
}

Integer TFileDeleteModeDLG::Mode() const {
  if (ModalResult != mrOk) return 0;
  return rbDelete.Checked ? 1 : 2;
}

void SetFileDeleteModeDLGService(TFileDeleteModeDLGService AService) {
  Service() = std::move(AService);
}
bool HasFileDeleteModeDLGService() { return bool(Service()); }

void ShowFileDeleteModeDialog(Integer& AMode, bool& AQuarantine) {
  TFileDeleteModeDLG dlg;
  try {
    if (Service()) Service()(dlg);
  } catch (...) {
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
