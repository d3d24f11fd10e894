/*
 * Shows help pages in a single window and answers the program's HTML-help requests. The handler
 * opens the requested file first, then creates or reuses the window held by Viewer(), settles its
 * parent with FollowModal, and hands over file and page. Each page becomes a URL of a private
 * scheme; the browser turns its loads of such URLs back into reads from the file the window owns.
 * The order in the handler matters: parent, page, place, and only then showing.
 */
#include "shell/ui/uHelpViewerView.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zWindowPlace.h"
#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "platform/WinShell.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

// Marks the URLs that are answered from the open help file; loadResource returns nothing for any
// other scheme, so a page cannot pull in a picture from the web.
const QString kScheme = QStringLiteral("qvthelp");

QString Tr(const String& s) { return QStr(TranslateStr(s)); }

// "/t_main_1.htm" with the fragment "a" gives qvthelp:/t_main_1.htm#a. An empty fragment is not
// set at all, because that would leave a bare "#" at the end.
QUrl PageUrl(const String& APage, const QString& AFragment = QString()) {
  QUrl url;
  url.setScheme(kScheme);
  url.setPath(QStr(APage));
  if (!AFragment.isEmpty()) url.setFragment(AFragment);
  return url;
}

// The QPointer turns null by itself when the window is deleted, which closing does, so callers
// test it before use. It is returned by reference so that the handler can store a new window in
// it.
QPointer<THelpViewerView>& Viewer() {
  static QPointer<THelpViewerView> viewer;
  return viewer;
}

// AOwner is AWidget's parent, or the parent's parent and so on, across windows too.
bool Owns(const QWidget* AOwner, const QWidget* AWidget) {
  // The walk starts at the parent, so a widget does not own itself, and a null AWidget is owned by
  // nobody.
  for (const QWidget* p = AWidget ? AWidget->parentWidget() : nullptr; p; p = p->parentWidget())
    if (p == AOwner) return true;
  return false;
}

}  // namespace

THelpBrowser::THelpBrowser(THelpViewerView& AOwner, QWidget* AParent)
    : QTextBrowser(AParent), FOwner(AOwner) {}

// Serves everything the browser asks for: pages, style sheets and pictures. A page the file lacks
// is logged and replaced by a generated one, so the window still has something to show.
QVariant THelpBrowser::loadResource(int AType, const QUrl& AName) {
  // On the page "/a/b.htm" the name "c.gif" becomes "/a/c.gif", the path to read in the file.
  const QUrl url = AName.isRelative() ? source().resolved(AName) : AName;
  if (url.scheme() != kScheme || !FOwner.File()) return QVariant();
  const String page = StrQ(url.path());
  TBytes data;
  if (!FOwner.File()->Read(page, data)) {
    if (AType != QTextDocument::HtmlResource) return QVariant();  // a picture: left out
    AddToLog(u"$QVT2140 " + DisplayFileName(FOwner.File()->FileName()) + u"::" + page, ltPlain);
    data = MissingTopicPage(page);
  }
  // This QByteArray constructor copies the bytes, so the result stays valid after data is gone.
  return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

THelpViewerView::THelpViewerView(QWidget* AParent) : QWidget(AParent, Qt::Window) {
  setObjectName(QStringLiteral("HelpViewer"));
  // Closing destroys the window, its history and its place; the next request builds a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Tr(u"$QVT1041"));
  resize(780, 580);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("tbHelp"));
  FBack = bar->addAction(Tr(u"$QVT2141"));
  FBack->setObjectName(QStringLiteral("mbHelpBack"));
  FBack->setShortcut(QKeySequence::Back);
  FBack->setEnabled(false);
  FForward = bar->addAction(Tr(u"$QVT2142"));
  FForward->setObjectName(QStringLiteral("mbHelpForward"));
  FForward->setShortcut(QKeySequence::Forward);
  FForward->setEnabled(false);
  FContents = bar->addAction(Tr(u"$QVT1010"));
  FContents->setObjectName(QStringLiteral("mbHelpContents"));
  layout->addWidget(bar);
  FBrowser = new THelpBrowser(*this, this);
  FBrowser->setObjectName(QStringLiteral("HelpBrowser"));
  // The browser must not follow links itself: with this off it only emits anchorClicked, and
  // LinkClicked decides where each link may go.
  FBrowser->setOpenLinks(false);
  layout->addWidget(FBrowser);
  // Never so narrow that the bar hides a button behind its arrow.
  setMinimumWidth(bar->sizeHint().width());

  connect(FBack, &QAction::triggered, FBrowser, &QTextBrowser::backward);
  connect(FForward, &QAction::triggered, FBrowser, &QTextBrowser::forward);
  // There is no file until the first ShowFile, hence the test.
  connect(FContents, &QAction::triggered, this, [this] {
    if (FFile) ShowPage(FFile->StartPage());
  });
  connect(FBrowser, &QTextBrowser::backwardAvailable, FBack, &QAction::setEnabled);
  connect(FBrowser, &QTextBrowser::forwardAvailable, FForward, &QAction::setEnabled);
  connect(FBrowser, &QTextBrowser::anchorClicked, this, &THelpViewerView::LinkClicked);
  connect(FBrowser, &QTextBrowser::sourceChanged, this, [this] {
    const QString title = FBrowser->documentTitle();
    setWindowTitle(title.isEmpty() ? Tr(u"$QVT1041") : title);
  });
}

