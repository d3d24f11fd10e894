/*
 * Provides the script window over a TRunScriptDLG: a Pascal editor with colouring and line
 * numbers, a tree of commands and templates to insert, and an output pane fed by the run. The memo
 * holds the text being edited and Model.Text the copy the model works on, so StoreText must run
 * before a command or a close question, and ShowText or a load brings text the other way. Refresh
 * copies button states and progress but never the text, so the model can call it through OnChanged
 * in the middle of a run without disturbing the editor. After a check or run, ShowErrorPosition
 * turns the model's line and column into a mark and a cursor position. The model's callbacks point
 * into the view and are cleared before the view goes.
 */
#include "shell/ui/uRunScriptDLGView.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <functional>

#include "core/ui/zQtText.h"
#include "core/ui/zTranslateForm.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "scripting/zVSEData.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uControlsView.h"
#include "shell/ui/uGUIShared.h"

namespace {

// Roles of the reference's tree items: a command's or a template's index.
constexpr int kCommandRole = Qt::UserRole;
// An item carries one of the two roles or neither: a group has no index at all, and readers tell
// the three kinds apart by which role holds a valid value.
constexpr int kTemplateRole = Qt::UserRole + 1;

// Kept in lower case, because highlightBlock lowers a word before looking it up; this makes
// matching independent of case, as Pascal requires.
const char* const kPascalKeywords[] = {
    "and",     "array",    "as",     "begin",     "case",    "class",    "const",   "constructor",
    "div",     "do",       "downto", "else",      "end",     "except",   "finally", "for",
    "forward", "function", "if",     "in",        "is",      "mod",      "nil",     "not",
    "of",      "or",       "out",    "procedure", "program", "property", "raise",   "record",
    "repeat",  "set",      "shl",    "shr",       "then",    "to",       "try",     "type",
    "until",   "uses",     "var",    "while",     "xor",     "true",     "false"};

// Block states of the highlighter: inside a { } or (* *) comment at the end of the block.
enum { kPlain = 0, kBraceComment = 1, kParenComment = 2 };

// A child widget lying in the memo's left margin. It hands size and painting back to the memo,
// since the block geometry needed for them is protected in QPlainTextEdit.
class TGutter : public QWidget {
 public:
  explicit TGutter(TSyntaxMemo* AMemo) : QWidget(AMemo), FMemo(AMemo) {}
  QSize sizeHint() const override { return QSize(FMemo->GutterWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* e) override { FMemo->PaintGutter(e); }

 private:
  TSyntaxMemo* FMemo;
};

}  // namespace

// ---- highlighter --------------------------------------------------------------------------

TScriptHighlighter::TScriptHighlighter(QTextDocument* ADocument) : QSyntaxHighlighter(ADocument) {
  for (const char* k : kPascalKeywords) FKeywords.insert(QString::fromLatin1(k));
  FKeyword.setFontWeight(QFont::Bold);
  FUserKeyword.setFontWeight(QFont::Bold);
  FUserKeyword.setForeground(QColor(0x80, 0x80, 0x80));
  FComment.setForeground(QColor(0, 0, 0x80));
  FComment.setFontItalic(true);
  FString.setForeground(QColor(0, 0, 0x80));
}

// Takes a comma-separated list and replaces the previous one. "Foo, Bar,,Baz" gives foo, bar and
// baz: empty parts are dropped, blanks trimmed and case lowered to match the lookup. The text is
// then coloured again, as existing blocks would keep their old formats.
void TScriptHighlighter::SetUserKeywords(const String& AKeywords) {
  FUserKeywords.clear();
  for (const QString& k : QStr(AKeywords).split(u',', Qt::SkipEmptyParts))
    FUserKeywords.insert(k.trimmed().toLower());
  rehighlight();
}

// Colours one line from left to right. Each branch consumes a whole token and moves i past it, so
// a comment sign inside a string, or a quote inside a comment, is never examined on its own. What
// carries over to the next line is only the block state; Qt goes on to the following block when
// that state changes.
void TScriptHighlighter::highlightBlock(const QString& AText) {
  const int n = int(AText.size());
  int i = 0;
  // Qt gives -1 when there is no previous block or it has no state yet; both count as plain text.
  int state = previousBlockState() == -1 ? kPlain : previousBlockState();
  // Plain is the default for the end of this line; closeComment overrides it when a comment stays
  // open.
  setCurrentBlockState(kPlain);
  // Colours a comment from the given position and returns the position after it. Without an end
  // sign the rest of the line is coloured and the state handed on. For example, "(* a" leaves
  // kParenComment; on the next line "b *) x" the end sign is found at 2, characters 0 to 3 are
  // coloured and scanning resumes at 4.
  auto closeComment = [&](int from) {
    const QString end = state == kBraceComment ? QStringLiteral("}") : QStringLiteral("*)");
    const int at = AText.indexOf(end, from);
    if (at < 0) {
      setFormat(from, n - from, FComment);
      setCurrentBlockState(state);
      return n;
    }
    setFormat(from, at + int(end.size()) - from, FComment);
    state = kPlain;
    return at + int(end.size());
  };
  // The line begins inside a comment opened earlier, so its end is sought before any token is
  // read.
  if (state != kPlain) i = closeComment(0);
  while (i < n) {
    const QChar c = AText[i];
    // A line comment ends with its line, so the block state stays plain.
    if (c == u'/' && i + 1 < n && AText[i + 1] == u'/') {
      setFormat(i, n - i, FComment);
      return;
    }
    if (c == u'{' || (c == u'(' && i + 1 < n && AText[i + 1] == u'*')) {
      state = c == u'{' ? kBraceComment : kParenComment;
      i = closeComment(i);
      continue;
    }
    // Two quotes in a row stand for one quote within the string. In 'it''s' the pair at 3 and 4 is
    // skipped together and the quote at 6 ends the literal, giving 7 coloured characters. An
    // unclosed string is coloured to the end of the line and does not reach the next one.
    if (c == u'\'') {
      int j = i + 1;
      while (j < n) {
        if (AText[j] == u'\'') {
          if (j + 1 < n && AText[j + 1] == u'\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      setFormat(i, j - i, FString);
      i = j;
      continue;
    }
    // Covers decimal numbers, hexadecimal ones such as $1F and character codes such as #13 or
    // #$0D. The scan is loose, as it serves colouring alone: 1..5 is taken as one token, while
    // #13#10 becomes two because # does not continue a token.
    if (c.isDigit() || (c == u'$' && i + 1 < n && isxdigit(AText[i + 1].toLatin1())) ||
        (c == u'#' && i + 1 < n && (AText[i + 1].isDigit() || AText[i + 1] == u'$'))) {
      int j = i + 1;
      while (j < n && (AText[j].isLetterOrNumber() || AText[j] == u'.' || AText[j] == u'$')) ++j;
      setFormat(i, j - i, FString);
      i = j;
      continue;
    }
    // Whole words are taken, digits included, so the 1 in x1 is not coloured as a number and "end"
    // is not found inside "endpoint". A built-in keyword wins over a user keyword of the same
    // name.
    if (c.isLetter() || c == u'_') {
      int j = i + 1;
      while (j < n && (AText[j].isLetterOrNumber() || AText[j] == u'_')) ++j;
      const QString word = AText.mid(i, j - i).toLower();
      if (FKeywords.contains(word))
        setFormat(i, j - i, FKeyword);
      else if (FUserKeywords.contains(word))
        setFormat(i, j - i, FUserKeyword);
      i = j;
      continue;
    }
    ++i;
  }
}

// ---- memo with line numbers ---------------------------------------------------------------

TSyntaxMemo::TSyntaxMemo(QWidget* AParent) : QPlainTextEdit(AParent), FGutter(new TGutter(this)) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  // Without wrapping a block is one visual line, so gutter numbers and text rows correspond one to
  // one.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // The gutter needs more room when the line count gains a digit, for example from 99 to 100.
  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  // A nonzero dy means the text scrolled, so the gutter's pixels are moved along with it;
  // otherwise just the strip beside the changed text is repainted.
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
    if (dy)
      FGutter->scroll(0, dy);
    else
      FGutter->update(0, r.y(), FGutter->width(), r.height());
  });
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

// Room for the digits of the highest line number plus 8 pixels of padding. With digits 10 pixels
// wide, 120 lines need 8 + 3 * 10 = 38. An empty document still has the width of one digit.
int TSyntaxMemo::GutterWidth() const {
  const int digits = int(QString::number(std::max(1, blockCount())).size());
  return 8 + fontMetrics().horizontalAdvance(u'9') * digits;
}

// Walks the blocks from the first visible one down to the bottom of the area to repaint, so the
// cost depends on what is on screen and not on the script's length. Tops are found by adding up
// block heights, which is why a block's height is added even when it is not drawn.
void TSyntaxMemo::PaintGutter(QPaintEvent* e) {
  QPainter p(FGutter);
  p.fillRect(e->rect(), QColor(0xF0, 0xF0, 0xF0));
  p.setPen(QColor(0x80, 0x80, 0x80));
  QTextBlock block = firstVisibleBlock();
  int top = int(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid() && top <= e->rect().bottom()) {
    const int height = int(blockBoundingRect(block).height());
    if (block.isVisible())
      p.drawText(0, top, FGutter->width() - 4, height, Qt::AlignRight | Qt::AlignVCenter,
                 QString::number(block.blockNumber() + 1));
    top += height;
    block = block.next();
  }
}

// The viewport margin merely leaves a gap; the gutter has to be laid into it by hand whenever the
// size changes. contentsRect keeps it inside the frame.
void TSyntaxMemo::resizeEvent(QResizeEvent* e) {
  QPlainTextEdit::resizeEvent(e);
  const QRect r = contentsRect();
  FGutter->setGeometry(r.left(), r.top(), GutterWidth(), r.height());
}

void TSyntaxMemo::keyPressEvent(QKeyEvent* e) {
  // The classic editing keys: Ctrl+Delete cuts, Ctrl+Insert copies, Shift+Insert pastes.
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  // The masked modifiers must match exactly, so Ctrl+Shift+Delete goes to the base class, whereas
  // a keypad flag makes no difference.
  if (e->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
    cut();
  } else if (e->key() == Qt::Key_Insert && mods == Qt::ControlModifier) {
    copy();
  } else if (e->key() == Qt::Key_Insert && mods == Qt::ShiftModifier) {
    paste();
  } else {
    // Returns without accepting the event here, leaving that decision to the base class.
    QPlainTextEdit::keyPressEvent(e);
    return;
  }
  e->accept();
}

// ---- the window ---------------------------------------------------------------------------

TRunScriptDLGView::TRunScriptDLGView(TRunScriptDLG& AModel, QWidget* AParent)
    : QDialog(AParent), Model(AModel) {
  setObjectName(QStringLiteral("RunScriptDLG"));
  setProperty("HelpKeyword", QStr(Model.HelpKeyword));
  setWindowTitle(QStr(Model.Caption));
  resize(900, 560);

  BitBtn1 = StateButton(Model.BitBtn1, this);
  mbSaveScript = StateButton(Model.mbSaveScript, this);
  mbCheckScript = StateButton(Model.mbCheckScript, this);
  mbRun = StateButton(Model.mbRun, this);
  mbStopScript = StateButton(Model.mbStopScript, this);
  if (TGUIShared* g = GUIShared()) {
    mbRun->setIcon(QIcon(g->imgStart));
    mbStopScript->setIcon(QIcon(g->imgStop));
    // The image list may be empty even when the shared images exist, so it is tested before its
    // first entry is used.
    if (!g->ilButtons.empty()) mbSaveScript->setIcon(QIcon(g->ilButtons[0]));
  }

  mmSyntax = new TSyntaxMemo(this);
  mmSyntax->setObjectName(QStringLiteral("mmSyntax"));
  mmSyntax->setContextMenuPolicy(Qt::CustomContextMenu);
  // Bound to the memo's document, which setPlainText refills without replacing, so colouring
  // survives a load.
  Highlighter = new TScriptHighlighter(mmSyntax->document());
  Highlighter->SetUserKeywords(Model.Keywords);
  pmSynmemo = new QMenu(this);
  pmSynmemo->setObjectName(QStringLiteral("pmSynmemo"));
  // Adds one editing command to the pop-up menu and connects it straight to the memo's own slot;
  // the model is not involved.
  auto item = [this](const char* name, const char* caption, const QKeySequence& keys,
                     void (QPlainTextEdit::*fn)()) {
    QAction* a = pmSynmemo->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) a->setShortcut(keys);
    connect(a, &QAction::triggered, mmSyntax, fn);
    return a;
  };
  item("miCopy", "$QVT0359", QKeySequence(QStringLiteral("Ctrl+C")), &QPlainTextEdit::copy);
  item("miCut", "$QVT1264", QKeySequence(), &QPlainTextEdit::cut);
  item("miPaste", "$QVT1265", QKeySequence(QStringLiteral("Ctrl+V")), &QPlainTextEdit::paste);
  pmSynmemo->addSeparator();
  item("miSelectAll", "$QVT0173", QKeySequence(QStringLiteral("Ctrl+A")),
       &QPlainTextEdit::selectAll);
  connect(mmSyntax, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmSynmemo->popup(mmSyntax->viewport()->mapToGlobal(p)); });

