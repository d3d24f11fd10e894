// The file and folder scan and the scan run of the main window, in this process: the engine is
// started over the build's databases (BASE/) and the fixtures come from the demo generator.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zShellSettings.h"
#include "engine/zAntivirus.h"
#include "engine/zEngineStart.h"
#include "engine/zFileSignCheck.h"
#include "engine/zQVTDecompress.h"
#include "engine/zVirFileList.h"
#include "platform/Faults.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "shell/uDeleteModeDLG.h"
#include "shell/uMain.h"
#include "shell/uMainScan.h"
#include "support/ArcFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const String kVirus = u"Virus.DOS.EICAR-Test-File.a";

using testsupport::BuildDir;

String W(const fs::path& p) { return platform::HostPathToDrivePath(p.string()); }
std::string StringToHostPath(const String& s) { return platform::StringToHostName(s); }

class MainScan : public ::testing::Test {
 protected:
  void SetUp() override {
    build = BuildDir();
    if (!fs::exists(build / "BASE" / "main.qvt") || !fs::exists(build / "qvtdemo"))
      GTEST_SKIP() << "the databases and qvtdemo are made by the full build";
    root = tmp.path();
    prog = root / "prog";
    fs::create_directories(prog);
    fs::create_directories(root / "temp");
    data = root / "data";
    ASSERT_EQ(std::system((build / "qvtdemo").string().append(" ").append(data.string()).c_str()),
              0);

    TShellSettings& s = ShellSettings();
    s.DatabaseFolder = W(build / "BASE") + u"\\";
    s.ProgramFolder = W(prog) + u"\\";
    s.QuarantineBaseFolder = s.ProgramFolder;
    s.TempFolder = W(root / "temp") + u"\\";
    ShellGlobals().ProgramFolderLower = AnsiLowerCase(s.ProgramFolder);
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& t, Integer level) {
      log.push_back({t, level});
    };
    InitEngine(u"EN", 0);
    TEngineContext& ctx = EngineContext();
    ctx.Decompress.reset();
    ASSERT_TRUE(ctx.Antivirus->LoadBinDatabase());
    ctx.FileSignCheck->LoadBinDatabase();
    m = std::make_unique<TMain>();
    PrepareScanObjects(*m);
    ctx.VirFileList->Clear();
    ctx.STOP = false;
    SetDeleteModeDLGService(nullptr);
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& [t, l] : log) std::cerr << l << " " << UTF8Encode(t) << "\n";
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    SetProcessAppMessagesHandler(nullptr);
    SetDeleteModeDLGService(nullptr);
    EngineContext().Decompress.reset();
  }

  // Log lines holding the text (message keys as written, not translated).
  int Count(const String& part) const {
    int n = 0;
    for (auto& [t, l] : log) n += t.find(part) != String::npos;
    return n;
  }
  const std::deque<TVirusRec>& Found() const { return EngineContext().VirFileList->VirFileList; }

  testsupport::TempDir tmp;
  fs::path build, root, prog, data;
  std::vector<std::pair<String, Integer>> log;
  std::unique_ptr<TMain> m;
};

TEST_F(MainScan, VirusInNestedArchiveIsListedUnderTheArchiveAndNeverDeleted) {
  m->cbDeleteVirus.Checked = true;
  const String zip = W(data / "archives" / "nested.zip");
  EXPECT_EQ(m->VirusScan(zip, true, nullptr, {}, false), 0);
  // The log shows the host's own path; the detected-objects list keeps the machine's name.
  const String shown = UTF8ToString((data / "archives" / "nested.zip").string());
  EXPECT_EQ(Count(shown + u"/{ZIP}/inner/inner.zip/{ZIP}/eicar.com >>>>> " + kVirus), 1);
  ASSERT_EQ(Found().size(), 1u);
  EXPECT_EQ(Found()[0].FileName, zip);
  EXPECT_EQ(Found()[0].VirType, 1);
  EXPECT_EQ(Found()[0].Descr, kVirus);
  EXPECT_TRUE(fs::exists(data / "archives" / "nested.zip"));
  EXPECT_EQ(m->FVirCount, 1);
  EXPECT_EQ(m->FScanArcCount,
            2);  // inner.zip and its eicar.com; readme.txt is not a dangerous type
}