void THelpViewerView::keyPressEvent(QKeyEvent* AEvent) {
  // Escape closes the help, as it closes every window of the program.
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    close();
    AEvent->accept();
    return;
  }
  QWidget::keyPressEvent(AEvent);
}

THelpViewerView::~THelpViewerView() {
  if (FOwnerDialog) FOwnerDialog->removeEventFilter(this);
}

// AFile must be an opened file, not null: with an empty APage it is asked for its start page at
// once. The file held before is destroyed here.
void THelpViewerView::ShowFile(std::unique_ptr<THelpFile> AFile, const String& APage) {
  FFile = std::move(AFile);  // every page from now on, the history's too, comes from this file
  ShowPage(APage.empty() ? FFile->StartPage() : APage);
}

void THelpViewerView::ShowPage(const String& APage, const QString& AFragment) {
  Navigate(PageUrl(APage, AFragment));
}

String THelpViewerView::CurrentPage() const { return StrQ(FBrowser->source().path()); }

// The URL holds the page but not the file, so after ShowFile swaps files the same URL can mean
// other text. setSource does not load a page again when only the fragment differs or nothing does,
// hence reload. With "/a.htm#x" shown, a request for "/a.htm" reloads, while "/a.htm#y" only moves
// to that anchor.
void THelpViewerView::Navigate(const QUrl& AUrl) {
  if (AUrl.adjusted(QUrl::RemoveFragment) == FBrowser->source().adjusted(QUrl::RemoveFragment) &&
      AUrl.fragment().isEmpty())
    FBrowser->reload();  // the same page asked again: read it anew
  else
    FBrowser->setSource(AUrl);
}

// Relative links and links of the help scheme stay in the window and enter its history. What is
// left is sorted by ClassifyHelpLink into a page of the file, an address for the shell, or a
// refusal that is logged and leaves the page as it is.
void THelpViewerView::LinkClicked(const QUrl& AUrl) {
  if (AUrl.isRelative() || AUrl.scheme() == kScheme) {
    const QUrl target = FBrowser->source().resolved(AUrl);
    if (target.scheme() == kScheme) {
      FBrowser->setSource(target);
      return;
    }
  }
  const String href = StrQ(AUrl.toString());
  String page;
  switch (ClassifyHelpLink(href, page)) {
    case THelpLinkKind::Page:
      ShowPage(page, AUrl.fragment());
      return;
    case THelpLinkKind::External:
      // The shell's "open" says itself when nothing here can open it.
      ShellExecuteFile(href, String(), String(), win::SW_SHOWNORMAL);
      return;
    case THelpLinkKind::Refused:
      AddToLog(u"$QVT2108 " + href, ltError);
      return;
  }
}

// Makes the active modal dialog the window's parent, or leaves it without one. The handler calls
// this on every request, and eventFilter calls it after the owner dialog has hidden.
void THelpViewerView::FollowModal() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == this) modal = nullptr;
  // Nothing to change, which includes standing alone with no dialog running. Going on would hide
  // and show the window for nothing.
  if (modal == FOwnerDialog) return;
  // A dialog that belongs to this window (opened over it) keeps it: the window cannot also belong
  // to the dialog.
  if (Owns(this, modal)) return;
  // Both are read before setParent, which hides the window and can lose its position.
  const bool open = !isHidden();
  const QRect where = geometry();
  if (FOwnerDialog) FOwnerDialog->removeEventFilter(this);
  FOwnerDialog = modal;
  setParent(modal, Qt::Window);  // this hides the window
  if (modal) modal->installEventFilter(this);
  // A window not yet placed has no position worth keeping; PlaceOver gives it one later.
  if (FPlaced) setGeometry(where);
  if (open) show();
}

