#pragma once
// Translation of whole windows over Qt: every text of a form and of the widgets, actions and
// dialogs it owns (found by objectName, in creation order) has its message keys replaced, and the
// language font is applied. Running it again changes nothing, since the texts no longer hold keys.

#include <QStringList>

#include "rtl/RtlTypes.h"

class QWidget;
class QFont;

// A widget with texts of its own (such as the filter editor) translates itself when the walker
// meets it.
class ITranslatableWidget {
 public:
  virtual ~ITranslatableWidget() = default;
  virtual void TranslateSelf() = 0;
};

QString TranslateQ(const QString& s);
// The translation of a window's title: a text that ends with "..." names the command that opens
// the window (the menu item's text); the window's own title drops it.
QString TranslateTitle(const QString& s);
// The language font: the family when the language font name is set (the character set has no
// meaning for Qt fonts).
void ApplyLanguageFont(QFont& AFont);
class QHeaderView;
void TranslateForm(QWidget* AForm);
// Widens every section of a grid's or list's header that is narrower than its title needs, so
// that no title is cut in any language.
void FitSectionsToTitles(QHeaderView* AHeader);
class QTableWidget;
// Widens every column of a grid that is narrower than its title or the widest of its cells needs,
// so that no title and no text is cut in any language; a column grows for its cells to at most
// two thirds of the screen's width (a longer text is cut there), and never shrinks.
void FitColumnsToTexts(QTableWidget* AGrid);

class QTreeWidget;
class QTreeWidgetItem;
// Widens every column of a list narrower than the texts of these rows of it need (the check box,
// icon and the indentation of the first column included), to at most the screen's width (the
// list scrolls to the columns beyond its view); never shrinks. Rows of the top level.
void FitTreeColumnsToRows(QTreeWidget* ATree, const QList<QTreeWidgetItem*>& ARows);

// The width the grid takes to show every one of its columns whole: its frame, its row titles,
// the columns and a vertical scroll bar.
int GridWidthForColumns(const QTableWidget* AGrid);
// A file-dialog filter in the system's form ("Text|*.txt;*.log|All|*.*") as Qt name filters.
QStringList FilterToNameFilters(const QString& filter);