// A file is reported clean only when all of it was checked: an archive that could not be read
// whole, or one over the size limit, gets its "not fully checked" line and no clean line.
TEST_F(MainScan, CleanLineOnlyForWhatWasCheckedWhole) {
  const std::string zip = testsupport::ArchiveBytes("zip", {{"a.exe", std::string(5000, 'a')}});
  std::ofstream(data / "clean.zip", std::ios::binary) << zip;
  std::ofstream(data / "cut.zip", std::ios::binary) << zip.substr(0, zip.size() / 2);
  m->cbRepGood.Checked = true;
  m->ScanDangerFiles = true;
  struct Case {
    const char* file;
    Integer sizeLimit;  // MB; -1: no limit
    const char16_t* line;
    int clean;
  } cases[] = {
      {"clean.zip", -1, u"clean.zip/{ZIP}/a.exe - $QVT1143", 1},
      {"cut.zip", -1, u"cut.zip Unrecognized archive format, $QVT2013", 0},
      {"clean.zip", 0, u"clean.zip $QVT2042 0 MB, $QVT2013", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log.clear();
    m->cbMaxArcSize.Checked = c.sizeLimit >= 0;
    m->seMaxArcSize.Value = c.sizeLimit;
    const Integer before = m->NotCheckedCount();
    EXPECT_EQ(m->VirusScan(W(data / c.file), false, nullptr, {}, false), 0);
    EXPECT_EQ(Count(c.line), 1);
    EXPECT_EQ(Count(UTF8ToString(c.file) + u" - $QVT1143"), c.clean);
    EXPECT_EQ(m->NotCheckedCount() - before, 1 - c.clean);
  }
}

// With treatment on, the process running the virus is ended in every mode: a file that is only
// reported stays (and is listed), a deleted one goes.
TEST_F(MainScan, TreatmentEndsTheProcessAlsoWhenTheVirusIsOnlyReported) {
  int kills = 0;
  m->OnKillScannedProcess = [&](TProcessInfo*) { return ++kills > 0; };
  auto* process = reinterpret_cast<TProcessInfo*>(&kills);  // only passed on, never read
  const String file = W(data / "eicar.com");
  m->cbModeVirus.ItemIndex = 0;
  EXPECT_EQ(m->VirusScan(file, true, process, {}, false), 1);
  EXPECT_EQ(kills, 1);
  EXPECT_TRUE(fs::exists(data / "eicar.com"));
  EXPECT_EQ(Count(u" >>>>> " + kVirus + u" $QVT1075"), 1);
  ASSERT_EQ(Found().size(), 1u);
  // Without treatment the process goes on.
  EXPECT_EQ(m->VirusScan(file, false, process, {}, false), 1);
  EXPECT_EQ(kills, 1);

  m->cbModeVirus.ItemIndex = 1;
  EXPECT_EQ(m->VirusScan(file, true, process, {}, false), 1);
  EXPECT_EQ(kills, 2);
  EXPECT_FALSE(fs::exists(data / "eicar.com"));
  EXPECT_EQ(Count(u" >>>>> " + kVirus + u" $QVT1104"), 1);
  EXPECT_EQ(Found().size(), 1u);  // the file is listed once; a deleted file is not listed
  EXPECT_EQ(m->FVirCount, 1);     // and counted once, however often it was found
}

TEST_F(MainScan, AskModeStopAnswerStopsTheRunWithoutLineOrEntry) {
  m->cbModeVirus.ItemIndex = 2;
  String asked;
  SetDeleteModeDLGService([&](TDeleteModeDLG& d) {
    asked = d.lbVirusName;
    d.ModalResult = mrNo;
  });
  EXPECT_EQ(m->VirusScan(W(data / "eicar.com"), true, nullptr, {}, false), 1);
  EXPECT_EQ(asked, kVirus);
  EXPECT_TRUE(EngineContext().STOP);
  EXPECT_EQ(Count(u">>>>>"), 0);
  EXPECT_TRUE(Found().empty());
  EXPECT_TRUE(fs::exists(data / "eicar.com"));
  EXPECT_EQ(m->VirusScan(W(data / "eicar.com"), true, nullptr, {}, false), -1);
}

TEST_F(MainScan, FolderWalkSkipsFifosLinksTheProgramFolderAndVisitedFolders) {
  ASSERT_EQ(mkfifo((data / "pipe.exe").c_str(), 0600), 0);
  fs::path outside = root / "outside";
  fs::create_directories(outside);
  fs::copy_file(data / "eicar.com", outside / "linked.com");
  fs::create_directory_symlink(outside, data / "link");
  fs::create_symlink(outside / "linked.com", data / "filelink.com");
  // The program's own folder below the scanned one is not entered.
  fs::path ownProg = data / "prog";
  fs::create_directories(ownProg);
  fs::copy_file(data / "eicar.com", ownProg / "own.com");
  ShellGlobals().ProgramFolderLower = AnsiLowerCase(W(ownProg) + u"\\");
  m->ScanDangerFiles = true;
  EXPECT_TRUE(m->ScanDir(W(data), false, true));
  EXPECT_EQ(Count(u"linked.com"), 0);
  EXPECT_EQ(Count(u"own.com"), 0);
  // The FIFO is never opened; it is said to be skipped.
  EXPECT_EQ(Count(u"pipe.exe $QVT2043"), 1);
  EXPECT_EQ(Count(u"pipe.exe >"), 0);
  EXPECT_EQ(Count(u">>>>> " + kVirus), 3);  // the file, the nested archive, the mail
  // The same folder is not walked twice in one run.
  EXPECT_FALSE(m->ScanDir(W(data / "archives"), false, true));
  ShellGlobals().ProgramFolderLower = AnsiLowerCase(ShellSettings().ProgramFolder);
}

TEST_F(MainScan, UnpackedCopiesStayInsideTheirFolder) {
  TQVTArcInfo last;
  last.ArcType = u"E-MAIL:base64";
  last.MainArcName = u"C:\\in\\..\\mail.eml";
  last.AArcFileName = u"../../..\\windows/system32/evil.exe";
  String p = UnpackedCopyPath(u"C:\\prog\\", {last});
  EXPECT_EQ(p, u"C:\\prog\\UNPACKED\\E-MAIL\\mail.eml\\windows\\system32\\evil.exe");
  last.AArcFileName = u"C:\\x:y";
  EXPECT_EQ(UnpackedCopyPath(u"C:\\prog\\", {last}),
            u"C:\\prog\\UNPACKED\\E-MAIL\\mail.eml\\C_\\x_y");

  // The copy itself, and a second archive of the same name in another folder.
  m->CopyUnpackedFiles = true;
  m->ScanDangerFiles = true;
  fs::create_directories(data / "second");
  fs::copy_file(data / "archives" / "nested.zip", data / "second" / "nested.zip");
  m->VirusScan(W(data / "archives" / "nested.zip"), false, nullptr, {}, false);
  m->VirusScan(W(data / "second" / "nested.zip"), false, nullptr, {}, false);
  const fs::path unpacked = prog / "UNPACKED" / "ZIP";
  EXPECT_TRUE(fs::exists(unpacked / "nested.zip" / "inner" / "inner.zip"));
  EXPECT_TRUE(fs::exists(unpacked / "nested.zip1" / "inner" / "inner.zip"));
  // The inner archive's members go below a folder named after the inner archive itself (its own
  // name in the outer one, not the temporary file it was unpacked into).
  int copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(prog / "UNPACKED"))
    copies += e.path().filename() == "eicar.com";
  EXPECT_EQ(copies, 2);
  EXPECT_TRUE(fs::exists(unpacked / "inner.zip" / "eicar.com"));
  EXPECT_TRUE(fs::exists(unpacked / "inner.zip1" / "eicar.com"));
}