void THelpViewerView::PlaceOver(QWidget* AOwner) {
  if (FPlaced) return;
  PlaceOverOwner(this, AOwner);
  FPlaced = true;
}

bool THelpViewerView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FOwnerDialog && FOwnerDialog && AEvent->type() == QEvent::Hide) {
    // The dialog closes: stand alone before it goes (its child windows go with it), then belong
    // to whichever modal dialog still runs.
    const bool open = !isHidden() || isVisible();
    const QRect where = geometry();
    FOwnerDialog->removeEventFilter(this);
    FOwnerDialog = nullptr;
    setParent(nullptr, Qt::Window);
    setGeometry(where);
    if (open) show();
    // The zero timer waits until the Hide event has been dealt with, so that activeModalWidget()
    // is asked about the dialogs that remain.
    QPointer<THelpViewerView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->FollowModal();
    });
  }
  // The event is only watched, not consumed, so the dialog still gets its Hide.
  return QWidget::eventFilter(AWatched, AEvent);
}

// Returns 0 when the topic is shown, and also for close-all and for commands it does not handle.
// It returns -1 when the file is missing or damaged, and when the page is missing even though the
// window opens with a replacement.
THtmlHelpHandler MakeHelpViewerHandler() {
  return [](void*, const AnsiString& ARequest, Cardinal ACommand, uintptr_t) -> Integer {
    if (ACommand == HH_CLOSE_ALL) {
      if (THelpViewerView* v = Viewer()) {
        // A dialog that was opened over the window and still runs goes with it: then the window
        // is only hidden.
        bool dialogs = false;
        // findChildren also reaches dialogs whose parent is this window, and deleting the window
        // would delete them while they run.
        for (QWidget* w : v->findChildren<QWidget*>())
          dialogs = dialogs || (w->isWindow() && w->isVisible());
        if (dialogs)
          v->hide();
        else
          delete v;
      }
      return 0;
    }
    if (ACommand != HH_DISPLAY_TOPIC) return 0;
    String file, page;
    SplitHelpRequest(AnsiToString(ARequest), file, page);
    // The file is opened on its own first, so a failure leaves a window that is already open with
    // the file and page it had.
    auto help = std::make_unique<THelpFile>();
    switch (help->Open(file)) {
      case THelpOpen::Missing:
        AddToLog(u"$QVT2106 " + LogFileName(file), ltPlain);
        return -1;
      case THelpOpen::Damaged:
        AddToLog(u"$QVT2143 " + LogFileName(file), ltError);
        return -1;
      case THelpOpen::Opened:
        break;
    }
    // Asked now, because help is moved into the window below.
    const bool found = page.empty() || help->HasPage(page);
    // Taken before the window is shown and activated; afterwards the active window would be the
    // viewer itself.
    QWidget* from = WindowAskedFrom();
    if (!Viewer()) Viewer() = new THelpViewerView();
    THelpViewerView* v = Viewer();
    v->FollowModal();
    v->ShowFile(std::move(help), page);  // a missing page is said there and in the log
    v->PlaceOver(from);
    v->show();
    v->raise();
    v->activateWindow();
    return found ? 0 : -1;
  };
}

// Needs the application object to exist already: without it the handler is set, but nothing closes
// the window at quit.
void InstallHelpViewer() {
  SetHtmlHelpHandler(MakeHelpViewerHandler());
  // The window goes with the program.
  if (qApp)
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [] { DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0); });
}

THelpViewerView* HelpViewerWindow() { return Viewer(); }

// With the viewer active, or a dialog opened over it, the answer is the viewer's own parent. Any
// other active window is returned as it is, and so is null.
QWidget* DialogParentWindow() {
  QWidget* active = QApplication::activeWindow();
  THelpViewerView* v = Viewer();
  if (!v || !active || (active != v && !Owns(v, active))) return active;
  return v->parentWidget();  // the dialog it belongs to, or none
}

// The viewer is never the answer, even when it is the modal widget found. The result is null when
// no main window is visible either.
QWidget* WindowAskedFrom() {
  if (QWidget* w = DialogParentWindow()) return w;
  if (QWidget* w = QApplication::activeModalWidget(); w && w != Viewer()) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  return nullptr;
}
