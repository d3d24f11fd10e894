// Quarantine records know their machine, through the program as a user runs it: the same Windows
// path holds a file on an offline image, on a simulated machine and on this computer; the image's
// file is taken by a scan that deletes what it finds (its copy into the infected-files store), the
// other two by a script's QuarantineFile, all into one store on this computer. Then the program
// runs with its windows on each machine in turn, the store windows are opened from the menu, every
// record is ticked and Restore clicked: each file goes back onto its own machine only, the
// records of the other machines are listed with their machine and refused with a line that names
// it, and nothing of one machine lands on another.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/ui/zAccessKeys.h"
#include "core/ui/zQtText.h"
#include "core/zGUIShared.h"
#include "core/zHash.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "platform/HostInfo.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uShellPlatform.h"
#include "shell/ui/uMainView.h"
#include "shell/ui/uStartWindows.h"
#include "support/ImageFixture.h"
#include "support/ModalWatch.h"
#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ReadHostFile;

class QuarantineOriginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build(testsupport::BuildDir());
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases are built by the full build";
    root = fs::path(tmp.path());
    prog = testsupport::CopyProgram(root.string());
    watch.steps["InfectedView"] = [this](QDialog* d) { RestoreEverything(d); };
    store = root / "store";
    // One Windows path on all three machines: on this computer it is <root>/host/evil.exe.
    rel = (root / "host" / "evil.exe").string().substr(1);
    win = u"C:\\" + ReplaceAll(UTF8ToString(rel), u"/", u"\\");
    hostFile = root / "host" / "evil.exe";
    testsupport::WriteHostFile(hostFile.string(), "MZ this computer");
    testsupport::ImageFixture image((root / "img").string());
    image.File(rel, testsupport::kEicar).File("QVT/qvt", "");
    image.Load();
    img = fs::canonical(root / "img");
    imgFile = img / rel;
    testsupport::SimMachine sim((root / "sim").string());
    sim.File('C', rel, "MZ the simulated machine").Folder('C', "QVT");
    sim.WriteIni();
    simFolder = fs::canonical(root / "sim");
    simFile = sim.HostPath('C', rel);
    // The program's folder on each machine for the runs with windows, with the built databases.
    for (const fs::path& p : {img / "QVT", fs::path(sim.HostPath('C', "QVT"))})
      fs::copy(build / "BASE", p / "BASE", fs::copy_options::recursive);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QVT_MACHINE");
  }
  void TearDown() override {
    ShellPlatform::SetNobodyCanAnswerOverride(-1);
    ShellGlobals().ExeFileName.clear();
  }

  // A run of the program (its own process) on the machine (empty: this computer); answers its log.
  std::string Take(const std::string& AMachine, std::vector<std::string> AArgs) {
    if (!AMachine.empty()) AArgs.push_back("MACHINE=" + AMachine);
    AArgs.push_back("QuarantineBaseFolder=" + store.string());
    const fs::path spool = root / "take.log";
    fs::remove(spool);
    AArgs.push_back("SpoolLog=" + spool.string());
    const testsupport::ProgramResult r = testsupport::RunWithArgs(prog / "qvt", AArgs, 120);
    EXPECT_FALSE(r.timedOut);
    return ReadHostFile(spool.string());
  }
  void TakeByScript(const std::string& AMachine) {
    const fs::path script = root / "take.pas";
    testsupport::WriteHostFile(script.string(),
                               "begin\n  if QuarantineFile('" + UTF8Encode(win) +
                                   "', 'Test.Origin') then AddToLog('QUARANTINED');\nend.\n");
    const std::string log = Take(AMachine, {"SCRIPT=" + script.string()});
    EXPECT_NE(log.find("QUARANTINED"), std::string::npos) << log;
  }

  // Every day of the store: its rows noted (file and machine as shown), all ticked through the
  // list's menu, Restore clicked.
  void RestoreEverything(QDialog* d) {
    auto* days = d->findChild<QListWidget*>(QStringLiteral("lbDirList"));
    auto* list = d->findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
    auto* restore = d->findChild<QPushButton*>(QStringLiteral("sbRestoreFile"));
    ASSERT_TRUE(days && list && restore);
    deleteCaption =
        StrQ(WithoutAccessKey(d->findChild<QPushButton*>(QStringLiteral("sbDeleteFiles"))->text()));
    int machineColumn = -1;
    for (int c = 0; c < list->columnCount(); ++c)
      if (list->headerItem()->text(c) == QLatin1String("Machine")) machineColumn = c;
    EXPECT_GE(machineColumn, 0);
    for (int day = 0; day < days->count(); ++day) {
      QTest::mouseClick(days->viewport(), Qt::LeftButton, Qt::NoModifier,
                        days->visualItemRect(days->item(day)).center());
      for (int r = 0; r < list->topLevelItemCount(); ++r)
        rows.emplace_back(
            StrQ(list->topLevelItem(r)->text(0)),
            machineColumn < 0 ? String() : StrQ(list->topLevelItem(r)->text(machineColumn)));
      d->findChild<QAction*>(QStringLiteral("pmCheckAll"))->trigger();
      QTest::mouseClick(restore, Qt::LeftButton, Qt::NoModifier, restore->rect().center());
    }
  }
  // The program with its windows on the machine: both stores opened from the menu, everything
  // restored. Answers the run's log.
  std::vector<std::string> RestoreOn(const std::string& AMachine, const String& AExe) {
    std::vector<String> args = {u"LANG=EN", u"QuarantineBaseFolder=" + UTF8ToString(store.string()),
                                u"SpoolLog=" + UTF8ToString((root / "restore.log").string())};
    if (!AMachine.empty()) args.push_back(u"MACHINE=" + UTF8ToString(AMachine));
    fs::remove(root / "restore.log");
    ShellGlobals().ExeFileName = AExe;
    ShellPlatform::SetNobodyCanAnswerOverride(0);  // the windows show; the test answers them
    rows.clear();
    const int code =
        RunWindowedProgram((prog / "qvt").string(), args, [this](TMain&, TMainView& view) {
          testsupport::ModalWatch::Looking looking(watch);
          for (const char* item : {"mmShowInfected", "mmShowQuarantine"}) {
            QAction* a = view.findChild<QAction*>(QString::fromLatin1(item));
            EXPECT_NE(a, nullptr) << item;
            if (!a) continue;
            watch.Forget();
            a->trigger();
            QApplication::processEvents();
          }
          QCoreApplication::exit(0);
        });
    EXPECT_EQ(code, 0);
    return testsupport::Lines(ReadHostFile((root / "restore.log").string()));
  }

  testsupport::TempDir tmp;
  fs::path root, prog, store, hostFile, img, imgFile, simFolder, simFile;
  std::string rel;
  String win;
  // The message boxes answer Yes; the store windows restore everything (then close).
  testsupport::ModalWatch watch{mrYes};
  std::vector<std::pair<String, String>> rows;  // file and machine, as the store windows show them
  String deleteCaption;
};