  lbPosition = new QLabel(this);
  lbPosition->setObjectName(QStringLiteral("lbPosition"));
  // Qt counts lines and columns from 0, the label from 1: block 4, position 0 reads 5:1.
  connect(mmSyntax, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    const QTextCursor c = mmSyntax->textCursor();
    lbPosition->setText(
        QStringLiteral("%1:%2").arg(c.blockNumber() + 1).arg(c.positionInBlock() + 1));
  });
  lbPosition->setText(QStringLiteral("1:1"));

  tvCommands = new QTreeWidget(this);
  tvCommands->setObjectName(QStringLiteral("tvCommands"));
  tvCommands->setHeaderHidden(true);
  mmCommandInfo = new QPlainTextEdit(this);
  mmCommandInfo->setObjectName(QStringLiteral("mmCommandInfo"));
  mmCommandInfo->setReadOnly(true);
  mmCommandInfo->setMaximumHeight(110);
  // The tree is filled before its signals are connected and before its names are measured for the
  // pane width below.
  FillReference();
  // The names are never cut: the column is as wide as the widest name shown (a scroll bar brings
  // the rest where the pane is narrower).
  tvCommands->setTextElideMode(Qt::ElideNone);
  tvCommands->header()->setStretchLastSection(false);
  tvCommands->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  connect(tvCommands, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* i) { ShowReferenceItem(i); });
  connect(tvCommands, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* i) { InsertReferenceItem(i); });

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(false);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {BitBtn1, mbSaveScript, mbCheckScript, mbRun, mbStopScript})
    buttons->addWidget(b);
  buttons->addStretch(1);
  auto* editor = new QWidget(this);
  auto* el = new QVBoxLayout(editor);
  el->setContentsMargins(0, 0, 0, 0);
  el->addWidget(mmSyntax, 1);
  el->addWidget(lbPosition);
  // What a run logs shows below the script, where the user looks (the main window's log, behind
  // this window, gets the same lines).
  auto* output = new QGroupBox(QStr(Model.mmOutput.Caption), this);
  output->setObjectName(QStringLiteral("gbOutput"));
  mmOutput = new QPlainTextEdit(output);
  mmOutput->setObjectName(QStringLiteral("mmOutput"));
  mmOutput->setReadOnly(true);
  mmOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
  (new QVBoxLayout(output))->addWidget(mmOutput);
  // Lines already in the model are copied first and the callbacks set afterwards, so earlier
  // output is shown once and later lines arrive one by one.
  for (const TLogLine& l : Model.mmOutput.Lines) mmOutput->appendPlainText(QStr(l.Text));
  Model.mmOutput.OnAppend = [this](const TLogLine& l) {
    mmOutput->appendPlainText(QStr(l.Text));
    // Keeps the pane scrolled to its text cursor as output grows.
    mmOutput->ensureCursorVisible();
  };
  Model.mmOutput.OnClear = [this] { mmOutput->clear(); };
  auto* column = new QSplitter(Qt::Vertical, this);
  column->setObjectName(QStringLiteral("splOutput"));
  column->setChildrenCollapsible(false);
  column->addWidget(editor);
  column->addWidget(output);
  column->setStretchFactor(0, 3);
  column->setStretchFactor(1, 1);
  auto* reference = new QWidget(this);
  auto* rl = new QVBoxLayout(reference);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(tvCommands, 1);
  rl->addWidget(mmCommandInfo);
  auto* split = new QSplitter(this);
  split->addWidget(column);
  split->addWidget(reference);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  // The reference opens as wide as its longest name (groups and commands), within half the
  // window.
  {
    // Command names are measured with their own item font, since templates are in italics, and
    // with one indentation more than the groups. The scroll bar, frame and some padding are then
    // added. With names of 200, indentation 20, frame 1 and scroll bar 16 the pane gets 200 + 20 +
    // 2 + 16 + 12 = 250 of the 900 pixels; a very long name is held to 450.
    const QFontMetrics fm(tvCommands->font());
    int names = 0;
    for (int g = 0; g < tvCommands->topLevelItemCount(); ++g) {
      QTreeWidgetItem* group = tvCommands->topLevelItem(g);
      names = std::max(names, fm.horizontalAdvance(group->text(0)));
      for (int c = 0; c < group->childCount(); ++c)
        names = std::max(
            names,
            tvCommands->indentation() +
                QFontMetrics(group->child(c)->font(0)).horizontalAdvance(group->child(c)->text(0)));
    }
    const int pane =
        std::min(width() / 2, names + tvCommands->indentation() + 2 * tvCommands->frameWidth() +
                                  style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 12);
    split->setSizes({width() - pane, pane});
  }
  auto* all = new QVBoxLayout(this);
  all->addLayout(buttons);
  all->addWidget(split, 1);
  all->addWidget(ProgressBar);

  // Every command takes the memo's text first; a load gives the memo the new text, a failed run
  // or check the error's position.
  // Each command is handed over as a closure of its own (no member pointer beside `this` in a
  // slot: GCC 12 with the sanitizers reads such slots past their end).
  auto command = [this](std::function<void()> fn) {
    // fn is copied into the returned closure, because the connection outlives this constructor's
    // locals.
    return [this, fn] {
      StoreText();
      fn();
      Refresh();
    };
  };
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    StoreText();
    // The memo is refilled only if the load changed the text. setPlainText discards the undo
    // history and the cursor position, which a cancelled load should not cost the user.
    const String before = Model.Text;
    Model.BitBtn1Click();
    if (Model.Text != before) mmSyntax->setPlainText(QStr(Model.Text));
    ShowErrorPosition();  // the mark is gone
    Refresh();
  });
  connect(mbSaveScript, &QPushButton::clicked, this,
          command([this] { Model.mbSaveScriptClick(); }));
  // Like command, but the error position comes last, so the cursor and focus end up on the faulty
  // line after the buttons are updated.
  auto checked = [this](std::function<void()> fn) {
    return [this, fn] {
      StoreText();
      fn();
      Refresh();
      ShowErrorPosition();
    };
  };
  connect(mbRun, &QPushButton::clicked, this, checked([this] { Model.mbRunClick(); }));
  connect(mbCheckScript, &QPushButton::clicked, this,
          checked([this] { Model.mbCheckScriptClick(); }));
  // Stopping leaves Model.Text alone; the run started from the copy stored when Run was clicked.
  connect(mbStopScript, &QPushButton::clicked, this, [this] { Model.mbStopScriptClick(); });

  Model.OnChanged = [this] { Refresh(); };
  TranslateForm(this);
  // The text is shown after the highlighter and the position label are connected, so both follow
  // it from the start.
  ShowText();
  Refresh();
}

