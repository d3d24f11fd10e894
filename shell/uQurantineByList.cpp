/*
 * Copies the files named in the dialog's list into the quarantine and logs each copy made. Start
 * takes the lines one by one: SplitLine parts name and comment, then a name with a wildcard goes
 * to QuarantineMask and another to QuarantineFile, and both copy through QuarantineOne. The window
 * itself is shown by the service that SetQurantineByListService stores.
 */
#include "shell/uQurantineByList.h"

#include "core/zMsgDlg.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace {

TQurantineByListService& Service() {
  static TQurantineByListService s;
  return s;
}

const String kStore = u"Quarantine";

}  // namespace

void SetQurantineByListService(TQurantineByListService AService) {
  Service() = std::move(AService);
}

TQurantineByList::TQurantineByList() {
  gbFileList.Caption = u" $QVT1040 ";
  gbLog.Caption = u" $QVT0868 ";
  mbStart.Caption = u"$QVT0882";
  mbStart.Hint = u"$QVT0280";
  mbCancel.Caption = u"$QVT0266";
}

void TQurantineByList::AddToLog(const String& AText) {
  LogLines.push_back(TranslateStr(AText));
  TStringList l;
  l.AddStrings(LogLines);
  mmLog.Text = l.Text();
}

// Cuts at the first ">", which Windows allows in no file name: "a.exe > odd" gives "a.exe" and
// "$QVT0224 (odd)".
void TQurantineByList::SplitLine(const String& ALine, String& AName, String& AComment) {
  AName = Trim(ALine);
  AComment = u"$QVT0224 ($QVT0326)";
  size_t gt = AName.find(u'>');
  if (gt != String::npos) {
    AComment = u"$QVT0224 (" + Trim(AName.substr(gt + 1)) + u")";
    AName = Trim(AName.substr(0, gt));
  }
}

// Only a successful copy is logged; false makes QuarantineFile look further.
bool TQurantineByList::QuarantineOne(const String& AName, const String& AComment) {
  if (!CopyToInfected(AName, AComment, kStore)) return false;
  AddToLog(u"$QVT1109 " + LogFileName(AName) + u" $QVT0220");
  return true;
}

void TQurantineByList::QuarantineMask(const String& AMask, const String& AComment) {
  String folder = ExtractFilePath(AMask);
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW(AMask.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    String name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    // Folders are not entered, and a link is not followed out of the folder.
    if (fd.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    // The search returns bare names, so the mask's folder is put back in front.
    QuarantineOne(folder + name, AComment);
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
}

void TQurantineByList::QuarantineFile(const String& AName, const String& AComment) {
  if (QuarantineOne(AName, AComment)) return;
  // A name with a colon carries its drive and is not looked for elsewhere. A bare name is tried in
  // both folders below, so it can bring in two files.
  if (AName.find(u':') != String::npos) return;
  // A bare name: the Windows folder, then the system folder.
  QuarantineOne(GetWindowsDir() + AName, AComment);
  QuarantineOne(GetSystemDir() + AName, AComment);
}

void TQurantineByList::mbStartClick() {
  LogLines.clear();
  mmLog.Text.clear();
  AddToLog(u"$QVT0876");
  TStringList lines;
  lines.SetText(mmFileList.Text);
  for (int i = 0; i < lines.Count(); i++) {
    String name, comment;
    SplitLine(lines[i], name, comment);
    name = NormalizeFileName(name);
    if (name.empty()) continue;  // an empty line names no file
    if (name.find_first_of(u"*?") != String::npos)
      QuarantineMask(name, comment);
    else
      QuarantineFile(name, comment);
  }
  AddToLog(u"$QVT0875");
}

bool ShowQuarantineByListDialog() {
  auto dlg = std::make_unique<TQurantineByList>();
  // Without a service nothing is shown, ModalResult stays 0 and the result is false.
  if (Service()) Service()(*dlg);
  return dlg->ModalResult == mrOk;
}

bool HasQurantineByListService() { return bool(Service()); }
