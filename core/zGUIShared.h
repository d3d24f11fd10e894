#pragma once
// The shell's shared file dialogs as the lower layers call them. The shell registers its dialogs at
// start; tests register their answers. Without a registered dialog nothing is chosen: the answer
// is an empty name, as when the user cancels.

#include <functional>

#include "rtl/RtlTypes.h"

struct TFileDialogService {
  // (title, filter, suggested name, default extension) -> the chosen file name or empty.
  std::function<String(const String& ATitle, const String& AFilter, const String& AFileName,
                       const String& ADefExt)>
      Save{};
  std::function<String(const String& ATitle, const String& AFilter, const String& ADefExt)> Open{};
  // (title, folder to start in) -> the chosen folder or empty.
  std::function<String(const String& ATitle, const String& AStartFolder)> Folder{};
};

void SetFileDialogService(TFileDialogService service);
// The save dialog with its filter entry, counted from 1: the entry preselected on the way in, the
// one chosen on the way out. Without it the service's Save is asked and the entry stays as it was.
using TFilteredSaveDialog =
    std::function<String(const String& ATitle, const String& AFilter, const String& AFileName,
                         const String& ADefExt, Integer& AFilterIndex)>;
void SetFilteredSaveDialog(TFilteredSaveDialog dialog);
bool HasFilteredSaveDialog();
bool HasFileDialogService();

String ExecuteFileSaveDialog(const String& ATitle, const String& AFilter, const String& AFileName,
                             const String& ADefExt);
String ExecuteFileSaveDialog(const String& ATitle, const String& AFilter, const String& AFileName,
                             const String& ADefExt, Integer& AFilterIndex);
// The save dialog with the HTML preset (filter "$QVT0015", extension "htm").
String ExecuteHTMLSaveDialog(const String& AFileName);
String ExecuteFileOpenDialog(const String& ATitle, const String& AFilter, const String& ADefExt);
String ExecuteFolderDialog(const String& ATitle, const String& AStartFolder);

// A save that did not reach the disk: the file as the user named it and why, in an error box and
// in the log ("$QVT2102 <file> (<why>)"), so that a failed save is never silent.
void SayFileNotWritten(const String& AFileName, const String& AWhy);
