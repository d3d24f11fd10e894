/*
 * Shows a message box whose geometry is computed before a single widget exists. ShowMsgDlgQt
 * builds the form, places it, runs it modally and turns what exec() returns into the answer. The
 * constructor measures the message, has ComputeMsgDlgLayout turn the measure into rectangles, and
 * then creates the icon, the text and the buttons at those places. Each button is kept in FButtons
 * under its bit, which the default focus, Button() and the Escape key rely on afterwards.
 */
#include "core/ui/zMsgDlgView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "core/ui/zQtText.h"
#include "core/ui/zWindowPlace.h"
#include "core/zTranslateDB.h"

namespace {

QFont DialogFont() {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPointSize(8);
  f.setBold(false);
  f.setItalic(false);
  return f;
}

QRect ScreenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

QStyle::StandardPixmap IconOf(Integer type) {
  switch (type) {
    case mtWarning:
      return QStyle::SP_MessageBoxWarning;
    case mtError:
      return QStyle::SP_MessageBoxCritical;
    case mtInformation:
      return QStyle::SP_MessageBoxInformation;
    default:
      return QStyle::SP_MessageBoxQuestion;
  }
}

// The glyph of a button kind, in bit order.
QStyle::StandardPixmap GlyphOf(Integer bit) {
  // The bit indexes this table directly, so it must lie in 0 to 8. A further button kind needs an
  // entry here and a larger FButtons.
  static const QStyle::StandardPixmap glyphs[9] = {
      QStyle::SP_DialogYesButton,    QStyle::SP_DialogNoButton,       QStyle::SP_DialogOkButton,
      QStyle::SP_DialogCancelButton, QStyle::SP_DialogAbortButton,    QStyle::SP_DialogRetryButton,
      QStyle::SP_DialogIgnoreButton, QStyle::SP_DialogYesToAllButton, QStyle::SP_DialogHelpButton};
  return glyphs[bit];
}

}  // namespace

TMsgDlgMeasure MeasureMsgDlg(const String& Msg) {
  QFontMetrics fm(DialogFont());
  TMsgDlgMeasure m;
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The mean advance of the 52 letters, rounded down: 320 pixels give 6.
  m.CharWidth = fm.horizontalAdvance(letters) / 52;
  m.CharHeight = fm.height();
  // Only the width limits the text: lines wrap at half the screen (960 pixels on a 1920 screen)
  // and the result grows downwards past the zero height. A short message yields its own smaller
  // width.
  QRect r = fm.boundingRect(QRect(0, 0, ScreenRect().width() / 2, 0),
                            Qt::TextWordWrap | Qt::TextExpandTabs, QStr(Msg));
  m.TextWidth = r.width();
  m.TextHeight = r.height();
  return m;
}

