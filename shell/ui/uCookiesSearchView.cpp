/*
 * Builds the cookie search window and ties it to its model, which does the searching. Start first
 * copies the entered text and options into the model and then calls it. During the work the model
 * calls OnPump, which adds found rows, flushes the log and lets Qt process events, so that a click
 * on Stop gets through. OnChanged leads to Sync, which brings buttons, busy state, rows and log up
 * to date. Row numbers in the list serve as indexes into the model's found cookies, so both must
 * keep the same order.
 */
#include "shell/ui/uCookiesSearchView.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uGUIShared.h"
#include "shell/ui/uSearchWindow.h"

// The stop action passed to the base class captures AModel and not FModel, because the member
// reference is bound only after the base has been constructed.
TCookiesSearchView::TCookiesSearchView(TCookiesSearch& AModel, QWidget* AParent)
    : TSearchWindow(
          u"t_cookies", [&AModel] { AModel.mbStopClick(); }, AParent),
      FModel(AModel) {
  setObjectName("CookiesSearch");
  setWindowTitle("$QVT0749");
  resize(720, 480);
  edSearchTest = new QLineEdit(QStr(FModel.edSearchTest.Text), this);
  edSearchTest->setObjectName("edSearchTest");
  mbStart = StatePushButton("$QVT0882", FModel.mbStart, this);
  mbStop = StatePushButton("$QVT1053", FModel.mbStop, this);
  sbSave = StatePushButton("$QVT1032", FModel.sbSave, this);
  auto* pages = new QTabWidget(this);
  pages->setObjectName("PageControl1");
  LogMemo = NewSearchLogMemo();
  pages->addTab(LogMemo, "$QVT0868");
  auto* found = new QWidget;
  lvFoundCookies = new QTreeWidget(found);
  lvFoundCookies->setObjectName("lvFoundCookies");
  lvFoundCookies->setRootIsDecorated(false);
  // Spares Qt from measuring every row. It requires rows of equal height, which is why AppendRows
  // reduces the cookie text to one line.
  lvFoundCookies->setUniformRowHeights(true);
  lvFoundCookies->setHeaderLabels({"Cookie", "$QVT0080", "$QVT0290"});
  lvFoundCookies->setColumnWidth(0, 220);
  lvFoundCookies->setColumnWidth(1, 160);
  BitBtn1 = StatePushButton("$QVT0867", FModel.BitBtn1, found);
  auto* fl = new QVBoxLayout(found);
  fl->addWidget(lvFoundCookies, 1);
  auto* fb = new QHBoxLayout;
  fb->addWidget(BitBtn1);
  fb->addStretch(1);
  fl->addLayout(fb);
  pages->addTab(found, "$QVT0455");
  auto* options = new QWidget;
  auto* browsers = new QGroupBox(" $QVT0081 ", options);
  cbCheckExplorer = StateCheckBox("Internet Explorer", FModel.cbCheckExplorer, browsers);
  cbCheckFirefox = StateCheckBox("Mozilla Firefox", FModel.cbCheckFirefox, browsers);
  auto* bl = new QVBoxLayout(browsers);
  bl->addWidget(cbCheckExplorer);
  bl->addWidget(cbCheckFirefox);
  auto* codes = new QGroupBox(" $QVT0344 ", options);
  cbCodeBase64 = StateCheckBox("$QVT0009", FModel.cbCodeBase64, codes);
  cbCodeUUE = StateCheckBox("$QVT0035", FModel.cbCodeUUE, codes);
  cbCodeURL = StateCheckBox("URL-encoding", FModel.cbCodeURL, codes);
  cbCodeQP = StateCheckBox("QuotedPrintable", FModel.cbCodeQP, codes);
  auto* cl = new QVBoxLayout(codes);
  for (QCheckBox* b : {cbCodeBase64, cbCodeUUE, cbCodeURL, cbCodeQP}) cl->addWidget(b);
  auto* ol = new QHBoxLayout(options);
  ol->addWidget(browsers);
  ol->addWidget(codes);
  ol->addStretch(1);
  pages->addTab(options, "$QVT0697");
  // The shared pictures may be absent; the buttons then stay without icons.
  if (TGUIShared* g = GUIShared()) {
    mbStart->setIcon(QIcon(g->imgStart));
    mbStop->setIcon(QIcon(g->imgStop));
    if (!g->ilButtons.empty()) sbSave->setIcon(QIcon(g->ilButtons[0]));
  }

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("$QVT0555:", this));
  top->addWidget(edSearchTest, 1);
  top->addWidget(mbStart);
  top->addWidget(mbStop);
  top->addWidget(sbSave);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(pages, 1);

  connect(mbStart, &QPushButton::clicked, this, [this] {
    // Must come before mbStartClick, or the search would run with the text and options of the
    // previous start.
    ReadControls();
    FModel.mbStartClick();
  });
  connect(mbStop, &QPushButton::clicked, this, [this] { FModel.mbStopClick(); });
  connect(sbSave, &QPushButton::clicked, this, [this] { FModel.sbSaveClick(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { FModel.BitBtn1Click(); });
  connect(lvFoundCookies, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* it) {
    // The item is null when no row is current, for example after the list is emptied; the model
    // then gets -1 for no selection.
    FModel.Selected = it ? lvFoundCookies->indexOfTopLevelItem(it) : -1;
  });
  connect(lvFoundCookies, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) {
    const int i = lvFoundCookies->indexOfTopLevelItem(it);
    // Qt emits itemChanged for changes made by code too, also while rows are being added. The
    // range check drops an item that has no entry in the model, including the -1 of an item that
    // is not a top-level row.
    if (i >= 0 && size_t(i) < FModel.lvFoundCookies.size())
      FModel.lvFoundCookies[size_t(i)].Checked = it->checkState(0) == Qt::Checked;
  });

  // Has to exist before Sync below and before the callbacks can run, as they all flush it.
  FLog = new TSearchLogView(FModel.LogMemo, LogMemo);
  FModel.OnPump = [this] {
    // Rows and log go in before the events are processed, so the repaint already shows them.
    AppendRows(false);
    FLog->Flush();
    QApplication::processEvents();
  };
  FModel.OnChanged = [this] { Sync(); };
  TranslateForm(this);
  Sync();
}