TEST_F(MainScan, RunWritesEveryStageTheSummaryAndRefusesANestedStart) {
  m->ScanFileList.Add(W(data / "eicar.com"));
  m->ScanFileList.Add(W(data / "mail" / "invoice.eml"));
  m->cbCheckProcess.Checked = false;
  int nested = 0;
  SetProcessAppMessagesHandler([&] {
    if (m->ScanInProgress && nested++ == 0) m->mbStartClick();  // a second Start while running
  });
  m->mbStartClick();
  EXPECT_GT(nested, 0);
  EXPECT_EQ(Count(u"3. $QVT0960"), 1);
  const char16_t* order[] = {u"$QVT0869 5.77", u"1. $QVT0750", u"2. $QVT0829", u"$QVT0831",
                             u"$QVT0830",      u"3. $QVT0960", u"4. $QVT0813", u"5. $QVT0771",
                             u"6. $QVT0767",   u"7. $QVT1148", u"8. $QVT0773", u"9. $QVT1245",
                             u"$QVT0854: ",    u"$QVT0961 "};
  size_t at = 0;
  for (const char16_t* want : order) {
    bool found = false;
    for (; at < log.size(); ++at)
      if (StartsStr(want, log[at].first)) {
        found = true;
        break;
      }
    EXPECT_TRUE(found) << UTF8Encode(want);
  }
  EXPECT_EQ(Count(u"$QVT0854: 4, $QVT0294: 2, $QVT0460 2$QVT1175 0"), 1);
  EXPECT_EQ(m->CurrentExitCode(), 1);
  EXPECT_FALSE(m->ScanInProgress);
  EXPECT_TRUE(m->mbStart.Enabled);
  EXPECT_EQ(Count(u"$QVT0964"), 0);
}

TEST_F(MainScan, StopDuringFilesStillWritesTheLaterStagesAndTheStopLine) {
  for (int i = 0; i < 5; ++i) m->ScanFileList.Add(W(data / "eicar.com"));
  m->ScanFileList.Add(W(data / "readme.txt"));
  m->cbCheckProcess.Checked = false;
  m->cbExtEv.Checked = true;
  SetProcessAppMessagesHandler([&] {
    if (m->FScanCount >= 1) m->mbStopClick();
  });
  ThreadLogger()->OnAddToLog = [this](const String& t, Integer level) {
    log.push_back({t, level});
    if (StartsStr(u"3. ", t)) m->mbStopClick();
  };
  m->mbStartClick();
  EXPECT_EQ(m->FScanCount, 0);
  EXPECT_EQ(Count(u"9. $QVT1245"), 1);
  EXPECT_EQ(Count(u"$QVT0854: "), 1);
  EXPECT_EQ(Count(u"$QVT0964"), 1);
}

}  // namespace

