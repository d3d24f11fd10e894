// The message dialog and the window translation walker over Qt, offscreen.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "core/ui/zMsgDlgView.h"
#include "core/ui/zTranslateForm.h"
#include "core/zTranslateDB.h"
#include "support/QtTestApp.h"

namespace {

using testsupport::TestApp;

// Installs a translator for the current thread that points at this fixture's own texts, so
// TearDown has to detach it before the fixture is destroyed. A test that refills Translates must
// call BuildClusters again before it shows anything.
class QtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because Qt needs an application object before the first widget is created.
    TestApp();
    // The numbers are those used in the text keys: $QVT0001 is looked up as 1 and becomes
    // "Caption".
    texts.Translates = {{1585, u"Yes"},   {1586, u"No"},      {1587, u"OK"},
                        {612, u"Cancel"}, {1594, u"Warning"}, {1597, u"Confirmation"},
                        {1, u"Caption"},  {2, u"Hint"},       {3, u"Item one"},
                        {4, u"Item two"}, {5, u"Item three"}, {6, u"Menu item"},
                        {7, u"Column"},   {8, u"Tab"}};
    texts.BuildClusters();
    SetThreadTranslator(&texts);
  }
  void TearDown() override { SetThreadTranslator(nullptr); }
  TTranslate texts{u""};
};

TEST_F(QtTest, DialogFollowsTheComputedLayout) {
  TMessageForm f(u"Delete the file?", mtCustom, mbYesNo, 0);
  const TMsgDlgLayout& L = f.Layout();
  EXPECT_FALSE(L.HasIcon);
  EXPECT_EQ(f.findChild<QLabel*>(QStringLiteral("Image")), nullptr);
  EXPECT_EQ(f.width(), L.ClientWidth);
  EXPECT_EQ(f.height(), L.ClientHeight);
  ASSERT_NE(f.Button(mbYes), nullptr);
  ASSERT_NE(f.Button(mbNo), nullptr);
  EXPECT_EQ(f.Button(mbOK), nullptr);
  EXPECT_EQ(f.Button(mbYes)->geometry(),
            QRect(L.Buttons[0].Left, L.Buttons[0].Top, L.ButtonWidth, L.ButtonHeight));
  EXPECT_LT(f.Button(mbYes)->x(), f.Button(mbNo)->x());
  // Centred row.
  const int row = f.Button(mbNo)->geometry().right() + 1 - f.Button(mbYes)->x();
  // The row runs from the left edge of Yes to the right edge of No. QRect::right() is x + width -
  // 1, hence the added 1: a button at 100 that is 75 wide gives 174, and its edge is 175. The
  // tolerance of one pixel covers the integer halving.
  EXPECT_NEAR(f.Button(mbYes)->x(), (L.ClientWidth - row) / 2, 1);
  EXPECT_TRUE(f.Button(mbYes)->isDefault());
  TMessageForm w(u"Careful", mtWarning, MsgDlgBit(mbOK), 7);
  EXPECT_NE(w.findChild<QLabel*>(QStringLiteral("Image")), nullptr);
  EXPECT_EQ(w.HelpContext(), 7);
}

TEST_F(QtTest, LongMessageWrapsAndGrowsInHeight) {
  // 400 times five characters makes a text of 2000 characters, far too long for one line.
  String longText;
  for (int i = 0; i < 400; ++i) longText += u"word ";
  TMsgDlgMeasure m = MeasureMsgDlg(longText);
  TMsgDlgMeasure s = MeasureMsgDlg(u"word");
  EXPECT_GT(m.TextHeight, s.TextHeight * 3);
  TMessageForm f(longText, mtInformation, MsgDlgBit(mbOK), 0);
  // The bound follows the screen: at a width of 800 pixels the box may be at most 800 / 2 + 200 =
  // 600 wide.
  EXPECT_LE(f.width(), QGuiApplication::primaryScreen()->geometry().width() / 2 + 200);
}