// The model is only referenced and can outlive the window. Both callbacks capture this window, so
// they are cleared before it goes.
TCookiesSearchView::~TCookiesSearchView() {
  FModel.OnPump = nullptr;
  FModel.OnChanged = nullptr;
}

// Copies the search text and the six option boxes into the model. The Start handler is its caller,
// so a change made during a search takes effect with the next start.
void TCookiesSearchView::ReadControls() {
  FModel.edSearchTest.Text = StrQ(edSearchTest->text());
  ReadCheckBoxes({{cbCheckExplorer, &FModel.cbCheckExplorer},
                  {cbCheckFirefox, &FModel.cbCheckFirefox},
                  {cbCodeBase64, &FModel.cbCodeBase64},
                  {cbCodeUUE, &FModel.cbCodeUUE},
                  {cbCodeURL, &FModel.cbCodeURL},
                  {cbCodeQP, &FModel.cbCodeQP}});
}

// Hands the found cookies to the list, with AAll false from OnPump and true from Sync. The three
// texts follow the header order: name, browser, cookie text.
void TCookiesSearchView::AppendRows(bool AAll) {
  AppendCheckRows(lvFoundCookies, FModel.lvFoundCookies, AAll, [](const TFoundCookie& c) {
    // simplified turns line breaks and runs of blanks into single spaces, so a text of two lines
    // becomes one. The model keeps the full text.
    return QStringList{QStr(c.Name), QStr(c.Browser), QStr(c.Text).simplified()};
  });
}

// Reads from the model without writing to its fields, so it can serve both as the OnChanged
// handler and for the first display.
void TCookiesSearchView::Sync() {
  mbStart->setEnabled(FModel.mbStart.Enabled);
  mbStop->setEnabled(FModel.mbStop.Enabled);
  ShowBusy(FModel.Busy);
  AppendRows(true);
  FLog->Flush();
}

// Registers RunSearchWindow, instantiated for this view and model, as the way the search is shown.
void InstallCookiesSearchView() {
  SetCookiesSearchRunner(&RunSearchWindow<TCookiesSearchView, TCookiesSearch>);
}
