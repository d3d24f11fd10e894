#pragma once
// The help viewer the program installs at start (the handler behind DynHtmlHelpA, so behind
// ShowHelpTopic, F1 and the Help menu): one window with a text browser that reads the pages, style
// sheets and pictures of the help file through the program's own CHM unpacker. Links between
// pages stay in the window (Back, Forward, Contents); web and mail addresses go to the shell's
// "open"; anything else is refused with a log line. A missing help file, a damaged one and a topic
// the file lacks are each said in the log, and a missing topic also in the window.
//
// Opened while a modal dialog runs, the window belongs to that dialog for as long as it is shown,
// so that it takes input (a modal dialog blocks every window but its own); then it goes back to
// standing alone.

#include <QTextBrowser>
#include <QWidget>
#include <memory>

#include "core/zTranslateDB.h"
#include "shell/uHelpViewer.h"

class QAction;

class THelpViewerView;

class THelpBrowser : public QTextBrowser {
 public:
  THelpBrowser(THelpViewerView& AOwner, QWidget* AParent);
  QVariant loadResource(int AType, const QUrl& AName) override;

 private:
  THelpViewerView& FOwner;
};

class THelpViewerView : public QWidget {
 public:
  explicit THelpViewerView(QWidget* AParent = nullptr);
  ~THelpViewerView() override;

  // Takes the opened help file and shows its page ("/t_main_1.htm"; empty: the start page).
  void ShowFile(std::unique_ptr<THelpFile> AFile, const String& APage);
  // A page of the open file, as a link to it does.
  void ShowPage(const String& APage, const QString& AFragment = QString());
  THelpFile* File() { return FFile.get(); }
  QTextBrowser* Browser() { return FBrowser; }
  // The page shown ("/t_main_1.htm").
  String CurrentPage() const;

  // Belongs to the active modal dialog while one runs (see above), else stands alone.
  void FollowModal();
  // Before the window first shows: over the window the help was asked from, whole on the
  // screen with its title bar (once; later it stays where the user put it).
  void PlaceOver(QWidget* AOwner);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  void LinkClicked(const QUrl& AUrl);
  void Navigate(const QUrl& AUrl);

  std::unique_ptr<THelpFile> FFile;
  THelpBrowser* FBrowser = nullptr;
  QAction* FBack = nullptr;
  QAction* FForward = nullptr;
  QAction* FContents = nullptr;
  QWidget* FOwnerDialog = nullptr;  // the modal dialog the window belongs to now
  bool FPlaced = false;             // it has a place of its own (before: none to keep)
};

// The handler: display-topic opens the request's help file and page in the viewer (created on the
// first request), close-all closes it.
THtmlHelpHandler MakeHelpViewerHandler();
// Installs it as the program's help viewer.
void InstallHelpViewer();
// The viewer window, when one is open.
THelpViewerView* HelpViewerWindow();
// The window a dialog opens over: the active one, unless that is the help viewer (a dialog never
// belongs to the help, which closes independently of it); then the dialog the viewer belongs to,
// or none.
QWidget* DialogParentWindow();
// The window a dialog or the help opens over: DialogParentWindow(); where the window system names
// no active window, the modal dialog that runs, else the main window.
QWidget* WindowAskedFrom();
