// The detected-objects view over the engine's list: opening it, the check marks (mouse on the
// picture, space), the selection menu, sorting and saving, deletion with the delete-mode dialog,
// quarantine first, and the timer refresh.

#include <gtest/gtest.h>

#include <QImage>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/zEngineContext.h"
#include "core/zGUIShared.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zVirFileList.h"
#include "shell/uExtLogView.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/ui/uExtLogViewView.h"
#include "shell/ui/uGUIShared.h"
#include "support/QtTestApp.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class ExtLogViewTest : public ::testing::Test {
 protected:
  ExtLogViewTest() : sim(dir.path()) {
    sim.Folder('C', "qvt").Folder('C', "x");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
    ShellSettings().ProgramFolder = u"C:\\qvt\\";
    ShellSettings().QuarantineBaseFolder = u"C:\\qvt\\";
    SetMessageBoxService([this](const String& m, Integer t, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      types.push_back(t);
      return answer;
    });
  }
  ~ExtLogViewTest() override {
    SetMessageBoxService(nullptr);
    SetFileDeleteModeDLGService(nullptr);
    SetExtLogViewService(nullptr);
    SetFileDialogService({});
    EngineContext().VirFileList.reset();
    ShellSettings() = saved;
  }
  TVirFileList& List() { return *EngineContext().VirFileList; }
  // A file on drive C: and its entry.
  void Found(const std::string& name, Integer kind, const String& descr = u"Trojan.X") {
    sim.File('C', "x/" + name, "MZ payload " + name);
    List().AddVir(u"C:\\x\\" + UTF8ToString(name), descr, kind, -1);
  }
  std::vector<Integer> Kinds() {
    std::vector<Integer> k;
    for (const TVirusRec& r : List().VirFileList) k.push_back(r.VirType);
    return k;
  }
  std::vector<bool> Marks() {
    std::vector<bool> m;
    for (const TVirusRec& r : List().VirFileList) m.push_back(r.Checked);
    return m;
  }

  TShellSettings saved = ShellSettings();
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<String> boxes;
  std::vector<Integer> types;  // of the boxes
  Word answer = mrYes;
  TExtLogView view;
};

// Before anything was detected the view is not opened: an information box says that nothing was
// detected yet (no error).
TEST_F(ExtLogViewTest, AnEmptyListSaysNothingWasDetectedYet) {
  bool shown = false;
  SetExtLogViewService([&](TExtLogView&) { shown = true; });
  EXPECT_FALSE(view.Execute({}, {}));
  EXPECT_FALSE(shown);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], TranslateStr(u"$QVT7024"));
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0], mtInformation);
  Found("a.exe", 1);
  EXPECT_TRUE(view.Execute({}, {}));
  EXPECT_TRUE(shown);
  EXPECT_EQ(view.RowCount, 2);
  EXPECT_EQ(view.CellText(2, 1), TranslateStr(u"$QVT0150"));
}

TEST_F(ExtLogViewTest, CheckMarksByPointerAndSpace) {
  Found("a.exe", 1);
  view.SetupGrid();
  struct Case {
    Integer col, x;
    bool toggles;
  } cases[] = {{0, 2, true}, {0, 11, true}, {0, 1, false}, {0, 12, false}, {1, 5, false}};
  for (const Case& c : cases) {
    const bool before = List().VirFileList[0].Checked;
    view.GridMouseDown(c.col, 1, c.x);
    EXPECT_EQ(List().VirFileList[0].Checked, before != c.toggles) << c.col << " " << c.x;
  }
  view.Col = 0;
  view.Row = 1;
  const bool before = List().VirFileList[0].Checked;
  view.GridSpace();
  EXPECT_NE(List().VirFileList[0].Checked, before);
  // The empty list's one row: nothing to toggle, nothing drawn.
  List().Clear();
  view.SetupGrid();
  EXPECT_EQ(view.RowCount, 2);
  view.GridSpace();
  view.GridMouseDown(0, 1, 5);
  EXPECT_EQ(view.CellText(0, 1), u"");
}

