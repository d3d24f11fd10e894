#include "shell/ui/uQurantineDialogsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {
QString Tr(const String& s) { return QStr(TranslateStr(s)); }
}  // namespace

TQurantineByListView::TQurantineByListView(TQurantineByList& AModel, QWidget* parent)
    : QDialog(parent), FModel(AModel) {
  setObjectName("QurantineByList");
  setProperty("HelpKeyword", QStr(FModel.HelpKeyword));
  setWindowTitle(TranslateTitle(QStr(FModel.Caption)));
  auto* layout = new QVBoxLayout(this);
  auto* g1 = new QGroupBox(Tr(FModel.gbFileList.Caption), this);
  auto* l1 = new QVBoxLayout(g1);
  mmFileList = new QPlainTextEdit(g1);
  mmFileList->setObjectName("mmFileList");
  mmFileList->setPlainText(QStr(FModel.mmFileList.Text));
  l1->addWidget(mmFileList);
  auto* g2 = new QGroupBox(Tr(FModel.gbLog.Caption), this);
  auto* l2 = new QVBoxLayout(g2);
  mmLog = new QPlainTextEdit(g2);
  mmLog->setObjectName("mmLog");
  mmLog->setReadOnly(true);
  l2->addWidget(mmLog);
  layout->addWidget(g1, 2);
  layout->addWidget(g2, 1);
  auto* buttons = new QHBoxLayout;
  mbStart = new QPushButton(Tr(FModel.mbStart.Caption), this);
  mbStart->setObjectName("mbStart");
  mbStart->setToolTip(Tr(FModel.mbStart.Hint));
  mbCancel = new QPushButton(Tr(FModel.mbCancel.Caption), this);
  mbCancel->setObjectName("mbCancel");
  buttons->addStretch();
  buttons->addWidget(mbStart);
  buttons->addWidget(mbCancel);
  layout->addLayout(buttons);
  connect(mbStart, &QPushButton::clicked, this, [this] {
    FModel.mmFileList.Text = StrQ(mmFileList->toPlainText());
    FModel.mbStartClick();
    mmLog->setPlainText(QStr(FModel.mmLog.Text));
  });
  connect(mbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TAutoQurantineView::TAutoQurantineView(TAutoQurantine& AModel, QWidget* parent)
    : QDialog(parent), FModel(AModel) {
  setObjectName("AutoQurantine");
  setProperty("HelpKeyword", QStr(FModel.HelpKeyword));
  setWindowTitle(TranslateTitle(QStr(FModel.Caption)));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(Tr(FModel.gbSections.Caption), this);
  auto* gl = new QVBoxLayout(group);
  for (TCheckBoxState* b : FModel.CheckBoxes()) {
    auto* box = new QCheckBox(Tr(b->Caption), group);
    box->setObjectName(QStr(b->Name));
    box->setChecked(b->Checked);
    connect(box, &QCheckBox::toggled, this, [b](bool on) { b->Checked = on; });
    if (b == &FModel.cbService) {
      auto* row = new QHBoxLayout;
      row->addWidget(box);
      cbServiceMode = new QComboBox(group);
      cbServiceMode->setObjectName("cbServiceMode");
      for (const String& item : FModel.cbServiceMode.Items) cbServiceMode->addItem(Tr(item));
      cbServiceMode->setCurrentIndex(int(FModel.cbServiceMode.ItemIndex));
      connect(cbServiceMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
              [this](int i) { FModel.cbServiceMode.ItemIndex = i; });
      row->addWidget(cbServiceMode);
      gl->addLayout(row);
    } else {
      if (b == &FModel.cbProcessLib) box->setContentsMargins(20, 0, 0, 0);
      gl->addWidget(box);
    }
  }
  layout->addWidget(group);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  layout->addWidget(ProgressBar);
  auto* buttons = new QHBoxLayout;
  btnStart = new QPushButton(Tr(FModel.btnStart.Caption), this);
  btnStart->setObjectName("btnStart");
  btnStart->setToolTip(Tr(FModel.btnStart.Hint));
  btnCancel = new QPushButton(Tr(FModel.btnCancel.Caption), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addStretch();
  buttons->addWidget(btnStart);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnStart, &QPushButton::clicked, this, [this] {
    FModel.Visible = isVisible();
    FModel.btnStartClick();
    ProgressBar->setMaximum(int(FModel.ProgressBar.Max));
    ProgressBar->setValue(int(FModel.ProgressBar.Position));
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void InstallQurantineDialogsView() {
  SetQurantineByListService([](TQurantineByList& m) {
    if (ShellPlatform::NobodyCanAnswer()) return;
    TQurantineByListView view(m);
    view.exec();
    m.ModalResult = view.result() == QDialog::Accepted ? mrOk : mrCancel;
  });
  SetAutoQurantineService([](TAutoQurantine& m) {
    if (ShellPlatform::NobodyCanAnswer()) return;
    TAutoQurantineView view(m);
    view.exec();
    m.ModalResult = view.result() == QDialog::Accepted ? mrOk : mrCancel;
  });
}
