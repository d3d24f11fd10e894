/*
 * Builds the widgets of five small modal dialogs from their models and registers a service for
 * each. Where a dialog takes input, signal handlers write each edit into the model at once, so
 * closing delivers only the modal result and Cancel does not undo the edits. ShowModal ties this
 * together: it builds the view on the stack over the caller's model, runs it and stores the result
 * in ModalResult. The handlers keep references to the model, which therefore has to outlive the
 * view.
 */
#include "shell/ui/uSmallDialogsView.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "shell/uShellPlatform.h"

namespace {

QString Tr(const String& s) { return QStr(TranslateStr(s)); }

// OK and Cancel ("$QVT0612") at the bottom right; OK closes with mrOk, Cancel with mrCancel.
QPushButton* AddOkCancel(QDialog* ADialog, QBoxLayout* ALayout) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), ADialog);
  ok->setObjectName(QStringLiteral("mbOk"));
  // Enter in a text field presses this button.
  ok->setDefault(true);
  auto* cancel = new QPushButton(Tr(u"$QVT0612"), ADialog);
  cancel->setObjectName(QStringLiteral("mbCancel"));
  // The code given to done is what exec returns, so the caller gets mrOk itself, where accept
  // would give QDialog::Accepted.
  QObject::connect(ok, &QPushButton::clicked, ADialog, [ADialog] { ADialog->done(mrOk); });
  QObject::connect(cancel, &QPushButton::clicked, ADialog, [ADialog] { ADialog->done(mrCancel); });
  row->addWidget(ok);
  row->addWidget(cancel);
  ALayout->addLayout(row);
  // Handed back for a dialog that has to enable and disable it, as the program start dialog does;
  // the others ignore it.
  return ok;
}

// The modal result of a dialog closed any other way (the window's close button, Escape) is
// Cancel.
Word ResultOf(int AExec) { return AExec == QDialog::Rejected ? mrCancel : Word(AExec); }

// Common first step of the five constructors. The help keyword is kept as a dynamic property, so
// the views need no member for it; the text view passes an empty one.
void Prepare(QDialog* ADialog, const char* AName, const String& ACaption, const String& AHelp) {
  ADialog->setObjectName(QString::fromLatin1(AName));
  ADialog->setWindowTitle(Tr(ACaption));
  ADialog->setProperty("HelpKeyword", QStr(AHelp));
  ADialog->setModal(true);
}

}  // namespace

TSelectDeletedFileView::TSelectDeletedFileView(TSelectDeletedFile& AModel, QWidget* AParent)
    : QDialog(AParent) {
  Prepare(this, "SelectDeletedFile", AModel.Caption, AModel.HelpKeyword);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Tr(AModel.feFile.Caption), this));
  auto* row = new QHBoxLayout;
  feFile = new QLineEdit(QStr(AModel.feFile.Text), this);
  feFile->setObjectName(QStringLiteral("feFile"));
  feFile->setMinimumWidth(360);
  sbBrowse = new QPushButton(QStringLiteral("..."), this);
  sbBrowse->setObjectName(QStringLiteral("feFileButton"));
  row->addWidget(feFile, 1);
  row->addWidget(sbBrowse);
  layout->addLayout(row);
  // Connected after the field got its first text, so filling it does not write back to the model.
  connect(feFile, &QLineEdit::textChanged, this,
          [&AModel](const QString& t) { AModel.feFile.Text = StrQ(t); });
  connect(sbBrowse, &QPushButton::clicked, this, [this, &AModel] {
    const String name = ExecuteFileOpenDialog(u"$QVT2817", u"$QVT0159", String());
    // An empty name means that no file was chosen; the field and the model keep what they had.
    if (name.empty()) return;
    // The model takes the name first and the field is then filled from the model, so the user sees
    // the text as the model holds it. If that changes the field, textChanged stores the same text
    // once more.
    AModel.BrowseChosen(name);
    feFile->setText(QStr(AModel.feFile.Text));
  });
  AddOkCancel(this, layout);
  TranslateForm(this);
}

