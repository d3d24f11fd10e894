// The list windows of the running program on a simulated Windows machine, opened from the menu
// and driven with the keyboard and the mouse (offscreen), as a user does: every Delete that
// removes a file (a service's program, a control-panel applet, a scheduled task's file, a
// shortcut or a program of the Startup folder) keeps a copy of it in the quarantine first and
// says so in its question; a copy that cannot be made leaves the file where it is and says why;
// the entry whose file went shows that its file is missing. Refresh keeps the row of the item it
// was on, Disable and Enable write what they did into the log, and the deletion lines name a
// registry key and value as a user reads them.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/zRegistry.h"
#include "core/zTranslateDB.h"
#include "platform/WinTaskSched.h"
#include "support/LnkWriter.h"
#include "support/ProgramRun.h"
#include "support/WindowedProgramTest.h"

namespace fs = std::filesystem;

namespace {

const char kSid[] = "S-1-5-21-1-2-3-1001";

// A file's text; a UTF-16 LE file (with its mark) as UTF-8.
std::string TextOf(const fs::path& AFile) {
  const std::string bytes = testsupport::ReadHostFile(AFile.string());
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xFE) return bytes;
  String s;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    s += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return UTF8Encode(s);
}

class ListWindowActions : public testsupport::WindowedProgramTest {
 protected:
  void SetUp() override {
    WindowedProgramTest::SetUp();
    sim->Set("Machine", "UserName", "Tester");
    sim->Set("Machine", "UserSid", kSid);
    sim->File('C', "Windows/system32/spoolsv.exe", "MZ the spooler");
    sim->File('C', "Windows/system32/locked.exe", "MZ kept");
    sim->File('C', "Windows/system32/timedate.cpl", "MZ the applet");
    sim->File('C', "Windows/explorer.exe", "MZ explorer");
    sim->File('C', "Tools/run.exe", "MZ-run");
    sim->File('C', "Tools/tool.dll", "MZ-tool");
    sim->File('C', "Windows/system32/Tasks/Cleanup",
              testsupport::TaskXmlFile("C:\\Tools\\run.exe"));
    {
      platform::JobFileFacts job;
      job.productVersion = 0x0501;
      job.status = win::SCHED_S_TASK_HAS_NOT_RUN;
      job.applicationName = u"C:\\Tools\\run.exe";
      const std::vector<uint8_t> b = platform::BuildJobFile(job);
      sim->File('C', "Windows/Tasks/Backup.job", std::string(b.begin(), b.end()));
    }
    testsupport::LnkSpec lnk;
    lnk.localPath = "C:\\Tools\\run.exe";
    sim->File('C', "Users/Tester/Startup/tool.lnk", testsupport::MakeLnk(lnk));
    sim->File('C', "Users/Tester/Startup/plain.exe", "MZ plain");
    const std::string lm = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\";
    const std::string cv = "Microsoft\\Windows\\CurrentVersion\\";
    const std::string sys = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
    std::string r = "REGEDIT4\r\n\r\n";
    r += lm + cv + "Run]\r\n\"Tool\"=\"C:\\\\Tools\\\\run.exe\"\r\n\r\n";
    r += "[HKEY_USERS\\" + std::string(kSid) + "\\Software\\" + cv +
         "Explorer\\Shell Folders]\r\n\"Startup\"=\"C:\\\\Users\\\\Tester\\\\Startup\"\r\n\r\n";
    r += lm + "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + kSid +
         "]\r\n\"ProfileImagePath\"=\"C:\\\\Users\\\\Tester\"\r\n\r\n";
    r += lm + cv + "Shell Extensions\\Approved]\r\n\"" + kExt + "\"=\"Tool extension\"\r\n\r\n";
    r += lm + "Classes\\CLSID\\" + kExt +
         "\\InprocServer32]\r\n@=\"C:\\\\Tools\\\\tool.dll\"\r\n\r\n";
    for (const auto& [name, file] :
         {std::pair<std::string, std::string>{"Spooler", "spoolsv.exe"}, {"Locked", "locked.exe"}})
      r += sys + name + "]\r\n\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n" +
           "\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\" + file + "\"\r\n\"DisplayName\"=\"" +
           name + " service\"\r\n\r\n";
    sim->RegFile("machine.reg", r);
  }

