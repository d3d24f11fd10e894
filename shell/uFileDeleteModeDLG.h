#pragma once
// TFileDeleteModeDLG: how the chosen files are deleted: delete (1), or delete and then clean the
// registry of references to the file (2); optionally quarantined first. Cancelled or closed
// otherwise: 0. The detected-objects view, the delete-a-file command, the snapshot window and
// the file search window ask it.

#include <functional>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TFileDeleteModeDLG {
 public:
  TFileDeleteModeDLG();
  String Caption = u"$QVT0926";
  String HelpKeyword = u"t_filedelete";
  TCheckBoxState rbDelete{u"rbDelete"};
  TCheckBoxState rbHDelete{u"rbHDelete"};  // selected at creation
  TCheckBoxState cbQuarantine{u"cbQuarantine"};
  Word ModalResult = 0;

  bool QuarantineFile() const { return cbQuarantine.Checked; }
  // 0 when not closed with OK, 1 with rbDelete, else 2.
  Integer Mode() const;
};

using TFileDeleteModeDLGService = std::function<void(TFileDeleteModeDLG& ADialog)>;
void SetFileDeleteModeDLGService(TFileDeleteModeDLGService AService);
// The service's answer where nobody can answer: nothing is deleted, and the log says so.
void AnswerFileDeleteModeUnattended(TFileDeleteModeDLG& ADialog);
bool HasFileDeleteModeDLGService();
// AMode: 0 cancelled, 1 delete, 2 delete and clean the registry; AQuarantine: the check box, read
// in every case. Without a service (nobody to ask) the answer is 0.
void ShowFileDeleteModeDialog(Integer& AMode, bool& AQuarantine);

// The question as the tool windows ask it: the mode, and the quarantine choice in AQuarantine.
Integer AskFileDeleteMode(bool& AQuarantine);
// Mode 2's registry clean-up of the references to the deleted files, with the window's links.
void CleanRegistryAfterDeletion(const TStringList& AFiles, const TSetupLink& ASetupLink,
                                const TGUILink& AGUILink);

using TAskDeleteMode = std::function<Integer(bool& AQuarantine)>;
using TCleanAfterDeletion =
    std::function<void(const TStringList& AFiles, const TSetupLink&, const TGUILink&)>;

// The delete of the ticked files of a tool window's list (the file search and snapshot windows):
// the confirmation "$QVT0164", then AAskMode; either refused, nothing is done. Each file is
// quarantined first when asked (a file that cannot be copied is kept as it is), then deleted
// ("$QVT1109 <file> $QVT1104" to ALog) or, when it cannot be deleted now, handed to QVTDeleteFile
// (retried, else scheduled for the reboot). In mode 2 AClean then removes the registry's
// references to the files deleted or scheduled. Per file, true when it is gone (its row goes).
std::vector<bool> DeleteTickedFiles(const std::vector<String>& AFiles,
                                    const TAskDeleteMode& AAskMode,
                                    const TCleanAfterDeletion& AClean, const TSetupLink& ASetupLink,
                                    const TGUILink& AGUILink,
                                    const std::function<void(const String&)>& ALog);

// DeleteTickedFiles over a list's rows (Checked, Caption the path): the rows of deleted files go.
template <class TRow>
void DeleteTickedRows(std::vector<TRow>& ARows, const TAskDeleteMode& AAskMode,
                      const TCleanAfterDeletion& AClean, const TSetupLink& ASetupLink,
                      const TGUILink& AGUILink, const std::function<void(const String&)>& ALog) {
  std::vector<String> files;
  std::vector<size_t> at;
  for (size_t i = 0; i < ARows.size(); ++i)
    if (ARows[i].Checked) {
      files.push_back(ARows[i].Caption);
      at.push_back(i);
    }
  const std::vector<bool> gone =
      DeleteTickedFiles(files, AAskMode, AClean, ASetupLink, AGUILink, ALog);
  for (size_t k = at.size(); k-- > 0;)
    if (gone[k]) ARows.erase(ARows.begin() + long(at[k]));
}