TFileDeleteModeDLGView::TFileDeleteModeDLGView(TFileDeleteModeDLG& AModel, QWidget* AParent)
    : QDialog(AParent) {
  Prepare(this, "FileDeleteModeDLG", AModel.Caption, AModel.HelpKeyword);
  auto* layout = new QVBoxLayout(this);
  rbDelete = new QRadioButton(Tr(AModel.rbDelete.Caption), this);
  rbDelete->setObjectName(QStringLiteral("rbDelete"));
  rbHDelete = new QRadioButton(Tr(AModel.rbHDelete.Caption), this);
  rbHDelete->setObjectName(QStringLiteral("rbHDelete"));
  cbQuarantine = new QCheckBox(Tr(AModel.cbQuarantine.Caption), this);
  cbQuarantine->setObjectName(QStringLiteral("cbQuarantine"));
  rbDelete->setChecked(AModel.rbDelete.Checked);
  rbHDelete->setChecked(AModel.rbHDelete.Checked);
  cbQuarantine->setChecked(AModel.cbQuarantine.Checked);
  // One handler serves both buttons, since radio buttons with the same parent exclude each other.
  // Choosing rbHDelete while rbDelete is on switches rbDelete off, the handler gets false, and the
  // model ends with rbDelete false and rbHDelete true. It is connected after the initial states
  // are set, so those do not pass through it.
  connect(rbDelete, &QRadioButton::toggled, this, [&AModel](bool on) {
    AModel.rbDelete.Checked = on;
    AModel.rbHDelete.Checked = !on;
  });
  connect(cbQuarantine, &QCheckBox::toggled, this,
          [&AModel](bool on) { AModel.cbQuarantine.Checked = on; });
  layout->addWidget(rbDelete);
  layout->addWidget(rbHDelete);
  layout->addWidget(cbQuarantine);
  AddOkCancel(this, layout);
  TranslateForm(this);
}

TExecProcessDLGView::TExecProcessDLGView(TExecProcessDLG& AModel, QWidget* AParent)
    : QDialog(AParent) {
  Prepare(this, "ExecProcessDLG", AModel.Caption, AModel.HelpKeyword);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* row = new QHBoxLayout;
  feProgramm = new QLineEdit(this);
  feProgramm->setObjectName(QStringLiteral("feProgramm"));
  feProgramm->setMinimumWidth(360);
  auto* browse = new QPushButton(QStringLiteral("..."), this);
  browse->setObjectName(QStringLiteral("feProgrammButton"));
  row->addWidget(feProgramm, 1);
  row->addWidget(browse);
  form->addRow(Tr(AModel.feProgramm.Caption), row);
  edCmdLine = new QLineEdit(this);
  edCmdLine->setObjectName(QStringLiteral("edCmdLine"));
  form->addRow(Tr(AModel.edCmdLine.Caption), edCmdLine);
  layout->addLayout(form);
  mbOk = AddOkCancel(this, layout);
  // The start state comes from the model, as the handler below runs only once the text changes.
  mbOk->setEnabled(AModel.mbOk.Enabled);
  connect(feProgramm, &QLineEdit::textChanged, this, [this, &AModel](const QString& t) {
    // The order matters: the new text is stored, the model's change handler runs, and only then is
    // Enabled read, so the button shows the state that the handler left.
    AModel.feProgramm.Text = StrQ(t);
    AModel.feProgrammChange();
    mbOk->setEnabled(AModel.mbOk.Enabled);
  });
  connect(edCmdLine, &QLineEdit::textChanged, this,
          [&AModel](const QString& t) { AModel.edCmdLine.Text = StrQ(t); });
  connect(browse, &QPushButton::clicked, this, [this, &AModel] {
    const String name = ExecuteFileOpenDialog(u"$QVT2818", AModel.ProgramFilter, u"exe");
    // Setting the text fires textChanged, so a chosen file takes the same path as a typed one,
    // including the update of the OK button.
    if (!name.empty()) feProgramm->setText(QStr(name));
  });
  TranslateForm(this);
}

// There are no buttons here: the window is closed by its frame or by Escape, so ShowModal stores
// mrCancel as the result. The text is copied into the memo once, and later changes in the model do
// not show.
TTxtLogViewView::TTxtLogViewView(TTxtLogView& AModel, QWidget* AParent) : QDialog(AParent) {
  Prepare(this, "TxtLogView", AModel.Caption, String());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  TextMemo = new QPlainTextEdit(this);
  TextMemo->setObjectName(QStringLiteral("TextMemo"));
  TextMemo->setReadOnly(true);
  TextMemo->setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars
  TextMemo->setPlainText(QStr(AModel.TextMemo.Text()));
  layout->addWidget(TextMemo);
  resize(640, 420);
  TranslateForm(this);
}

