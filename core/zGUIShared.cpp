/*
 * Passes requests for a file or folder name to dialogs registered by a higher layer, and reports
 * saves that failed. Both registrations live in function statics shared by the whole process;
 * setting one replaces the earlier one, and a request without its dialog ends in an empty name.
 */
#include "core/zGUIShared.h"

#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"

namespace {

// Built on first use, so registering works even from another unit's static initialiser.
TFileDialogService& Service() {
  static TFileDialogService service;
  return service;
}

TFilteredSaveDialog& FilteredSave() {
  static TFilteredSaveDialog dialog;
  return dialog;
}

}  // namespace

void SetFileDialogService(TFileDialogService service) { Service() = std::move(service); }
void SetFilteredSaveDialog(TFilteredSaveDialog dialog) { FilteredSave() = std::move(dialog); }
bool HasFilteredSaveDialog() { return bool(FilteredSave()); }
// Folder is left out of the test: a service without it still counts.
bool HasFileDialogService() { return Service().Open && Service().Save; }

String ExecuteFileSaveDialog(const String& ATitle, const String& AFilter, const String& AFileName,
                             const String& ADefExt) {
  const auto& s = Service().Save;
  return s ? s(ATitle, AFilter, AFileName, ADefExt) : String();
}

String ExecuteFileSaveDialog(const String& ATitle, const String& AFilter, const String& AFileName,
                             const String& ADefExt, Integer& AFilterIndex) {
  if (const auto& s = FilteredSave()) return s(ATitle, AFilter, AFileName, ADefExt, AFilterIndex);
  return ExecuteFileSaveDialog(ATitle, AFilter, AFileName, ADefExt);
}

String ExecuteHTMLSaveDialog(const String& AFileName) {
  return ExecuteFileSaveDialog(String(), u"$QVT0015", AFileName, u"htm");
}

String ExecuteFileOpenDialog(const String& ATitle, const String& AFilter, const String& ADefExt) {
  const auto& s = Service().Open;
  return s ? s(ATitle, AFilter, ADefExt) : String();
}

String ExecuteFolderDialog(const String& ATitle, const String& AStartFolder) {
  const auto& s = Service().Folder;
  return s ? s(ATitle, AStartFolder) : String();
}

void SayFileNotWritten(const String& AFileName, const String& AWhy) {
  // (the reason names the file as the user knows it too)
  const String shown = DisplayFileName(AFileName);
  // A reason that quotes the path passed in gets the shown name instead, so both parts of the
  // message agree; an empty reason leaves no empty brackets.
  const String why = AWhy.empty() ? String() : u" (" + ReplaceAll(AWhy, AFileName, shown) + u")";
  const String text = u"$QVT2102 " + shown + why;
  AddToLog(text, ltError);
  TranslatedMessageDlg(text, mtError, MsgDlgBit(mbOK), 0);
}
