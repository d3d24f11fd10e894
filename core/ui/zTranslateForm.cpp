/*
 * Replaces the message keys in a window's texts, applies the language font, and widens columns to
 * fit what they then hold. TranslateForm handles the window itself and then passes each owned
 * widget to TranslateWidget, which picks the texts to change by widget class; actions are handled
 * in the walk. The texts go through TranslateQ, which returns one without a key as it is. The
 * column functions only ever widen, so they can run after the texts, the font or the rows have
 * changed.
 */
#include "core/ui/zTranslateForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>

#include "core/ui/zQtText.h"
#include "core/zTranslateDB.h"

namespace {

bool HasKey(const QString& s) { return s.contains(QStringLiteral("$QVT")); }

// Works on a copy of the widget's font, so its size and weight survive and only the family can
// change.
void LanguageFontOn(QWidget* w) {
  QFont f = w->font();
  ApplyLanguageFont(f);
  w->setFont(f);
}

}  // namespace

void FitSectionsToTitles(QHeaderView* AHeader) {
  if (!AHeader) return;
  for (int c = 0; c < AHeader->count(); ++c) {
    const int need = AHeader->sectionSizeHint(c);
    if (AHeader->sectionSize(c) < need) AHeader->resizeSection(c, need);
  }
}

void FitColumnsToTexts(QTableWidget* AGrid) {
  if (!AGrid) return;
  QHeaderView* header = AGrid->horizontalHeader();
  int cap = 1000;
  // On a screen with 1920 pixels available the cap is 1280; the 1000 above serves when the grid
  // has no screen.
  if (QScreen* screen = AGrid->screen()) cap = screen->availableGeometry().width() * 2 / 3;
  // (the room a cell's text has: the style's margins on both sides, the grid's line, and a few
  // pixels that keep a text of the column's width from wrapping)
  const int margin =
      2 * (AGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AGrid) + 1) + 4;
  for (int c = 0; c < AGrid->columnCount(); ++c) {
    if (AGrid->isColumnHidden(c)) continue;
    int cells = 0;
    for (int r = 0; r < AGrid->rowCount(); ++r) {
      const QTableWidgetItem* item = AGrid->item(r, c);
      if (!item || item->text().isEmpty()) continue;
      // A cell may carry a font of its own, such as a bold one, and has to be measured with that;
      // the others use the grid's.
      const QVariant font = item->data(Qt::FontRole);
      const QFontMetrics fm(font.isValid() ? font.value<QFont>() : AGrid->font());
      // A cell with line breaks needs the width of its longest line, not of the whole text.
      for (const QString& line : item->text().split(QLatin1Char('\n')))
        cells = std::max(cells, fm.horizontalAdvance(line) + margin);
    }
    // The cap holds for the cells only. With a cap of 1280, cells needing 1500 give 1280, but a
    // title needing 1300 still gets 1300.
    const int need = std::max(header->sectionSizeHint(c), std::min(cells, cap));
    if (AGrid->columnWidth(c) < need) AGrid->setColumnWidth(c, need);
  }
}

void FitTreeColumnsToRows(QTreeWidget* ATree, const QList<QTreeWidgetItem*>& ARows) {
  if (!ATree || ARows.isEmpty()) return;
  QHeaderView* header = ATree->header();
  int cap = 1000;
  if (QScreen* screen = ATree->screen()) cap = screen->availableGeometry().width();
  QStyle* style = ATree->style();
  const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ATree) + 1) + 4;
  // The room of a check box: the style's indicator and a gap of 4 pixels.
  const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, ATree) + 4;
  for (int c = 0; c < ATree->columnCount(); ++c) {
    if (ATree->isColumnHidden(c)) continue;
    int need = 0;
    for (const QTreeWidgetItem* item : ARows) {
      if (item->text(c).isEmpty()) continue;
      // The parts add up: a text of 100 with margin 10, indentation 20, an icon of 16 + 4 and a
      // box of 13 + 4 needs 167 pixels. The indentation counts once because the rows are top-level
      // ones.
      int w = QFontMetrics(item->font(c)).horizontalAdvance(item->text(c)) + margin;
      if (c == 0 && ATree->rootIsDecorated()) w += ATree->indentation();
      if (!item->icon(c).isNull()) w += ATree->iconSize().width() + 4;
      if (item->data(c, Qt::CheckStateRole).isValid()) w += box;
      need = std::max(need, w);
    }
    // As in FitColumnsToTexts, the title's need is taken after the cap, so a title can exceed it.
    need = std::max(header->sectionSizeHint(c), std::min(need, cap));
    if (header->sectionSize(c) < need) header->resizeSection(c, need);
  }
}

