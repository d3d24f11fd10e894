// The file search window's Qt view: its named widgets, and Start running the model's search.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include "core/zMsgDlg.h"
#include "shell/ui/uFileSearchDLGView.h"

// Builds the search window over its model, looks up its widgets by object name, and clicks Start
// with an empty filter so that the model's refusal arrives through the message box service.
TEST(FileSearchDLGView, WidgetsAndStart) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QApplication app(argc, argv);
  std::vector<String> boxes;
  SetMessageBoxService([&](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
    boxes.push_back(m);
    return mrOk;
  });
  TFileSearchDLG model;
  TFileSearchDLGView view(model);
  for (const char* n :
       {"ZShellTreeView", "edFilter", "feSize", "feDateC", "feDateM", "cbSearchText", "edText",
        "cbExcludeGoodFiles", "cbExcludeWindowsTrusted", "cbAddFiles", "mbStart", "mbStop",
        "LogMemo", "lvFoundFiles", "sbCopyToQurantine", "mbDelete"})
    EXPECT_NE(view.findChild<QWidget*>(n), nullptr) << n;
  view.edFilter->setEditText("");
  view.mbStart->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"$QVT0472");
  // A refused search must leave Start usable for another try.
  EXPECT_TRUE(view.mbStart->isEnabled());
  // The installed handler refers to the local list, so it is removed before that list goes away.
  SetMessageBoxService(nullptr);
}