// Builds a two-level tree: for each group its commands, then its templates in italics. An entry
// whose GroupID matches no group does not appear. Items keep an index into the data and no
// pointer, so VSEData must be set and its lists must keep their order while the window is open.
void TRunScriptDLGView::FillReference() {
  const TVSEData& data = *Model.VSEData;
  for (const TQVTCmdGroup& g : data.CmdGroups) {
    auto* group = new QTreeWidgetItem(tvCommands, {QStr(TranslateStr(g.Naim))});
    for (size_t i = 0; i < data.CmdDescr.size(); ++i) {
      if (data.CmdDescr[i].GroupID != g.GroupID) continue;
      auto* c = new QTreeWidgetItem(group, {QStr(data.CmdDescr[i].Naim)});
      c->setData(0, kCommandRole, int(i));
    }
    for (size_t i = 0; i < data.CmdTemplate.size(); ++i) {
      if (data.CmdTemplate[i].GroupID != g.GroupID) continue;
      auto* t = new QTreeWidgetItem(group, {QStr(TranslateStr(data.CmdTemplate[i].Cmt))});
      t->setData(0, kTemplateRole, int(i));
      QFont f = t->font(0);
      f.setItalic(true);
      t->setFont(0, f);
    }
  }
}

// Shows a command's description or a template's full text, and clears the pane for a group. The
// item is null when the tree loses its current item.
void TRunScriptDLGView::ShowReferenceItem(QTreeWidgetItem* AItem) {
  if (!AItem) return;
  const TVSEData& data = *Model.VSEData;
  const QVariant c = AItem->data(0, kCommandRole), t = AItem->data(0, kTemplateRole);
  if (c.isValid())
    mmCommandInfo->setPlainText(QStr(Model.CommandDescription(data.CmdDescr[size_t(c.toInt())])));
  else if (t.isValid())
    mmCommandInfo->setPlainText(QStr(data.CmdTemplate[size_t(t.toInt())].CmdTxt));
  else
    mmCommandInfo->clear();
}