TEST_F(ExtLogViewTest, SelectionMenuChecksByKind) {
  for (Integer kind : {1, 2, 3, 4, 5}) Found("k" + std::to_string(kind) + ".exe", kind);
  struct Case {
    void (TExtLogView::*click)();
    std::vector<bool> marks;
  } cases[] = {
      {&TExtLogView::N4Click, {false, true, false, false, false}},
      {&TExtLogView::N3Click, {false, false, false, true, false}},
      {&TExtLogView::Keylogger1Click, {false, false, false, false, true}},
      {&TExtLogView::N1Click, {false, true, true, true, true}},
      {&TExtLogView::N2Click, {true, false, false, false, false}},
      {&TExtLogView::N8Click, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    view.N9Click();
    EXPECT_EQ(Marks(), std::vector<bool>(5, false));
    (view.*c.click)();
    EXPECT_EQ(Marks(), c.marks);
  }
  // "All but viruses" keeps the viruses' marks as they were; invert flips every mark.
  view.N9Click();
  List().VirFileList[0].Checked = true;
  view.N1Click();
  EXPECT_EQ(Marks(), std::vector<bool>(5, true));
  List().VirFileList[2].Checked = false;
  view.N7Click();
  EXPECT_EQ(Marks(), (std::vector<bool>{false, false, true, false, false}));
}

TEST_F(ExtLogViewTest, SortByKindThenSaveWritesTheLinesInThatOrder) {
  Found("c.exe", 3, u"heur;istic");
  Found("a.exe", 1);
  Found("b.exe", 2);
  view.HeaderClick(2);
  EXPECT_EQ(Kinds(), (std::vector<Integer>{1, 2, 3}));
  const std::string csv = dir / "drive_c/qvt/list.csv";
  SetFileDialogService({[](const String&, const String&, const String& name, const String& ext) {
                          EXPECT_EQ(name, u"qvt_log");
                          EXPECT_EQ(ext, u"csv");
                          return String(u"C:\\qvt\\list.csv");
                        },
                        {}});
  view.mbSaveAsCSVClick();
  std::ifstream in(csv, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(),
            "\xEF\xBB\xBF"
            "C:\\x\\a.exe;1;Trojan.X\r\nC:\\x\\b.exe;2;Trojan.X\r\nC:\\x\\c.exe;3;heur;istic\r\n");
}

TEST_F(ExtLogViewTest, DeletingCheckedEntriesRemovesTheirRows) {
  for (const char* n : {"a.exe", "b.exe", "c.exe", "d.exe"}) Found(n, 1);
  List().VirFileList[0].Checked = List().VirFileList[1].Checked = List().VirFileList[2].Checked =
      true;
  Integer mode = 1;
  bool quarantine = true;
  SetFileDeleteModeDLGService([&](TFileDeleteModeDLG& d) {
    d.rbDelete.Checked = mode == 1;
    d.rbHDelete.Checked = mode != 1;
    d.cbQuarantine.Checked = quarantine;
    d.ModalResult = mrOk;
  });
  // "No" to the question: nothing happens.
  answer = mrNo;
  view.mbDeleteClick();
  EXPECT_EQ(List().VirFileCount(), 4);
  answer = mrYes;
  view.mbDeleteClick();
  ASSERT_EQ(List().VirFileCount(), 1);  // three adjacent entries all gone
  EXPECT_EQ(List().VirFileList[0].FileName, u"C:\\x\\d.exe");
  for (const char* n : {"a.exe", "b.exe", "c.exe"})
    EXPECT_FALSE(fs::exists(dir / ("drive_c/x/" + std::string(n))));
  EXPECT_TRUE(fs::exists(dir / "drive_c/x/d.exe"));
  EXPECT_TRUE(fs::exists(dir / "drive_c/qvt/Quarantine"));  // quarantined first
  EXPECT_EQ(view.RowCount, 2);
  // A file whose quarantine copy cannot be made stays, with its entry (and its mark).
  List().VirFileList[0].Checked = true;
  fs::remove_all(dir / "drive_c/qvt/Quarantine");
  std::ofstream(dir / "drive_c/qvt/Quarantine") << "a file where the folder should be";
  view.mbDeleteClick();
  EXPECT_EQ(List().VirFileCount(), 1);
  EXPECT_TRUE(fs::exists(dir / "drive_c/x/d.exe"));
  // Cancelled mode: nothing.
  SetFileDeleteModeDLGService([](TFileDeleteModeDLG& d) { d.ModalResult = mrCancel; });
  view.mbDeleteClick();
  EXPECT_EQ(List().VirFileCount(), 1);
}

// With nothing ticked, Quarantine and Delete act on the selected row and name its file; the
// ticked entries, when there are any, as before.
TEST_F(ExtLogViewTest, WithNothingTickedTheSelectedRowIsTheTarget) {
  for (const char* n : {"a.exe", "b.exe"}) Found(n, 1);
  view.SetupGrid();
  view.GridMouseDown(1, 2, 40);  // the second row's name, not its mark
  EXPECT_EQ(Marks(), (std::vector<bool>{false, false}));
  answer = mrNo;
  view.mbCopyToQurantineClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"$QVT0371 C:\\x\\b.exe?");
  SetFileDeleteModeDLGService([](TFileDeleteModeDLG& d) {
    d.rbDelete.Checked = true;
    d.ModalResult = mrOk;
  });
  answer = mrYes;
  view.mbDeleteClick();
  EXPECT_EQ(boxes.back(), u"$QVT1096 C:\\x\\b.exe?");
  ASSERT_EQ(List().VirFileCount(), 1);
  EXPECT_EQ(List().VirFileList[0].FileName, u"C:\\x\\a.exe");
  EXPECT_FALSE(fs::exists(dir / "drive_c/x/b.exe"));
  EXPECT_TRUE(fs::exists(dir / "drive_c/x/a.exe"));
  // One entry ticked: the question names its file too; two: it speaks of the checked objects.
  Found("c.exe", 2);
  List().VirFileList[1].Checked = true;
  answer = mrNo;
  view.mbCopyToQurantineClick();
  EXPECT_EQ(boxes.back(), u"$QVT0371 C:\\x\\c.exe?");
  List().VirFileList[0].Checked = true;
  view.mbDeleteClick();
  EXPECT_EQ(boxes.back(), u"$QVT76112$QVT7612\r\nC:\\x\\a.exe\r\nC:\\x\\c.exe");
}