int GridWidthForColumns(const QTableWidget* AGrid) {
  if (!AGrid) return 0;
  int width = 2 * AGrid->frameWidth();
  // isVisibleTo asks whether the row titles would show along with the grid, so the answer also
  // holds before the window is shown.
  if (AGrid->verticalHeader()->isVisibleTo(AGrid))
    width +=
        std::max(AGrid->verticalHeader()->width(), AGrid->verticalHeader()->sizeHint().width());
  for (int c = 0; c < AGrid->columnCount(); ++c)
    if (!AGrid->isColumnHidden(c)) width += AGrid->columnWidth(c);
  // The scroll bar's width is added whether or not one is needed now, so rows added later do not
  // cover a column.
  return width + AGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, AGrid);
}

namespace {

void TranslateHeader(QTableWidget* t) {
  for (int c = 0; c < t->columnCount(); ++c)
    if (QTableWidgetItem* h = t->horizontalHeaderItem(c)) h->setText(TranslateQ(h->text()));
}

void TranslateWidget(QWidget* w) {
  w->setToolTip(TranslateQ(w->toolTip()));
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // Setting the text resets the cursor and the undo history, so a field without a key is left
    // untouched.
    if (HasKey(e->text())) e->setText(TranslateQ(e->text()));
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    if (HasKey(m->toPlainText())) m->setPlainText(TranslateQ(m->toPlainText()));
    LanguageFontOn(w);
  } else if (auto* r = qobject_cast<QTextEdit*>(w)) {
    // setPlainText would drop the formatting of the document, so it runs only when there is a key
    // to replace.
    if (HasKey(r->toPlainText())) r->setPlainText(TranslateQ(r->toPlainText()));
    LanguageFontOn(w);
  }
  // Comes after the edit fields but before the general branches: a widget that translates itself
  // gets its tool tip done above and skips everything below. The cast is dynamic_cast because the
  // interface is not a QObject.
  if (auto* t = dynamic_cast<ITranslatableWidget*>(w)) {
    t->TranslateSelf();
    return;
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(TranslateQ(b->text()));
    LanguageFontOn(w);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    // Labels set explicitly to rich text keep their text; those left on automatic detection are
    // translated.
    if (l->textFormat() != Qt::RichText) l->setText(TranslateQ(l->text()));
    LanguageFontOn(w);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(TranslateQ(g->title()));
    LanguageFontOn(w);
  } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setTabText(i, TranslateQ(tabs->tabText(i)));
      tabs->setTabToolTip(i, TranslateQ(tabs->tabToolTip(i)));
    }
    LanguageFontOn(w);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    const int selected = c->currentIndex();
    for (int i = 0; i < c->count(); ++i) c->setItemText(i, TranslateQ(c->itemText(i)));
    c->setCurrentIndex(selected);
    LanguageFontOn(w);
  } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
    for (int i = 0; i < lw->count(); ++i) lw->item(i)->setText(TranslateQ(lw->item(i)->text()));
    LanguageFontOn(w);
  } else if (auto* tw = qobject_cast<QTreeWidget*>(w)) {
    // Only the column titles are translated here, not the rows; a table further down has its cells
    // translated too.
    if (QTreeWidgetItem* h = tw->headerItem())
      for (int c2 = 0; c2 < h->columnCount(); ++c2) h->setText(c2, TranslateQ(h->text(c2)));
    LanguageFontOn(w);
    // Done last, since both the translated titles and the new font change the width a section
    // needs.
    if (!tw->isHeaderHidden()) FitSectionsToTitles(tw->header());
  } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
    TranslateHeader(table);
    for (int r = 0; r < table->rowCount(); ++r)
      for (int c2 = 0; c2 < table->columnCount(); ++c2)
        if (QTableWidgetItem* it = table->item(r, c2)) it->setText(TranslateQ(it->text()));
    LanguageFontOn(w);
    FitSectionsToTitles(table->horizontalHeader());
  } else if (auto* fd = qobject_cast<QFileDialog*>(w)) {
    fd->setWindowTitle(TranslateQ(fd->windowTitle()));
    QStringList filters;
    for (const QString& f : fd->nameFilters()) filters << TranslateQ(f);
    fd->setNameFilters(filters);
    fd->setLabelText(QFileDialog::Accept, TranslateQ(fd->labelText(QFileDialog::Accept)));
    fd->setLabelText(QFileDialog::FileName, TranslateQ(fd->labelText(QFileDialog::FileName)));
  } else if (auto* menu = qobject_cast<QMenu*>(w)) {
    menu->setTitle(TranslateQ(menu->title()));
  }
}

}  // namespace