// A box with a short message and one button is still as wide as its title bar needs to show its
// caption whole (the caption in bold, beside the window's icon and three buttons of the bar, each
// as wide as the bar is high), in English and in Russian.
TEST_F(QtTest, ANarrowBoxShowsItsWholeCaption) {
  for (const char16_t* caption : {u"Information", u"Информация", u"Подтверждение"}) {
    // Both numbers get the same caption, so the information box and the confirmation box are
    // measured against the same text. The assignment replaces the fixture's whole list, which is
    // why OK is given again.
    texts.Translates = {{1587, u"OK"}, {1596, caption}, {1597, caption}};
    texts.BuildClusters();
    for (Integer type : {mtInformation, mtConfirmation}) {
      TMessageForm f(u"OK", type, MsgDlgBit(mbOK), 0);
      QFont bold = QApplication::font();
      bold.setBold(true);
      const int bar = f.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &f);
      // With a title bar 24 pixels high, for example, the box must exceed the bold caption's width
      // by at least 4 * 24 = 96 pixels.
      EXPECT_GE(f.width(),
                QFontMetrics(bold).horizontalAdvance(QString::fromUtf16(caption)) + 4 * bar)
          << QString::fromUtf16(caption).toStdString();
      // ... its button still centred.
      const QPushButton* ok = f.Button(mbOK);
      ASSERT_NE(ok, nullptr);
      EXPECT_NEAR(ok->x(), (f.width() - ok->width()) / 2, 1);
    }
  }
}

// Closing the window gives mrCancel even when the box has no Cancel button, or no buttons at all.
// This differs from Escape, which answers a Yes/No box with mrNo.
TEST_F(QtTest, ModalResultsOfButtonsAndClosing) {
  struct Case {
    Cardinal buttons;
    Integer press;  // -1: close the window
    Word expected;
  } cases[] = {
      {mbYesNo, mbYes, mrYes},          {mbYesNo, mbNo, mrNo},
      {mbOKCancel, mbCancel, mrCancel}, {MsgDlgBit(mbAll) | MsgDlgBit(mbAbort), mbAll, mrAll},
      {mbYesNo, -1, mrCancel},          {0, -1, mrCancel}};
  for (const auto& c : cases) {
    TMessageForm f(u"q", mtConfirmation, c.buttons, 0);
    // exec() blocks, so the action is queued beforehand and runs once the dialog's event loop has
    // started. Capturing by reference works because f and c outlive that loop.
    QTimer::singleShot(0, &f, [&] {
      if (c.press < 0)
        f.close();
      else
        f.Button(c.press)->click();
    });
    EXPECT_EQ(f.exec(), c.expected) << c.buttons << " " << c.press;
  }
}

// Escape closes every box as on any desktop: through Cancel or No where the box has one, through
// its only button (OK) where that is all it has; a box of several buttons and no Cancel stays.
TEST_F(QtTest, EscapeClosesTheBox) {
  struct Case {
    Cardinal buttons;
    Word expected;  // mrNone: still open
  } cases[] = {{MsgDlgBit(mbOK), mrOk},
               {mbYesNo, mrNo},
               {mbOKCancel, mrCancel},
               {MsgDlgBit(mbAbort) | MsgDlgBit(mbRetry), mrNone}};
  for (const auto& c : cases) {
    TMessageForm f(u"q", mtInformation, c.buttons, 0);
    bool open = false;
    QTimer::singleShot(0, &f, [&] {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers the key before it returns, so the visibility read on the next line
      // already shows the outcome.
      QApplication::sendEvent(&f, &escape);
      open = f.isVisible();
      // A box that ignores Escape has to be ended by hand, or exec() would never return and the
      // test would hang.
      if (open) f.done(mrNone);
    });
    const int r = f.exec();
    // The flag decides the outcome: a box that was still open counts as mrNone, whatever exec()
    // returned.
    EXPECT_EQ(open ? mrNone : Word(r), c.expected) << c.buttons;
  }
}

// Enter answers with the default button: Yes (or OK) unless the buttons name another one, as a
// question whose Yes removes something names No.
TEST_F(QtTest, EnterPressesTheDefaultButton) {
  // The choice of default travels in the same Cardinal as the button set, so it is combined with
  // the buttons by a bitwise or.
  struct Case {
    Cardinal buttons;
    Word expected;
  } cases[] = {{mbYesNo, mrYes},
               {mbYesNo | MsgDlgDefault(mbNo), mrNo},
               {mbOKCancel | MsgDlgDefault(mbCancel), mrCancel},
               {MsgDlgBit(mbOK), mrOk}};
  for (const auto& c : cases) {
    TMessageForm f(u"q", mtConfirmation, c.buttons, 0);
    QTimer::singleShot(0, &f, [&f] {
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      // The key goes to the widget that holds the focus, as a real key press would, and to the
      // dialog itself when no widget has it.
      QApplication::sendEvent(
          QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(&f),
          &enter);
      // Ends the loop if Enter did not close the box; the comparison then fails with mrNone
      // instead of hanging.
      if (f.isVisible()) f.done(mrNone);
    });
    EXPECT_EQ(f.exec(), c.expected) << c.buttons;
  }
}