TEST_F(QuarantineOriginEndToEnd, AFileGoesBackOntoItsOwnMachineOnly) {
  // The image's file found and deleted by a scan, its copy kept; the others by a script.
  const std::string scan =
      Take(img.string(), {"RUN=Y", "DelVir=Y", "UseInfected=Y", "ScanProcess=N", "RootKitDetect=N",
                          "KeyloggerSearch=N", "Scan=" + UTF8Encode(ExtractFilePath(win))});
  ASSERT_FALSE(fs::exists(imgFile)) << scan;
  TakeByScript(simFolder.string());
  TakeByScript("");
  fs::remove(simFile);
  fs::remove(hostFile);

  const std::string hostShown = hostFile.string();
  const String hostMachine = u"this computer (" + platform::Host().hostName + u")";
  const String imageMachine = u"Windows disk " + UTF8ToString(img.string());
  const String simMachine = u"simulated machine " + UTF8ToString(simFolder.string());
  auto refused = [](const std::vector<std::string>& ALog, const std::string& AFile,
                    const String& AMachine) {
    return HasLine(ALog, "Not restored, the file was taken from another machine: " + AFile + " (" +
                             UTF8Encode(AMachine) + ")");
  };

  // The image examined: its file back, the others refused and nowhere written.
  std::vector<std::string> log = RestoreOn(img.string(), u"C:\\QVT\\qvt");
  std::sort(rows.begin(), rows.end());
  std::vector<std::pair<String, String>> listed = {
      {UTF8ToString(hostShown), hostMachine}, {win, imageMachine}, {win, simMachine}};
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(rows, listed);
  EXPECT_EQ(deleteCaption, u"Delete");
  EXPECT_EQ(ReadHostFile(imgFile.string()), testsupport::kEicar);
  EXPECT_FALSE(fs::exists(simFile));
  EXPECT_FALSE(fs::exists(hostFile));
  EXPECT_TRUE(refused(log, hostShown, hostMachine))
      << ReadHostFile((root / "restore.log").string());
  EXPECT_TRUE(refused(log, UTF8Encode(win), simMachine));
  EXPECT_TRUE(HasLine(log, "Restored: " + UTF8Encode(win)));

  // The simulated machine examined.
  log = RestoreOn(simFolder.string(), u"C:\\QVT\\qvt");
  EXPECT_EQ(ReadHostFile(simFile.string()), "MZ the simulated machine");
  EXPECT_FALSE(fs::exists(hostFile));
  EXPECT_EQ(ReadHostFile(imgFile.string()), testsupport::kEicar);
  EXPECT_TRUE(refused(log, hostShown, hostMachine))
      << ReadHostFile((root / "restore.log").string());
  EXPECT_TRUE(refused(log, UTF8Encode(win), imageMachine));

  // This computer examined: the image's and the simulated machine's files, of the same Windows
  // path, never reach its own.
  log = RestoreOn("", testsupport::HostDrivePath((prog / "qvt").string()));
  EXPECT_EQ(ReadHostFile(hostFile.string()), "MZ this computer");
  EXPECT_TRUE(refused(log, UTF8Encode(win), imageMachine))
      << ReadHostFile((root / "restore.log").string());
  EXPECT_TRUE(refused(log, UTF8Encode(win), simMachine));
  EXPECT_TRUE(HasLine(log, "Restored: " + hostShown));
  EXPECT_EQ(ReadHostFile(simFile.string()), "MZ the simulated machine");
  EXPECT_EQ(ReadHostFile(imgFile.string()), testsupport::kEicar);
}