// A command is written into the memo by its name (a member by its own name), a template whole.
void TRunScriptDLGView::InsertReferenceItem(QTreeWidgetItem* AItem) {
  if (!AItem) return;
  const TVSEData& data = *Model.VSEData;
  const QVariant c = AItem->data(0, kCommandRole), t = AItem->data(0, kTemplateRole);
  QString text;
  if (c.isValid()) {
    text = QStr(data.CmdDescr[size_t(c.toInt())].Naim);
    // Keeps what follows the last dot: "A.B" becomes "B". Without a dot lastIndexOf gives -1, so
    // mid(0) returns the whole name.
    text = text.mid(text.lastIndexOf(u'.') + 1);
  } else if (t.isValid()) {
    text = QStr(data.CmdTemplate[size_t(t.toInt())].CmdTxt);
  }
  // A group has no text to insert, so a double click on it leaves the memo alone and just folds or
  // unfolds the tree.
  if (text.isEmpty()) return;
  // Inserts at the cursor, replacing a selection if there is one, and can be undone like typing.
  mmSyntax->insertPlainText(text);
  mmSyntax->setFocus();
}

void TRunScriptDLGView::StoreText() { Model.Text = StrQ(mmSyntax->toPlainText()); }

void TRunScriptDLGView::ShowText() {
  mmSyntax->setPlainText(QStr(Model.Text));
  ShowErrorPosition();
}