namespace {

// Every file of a disk is reached and scanned once under its own name, at any depth; what cannot
// be read is said and not counted as scanned.
TEST_F(MainScan, FolderWalkReachesEveryNameAndDepthAndSaysWhatItCannotRead) {
  const fs::path walk = root / "walk";
  fs::create_directories(walk / "shut");
  const std::string eicar = testsupport::ReadHostFile((data / "eicar.com").string());
  // Names that are not text, and a clean decoy named as a lossy conversion would name them.
  const std::vector<std::string> infected = {"\xff.com", "\xfe\xfd.com", "x:y.com", "dot.com.",
                                             "ctl\x01.com"};
  for (const std::string& n : infected) std::ofstream(walk / n, std::ios::binary) << eicar;
  std::ofstream(walk / "\xef\xbf\xbd.com") << "clean decoy";
  std::ofstream(walk / "dot.com") << "clean decoy";
  std::ofstream(walk / "locked.com") << eicar;
  std::ofstream(walk / "shut" / "inside.com") << eicar;
  // A file 5,800 characters deep.
  const std::string deep = testsupport::MakeDeepFolders(walk.string(), std::string(58, 'd'), 100);
  ASSERT_FALSE(deep.empty());
  {
    std::shared_ptr<platform::HostAnchor> anchor;
    std::ofstream(platform::ReachableHostPath(deep, anchor) + "/deep.com", std::ios::binary)
        << eicar;
  }
  platform::Current().faults->RefuseOpen(W(walk / "locked.com"), 5);
  platform::Current().faults->RefuseOpen(W(walk / "shut"), 5);
  m->ScanAllFiles = true;
  EXPECT_TRUE(m->ScanDir(W(walk), false, true));
  platform::Current().faults->Clear();
  // Each infected name is found as itself, the decoys are clean, each file is scanned once.
  EXPECT_EQ(Count(u">>>>> " + kVirus), int(infected.size()) + 1);
  EXPECT_EQ(m->FScanCount, int(infected.size()) + 2 + 1);
  std::set<std::string> listed;
  for (const TVirusRec& r : Found()) listed.insert(platform::StringToHostName(r.FileName));
  for (const std::string& n : infected)
    EXPECT_EQ(listed.count(StringToHostPath(W(walk)) + "\\" + n), 1u) << n;
  EXPECT_EQ(Count(u"deep.com >>>>> " + kVirus), 1);
  // The refused file and folder are said, not counted, and nothing inside the folder is read.
  EXPECT_EQ(Count(u"locked.com $QVT2040"), 1);
  EXPECT_EQ(Count(u"shut $QVT2040"), 1);
  EXPECT_EQ(Count(u"inside.com"), 0);
  EXPECT_EQ(m->NotCheckedCount(), 2);
}

TEST_F(MainScan, ExplicitFifoIsNotOpened) {
  ASSERT_EQ(mkfifo((data / "pipe.com").c_str(), 0600), 0);
  EXPECT_EQ(m->VirusScan(W(data / "pipe.com"), false, nullptr, {}, false), -1);
  // Skipped: said once, counted as not checked, not as scanned.
  EXPECT_EQ(m->FScanCount, 0);
  EXPECT_EQ(Count(u"pipe.com $QVT2043"), 1);
  EXPECT_EQ(m->NotCheckedCount(), 1);
}

}  // namespace

namespace {

TEST_F(MainScan, RefusedKernelModeWarningEndsTheRunBeforeAnythingIsCleared) {
  m->cbCheckRootKit.Checked = true;
  m->cbAntiRootKitSystemKernel.Checked = true;
  m->ScanFileList.Add(W(data / "eicar.com"));
  m->SetVirCount(7);
  m->reLogMemo.Append(u"previous run", TLogColor::Black);
  int asked = 0;
  SetMessageBoxService([&](const String&, Integer, Cardinal, Integer, Integer, Integer) -> Word {
    ++asked;
    return mrNo;
  });
  m->mbStartClick();
  SetMessageBoxService(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(m->FVirCount, 7);  // the previous run's counters stay
  EXPECT_EQ(m->reLogMemo.Lines.size(), 1u);
  EXPECT_EQ(Count(u"3. $QVT0960"), 0);
  EXPECT_TRUE(m->mbStart.Enabled);
}

}  // namespace