  static QTableWidget* Grid(QDialog* d) {
    return d->findChild<QTableWidget*>(QStringLiteral("dgData"));
  }
  static QToolButton* Button(QDialog* d, const char* AName) {
    return d->findChild<QToolButton*>(QString::fromLatin1(AName));
  }
  static void Click(QToolButton* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible()) << b->objectName().toStdString();
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
  }
  // The column of a grid with that title (-1 without one).
  static int Column(QTableWidget* g, const String& ATitle) {
    for (int c = 0; c < g->columnCount(); ++c)
      if (StrQ(g->horizontalHeaderItem(c)->text()) == ATitle) return c;
    return -1;
  }
  // The first row whose cells hold the text, without regard to case (-1 without one).
  static int RowWith(QTableWidget* g, const QString& AText) {
    for (int r = 0; r < g->rowCount(); ++r)
      for (int c = 0; c < g->columnCount(); ++c)
        if (g->item(r, c) && g->item(r, c)->text().contains(AText, Qt::CaseInsensitive)) return r;
    return -1;
  }
  // Moves the grid's current row to ARow with the arrow keys.
  static void KeysTo(QTableWidget* g, int ARow) {
    g->setFocus();
    if (g->currentRow() < 0) QTest::keyClick(g, Qt::Key_Home, Qt::ControlModifier);
    while (g->currentRow() < ARow) QTest::keyClick(g, Qt::Key_Down);
    while (g->currentRow() > ARow) QTest::keyClick(g, Qt::Key_Up);
  }
  static String Cell(QTableWidget* g, int ARow, int AColumn) {
    return ARow >= 0 && AColumn >= 0 && g->item(ARow, AColumn)
               ? StrQ(g->item(ARow, AColumn)->text())
               : String();
  }
  static std::string AllLog(TMain& AMain) {
    std::string all;
    for (const TLogLine& l : AMain.reLogMemo.Lines) all += UTF8Encode(l.Text) + "\n";
    return all;
  }
  // The quarantine's records: the source each names and the content of its copy.
  std::map<std::string, std::string> Quarantined() const {
    std::map<std::string, std::string> out;
    const fs::path store = prog / "Quarantine";
    if (!fs::is_directory(store)) return out;
    for (const auto& e : fs::recursive_directory_iterator(store)) {
      if (e.path().extension() != ".ini") continue;
      std::string src, data;
      for (const std::string& line : testsupport::Lines(TextOf(e.path()))) {
        if (line.rfind("Src=", 0) == 0) src = line.substr(4);
        if (line.rfind("Infected=", 0) == 0) data = line.substr(9);
      }
      out[src] = testsupport::ReadHostFile((e.path().parent_path() / data).string());
    }
    return out;
  }

  static constexpr const char* kExt = "{11111111-0000-0000-0000-000000000003}";
};

