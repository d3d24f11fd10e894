/*
 * Asks the user for a file name through a replaceable service and gives it back trimmed, or an
 * empty string when nothing was confirmed or an exception arose.
 */
#include "shell/uSelectDeletedFile.h"

#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"

namespace {
TSelectDeletedFileService& Service() {
  static TSelectDeletedFileService s;
  return s;
}
}  // namespace

TSelectDeletedFile::TSelectDeletedFile() { feFile.Caption = u"$QVT1109:"; }

void TSelectDeletedFile::BrowseChosen(const String& AFileName) {
  feFile.Text = ReplaceStr(AFileName, u"\"", u"");
}

bool TSelectDeletedFile::Execute() {
  feFile.Text.clear();
  // Reset first, so that without a service, or after an earlier OK, no old answer counts.
  ModalResult = 0;
  if (Service()) Service()(*this);
  return ModalResult == mrOk;
}

void SetSelectDeletedFileService(TSelectDeletedFileService AService) {
  Service() = std::move(AService);
}
bool HasSelectDeletedFileService() { return bool(Service()); }

String ShowSelectDeletedFileDialog() {
  try {
    TSelectDeletedFile dlg;
    if (!dlg.Execute()) return String();
    return Trim(dlg.feFile.Text);
  } catch (...) {
    return String();
  }
}