// A store whose records say this computer is not this computer's own word: a record the program
// of another folder wrote (a store copied from elsewhere), and one changed since it was written,
// are restored onto this computer only after a question that names the file; a record of an
// earlier version that names a file of this computer by its host path is asked about as one in
// drive form; a host path that is relative or holds ".." is refused with a line, unasked. A record
// this program sealed whose data file was replaced since is refused, unasked: the data must be
// what the record says.
TEST_F(QuarantineOriginEndToEnd, ARecordThisComputerDidNotWriteIsRestoredOnlyWhenAsked) {
  TakeByScript("");
  const fs::path swapped = root / "host" / "swapped.exe";
  testsupport::WriteHostFile(swapped.string(), "MZ the file taken");
  {
    const fs::path script = root / "swap.pas";
    testsupport::WriteHostFile(script.string(),
                               "begin QuarantineFile('" +
                                   UTF8Encode(testsupport::HostDrivePath(swapped.string())) +
                                   "', 'x'); end.\n");
    Take("", {"SCRIPT=" + script.string()});
  }
  // The program of another folder (a key of its own) quarantines a file into the same store.
  const fs::path other = root / "host" / "other.exe";
  testsupport::WriteHostFile(other.string(), "MZ other program");
  const fs::path prog2 = testsupport::CopyProgram((root / "elsewhere").string());
  const fs::path script = root / "other.pas";
  testsupport::WriteHostFile(script.string(),
                             "begin QuarantineFile('" +
                                 UTF8Encode(testsupport::HostDrivePath(other.string())) +
                                 "', 'x'); end.\n");
  testsupport::RunWithArgs(
      prog2 / "qvt", {"SCRIPT=" + script.string(), "QuarantineBaseFolder=" + store.string()}, 120);
  // Records made by hand: a copy of the sealed record naming another file, host paths that are
  // not normal, and a record of an earlier version that names its file by its host path.
  fs::path sealed;
  for (const auto& e : fs::recursive_directory_iterator(store / "Quarantine"))
    if (e.path().extension() == ".ini") {
      const std::string text = testsupport::ReadHostFile(e.path().string());
      String t;
      for (size_t i = 2; i + 1 < text.size(); i += 2)
        t += char16_t(uint8_t(text[i]) | (uint8_t(text[i + 1]) << 8));
      if (UTF8Encode(t).find("evil.exe") != std::string::npos) sealed = e.path();
      // The data of the record of swapped.exe replaced by bytes of its length.
      if (UTF8Encode(t).find("swapped.exe") != std::string::npos)
        testsupport::WriteHostFile(
            (e.path().parent_path() / ("qvt" + e.path().stem().string().substr(3) + ".dta"))
                .string(),
            "MZ something else");
    }
  ASSERT_FALSE(sealed.empty());
  const fs::path day = store / "Quarantine" / "2024-01-02";
  const fs::path changed = root / "host" / "changed.exe", old = root / "host" / "old.exe";
  {
    std::string text = testsupport::ReadHostFile(sealed.string());
    const std::string from = hostFile.string(), to = changed.string();
    std::string wide, wideTo;
    for (char c : from) wide += std::string{c, 0};
    for (char c : to) wideTo += std::string{c, 0};
    for (size_t at = text.find(wide); at != std::string::npos; at = text.find(wide, at + 1))
      text.replace(at, wide.size(), wideTo);
    testsupport::WriteHostFile((day / "qvt00001.ini").string(), text);
    fs::copy_file(sealed.parent_path() / ("qvt" + sealed.stem().string().substr(3) + ".dta"),
                  day / "qvt00001.dta");
  }
  auto record = [&](int AN, const std::string& AKeys) {
    const std::string n = "qvt0000" + std::to_string(AN), data = "MZ " + n;
    testsupport::WriteHostFile((day / (n + ".ini")).string(),
                               "[InfectedFile]\r\n" + AKeys + "Infected=" + n +
                                   ".dta\r\nVirus=x\r\nSize=" + std::to_string(data.size()) +
                                   "\r\nMD5=" + UTF8Encode(CalkStrMD5(data)) +
                                   "\r\nEncrypted=0\r\nIs64=0\r\n");
    testsupport::WriteHostFile((day / (n + ".dta")).string(), data);
  };
  record(2, "Src=C:\\out\\h\\f3.exe\r\nMachine=Host\r\nHostSrc=../../out/h/f3.exe\r\n");
  record(3, "Src=C:\\h2\\f4.exe\r\nMachine=Host\r\nHostSrc=" + (root / "host").string() +
                "/../h2/f4.exe\r\n");
  record(4, "Src=" + old.string() + "\r\n");
  fs::remove(hostFile);
  fs::remove(other);
  fs::remove(swapped);

  // Yes to every question but the one about the changed record.
  watch.met = [this](QDialog* d) {
    const auto* label = d->findChild<QLabel*>(QStringLiteral("Message"));
    watch.answer = label && label->text().contains(QStringLiteral("changed.exe")) ? mrNo : mrYes;
  };
  watch.boxes.clear();
  std::vector<std::string> log = RestoreOn("", testsupport::HostDrivePath((prog / "qvt").string()));
  watch.met = nullptr;
  const std::string all = ReadHostFile((root / "restore.log").string());
  auto asked = [&](const std::string& AFile) {
    for (const String& b : watch.boxes)
      if (UTF8Encode(b).find(AFile) != std::string::npos &&
          UTF8Encode(b).find("this computer's program did not write it") != std::string::npos)
        return true;
    return false;
  };
  // The record this program wrote: back, unasked.
  EXPECT_EQ(ReadHostFile(hostFile.string()), "MZ this computer") << all;
  EXPECT_FALSE(asked(hostFile.string()));
  // The other program's: asked, answered Yes, back.
  EXPECT_TRUE(asked(other.string())) << all;
  EXPECT_EQ(ReadHostFile(other.string()), "MZ other program") << all;
  // The changed record: asked, answered No, not written.
  EXPECT_TRUE(asked(changed.string())) << all;
  EXPECT_FALSE(fs::exists(changed));
  EXPECT_TRUE(HasLine(
      log, "Not restored, this computer's program did not write the record: " + changed.string()))
      << all;
  // Host paths that are not normal: refused, unasked, nothing written.
  for (const std::string& path :
       {std::string("../../out/h/f3.exe"), (root / "host").string() + "/../h2/f4.exe"})
    EXPECT_TRUE(
        HasLine(log, "Not restored, the record names no place the file may go back to: " + path +
                         " (the host path it names is not an absolute path in its "
                         "normal form)"))
        << path << "\n"
        << all;
  EXPECT_FALSE(fs::exists(root / "h2"));
  EXPECT_FALSE(fs::exists("/out/h/f3.exe"));
  // The earlier version's record by its host path: asked as one in drive form, then back.
  bool oldAsked = false;
  for (const String& b : watch.boxes)
    oldAsked = oldAsked || (UTF8Encode(b).find("does not say which machine") != std::string::npos &&
                            UTF8Encode(b).find(old.string()) != std::string::npos);
  EXPECT_TRUE(oldAsked) << all;
  EXPECT_EQ(ReadHostFile(old.string()), "MZ qvt00004") << all;
  // The sealed record with other data: refused, unasked, nothing written.
  EXPECT_FALSE(asked(swapped.string()));
  EXPECT_FALSE(fs::exists(swapped));
  EXPECT_TRUE(HasLine(log,
                      "Not restored, the data file does not match its record: " + swapped.string(),
                      "the data file's digest differs from the record's"))
      << all;
}

}  // namespace