// Every window whose Delete removes a file: the question says that a copy goes to the quarantine
// first, Yes copies the file there (its content, its name in the record) before it goes, and the
// log says what went.
TEST_F(ListWindowActions, EveryDeleteOfAFileKeepsACopyInTheQuarantine) {
  String copyKept, entryStays;  // (the program's texts once it runs)
  struct Case {
    const char* menu;
    QString row;          // a cell of the row chosen
    std::string file;     // the file that goes (below C:)
    std::string content;  // what it held
    std::string source;   // the name the quarantine record gives it
  };
  std::vector<Case> cases = {
      {"mmServiceView", "spoolsv.exe", "Windows/system32/spoolsv.exe", "MZ the spooler",
       "C:\\Windows\\System32\\spoolsv.exe"},
      {"mmCplManager", "timedate.cpl", "Windows/system32/timedate.cpl", "MZ the applet",
       "C:\\Windows\\system32\\timedate.cpl"},
      {"mmTaskScheduler", "Cleanup", "Windows/system32/Tasks/Cleanup",
       testsupport::TaskXmlFile("C:\\Tools\\run.exe"), "C:\\Windows\\system32\\Tasks\\Cleanup"},
      {"mmTaskScheduler", "Backup", "Windows/Tasks/Backup.job", "",
       "C:\\Windows\\Tasks\\Backup.job"},
      {"mmAutoruns", "tool.lnk", "Users/Tester/Startup/tool.lnk", "",
       "C:\\Users\\Tester\\Startup\\tool.lnk"},
      {"mmAutoruns", "plain.exe", "Users/Tester/Startup/plain.exe", "MZ plain",
       "C:\\Users\\Tester\\Startup\\plain.exe"},
  };
  for (Case& c : cases)
    if (c.content.empty()) c.content = testsupport::ReadHostFile(sim->HostPath('C', c.file));
  std::map<std::string, String> asked;
  std::map<std::string, std::string> logs;
  std::map<std::string, bool> rowFound;
  const int code = Run([&](TMain& main, TMainView& view) {
    copyKept = TranslateStr(u"$QVT6830");
    entryStays = TranslateStr(u"$QVT2804");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      watch.boxes.clear();
      watch.answer = mrYes;
      Choose(view, c.menu, [&](QDialog* d) {
        QTableWidget* g = Grid(d);
        ASSERT_NE(g, nullptr);
        const int row = RowWith(g, c.row);
        rowFound[c.file] = row >= 0;
        if (row < 0) return;
        KeysTo(g, row);
        Click(Button(d, "tbDelete"));
      });
      asked[c.file] = watch.boxes.empty() ? String() : watch.boxes[0];
      logs[c.file] = AllLog(main);
    }
  });
  EXPECT_EQ(code, 0);
  const std::map<std::string, std::string> stored = Quarantined();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(rowFound[c.file]);
    EXPECT_NE(asked[c.file].find(copyKept), String::npos) << UTF8Encode(asked[c.file]);
    EXPECT_FALSE(fs::exists(sim->HostPath('C', c.file)));
    auto it = std::find_if(stored.begin(), stored.end(), [&](const auto& s) {
      return AnsiSameText(UTF8ToString(s.first), UTF8ToString(c.source));
    });
    if (it == stored.end()) {
      ADD_FAILURE() << "no copy in the quarantine";
      continue;
    }
    EXPECT_EQ(it->second, c.content);
  }
  // The shortcut goes and the program it starts stays; the program that is its own entry goes.
  EXPECT_NE(asked["Users/Tester/Startup/tool.lnk"].find(entryStays), String::npos);
  EXPECT_EQ(asked["Users/Tester/Startup/plain.exe"].find(entryStays), String::npos)
      << UTF8Encode(asked["Users/Tester/Startup/plain.exe"]);
  EXPECT_NE(logs["Windows/system32/spoolsv.exe"].find(
                "Deleted: the file C:\\Windows\\System32\\spoolsv.exe"),
            std::string::npos)
      << logs["Windows/system32/spoolsv.exe"];
}

// A copy that cannot be made (the quarantine's folder cannot be created) is a failure: the file
// stays, the box and the log say so. Once the quarantine can take it, the file goes; its service
// stays listed and current, with its file shown as missing and no Delete to offer for it.
TEST_F(ListWindowActions, NoCopyNoDeleteAndTheEntryShowsItsFileMissing) {
  std::vector<String> failedBoxes;
  bool keptAfterFailure = false, goneAfterSuccess = false, deleteOffAfter = false;
  String fileCell, md5Cell, currentName;
  std::string log;
  const int code = Run([&](TMain& main, TMainView& view) {
    Choose(view, "mmServiceView", [&](QDialog* d) {
      QTableWidget* g = Grid(d);
      ASSERT_NE(g, nullptr);
      const int row = RowWith(g, "locked.exe");
      ASSERT_GE(row, 0);
      KeysTo(g, row);
      // The store's folder is a file: nothing can be copied into it.
      std::ofstream(prog / "Quarantine") << "not a folder";
      watch.answer = mrYes;
      watch.boxes.clear();
      Click(Button(d, "tbDelete"));
      failedBoxes = watch.boxes;
      keptAfterFailure = fs::exists(sim->HostPath('C', "Windows/system32/locked.exe"));
      fs::remove(prog / "Quarantine");
      watch.boxes.clear();
      Click(Button(d, "tbDelete"));
      goneAfterSuccess = !fs::exists(sim->HostPath('C', "Windows/system32/locked.exe"));
      const int file = Column(g, TranslateStr(u"$QVT0307"));
      const int md5 = Column(g, u"MD5");
      const int name = Column(g, TranslateStr(u"$QVT0998"));
      fileCell = Cell(g, g->currentRow(), file);
      md5Cell = Cell(g, g->currentRow(), md5);
      currentName = Cell(g, g->currentRow(), name);
      deleteOffAfter = !Button(d, "tbDelete")->isEnabled();
    });
    log = AllLog(main);
  });
  // The copy that could not be kept is a write of the run that did not reach the disk.
  EXPECT_EQ(code, 8);
  ASSERT_EQ(failedBoxes.size(), 2u);  // the question, then the failure
  EXPECT_NE(failedBoxes[1].find(TranslateStr(u"$QVT2021")), String::npos)
      << UTF8Encode(failedBoxes[1]);
  EXPECT_TRUE(keptAfterFailure);
  EXPECT_NE(log.find("Not deleted, no copy of it could be kept in the quarantine: "
                     "C:\\Windows\\System32\\locked.exe"),
            std::string::npos)
      << log;
  EXPECT_TRUE(goneAfterSuccess);
  EXPECT_EQ(currentName, u"Locked");
  EXPECT_EQ(fileCell, u"File not found: C:\\Windows\\System32\\locked.exe");
  EXPECT_EQ(md5Cell, u"");
  EXPECT_TRUE(deleteOffAfter);
}

