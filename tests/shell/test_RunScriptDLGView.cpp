// The Qt view of the script editor on the offscreen platform: the highlighter's styles (also for
// comments over several lines), the command reference beside the memo, the classic editing keys,
// and a failed check marking its line with the cursor on it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>

#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zVSEData.h"
#include "shell/ui/uRunScriptDLGView.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

// The format the highlighter gave the character at a column of a line.
QTextCharFormat FormatAt(QTextDocument& ADoc, int ALine, int ACol) {
  // Lines and columns count from 0.
  const QTextBlock b = ADoc.findBlockByNumber(ALine);
  // A syntax highlighter puts its formats on the block's layout, not into the document's own
  // character formats, so they have to be read here. Each range includes its start and excludes
  // its end.
  for (const QTextLayout::FormatRange& r : b.layout()->formats())
    if (ACol >= r.start && ACol < r.start + r.length) return r.format;
  // A character outside the ranges gets a default format, which reads as neither bold nor italic.
  return QTextCharFormat();
}

TEST(RunScriptDLGView, HighlighterStylesThePascalText) {
  // Qt needs the application object before the first widget is created.
  TestApp();
  QPlainTextEdit memo;
  QTextDocument& doc = *memo.document();
  TScriptHighlighter h(&doc);
  // The list starts with a comma, as the model's Keywords do, and holds an empty entry between two
  // commas. The cases show that the names on both sides of the gap are still recognised.
  h.SetUserKeywords(u",RegKeyDel,,Alpha");
  doc.setPlainText(
      "begin // note\n"
      "  { a comment\n"
      "    over lines } RegKeyDel('HKLM', 'it''s', 42);\n"
      "  (* x *) alpha := #13 + $1F;\n"
      "End.");
  struct Case {
    int line, col;
    const char* what;
    bool bold, italic;
    // An invalid colour means that the colour is not checked, as for the built-in keywords.
    QColor color;
  } cases[] = {
      {0, 0, "keyword", true, false, QColor()},
      {0, 6, "line comment", false, true, QColor(0, 0, 0x80)},
      {1, 2, "comment start", false, true, QColor(0, 0, 0x80)},
      {2, 4, "comment's next line", false, true, QColor(0, 0, 0x80)},
      {2, 17, "extra keyword", true, false, QColor(0x80, 0x80, 0x80)},
      {2, 35, "string with a doubled quote", false, false, QColor(0, 0, 0x80)},
      {2, 44, "number", false, false, QColor(0, 0, 0x80)},
      {3, 3, "(* comment *)", false, true, QColor(0, 0, 0x80)},
      {3, 10, "extra keyword in another case", true, false, QColor(0x80, 0x80, 0x80)},
      {3, 19, "character code", false, false, QColor(0, 0, 0x80)},
      {3, 25, "hexadecimal number", false, false, QColor(0, 0, 0x80)},
      {4, 0, "keyword in another case", true, false, QColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QTextCharFormat f = FormatAt(doc, c.line, c.col);
    EXPECT_EQ(f.fontWeight() == QFont::Bold, c.bold);
    EXPECT_EQ(f.fontItalic(), c.italic);
    if (c.color.isValid()) {
      EXPECT_EQ(f.foreground().color(), c.color);
    }
  }
  // plain text stays plain: the blank between the two and the assignment
  EXPECT_FALSE(FormatAt(doc, 3, 16).fontItalic());
  // Column 16 is the colon of the assignment: alpha fills columns 10 to 14 and a blank follows at
  // 15.
  EXPECT_NE(FormatAt(doc, 3, 16).fontWeight(), QFont::Bold);
}

class RunScriptDLGViewTest : public ::testing::Test {
 protected:
  // Sets up the application and the script host that a check goes through, and answers message
  // boxes with OK while keeping their text. The handler captures this fixture, so the destructor
  // removes it.
  RunScriptDLGViewTest() {
    TestApp();
    CreateMainUserScript();
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      shown.push_back(m);
      return mrOk;
    });
  }
  ~RunScriptDLGViewTest() override {
    SetMessageBoxService(nullptr);
    EngineContext().MainUserScript.reset();
  }
  std::vector<String> shown;
};

