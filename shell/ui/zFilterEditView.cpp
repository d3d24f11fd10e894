/*
 * Lays out and paints one filter row as child widgets tied to a TFilterEdit, which holds the
 * state. A user's edit or choice goes from the widget's signal into a model method; the model then
 * calls OnChanged, and Sync copies the new state back into the widgets. Sync ends with Arrange,
 * which places the children by hand, and with a repaint that marks rejected values. The model is
 * held by reference, so it must outlive the view.
 */
#include "shell/ui/zFilterEditView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "core/ui/zQtText.h"
#include "core/zTranslateDB.h"

TFilterEditView::TFilterEditView(TFilterEdit& AModel, QWidget* AParent)
    : QWidget(AParent), FModel(AModel) {
  resize(400, 32);
  FCaptionLabel = new QCheckBox(this);
  FCaptionLabel->setObjectName("FilterCaption");
  FFilterCombo = new QComboBox(this);
  FFilterCombo->setObjectName("FFilterCombo");
  FFilterEdit1 = new QLineEdit(this);
  FFilterEdit1->setObjectName("FFilterEdit");
  FFilterEdit2 = new QLineEdit(this);
  FFilterEdit2->setObjectName("FFilterEdit1");
  FDopLabel = new QLabel("...", this);
  FDopLabel->setObjectName("FDopLabel");
  QFont bold = FDopLabel->font();
  bold.setBold(true);
  FDopLabel->setFont(bold);
  // Sync's setChecked emits toggled as well, so FSyncing keeps that echo from going back into the
  // model as a click and starting a nested Sync.
  connect(FCaptionLabel, &QCheckBox::toggled, this, [this](bool on) {
    if (!FSyncing) FModel.SetFilterOn(on);
  });
  // activated, like textEdited below, is emitted for the user's actions and not for changes made
  // by code, so these handlers need no FSyncing test.
  connect(FFilterCombo, qOverload<int>(&QComboBox::activated), this,
          [this](int i) { FModel.SelectFilterItem(i); });
  connect(FFilterEdit1, &QLineEdit::textEdited, this,
          [this](const QString& t) { FModel.EditChanged(1, StrQ(t)); });
  connect(FFilterEdit2, &QLineEdit::textEdited, this,
          [this](const QString& t) { FModel.EditChanged(2, StrQ(t)); });
  // OnChanged is a single slot: a second view on the same model would replace this one, and the
  // first would stop following it.
  FModel.OnChanged = [this] { Sync(); };
  Sync();
}

// The model's TranslateSelf ends in OnChanged, so Sync has already shown the new captions when the
// fonts are set here. FDopLabel is left out and keeps its bold font.
void TFilterEditView::TranslateSelf() {
  FModel.TranslateSelf([](const String& s) { return TranslateStr(s); });
  QFont f = font();
  ApplyLanguageFont(f);
  for (QWidget* w : {static_cast<QWidget*>(FCaptionLabel), static_cast<QWidget*>(FFilterCombo),
                     static_cast<QWidget*>(FFilterEdit1), static_cast<QWidget*>(FFilterEdit2)})
    w->setFont(f);
}

void TFilterEditView::Sync() {
  FSyncing = true;
  FCaptionLabel->setText(QStr(FModel.Caption()));
  FCaptionLabel->setChecked(FModel.FilterOn());
  FFilterCombo->clear();
  for (const auto& item : FModel.FilterItems()) FFilterCombo->addItem(QStr(item->Caption));
  FFilterCombo->setCurrentIndex(FModel.TekFilterItemIndex());
  // setText moves the cursor to the end. Typing comes back here through EditChanged and OnChanged,
  // so an equal text must be left alone or the cursor would jump at every key.
  if (FFilterEdit1->text() != QStr(FModel.FilterText1()))
    FFilterEdit1->setText(QStr(FModel.FilterText1()));
  if (FFilterEdit2->text() != QStr(FModel.FilterText2()))
    FFilterEdit2->setText(QStr(FModel.FilterText2()));
  FFilterEdit1->setReadOnly(FModel.FilterReadOnly);
  FFilterEdit2->setReadOnly(FModel.FilterReadOnly);
  const bool on = FModel.FilterOn();
  FFilterCombo->setEnabled(on);
  FFilterEdit1->setEnabled(on);
  FFilterEdit2->setEnabled(on);
  FFilterEdit1->setToolTip(QStr(FModel.EditHint()));
  FFilterEdit2->setToolTip(QStr(FModel.EditHint()));
  const bool wantButtons = FModel.ButtonsVisible;
  // Both buttons are made and deleted together, so testing FFilterEdit1b alone tells whether the
  // pair exists.
  if (wantButtons && !FFilterEdit1b) {
    for (int id : {1, 2}) {
      auto* b = new QToolButton(this);
      b->setObjectName(id == 1 ? "FFilterEdit1b" : "FFilterEdit2b");
      b->setText("...");
      connect(b, &QToolButton::clicked, this, [this, id] { FModel.ButtonClick(uint8_t(id)); });
      (id == 1 ? FFilterEdit1b : FFilterEdit2b) = b;
      // Qt keeps a child hidden when it is made after its parent is shown, until show is called.
      b->show();
    }
  } else if (!wantButtons && FFilterEdit1b) {
    delete FFilterEdit1b;
    delete FFilterEdit2b;
    FFilterEdit1b = FFilterEdit2b = nullptr;
  }
  if (FFilterEdit1b) {
    FFilterEdit1b->setToolTip(QStr(FModel.ButtonsHint));
    FFilterEdit2b->setToolTip(QStr(FModel.ButtonsHint));
    FFilterEdit1b->setEnabled(on);
    FFilterEdit2b->setEnabled(on);
  }
  FSyncing = false;
  Arrange();
  update();
}

