#pragma once
// The Qt view of the script editor (form "RunScriptDLG"): the buttons along the top, the memo with
// its line numbers and the highlighter of the script language, the command reference beside it,
// the cursor position under the memo and the progress bar along the bottom.

#include <QDialog>
#include <QPlainTextEdit>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include "shell/uRunScriptDLG.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Pascal syntax: keywords bold, comments navy italic, strings and numbers navy, the extra keywords
// (the command names of the reference) bold gray.
class TScriptHighlighter : public QSyntaxHighlighter {
 public:
  explicit TScriptHighlighter(QTextDocument* ADocument);
  // The extra keywords as the reference gives them (",Name,Name..."; empty names are skipped).
  void SetUserKeywords(const String& AKeywords);

 protected:
  void highlightBlock(const QString& AText) override;

 private:
  QSet<QString> FKeywords, FUserKeywords;  // lower case
  QTextCharFormat FKeyword, FUserKeyword, FComment, FString;
};

// The memo with a gutter of line numbers.
class TSyntaxMemo : public QPlainTextEdit {
 public:
  explicit TSyntaxMemo(QWidget* AParent);
  int GutterWidth() const;
  void PaintGutter(QPaintEvent* e);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QWidget* FGutter;
};

class TRunScriptDLGView : public QDialog {
 public:
  explicit TRunScriptDLGView(TRunScriptDLG& AModel, QWidget* AParent = nullptr);
  // Shows the model's states.
  void Refresh();
  // The memo's text into the model, and the model's text, mark and cursor into the memo.
  void StoreText();
  void ShowText();
  void ShowErrorPosition();

  TRunScriptDLG& Model;
  QPushButton *BitBtn1 = nullptr, *mbSaveScript = nullptr, *mbRun = nullptr,
              *mbCheckScript = nullptr, *mbStopScript = nullptr;
  TSyntaxMemo* mmSyntax = nullptr;
  TScriptHighlighter* Highlighter = nullptr;
  QMenu* pmSynmemo = nullptr;
  QLabel* lbPosition = nullptr;
  QTreeWidget* tvCommands = nullptr;
  QPlainTextEdit* mmCommandInfo = nullptr;
  QPlainTextEdit* mmOutput = nullptr;  // the lines of the last run
  QProgressBar* ProgressBar = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;

 private:
  void FillReference();
  void ShowReferenceItem(QTreeWidgetItem* AItem);
  void InsertReferenceItem(QTreeWidgetItem* AItem);
};

// Makes the view the editor's service (nothing is shown where nobody can answer).
void InstallRunScriptDialogView();