QString TranslateQ(const QString& s) {
  // Spares texts without a key the conversion to String and back.
  if (!HasKey(s)) return s;
  return QStr(TranslateStr(StrQ(s)));
}

QString TranslateTitle(const QString& s) {
  QString t = TranslateQ(s);
  // Loops because a title may end in more than one ellipsis, written as three dots or as the
  // single character U+2026. Trimming also removes a space before it: "Open ..." becomes "Open".
  while (t.endsWith(QStringLiteral("...")) || t.endsWith(QChar(0x2026))) {
    t.chop(t.endsWith(QChar(0x2026)) ? 1 : 3);
    t = t.trimmed();
  }
  return t;
}

void ApplyLanguageFont(QFont& AFont) {
  if (!LanguageFontName.empty()) AFont.setFamily(QStr(LanguageFontName));
}

void TranslateForm(QWidget* AForm) {
  if (!AForm) return;
  AForm->setWindowTitle(TranslateTitle(AForm->windowTitle()));
  AForm->setToolTip(TranslateQ(AForm->toolTip()));
  LanguageFontOn(AForm);
  // Set for the QMenu class in the whole application, so menus that this form does not own take
  // the language font as well.
  QFont menuFont = QApplication::font("QMenu");
  ApplyLanguageFont(menuFont);
  QApplication::setFont(menuFont, "QMenu");
  // Everything the form owns, in creation order.
  const QList<QObject*> owned = AForm->findChildren<QObject*>();
  // The search is recursive, so widgets nested in panels and pages are in the list too. It was
  // filled before the loop, and objects created while translating are not visited.
  for (QObject* o : owned) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      TranslateWidget(w);
    } else if (auto* a = qobject_cast<QAction*>(o)) {
      // The text comes first: an action without a tool tip of its own reports one derived from its
      // text, which is then already translated.
      a->setText(TranslateQ(a->text()));
      a->setToolTip(TranslateQ(a->toolTip()));
      a->setStatusTip(TranslateQ(a->statusTip()));
    }
  }
  TranslateApplication();
  if (!ApplicationTitle.empty()) QApplication::setApplicationDisplayName(QStr(ApplicationTitle));
}

QStringList FilterToNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Takes the parts in pairs of name and masks: "Text|*.txt;*.log|All|*.*" gives "Text (*.txt
  // *.log)" and "All (*.*)". Qt separates masks by spaces, hence the replaced semicolons.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString masks = parts[i + 1];
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + masks.trimmed() + QLatin1Char(')');
  }
  // An odd number of parts leaves one without a partner: a lone "*.txt" is passed on as it is,
  // while the empty part after a closing "|" is dropped. An empty filter gives an empty list.
  if (parts.size() % 2 == 1 && !parts.last().isEmpty()) out << parts.last();
  return out;
}
