#pragma once
// The message dialog over Qt: built from the layout that core/zMsgDlg.h computes, shown modally,
// answering the modal result of the button pressed (mrCancel when it is closed otherwise).
// InstallMessageBoxService makes it the system's message-box service.

#include <QDialog>
#include <memory>

#include "core/zMsgDlg.h"

class QPushButton;

class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  TMessageForm(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx);
  // Where the dialog shows: X or Y negative centres it on the screen.
  void PlaceAt(Integer X, Integer Y);

  const TMsgDlgLayout& Layout() const { return FLayout; }
  Integer HelpContext() const { return FHelpCtx; }
  // The button of a bit, nullptr when the bit is not set.
  QPushButton* Button(Integer bit) const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;

 private:
  TMsgDlgLayout FLayout;
  Integer FHelpCtx;
  QPushButton* FButtons[9] = {};
  QPushButton* FCancelButton = nullptr;
};

// The measurements of the layout for a message in the dialog's fonts.
TMsgDlgMeasure MeasureMsgDlg(const String& Msg);

Word ShowMsgDlgQt(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx, Integer X,
                  Integer Y);
void InstallMessageBoxService();