TEST_F(QtTest, ServiceShowsTranslatedCaptions) {
  TranslateApplication();
  InstallMessageBoxService();
  // TranslatedMessageDlg creates the dialog itself and blocks, so the test gets no pointer to it.
  // The callback, queued before the call, looks for the form among the top-level windows and
  // presses No to let the call return.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TMessageForm*>(w)) {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Confirmation"));
        // The translated text is plain "No"; the button adds the ampersand that marks its shortcut
        // letter.
        EXPECT_EQ(f->Button(mbNo)->text(), QStringLiteral("&No"));
        // Only the key is replaced, and the question mark after it stays.
        EXPECT_EQ(f->findChild<QLabel*>(QStringLiteral("Message"))->text(),
                  QStringLiteral("Caption?"));
        f->Button(mbNo)->click();
      }
  });
  EXPECT_EQ(TranslatedMessageDlg(u"$QVT0001?", mtConfirmation, mbYesNo, 0), mrNo);
  // The service outlives the dialog, so it is taken out again to keep it from later tests.
  SetMessageBoxService(nullptr);
}

TEST_F(QtTest, TranslateFormWalksTheWidgetsByName) {
  QWidget form;
  form.setObjectName(QStringLiteral("Main"));
  form.setWindowTitle(QStringLiteral("$QVT0001"));
  auto* cb = new QCheckBox(QStringLiteral("$QVT0001 x"), &form);
  cb->setObjectName(QStringLiteral("cbCheckRootKit"));
  cb->setToolTip(QStringLiteral("$QVT0002"));
  auto* combo = new QComboBox(&form);
  combo->setObjectName(QStringLiteral("cbLevel"));
  combo->addItems(
      {QStringLiteral("$QVT0003"), QStringLiteral("$QVT0004"), QStringLiteral("$QVT0005")});
  // Selects the last item so that the test can see whether replacing the item texts keeps the
  // selection.
  combo->setCurrentIndex(2);
  // The group, the tabs, the tree and the plain label get no object name, yet those that hold keys
  // must be translated too. The blanks around this key have to survive.
  auto* group = new QGroupBox(QStringLiteral(" $QVT0001 "), &form);
  auto* tabs = new QTabWidget(&form);
  tabs->addTab(new QWidget, QStringLiteral("$QVT0008"));
  auto* tree = new QTreeWidget(&form);
  tree->setHeaderLabels({QStringLiteral("$QVT0007")});
  // An action is a child object of the form but not a widget, so a walk over child widgets alone
  // would miss it.
  auto* action = new QAction(QStringLiteral("$QVT0006"), &form);
  action->setObjectName(QStringLiteral("mmExit"));
  auto* plain = new QLabel(QStringLiteral("no keys"), &form);
  TranslateForm(&form);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Caption"));
  EXPECT_EQ(form.findChild<QCheckBox*>(QStringLiteral("cbCheckRootKit"))->text(),
            QStringLiteral("Caption x"));
  EXPECT_EQ(cb->toolTip(), QStringLiteral("Hint"));
  EXPECT_EQ(combo->itemText(0), QStringLiteral("Item one"));
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Item three"));
  EXPECT_EQ(group->title(), QStringLiteral(" Caption "));
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Tab"));
  EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Column"));
  EXPECT_EQ(action->text(), QStringLiteral("Menu item"));
  EXPECT_EQ(plain->text(), QStringLiteral("no keys"));
  // A second run changes nothing.
  SetThreadTranslator(nullptr);
  // The keys are already gone from the texts, so this run finds nothing to replace, even with no
  // translator set.
  TranslateForm(&form);
  EXPECT_EQ(cb->text(), QStringLiteral("Caption x"));
}

TEST_F(QtTest, FiltersBecomeNameFilters) {
  // Labels and masks alternate between the bars. Each pair becomes one entry, with the semicolons
  // turned into the blanks that Qt expects between patterns.
  EXPECT_EQ(FilterToNameFilters(QStringLiteral("Text|*.txt;*.log|All files|*.*")),
            QStringList({QStringLiteral("Text (*.txt *.log)"), QStringLiteral("All files (*.*)")}));
}

}  // namespace
