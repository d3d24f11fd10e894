/*
 * Shows the TSysCheck model as a modal dialog and runs its report from there. The constructor
 * makes one check box for each listed model state, keeps the pairs in Boxes and hangs a progress
 * callback on the model. Start copies the boxes into the model and then calls mbStartClick
 * directly, so the window can repaint during the run only through that callback.
 * InstallSysCheckView registers the function that builds the view, runs it and takes the callback
 * off again.
 */
#include "shell/ui/uSysCheckView.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {}  // namespace

TSysCheckView::TSysCheckView(TSysCheck& ADialog, QWidget* parent)
    : QDialog(parent), FDialog(ADialog) {
  setObjectName("SysCheck");
  setProperty("HelpKeyword", QStr(FDialog.HelpKeyword));
  setWindowTitle(QStr(ADialog.Caption));
  // CustomizeWindowHint drops the default title bar hints, so the window gets just the ones listed
  // here: a title, a system menu and a close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);

  auto* sections = new QGroupBox(" $QVT1008 ", this);
  sections->setObjectName("gbSections");
  // The boxes of each group stand in two columns, filled from top to bottom, so that the window
  // keeps a height a small screen holds.
  auto* sl = new QGridLayout(sections);
  auto* options = new QGroupBox(" $QVT0695 ", this);
  options->setObjectName("gbOptions");
  auto* ol = new QGridLayout(options);
  // Makes the box for one model state and puts it in cell (at % rows, at / rows), which fills a
  // column before the next one starts. Boxes keeps a pointer to the state itself, so the model has
  // to outlive the view.
  auto add = [this](QGridLayout* l, TCheckBoxState& s, int indent, int at, int rows) {
    auto* cb = new QCheckBox(QStr(s.Caption), l->parentWidget());
    cb->setObjectName(QStr(s.Name));
    cb->setChecked(s.Checked);
    // A grid cell has no indent of its own, so an indented box goes into a row behind a fixed
    // space.
    if (indent) {
      auto* row = new QHBoxLayout;
      row->addSpacing(indent);
      row->addWidget(cb);
      l->addLayout(row, at % rows, at / rows);
    } else {
      l->addWidget(cb, at % rows, at / rows);
    }
    Boxes.emplace_back(cb, &s);
  };
  TSysCheck& d = ADialog;
  const std::vector<TCheckBoxState*> parts = {
      &d.cbProcess,     &d.cbProcessLib, &d.cbService,       &d.cbKernelModules,
      &d.cbAutorun,     &d.cbSPI,        &d.cbOpenPorts,     &d.cbIEExt,
      &d.cbExplorerExt, &d.cbPrintExt,   &d.cbTaskScheduler, &d.cbHosts,
      &d.cbProtocols,   &d.cbDPF,        &d.cbCPL,           &d.cbAS,
      &d.cbExtCheck,    &d.cbShare,      &d.cbNetDiag,       &d.cbBITS,
      &d.cbInstPrg};
  // Rounded up so that an odd count still fits in two columns: 21 parts give 11 rows, and part 11
  // (cbHosts) lands in row 0 of column 1.
  const int partRows = int(parts.size() + 1) / 2;
  for (size_t i = 0; i < parts.size(); ++i)
    add(sl, *parts[i], parts[i] == &d.cbProcessLib ? 16 : 0, int(i), partRows);
  const std::vector<TCheckBoxState*> choices = {&d.cbHideGoodFiles, &d.cbAddLastLog,
                                                &d.cbZipArchive, &d.cbAddScript, &d.cbXMLRep};
  for (size_t i = 0; i < choices.size(); ++i)
    add(ol, *choices[i], 0, int(i), int(choices.size() + 1) / 2);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  // A maximum of 0 (nothing counted yet) is an empty bar, not a busy one.
  ProgressBar->setRange(0, 1);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  mbStart = new QPushButton(QStr(d.mbStart.Caption), this);
  mbStart->setObjectName("mbStart");
  mbStart->setToolTip(QStr(d.mbStart.Hint));
  mbStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  mbCancel = new QPushButton(QStr(d.mbCancel.Caption), this);
  mbCancel->setObjectName("mbCancel");
  mbCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

  d.ProcessMessages = [this] {
    // The maximum goes first because QProgressBar ignores a value outside its range. The floor of
    // 1 keeps the range from becoming 0 to 0, which Qt draws as a busy bar.
    ProgressBar->setMaximum(std::max<Integer>(1, FDialog.ProgressBar.Max));
    ProgressBar->setValue(FDialog.ProgressBar.Position);
    QApplication::processEvents();
  };
  connect(mbStart, &QPushButton::clicked, this, [this] {
    StoreBoxes();
    // The progress callback processes events while mbStartClick is still running, so an enabled
    // button could start a second report inside the first.
    mbStart->setEnabled(false);
    FDialog.mbStartClick();
    mbStart->setEnabled(true);
    ProgressBar->setValue(FDialog.ProgressBar.Position);
  });
  connect(mbCancel, &QPushButton::clicked, this, [this] { reject(); });

  auto* groups = new QVBoxLayout;
  groups->addWidget(sections, 1);
  groups->addWidget(options);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(mbStart);
  buttons->addWidget(mbCancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(groups, 1);
  all->addWidget(ProgressBar);
  all->addLayout(buttons);

  TranslateForm(this);
}

// A box the user toggles changes nothing in the model until this runs, so Cancel without a Start
// leaves the states as they came.
void TSysCheckView::StoreBoxes() {
  for (auto& [cb, state] : Boxes) state->Checked = cb->isChecked();
}

bool TSysCheckView::Execute() { return exec() == QDialog::Accepted; }

void TSysCheckView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(FDialog.HelpKeyword);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape rejects: the Cancel result
}

void InstallSysCheckView() {
  SetSysCheckDialogService([](TSysCheck& ADialog) {
    if (ShellPlatform::NobodyCanAnswer()) return false;
    TSysCheckView view(ADialog);
    const bool ok = view.Execute();
    // The callback captured the view, which is destroyed on return, while the model lives on with
    // the caller.
    ADialog.ProcessMessages = nullptr;
    return ok;
  });
}
