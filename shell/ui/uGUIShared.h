#pragma once
// TGUIShared: the one hidden resource form of the run. It holds the button pictures, the
// check-mark and tool-button image lists (fixed indexes) and the shared file dialogs, and serves
// the file-dialog service of core (SetFileDialogService) with them. The pictures are drawn here.

#include <QPixmap>
#include <QWidget>
#include <utility>
#include <vector>

#include "rtl/RtlTypes.h"

class QFileDialog;

// One file type of a dialog: display name and mask.
using TFileType = std::pair<String, String>;

// The file types of a filter (already translated): pieces separated by "|", taken in pairs of name
// and mask; a pair without a mask takes the name as mask; a blank filter gives none.
std::vector<TFileType> FillFileTypes(const String& AFilter);

// The major Windows version of the machine is below 6: the classic dialogs are used.
bool IsClassicDialogOS();

class TGUIShared : public QWidget {
  Q_OBJECT
 public:
  explicit TGUIShared(QWidget* AParent = nullptr);
  ~TGUIShared() override;

  QPixmap imgStart, imgPause, imgStop;  // 60 x 20
  QPixmap imgCancel;                    // 36 x 18
  // Check marks by index: 1 not checked, 2 checked, 3 partly checked, 4 this folder alone.
  std::vector<QPixmap> ilStateImageList;
  // Tool buttons: 0 save, 1 refresh, 2 reputation report, 3 quarantine, 6 delete, 8 filter,
  // 9 web search.
  std::vector<QPixmap> ilButtons;

  // Made at their first use (null before): a file dialog lists and watches its folder from the
  // moment it exists, on threads of its own, which a run that never shows one does not pay for.
  QFileDialog* OpenDialog = nullptr;
  QFileDialog* SaveDialog = nullptr;
  QFileDialog* FileOpenDialog = nullptr;
  QFileDialog* FileSaveDialog = nullptr;
  QFileDialog* FolderDialog = nullptr;  // folders only (the scan zone's folder box)

  // The dialogs; every text passes through TranslateStr. Answers a drive path or empty.
  String ExecuteFileOpenDialog(const String& ATitle, const String& AFilter, const String& ADefExt);
  String ExecuteFolderDialog(const String& ATitle, const String& AStartFolder);
  // AFilterIndex (when given, counted from 1): the filter entry preselected, then the one chosen.
  String ExecuteFileSaveDialog(const String& ATitle, const String& AFilter, const String& ADefExt,
                               const String& AFileName, Integer* AFilterIndex = nullptr);
  String ExecuteHTMLSaveDialog(const String& AFileName);

  // Makes these dialogs the system's file-dialog service.
  void RegisterFileDialogService();

 private:
  void DrawPictures();
  QFileDialog* OpenFileDialog();  // OpenDialog or FileOpenDialog, as the system's kind asks
  QFileDialog* SaveFileDialog();  // SaveDialog or FileSaveDialog
};

// The one resource form (nullptr before it is created and after it is freed).
TGUIShared* GUIShared();