TAboutDLGView::TAboutDLGView(TAboutDLG& AModel, QWidget* AParent) : QDialog(AParent) {
  Prepare(this, "AboutDLG", AModel.Caption, AModel.HelpKeyword);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(Tr(AModel.Title), this);
  QFont bold = title->font();
  bold.setBold(true);
  // Sized relative to the current font, for example 9 points become 11, so the title follows the
  // system's setting.
  bold.setPointSize(bold.pointSize() + 2);
  title->setFont(bold);
  layout->addWidget(title);
  auto* text1 = new QLabel(Tr(AModel.Text1), this);
  text1->setWordWrap(true);
  layout->addWidget(text1);
  auto* version = new QLabel(QStr(AModel.lbAbout), this);
  version->setObjectName(QStringLiteral("lbAbout"));
  layout->addWidget(version);
  auto* text2 = new QLabel(Tr(AModel.Text2), this);
  text2->setWordWrap(true);
  layout->addWidget(text2);

  auto* pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("PageControl1"));
  auto* links = new QWidget(pages);
  auto* form = new QFormLayout(links);
  for (const TAboutLink& link : AModel.Links) {
    auto* label = new QLabel(links);
    label->setObjectName(QStr(link.Name));
    // The address is shown as text; a click opens it through the shell.
    label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(QStr(link.Shown).toHtmlEscaped()));
    // The shown text is escaped before it goes into the markup, so that a character such as "&" or
    // "<" in it appears as itself.
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The entry is captured by value and handed to the model on a click. The label does not open
    // links itself, which is why linkActivated is emitted; the "#" in the markup is only a
    // placeholder.
    connect(label, &QLabel::linkActivated, this, [&AModel, link] { AModel.LinkClick(link); });
    auto* caption = new QLabel(Tr(link.Caption), links);
    form->addRow(caption, label);
    // Caption and link are separate widgets of one row, so both have to be hidden for the row to
    // disappear.
    caption->setVisible(link.Visible);
    label->setVisible(link.Visible);
  }
  pages->addTab(links, Tr(AModel.LinksPage));
  vleBaseInfo = new QTableWidget(pages);
  vleBaseInfo->setObjectName(QStringLiteral("vleBaseInfo"));
  vleBaseInfo->setColumnCount(2);
  // The column count has to be set before this, since labels beyond the existing columns are
  // ignored.
  vleBaseInfo->setHorizontalHeaderLabels({Tr(AModel.BaseColumns[0]), Tr(AModel.BaseColumns[1])});
  vleBaseInfo->horizontalHeader()->setStretchLastSection(true);
  vleBaseInfo->verticalHeader()->hide();
  vleBaseInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The rows must exist before setItem is called, as an item for a row outside the table is not
  // placed. The table owns the items it is given.
  vleBaseInfo->setRowCount(AModel.vleBaseInfo.Count());
  for (int i = 0; i < AModel.vleBaseInfo.Count(); ++i) {
    vleBaseInfo->setItem(i, 0, new QTableWidgetItem(QStr(AModel.vleBaseInfo.Names(i))));
    vleBaseInfo->setItem(i, 1, new QTableWidgetItem(QStr(AModel.vleBaseInfo.ValueFromIndex(i))));
  }
  pages->addTab(vleBaseInfo, Tr(AModel.BasesPage));
  layout->addWidget(pages, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(mrOk); });
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  resize(520, 460);
  // Translation comes before the least height is measured, because the length of the translated
  // texts decides how many lines they wrap to.
  TranslateForm(this);
  // The wrapped texts take more lines in a narrower window: the least height holds them at the
  // least width, with the links below them whole.
  setMinimumHeight(heightForWidth(minimumSizeHint().width()));
}

namespace {
// Shows a dialog's view modally over its model, where someone can answer.
template <class TView, class TModel>
void ShowModal(TModel& AModel) {
  // Returning here leaves ModalResult as the caller set it, and no view is built.
  if (ShellPlatform::NobodyCanAnswer()) return;
  TView view(AModel);
  // OK arrives as mrOk; Escape or the window's close button arrives as QDialog::Rejected and is
  // stored as mrCancel.
  AModel.ModalResult = ResultOf(view.exec());
}
}  // namespace

void InstallSmallDialogsViews() {
  SetSelectDeletedFileService(&ShowModal<TSelectDeletedFileView, TSelectDeletedFile>);
  // The delete mode has its own function because it needs an answer even when nobody is there to
  // give one; the other four just return.
  SetFileDeleteModeDLGService([](TFileDeleteModeDLG& m) {
    if (ShellPlatform::NobodyCanAnswer())
      AnswerFileDeleteModeUnattended(m);
    else
      ShowModal<TFileDeleteModeDLGView>(m);
  });
  SetExecProcessDLGService(&ShowModal<TExecProcessDLGView, TExecProcessDLG>);
  SetTxtLogViewService(&ShowModal<TTxtLogViewView, TTxtLogView>);
  SetAboutDLGService(&ShowModal<TAboutDLGView, TAboutDLG>);
}