TEST_F(RunScriptDLGViewTest, TheReferenceDescribesAndInsertsCommands) {
  TRunScriptDLG model;
  // The reference is filled in before the view is created, because the tree is checked right after
  // construction without a refresh.
  model.VSEData->CmdGroups = {{1, u"Registry", 1}};
  model.VSEData->CmdDescr = {
      {1, 1, vkProcedure, u"RegKeyDel", u"procedure RegKeyDel(ARoot, AName : string)", u"", u"", 5},
      {2, 1, vkProperty, u"TStrings.Count", u"property Count: Integer", u"", u"", 5}};
  model.VSEData->CmdTemplate = {{1, u"begin\r\nend.", u"Empty script", u"", 5}};
  TRunScriptDLGView view(model);
  for (const char* n :
       {"BitBtn1", "mbSaveScript", "mbRun", "mbCheckScript", "mbStopScript", "mmSyntax",
        "pmSynmemo", "lbPosition", "tvCommands", "mmCommandInfo", "ProgressBar"})
    EXPECT_NE(view.findChild<QObject*>(n), nullptr) << n;
  ASSERT_EQ(view.tvCommands->topLevelItemCount(), 1);
  QTreeWidgetItem* group = view.tvCommands->topLevelItem(0);
  // Two commands and one template share the group, which makes three children in that order.
  ASSERT_EQ(group->childCount(), 3);
  // Making an item current is enough to show its description; no click is needed.
  view.tvCommands->setCurrentItem(group->child(0));
  EXPECT_TRUE(
      view.mmCommandInfo->toPlainText().startsWith("procedure RegKeyDel(ARoot, AName : string)"));
  // a double click writes the name (a member's own name) or the whole template
  for (int i : {0, 1, 2}) emit view.tvCommands->itemDoubleClicked(group->child(i), 0);
  // The three inserts follow each other without a separator: RegKeyDel, then Count without its
  // TStrings prefix, then the template, whose CR LF reads back from the memo as a single line
  // feed.
  EXPECT_EQ(view.mmSyntax->toPlainText(), QStringLiteral("RegKeyDelCountbegin\nend."));
}

TEST_F(RunScriptDLGViewTest, AFailedCheckMarksTheLineAndTheKeysEdit) {
  TRunScriptDLG model;
  TRunScriptDLGView view(model);
  // The text goes into the memo and not into the model, so the check also proves that the view
  // hands over what was typed.
  view.mmSyntax->setPlainText("begin\n  OutRes := '1';\n  NoSuch(1);\nend.");
  view.mbCheckScript->click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(view.mmSyntax->extraSelections().size(), 1);
  // NoSuch stands on the third line after two blanks, which gives block 2 and position 2 when
  // counted from 0.
  EXPECT_EQ(view.mmSyntax->extraSelections()[0].cursor.blockNumber(), 2);
  EXPECT_EQ(view.mmSyntax->textCursor().blockNumber(), 2);
  EXPECT_EQ(view.mmSyntax->textCursor().positionInBlock(), 2);
  // a passing check clears the mark
  view.mmSyntax->setPlainText("begin\nend.");
  view.mbCheckScript->click();
  EXPECT_EQ(shown.back(), u"$QVT0992");
  EXPECT_TRUE(view.mmSyntax->extraSelections().isEmpty());

  // Ctrl+Delete cuts, Shift+Insert pastes
  view.mmSyntax->selectAll();
  QKeyEvent cut(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
  // sendEvent delivers the key before it returns, so the event can live on the stack and the
  // result can be checked at once.
  QApplication::sendEvent(view.mmSyntax, &cut);
  EXPECT_TRUE(view.mmSyntax->toPlainText().isEmpty());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("begin\nend."));
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_Insert, Qt::ShiftModifier);
  QApplication::sendEvent(view.mmSyntax, &paste);
  // A second paste shows that the clipboard keeps its text and that the cursor stays behind the
  // inserted part, so the copies join up.
  QApplication::sendEvent(view.mmSyntax, &paste);
  EXPECT_EQ(view.mmSyntax->toPlainText(), QStringLiteral("begin\nend.begin\nend."));
}

}  // namespace

// Escape closes the editor as every window, but typed changes are not thrown away without a
// question: No keeps the window and the text; Yes lets them go. An unchanged editor closes at once.
TEST_F(RunScriptDLGViewTest, EscapeAsksBeforeTypedChangesAreLost) {
  TRunScriptDLG model;
  TRunScriptDLGView view(model);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Nothing has been typed yet, so the window closes without a box.
  QTest::keyClick(view.mmSyntax, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
  EXPECT_TRUE(shown.empty());

  // The handler reads this variable by reference at each call, so changing it later turns the
  // answer from No to Yes without a new handler.
  Word answer = mrNo;
  SetMessageBoxService([&](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
    shown.push_back(m);
    return answer;
  });
  // The same view is shown again after closing, so closing must hide the window and not destroy
  // it.
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.mmSyntax->setFocus();
  // Real key strokes are sent, so the text counts as typed by the user.
  QTest::keyClicks(view.mmSyntax, "begin end.");
  QTest::keyClick(view.mmSyntax, Qt::Key_Escape);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], u"$QVT2814");
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.mmSyntax->toPlainText(), QStringLiteral("begin end."));
  answer = mrYes;
  QTest::keyClick(view.mmSyntax, Qt::Key_Escape);
  // The count rises from 1 to 2: after a No the changes still count as unsaved, and the next
  // Escape asks once more.
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_FALSE(view.isVisible());
}
