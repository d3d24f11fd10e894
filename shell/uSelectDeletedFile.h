#pragma once
// TSelectDeletedFile: the small dialog in which the user names a file to delete, typed or chosen
// with the browse button. ShowSelectDeletedFileDialog creates it, shows it modally through its
// service and frees it.

#include <functional>

#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TSelectDeletedFile {
 public:
  TSelectDeletedFile();
  String Caption = u"$QVT0611";
  String HelpKeyword = u"t_delaydel";
  TEditState feFile{u"feFile"};
  Word ModalResult = 0;

  // The browse button's choice: every double quote removed before it lands in the edit.
  void BrowseChosen(const String& AFileName);
  // Empties the edit and shows the dialog through the service; true when it closed with OK.
  bool Execute();
};

// Shows the dialog modally and fills ModalResult and the edit.
using TSelectDeletedFileService = std::function<void(TSelectDeletedFile& ADialog)>;
void SetSelectDeletedFileService(TSelectDeletedFileService AService);
bool HasSelectDeletedFileService();
// The trimmed name after OK; empty when cancelled, without a service, or on any error.
String ShowSelectDeletedFileDialog();