TMessageForm::TMessageForm(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FHelpCtx(HelpCtx) {
  setObjectName(QStringLiteral("MessageForm"));
  setFont(DialogFont());
  TMsgDlgMeasure measure = MeasureMsgDlg(Msg);
  // MeasureMsgDlg does not fill in the title's width, since that depends on the dialog type; it
  // has to be set before the layout is computed from the measure.
  measure.TitleWidth = TitleBarWidth(QStr(TranslateStr(MsgDlgCaption(DlgType))), this);
  FLayout = ComputeMsgDlgLayout(measure, DlgType, Buttons);
  setFixedSize(FLayout.ClientWidth, FLayout.ClientHeight);
  setWindowTitle(QStr(MsgDlgCaption(DlgType)));
  if (FLayout.HasIcon) {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(style()->standardIcon(IconOf(DlgType)).pixmap(32, 32));
    image->setGeometry(FLayout.Icon.Left, FLayout.Icon.Top, FLayout.Icon.Width,
                       FLayout.Icon.Height);
  }
  auto* message = new QLabel(this);
  message->setObjectName(QStringLiteral("Message"));
  // Without this the label would guess the format, and a message holding something like "<b>"
  // could be shown as markup.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setText(QStr(Msg));
  message->setGeometry(FLayout.Text.Left, FLayout.Text.Top, FLayout.Text.Width,
                       FLayout.Text.Height);
  // The default button: the one the buttons name as such, else the first of a default kind.
  bool haveDefault = false;
  // -1 means that no button was flagged as default in Buttons. The loop does not stop at a match,
  // so with several flags the last one in ButtonBits wins.
  Integer chosenDefault = -1;
  for (const Integer bit : FLayout.ButtonBits)
    if (Buttons & MsgDlgDefault(bit)) chosenDefault = bit;
  for (size_t i = 0; i < FLayout.ButtonBits.size(); ++i) {
    const Integer bit = FLayout.ButtonBits[i];
    const TMsgDlgButtonKind& kind = MsgDlgButtonKind(bit);
    auto* b = new QPushButton(QStr(MsgDlgButtonCaptions()[static_cast<size_t>(bit)]), this);
    b->setObjectName(QStringLiteral("Button%1").arg(bit));
    const TRect& r = FLayout.Buttons[i];
    b->setGeometry(r.Left, r.Top, r.Width, r.Height);
    // Push buttons in a dialog are auto-default, which would make whichever has the focus the
    // default. Switched off, Enter stays with the button chosen below.
    b->setAutoDefault(false);
    b->setIcon(style()->standardIcon(GlyphOf(bit)));
    if (chosenDefault >= 0 ? bit == chosenDefault : kind.IsDefault && !haveDefault) {
      b->setDefault(true);
      haveDefault = true;
    }
    // If several cancel kinds are shown, a later one replaces the earlier, so Escape answers with
    // the last of them.
    if (kind.IsCancel) FCancelButton = b;
    const Word result = kind.ModalResult;
    // A button without a modal result (Help) leaves the dialog open.
    if (result != mrNone) connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
    FButtons[bit] = b;
  }
  // The keyboard starts on the chosen default, so that Space answers as Enter does.
  if (chosenDefault >= 0) FButtons[chosenDefault]->setFocus();
}

QPushButton* TMessageForm::Button(Integer bit) const {
  return bit >= 0 && bit < 9 ? FButtons[bit] : nullptr;
}

void TMessageForm::PlaceAt(Integer X, Integer Y) {
  if (X < 0 || Y < 0) {
    // One negative coordinate discards both. A 400 x 200 dialog on a 1920 x 1080 screen at the
    // origin goes to (760, 440).
    QRect s = ScreenRect();
    move(s.left() + (s.width() - width()) / 2, s.top() + (s.height() - height()) / 2);
  } else {
    move(X, Y);
  }
}

void TMessageForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Escape is the box's Cancel or No; a box with one button only (OK) closes through it.
    QPushButton* escape = FCancelButton;
    if (!escape) {
      // With no cancel kind among the buttons, a lone button stands in for it; two or more leave
      // Escape without effect.
      int shown = 0;
      for (QPushButton* b : FButtons)
        if (b) {
          ++shown;
          escape = b;
        }
      if (shown != 1) escape = nullptr;
    }
    if (escape) escape->click();
    // The key is consumed even when no button answers, because QDialog's own handling of Escape
    // would call reject() and close the box.
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// QDialog also comes here when the title bar's close button is used. Its own version would end
// with QDialog::Rejected, which is not the modal result callers expect.
void TMessageForm::reject() { done(mrCancel); }

Word ShowMsgDlgQt(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx, Integer X,
                  Integer Y) {
  TMessageForm form(Msg, DlgType, Buttons, HelpCtx);
  form.PlaceAt(X, Y);
  int r = form.exec();
  // exec() returns the value given to done(), normally a button's modal result; a negative one
  // counts as cancelled.
  return r < 0 ? mrCancel : static_cast<Word>(r);
}

void InstallMessageBoxService() { SetMessageBoxService(&ShowMsgDlgQt); }