// On this computer the shown grid names a file as the log does, by this computer's own path.
TEST(ExtLogViewShown, AFileOfThisComputerIsNamedByItsOwnPath) {
  testsupport::TestApp();
  testsupport::TempDir dir;
  const std::string host = (fs::path(dir.path()) / "evil.exe").string();
  std::ofstream(host) << "MZ";
  EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
  EngineContext().VirFileList->AddVir(testsupport::HostDrivePath(host), u"Trojan.X", 1, -1);
  TExtLogView model;
  model.SetupGrid();
  {
    TExtLogViewView view(model, nullptr);
    view.show();
    ASSERT_NE(view.dgLog->item(0, 0), nullptr);
    EXPECT_EQ(view.dgLog->item(0, 0)->text().toStdString(), host);
  }
  EngineContext().VirFileList.reset();
}

// The rows of ink (pixels away from the background) in a band of columns of an image.
std::pair<int, int> InkRows(const QImage& AImage, int AFromX, int AToX, QRgb ABackground) {
  int top = -1, bottom = -1;
  for (int y = 2; y < AImage.height() - 2; ++y)
    for (int x = AFromX; x < AToX; ++x) {
      const QRgb c = AImage.pixel(x, y);
      if (std::abs(qGray(c) - qGray(ABackground)) < 80) continue;
      if (top < 0) top = y;
      bottom = y;
      break;
    }
  return {top, bottom};
}

// The tick box of a row stands on the row's line beside its name: their middles meet.
TEST(ExtLogViewShown, TheTickBoxStandsOnTheLineOfItsName) {
  testsupport::TestApp();
  EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
  EngineContext().VirFileList->AddVir(u"C:\\Tools\\run.exe", u"Trojan.X", 1, -1);
  TGUIShared shared;
  TExtLogView model;
  model.SetupGrid();
  {
    TExtLogViewView view(model, &shared);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.dgLog->clearSelection();
    view.dgLog->setCurrentIndex(QModelIndex());
    view.dgLog->clearFocus();
    const QRect cell = view.dgLog->visualRect(view.dgLog->model()->index(0, 0));
    const QImage image = view.dgLog->viewport()->grab(cell).toImage();
    const QRgb background = image.pixel(image.width() - 3, image.height() / 2);
    const auto [boxTop, boxBottom] = InkRows(image, 0, 14, background);
    const auto [textTop, textBottom] = InkRows(image, 18, image.width() - 4, background);
    ASSERT_GE(boxTop, 0) << "no tick box drawn";
    ASSERT_GE(textTop, 0) << "no name drawn";
    EXPECT_LE(std::abs((boxTop + boxBottom) - (textTop + textBottom)), 6)
        << "box " << boxTop << "-" << boxBottom << ", name " << textTop << "-" << textBottom;
  }
  EngineContext().VirFileList.reset();
}

TEST_F(ExtLogViewTest, TimerFollowsChangesOfTheList) {
  view.SetupGrid();
  EXPECT_EQ(view.RowCount, 2);
  Found("a.exe", 1);
  Found("b.exe", 2);
  EXPECT_EQ(view.RowCount, 2);
  view.Timer1Timer();
  EXPECT_EQ(view.RowCount, 3);
  EXPECT_FALSE(List().ChangeFlg);
  EXPECT_EQ(view.Timer1.Interval, 5000u);
}

}  // namespace
