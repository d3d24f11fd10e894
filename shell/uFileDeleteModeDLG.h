#pragma once
// TFileDeleteModeDLG: how the chosen files are deleted: delete (1), or delete and then clean the
// registry of references to the file (2); optionally quarantined first. Cancelled or closed
// otherwise: 0. The detected-objects view, the delete-a-file command, the snapshot window and
// the file search window ask it.

#include <functional>

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "shell/uControls.h"

class TFileDeleteModeDLG {
 public:
  TFileDeleteModeDLG();
  String Caption = u"$QVT0926";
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
bool HasFileDeleteModeDLGService();
// AMode: 0 cancelled, 1 delete, 2 delete and clean the registry; AQuarantine: the check box, read
// in every case. Without a service (nobody to ask) the answer is 0.
void ShowFileDeleteModeDialog(Integer& AMode, bool& AQuarantine);

// The question as the tool windows ask it: the mode, and the quarantine choice in AQuarantine.
Integer AskFileDeleteMode(bool& AQuarantine);
// Mode 2's registry clean-up of the references to the deleted files, with the window's links.
void CleanRegistryAfterDeletion(const TStringList& AFiles, const TSetupLink& ASetupLink,
                                const TGUILink& AGUILink);
