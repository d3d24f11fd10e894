#include "shell/ui/uRegSearchDLGView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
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

TRegSearchDLGView::TRegSearchDLGView(TRegSearchDLG& AModel, QWidget* AParent)
    : TSearchWindow(
          u"t_regsearch", [&AModel] { AModel.mbStopClick(); }, AParent),
      FModel(AModel) {
  setObjectName("RegSearchDLG");
  setWindowTitle("$QVT0758");
  resize(760, 520);
  edSearchTest = new QLineEdit(QStr(FModel.edSearchTest.Text), this);
  edSearchTest->setObjectName("edSearchTest");
  mbStart = StatePushButton("$QVT0882", FModel.mbStart, this);
  mbStop = StatePushButton("$QVT1053", FModel.mbStop, this);
  mbSave = StatePushButton("$QVT1032", FModel.mbSave, this);
  auto* pages = new QTabWidget(this);
  pages->setObjectName("PageControl1");
  LogMemo = NewSearchLogMemo();
  pages->addTab(LogMemo, "$QVT0868");
  auto* finds = new QWidget;
  lvFoundKeys = new QTreeWidget(finds);
  lvFoundKeys->setObjectName("lvFoundKeys");
  lvFoundKeys->setRootIsDecorated(false);
  lvFoundKeys->setUniformRowHeights(true);
  lvFoundKeys->setHeaderLabels({"$QVT0336", "$QVT0693", "$QVT0290"});
  lvFoundKeys->setColumnWidth(0, 380);
  lvFoundKeys->setColumnWidth(1, 150);
  lvFoundKeys->setContextMenuPolicy(Qt::CustomContextMenu);
  mbExpReg = StatePushButton("$QVT1021", FModel.mbExpReg, finds);
  mbDelKey = StatePushButton("$QVT1087", FModel.mbDelKey, finds);
  auto* fl = new QVBoxLayout(finds);
  fl->addWidget(lvFoundKeys, 1);
  auto* fb = new QHBoxLayout;
  fb->addWidget(mbExpReg);
  fb->addWidget(mbDelKey);
  fb->addStretch(1);
  fl->addLayout(fb);
  pages->addTab(finds, "$QVT0456");
  auto* options = new QWidget;
  auto* roots = new QGroupBox(" $QVT0312 ", options);
  cbSearchInHKLM = StateCheckBox(QStr(FModel.cbSearchInHKLM.Caption), FModel.cbSearchInHKLM, roots);
  cbSearchInHKCU = StateCheckBox(QStr(FModel.cbSearchInHKCU.Caption), FModel.cbSearchInHKCU, roots);
  cbSearchInHKCR = StateCheckBox(QStr(FModel.cbSearchInHKCR.Caption), FModel.cbSearchInHKCR, roots);
  cbSearchInHKUS = StateCheckBox(QStr(FModel.cbSearchInHKUS.Caption), FModel.cbSearchInHKUS, roots);
  auto* rl = new QVBoxLayout(roots);
  for (QCheckBox* b : {cbSearchInHKLM, cbSearchInHKCU, cbSearchInHKCR, cbSearchInHKUS})
    rl->addWidget(b);
  auto* where = new QGroupBox(" $QVT0857 ", options);
  cbSearchInKeyName = StateCheckBox("$QVT0299", FModel.cbSearchInKeyName, where);
  cbSearchInParamName = StateCheckBox("$QVT0298", FModel.cbSearchInParamName, where);
  cbSearchInParamVal = StateCheckBox("$QVT0291", FModel.cbSearchInParamVal, where);
  auto* wl = new QVBoxLayout(where);
  for (QCheckBox* b : {cbSearchInKeyName, cbSearchInParamName, cbSearchInParamVal})
    wl->addWidget(b);
  auto* ol = new QHBoxLayout(options);
  ol->addWidget(roots);
  ol->addWidget(where);
  ol->addStretch(1);
  pages->addTab(options, "$QVT0697");
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  auto addAction = [this](const char* name, const char* caption, std::function<void()> fn) {
    QAction* a = PopupMenu1->addAction(QString::fromLatin1(caption));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, fn] {
      ReadControls();
      fn();
    });
  };
  addAction("pmSelectAll", "$QVT0177", [this] { FModel.CheckAll(0); });
  addAction("pmUnSelectAll", "$QVT0613", [this] { FModel.CheckAll(1); });
  addAction("pmInvertSelect", "$QVT7020", [this] { FModel.CheckAll(2); });
  PopupMenu1->addSeparator();
  addAction("pmOpenRegEdit", "$QVT0609", [this] { FModel.pmOpenRegEditClick(); });
  // A command that cannot work here is off and says why.
  if (QAction* regedit = PopupMenu1->findChild<QAction*>("pmOpenRegEdit")) {
    regedit->setEnabled(FModel.pmOpenRegEdit.Enabled);
    regedit->setToolTip(QStr(TranslateStr(FModel.pmOpenRegEdit.Hint)));
  }
  PopupMenu1->setToolTipsVisible(true);
  connect(lvFoundKeys, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu1->popup(lvFoundKeys->viewport()->mapToGlobal(p)); });

  if (TGUIShared* g = GUIShared()) {
    mbStart->setIcon(QIcon(g->imgStart));
    mbStop->setIcon(QIcon(g->imgStop));
    if (g->ilButtons.size() > 6) {
      mbSave->setIcon(QIcon(g->ilButtons[0]));
      mbDelKey->setIcon(QIcon(g->ilButtons[6]));
    }
  }

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("$QVT0555:", this));
  top->addWidget(edSearchTest, 1);
  top->addWidget(mbStart);
  top->addWidget(mbStop);
  top->addWidget(mbSave);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(pages, 1);
  all->addWidget(StatusBar1);

  connect(mbStart, &QPushButton::clicked, this, [this, pages, finds] {
    ReadControls();
    FModel.mbStartClick();
    // The finds are where the user looks when the search is over.
    if (!FModel.lvFoundKeys.empty()) pages->setCurrentWidget(finds);
  });
  connect(mbStop, &QPushButton::clicked, this, [this] { FModel.mbStopClick(); });
  connect(mbSave, &QPushButton::clicked, this, [this] { FModel.mbSaveClick(); });
  connect(mbExpReg, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbExpRegClick();
  });
  connect(mbDelKey, &QPushButton::clicked, this, [this] {
    ReadControls();
    FModel.mbDelKeyClick();
  });
  connect(lvFoundKeys, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) {
    const int i = lvFoundKeys->indexOfTopLevelItem(it);
    if (i >= 0 && size_t(i) < FModel.lvFoundKeys.size())
      FModel.lvFoundKeys[size_t(i)].Checked = it->checkState(0) == Qt::Checked;
  });
  connect(lvFoundKeys, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* it) {
    FModel.Selected = it ? lvFoundKeys->indexOfTopLevelItem(it) : -1;
  });

  FLog = new TSearchLogView(FModel.LogMemo, LogMemo);
  FModel.OnPump = [this] {
    AppendRows(false);
    FLog->Flush();
    StatusBar1->showMessage(QStr(FModel.StatusBar1.Panels[0]));
    QApplication::processEvents();
  };
  FModel.OnChanged = [this] { Sync(); };
  TranslateForm(this);
  Sync();
}