// Shows two independent things from the model: a coloured line (MarkedLine) and the cursor
// (CursorLine, CursorCol). Both count from 0, and a negative line means there is none. A line
// beyond the end of the memo gives an invalid block and is ignored.
void TRunScriptDLGView::ShowErrorPosition() {
  QList<QTextEdit::ExtraSelection> marks;
  if (Model.MarkedLine >= 0) {
    const QTextBlock block = mmSyntax->document()->findBlockByNumber(Model.MarkedLine);
    if (block.isValid()) {
      QTextEdit::ExtraSelection mark;
      mark.format.setBackground(QColor(0xFF, 0xD0, 0xD0));
      // Colours the full width of the row; without it a cursor that selects nothing would show no
      // mark.
      mark.format.setProperty(QTextFormat::FullWidthSelection, true);
      mark.cursor = QTextCursor(block);
      marks.append(mark);
    }
  }
  // Set even when the list is empty, because that is what removes an earlier mark.
  mmSyntax->setExtraSelections(marks);
  if (Model.CursorLine < 0) return;
  const QTextBlock block = mmSyntax->document()->findBlockByNumber(Model.CursorLine);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  // The column is held within the line. A block's length counts its end-of-line separator, so a
  // line of 5 characters has length 6 and the cursor goes to 5 at most, never over into the next
  // line.
  cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                      std::min(int(Model.CursorCol), std::max(0, int(block.length()) - 1)));
  mmSyntax->setTextCursor(cursor);
  mmSyntax->setFocus();
}