// Refresh keeps the row of the item it was on, also when new entries move it down the list;
// Disable and Enable say in the log what they switched; the deletions name a registry value as
// a user reads it: the key's path, then the value.
TEST_F(ListWindowActions, RefreshKeepsTheItemSwitchesAreLoggedValuesAreNamed) {
  String before, after;
  int rowBefore = -1, rowAfter = -1;
  std::string log;
  const int code = Run([&](TMain& main, TMainView& view) {
    Choose(view, "mmServiceView", [&](QDialog* d) {
      QTableWidget* g = Grid(d);
      ASSERT_NE(g, nullptr);
      const int name = Column(g, TranslateStr(u"$QVT0998"));
      rowBefore = RowWith(g, "spoolsv.exe");
      ASSERT_GE(rowBefore, 0);
      KeysTo(g, rowBefore);
      before = Cell(g, g->currentRow(), name);
      // Two services registered meanwhile, listed before it.
      for (const char16_t* svc : {u"AAA", u"AAB"}) {
        TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(u"SYSTEM\\CurrentControlSet\\Services\\" + String(svc), true));
        reg.WriteInteger(u"Type", 16);
        reg.WriteInteger(u"Start", 3);
        reg.WriteString(u"ImagePath", u"C:\\Windows\\explorer.exe");
      }
      Click(Button(d, "tbRefresh"));
      rowAfter = g->currentRow();
      after = Cell(g, rowAfter, name);
      Click(Button(d, "tbDisableItem"));
      Click(Button(d, "tbEnableItem"));
    });
    watch.answer = mrYes;
    Choose(view, "mmAutoruns", [&](QDialog* d) {
      QTableWidget* g = Grid(d);
      ASSERT_NE(g, nullptr);
      // (the value's name is in the column of the entry's name)
      const int names = Column(g, TranslateStr(u"$QVT0693"));
      int row = -1;
      for (int r = 0; r < g->rowCount() && row < 0; ++r)
        if (Cell(g, r, names) == u"Tool") row = r;
      ASSERT_GE(row, 0);
      KeysTo(g, row);
      Click(Button(d, "tbDelete"));
    });
    Choose(view, "mmExplorerExtManager", [&](QDialog* d) {
      QTableWidget* g = Grid(d);
      ASSERT_NE(g, nullptr);
      const int row = RowWith(g, "tool.dll");
      ASSERT_GE(row, 0);
      KeysTo(g, row);
      Click(Button(d, "tbDelete"));
    });
    log = AllLog(main);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(before, u"Spooler");
  EXPECT_EQ(after, u"Spooler");
  EXPECT_GT(rowAfter, rowBefore);
  for (const char* line :
       {"Disabled: the service Spooler", "Enabled: the service Spooler",
        "Autostart entry deleted: HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
        "CurrentVersion\\Run, value \"Tool\": C:\\Tools\\run.exe",
        "Deleted: the registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
        "CurrentVersion\\Shell Extensions\\Approved, value "
        "\"{11111111-0000-0000-0000-000000000003}\""})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("HKEY_LOCAL_MACHINE,"), std::string::npos) << log;
}

}  // namespace