// Places the children from the left with the model's widths. With a caption of 70 and a combo of
// 150, left is 70 + 1 + 150 + 2 = 223; in a row 400 wide a single edit gets 400 - 223 - 3 = 174
// pixels, or 154 with a button. No edit gets narrower than 10.
void TFilterEditView::Arrange() {
  const int comboH = FFilterCombo->sizeHint().height();
  const int capW = FModel.FilterCaptionWidth, comboW = FModel.FilterComboWidth;
  // The caption ends before the box of choices begins; the edits are as high as they need.
  FCaptionLabel->setGeometry(2, comboH - FCaptionLabel->sizeHint().height() + 3, capW - 1,
                             FCaptionLabel->sizeHint().height());
  FFilterCombo->setGeometry(capW + 1, 2, comboW, comboH);
  const int b = FFilterEdit1b ? 20 : 0;
  const int left = capW + 1 + comboW + 2;
  const int editH = std::max(comboH - 1, FFilterEdit1->minimumSizeHint().height());
  FFilterEdit1->setVisible(FModel.Edit1Visible());
  if (FModel.Edit2Visible()) {
    FDopLabel->show();
    FFilterEdit2->show();
    const int labelW = FDopLabel->sizeHint().width();
    const int w = std::max(10, (width() - left - 2 * b) / 2 - labelW + 3);
    FFilterEdit1->setGeometry(left, 2, w, editH);
    int x = left + w + 1;
    if (FFilterEdit1b) {
      FFilterEdit1b->setGeometry(x, 4, 20, editH - 3);
      x += 21;
    }
    FDopLabel->setGeometry(x, editH - FDopLabel->sizeHint().height() + 1, labelW,
                           FDopLabel->sizeHint().height());
    x += labelW + 1;
    FFilterEdit2->setGeometry(x, 2, w, editH);
    if (FFilterEdit2b) FFilterEdit2b->setGeometry(x + w + 1, 4, 20, editH - 3);
  } else {
    FDopLabel->hide();
    FFilterEdit2->hide();
    FFilterEdit2->move(-1000, 2);
    const int w = std::max(10, width() - left - b - 3);
    FFilterEdit1->setGeometry(left, 2, w, editH);
    if (FFilterEdit1b) FFilterEdit1b->setGeometry(left + w + 1, 4, 20, editH - 3);
    if (FFilterEdit2b) FFilterEdit2b->hide();
  }
}

// No Qt layout manages the children, so a new width takes effect only through Arrange.
void TFilterEditView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Arrange();
}

void TFilterEditView::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  if (!FModel.FilterOn()) return;
  QPainter p(this);
  p.setPen(Qt::red);
  auto zigzag = [&](QLineEdit* ed, bool ok) {
    if (ok || !ed->isVisible()) return;
    // A tooth is 4 pixels wide: an edit of 174 gets 43 teeth, covering 172 pixels. They are drawn
    // on the panel just below the edit, since a child would cover anything painted under it.
    const int teeth = ed->width() / 4;
    const int left = ed->x(), bottom = ed->y() + ed->height();
    for (int k = 1; k <= teeth; ++k) {
      p.drawLine(left + 4 * k - 4, bottom + 4, left + 4 * k - 2, bottom);
      p.drawLine(left + 4 * k - 2, bottom, left + 4 * k, bottom + 4);
    }
  };
  zigzag(FFilterEdit1, FModel.Edit1OK());
  zigzag(FFilterEdit2, FModel.Edit2OK());
}
