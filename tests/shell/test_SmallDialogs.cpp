// The five small dialogs through their services (a test answers as the user would): the file to
// delete, the delete mode, the program to start as trusted, the text view, and About with its
// database list and links.

#include <gtest/gtest.h>

#include <fstream>

#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/WinShell.h"
#include "rtl/SysUtils.h"
#include "shell/uAboutDLG.h"
#include "shell/uExecProcessDLG.h"
#include "shell/uFileDeleteModeDLG.h"
#include "shell/uSelectDeletedFile.h"
#include "shell/uTxtLogView.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/EngineDb.h"

namespace {

TEST(SmallDialogs, SelectDeletedFileAnswersTheTrimmedNameAfterOk) {
  struct Case {
    const char16_t* typed;
    Word result;
    const char16_t* answer;
  } cases[] = {
      {u"  C:\\x\\a.exe  ", mrOk, u"C:\\x\\a.exe"},
      // Quotes typed by the user stay; the delete command removes them.
      {u"\"C:\\a b\\c.exe\"", mrOk, u"\"C:\\a b\\c.exe\""},
      {u"C:\\x\\a.exe", mrCancel, u""},
  };
  for (const Case& c : cases) {
    SetSelectDeletedFileService([&c](TSelectDeletedFile& d) {
      EXPECT_TRUE(d.feFile.Text.empty());  // emptied before it shows
      d.feFile.Text = c.typed;
      d.ModalResult = c.result;
    });
    EXPECT_EQ(ShowSelectDeletedFileDialog(), c.answer) << UTF8Encode(c.typed);
  }
  // The browse button's choice lands without quotes.
  SetSelectDeletedFileService([](TSelectDeletedFile& d) {
    d.BrowseChosen(u"\"C:\\a b\\c.exe\"");
    d.ModalResult = mrOk;
  });
  EXPECT_EQ(ShowSelectDeletedFileDialog(), u"C:\\a b\\c.exe");
  SetSelectDeletedFileService(nullptr);
  EXPECT_EQ(ShowSelectDeletedFileDialog(), u"");
}

TEST(SmallDialogs, DeleteModeByButtonAndChoice) {
  struct Case {
    Word result;
    bool deleteOnly, quarantine;
    Integer mode;
  } cases[] = {{mrOk, true, false, 1},
               {mrOk, false, true, 2},
               {mrCancel, true, true, 0},  // the quarantine choice is read in every case
               {0, false, false, 0}};      // closed with the window's close button
  for (const Case& c : cases) {
    SetFileDeleteModeDLGService([&c](TFileDeleteModeDLG& d) {
      EXPECT_TRUE(d.rbHDelete.Checked);
      EXPECT_TRUE(d.cbQuarantine.Checked);  // a copy is kept unless the user says otherwise
      d.rbDelete.Checked = c.deleteOnly;
      d.rbHDelete.Checked = !c.deleteOnly;
      d.cbQuarantine.Checked = c.quarantine;
      d.ModalResult = c.result;
    });
    Integer mode = -1;
    bool quarantine = !c.quarantine;
    ShowFileDeleteModeDialog(mode, quarantine);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(quarantine, c.quarantine);
  }
  SetFileDeleteModeDLGService(nullptr);
  bool q = true;
  EXPECT_EQ(AskFileDeleteMode(q), 0);  // nobody to ask: nothing is deleted
}

TEST(SmallDialogs, StartProgramNeedsAProgram) {
  TExecProcessDLG d;
  EXPECT_FALSE(d.mbOk.Enabled);
  d.feProgramm.Text = u"   ";
  d.feProgrammChange();
  EXPECT_FALSE(d.mbOk.Enabled);
  d.feProgramm.Text = u" C:\\p.exe";
  d.feProgrammChange();
  EXPECT_TRUE(d.mbOk.Enabled);

  SetExecProcessDLGService([](TExecProcessDLG& dlg) {
    dlg.feProgramm.Text = u"  C:\\Program Files\\tool.exe ";
    dlg.edCmdLine.Text = u" /a /b ";
    dlg.ModalResult = mrOk;
  });
  String program, params;
  EXPECT_TRUE(ShowExecProcessDialog(program, params));
  EXPECT_EQ(program, u"C:\\Program Files\\tool.exe");
  EXPECT_EQ(params, u"/a /b");
  SetExecProcessDLGService([](TExecProcessDLG& dlg) {
    dlg.feProgramm.Text = u" ";
    dlg.ModalResult = mrOk;
  });
  EXPECT_FALSE(ShowExecProcessDialog(program, params));
  SetExecProcessDLGService(nullptr);
}

TEST(SmallDialogs, TextViewShowsACopyAndAnswersFalseWhenClosed) {
  TStringList text;
  text.Add(u"one");
  text.Add(u"two");
  String caption;
  int lines = 0;
  SetTxtLogViewService([&](TTxtLogView& w) {
    caption = w.Caption;
    lines = w.TextMemo.Count();
    w.ModalResult = mrCancel;
  });
  EXPECT_FALSE(ShowTextReport(text, u"Cookies"));
  SetTxtLogViewService(nullptr);
  EXPECT_EQ(caption, u"Cookies");
  EXPECT_EQ(lines, 2);
}

TEST(SmallDialogs, AboutListsTheDatabasesAndOpensItsLinks) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir.path());
  sim.Folder('C', "qvt/BASE").Folder('C', "empty");
  TBytes file;
  std::string error;
  const TDateTime date = EncodeDate(2023, 6, 22);
  ASSERT_TRUE(qvtdb::BuildKeyloggerFile({{"user32.dll", 1}}, date, file, error)) << error;
  sim.File('C', "qvt/BASE/keylogger.qvt", std::string(file.begin(), file.end()));
  sim.File('C', "qvt/BASE/junk.qvt", "not a database");
  sim.File('C', "qvt/BASE/readme.txt", "x");
  testsupport::ScopedMachine machine(sim.Load());
  TShellSettings saved = ShellSettings();
  ShellSettings().DatabaseFolder = u"C:\\qvt\\BASE\\";

  TAboutDLG about;
  about.RefreshBaseInfo();
  ASSERT_EQ(about.vleBaseInfo.Count(), 2);
  const int k = about.vleBaseInfo.IndexOfName(u"keylogger.qvt");
  ASSERT_GE(k, 0);
  EXPECT_EQ(about.vleBaseInfo.ValueFromIndex(k), TranslateStr(u"$QVT0206=") + DateToStr(date));
  EXPECT_EQ(about.vleBaseInfo.ValueFromIndex(1 - k), TranslateStr(u"$QVT0206=") + u"?");
  ShellSettings().DatabaseFolder = u"C:\\empty\\";
  about.RefreshBaseInfo();
  EXPECT_EQ(about.vleBaseInfo.Count(), 0);

  // The upload label shows the address users know and opens the current page; the mail links
  // open a new mail with the translated subject.
  std::vector<String> opened;
  platform::SetShellOpenHandler(
      [&](const String&, const String& f, const String&, const String&, int) {
        opened.push_back(f);
        return true;
      });
  for (const TAboutLink& l : about.Links)
    if (l.Name == u"lbUploadLink" || l.Name == u"lbSupportMail") {
      if (l.Name == u"lbUploadLink") {
        EXPECT_NE(l.Shown.find(u"uploadvir.php"), String::npos);
      }
      about.LinkClick(l);
    }
  platform::SetShellOpenHandler(nullptr);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].find(u"mailto:"), String::npos);
  EXPECT_NE(opened[0].find(u"?subject="), String::npos);
  EXPECT_NE(opened[1].find(u"/secur/qvt/upload_qr.php"), String::npos);
  ShellSettings() = saved;
}

}  // namespace