TRegSearchDLGView::~TRegSearchDLGView() {
  FModel.OnPump = nullptr;
  FModel.OnChanged = nullptr;
}

void TRegSearchDLGView::ReadControls() {
  FModel.edSearchTest.Text = StrQ(edSearchTest->text());
  ReadCheckBoxes({{cbSearchInHKLM, &FModel.cbSearchInHKLM},
                  {cbSearchInHKCU, &FModel.cbSearchInHKCU},
                  {cbSearchInHKCR, &FModel.cbSearchInHKCR},
                  {cbSearchInHKUS, &FModel.cbSearchInHKUS},
                  {cbSearchInKeyName, &FModel.cbSearchInKeyName},
                  {cbSearchInParamName, &FModel.cbSearchInParamName},
                  {cbSearchInParamVal, &FModel.cbSearchInParamVal}});
}

void TRegSearchDLGView::AppendRows(bool AAll) {
  AppendCheckRows(lvFoundKeys, FModel.lvFoundKeys, AAll, [](const TRegSearchFind& f) {
    return QStringList{QStr(f.Caption), QStr(f.ValueName), QStr(f.ValueData)};
  });
}

void TRegSearchDLGView::Sync() {
  edSearchTest->setText(QStr(FModel.edSearchTest.Text));
  edSearchTest->setEnabled(FModel.edSearchTest.Enabled);
  mbStart->setEnabled(FModel.mbStart.Enabled);
  mbStop->setEnabled(FModel.mbStop.Enabled);
  StatusBar1->showMessage(QStr(FModel.StatusBar1.Panels[0]));
  ShowBusy(FModel.Busy);
  // The list as a whole: rebuilt (a search started or ended, finds were removed or ticked).
  AppendRows(true);
  FLog->Flush();
}

void InstallRegSearchView() {
  SetRegSearchRunner(&RunSearchWindow<TRegSearchDLGView, TRegSearchDLG>);
}