void TRunScriptDLGView::Refresh() {
  BitBtn1->setEnabled(Model.BitBtn1.Enabled);
  mbSaveScript->setEnabled(Model.mbSaveScript.Enabled);
  mbRun->setEnabled(Model.mbRun.Enabled);
  mbCheckScript->setEnabled(Model.mbCheckScript.Enabled);
  mbStopScript->setEnabled(Model.mbStopScript.Enabled);
  // At least 1, since a maximum of 0 would show Qt's endless busy animation.
  ProgressBar->setMaximum(std::max(1, int(Model.ProgressBar.Max)));
  ProgressBar->setValue(int(Model.ProgressBar.Position));
}

void TRunScriptDLGView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelpTopic(Model.HelpKeyword);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// QDialog sends both Esc and the window's close button here, so one check covers both ways out.
void TRunScriptDLGView::reject() {
  // Closing while a script runs stops it; the window closes once the run has ended.
  if (Model.Running) {
    Model.mbStopScriptClick();
    return;
  }
  // Typed changes are not thrown away without a question.
  StoreText();
  // CanClose judges Model.Text, which is why the memo was stored just before; a false answer keeps
  // the window open.
  if (!Model.CanClose()) return;
  QDialog::reject();
}

namespace {

void ShowRunScriptDialogView() {
  // Leaves before any widget is made where no user could answer a modal window.
  if (ShellPlatform::NobodyCanAnswer()) return;
  TRunScriptDLG model;
  TRunScriptDLGView view(model);
  model.Execute([&view](TRunScriptDLG&) {
    // exec blocks until the window closes; a rejected dialog is reported to the model as mrCancel.
    const int r = view.exec();
    return Word(r == QDialog::Rejected ? mrCancel : r);
  });
  // All three callbacks hold the view's address. The view, declared last, is destroyed first, so
  // they are emptied while it still exists and the model cannot call into it during its own
  // teardown.
  model.OnChanged = nullptr;
  model.mmOutput.OnAppend = nullptr;
  model.mmOutput.OnClear = nullptr;
}

}  // namespace

// Registers a plain function, so each opening of the window gets a new model and a new view.
void InstallRunScriptDialogView() { SetRunScriptDialogService(&ShowRunScriptDialogView); }
