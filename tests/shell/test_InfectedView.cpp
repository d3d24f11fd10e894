// The quarantine and infected-files browser on a simulated machine: the day folders and records
// as the store holds them, the status and sorting, restore (never over an existing file, never
// outside the place the record names), deletion of records, days and the whole store, and the ZIP
// archives, read back in-process and by the common tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/zGUIShared.h"
#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "shell/uInfectedView.h"
#include "support/ArcFixture.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Zip = std::map<std::string, std::string>;

using testsupport::ZipMembers;

class InfectedViewTest : public ::testing::Test {
 protected:
  InfectedViewTest() : sim(dir / "m") {
    sim.Folder('C', "QVT")
        .File('C', "Data/a.exe", "MZ first")
        .File('C', "Data/b.dll", "MZ second one");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
    saved = ShellSettings();
    TShellSettings& s = ShellSettings();
    s.ProgramFolder = u"C:\\qvt\\";
    s.QuarantineBaseFolder = u"C:\\QVT\\";
    s.NQ = s.QrOnlyEXE = s.EncryptedQR = s.UseInfected = false;
    TreatmentLinks() = TTreatmentLinks();
    SetQuarantineClock([] { return EncodeDate(2023, 6, 22) + 0.5; });
    SetMessageBoxService([this](const String& m, Integer, Cardinal, Integer, Integer, Integer) {
      boxes.push_back(m);
      return answer;
    });
  }
  ~InfectedViewTest() override {
    SetMessageBoxService(nullptr);
    SetFileDialogService({});
    SetQuarantineClock(nullptr);
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    ShellSettings() = saved;
  }
  std::string Host(const std::string& rel) const { return sim.HostPath('C', rel); }
  // Quarantines the two data files (records 1 and 2 of the day).
  void StoreBoth(const char16_t* store = u"Quarantine") {
    ASSERT_TRUE(CopyToInfected(u"C:\\Data\\a.exe", u"Trojan.A", store));
    ASSERT_TRUE(CopyToInfected(u"C:\\Data\\b.dll", u"Dropper", store));
  }
  void WriteRecord(const std::string& day, const std::string& name, const std::string& body) {
    sim.File('C', "QVT/Quarantine/" + day + "/" + name, "[InfectedFile]\r\n" + body);
  }
  TInfectedView Open(const char16_t* store = u"Quarantine") {
    TInfectedView v;
    EXPECT_TRUE(v.Execute(store, u"$QVT0325", false));
    return v;
  }
  bool Logged(const String& text, Integer level) const {
    for (const auto& [m, l] : log)
      if (m == text && l == level) return true;
    return false;
  }
  std::vector<String> Sources(const TInfectedView& v) const {
    std::vector<String> out;
    for (const TInfectedRecord& r : v.lvFiles) out.push_back(r.Src);
    return out;
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  TShellSettings saved;
  std::vector<std::pair<String, Integer>> log;
  std::vector<String> boxes;
  Word answer = mrYes;
};

TEST(InfectedViewNames, DayFoldersAndSizes) {
  struct Case {
    const char16_t* name;
    bool day;
  } cases[] = {{u"2024-01-05", true},  {u"0000-00-00", true},  {u"2024-1-05", false},
               {u"2024-01-0x", false}, {u"2024_01_05", false}, {u"2024-01-055", false}};
  for (const Case& c : cases)
    EXPECT_EQ(TInfectedView::IsDayFolderName(c.name), c.day) << UTF8Encode(c.name);
  struct Size {
    Int64 bytes;
    const char16_t* text;
  } sizes[] = {{0, u"0 $QVT6586"},         {68, u"68 $QVT6586"},    {1023, u"1023 $QVT6586"},
               {1024, u"1.0 $QVT1191"},    {1536, u"1.5 $QVT1191"}, {1048575, u"1024.0 $QVT1191"},
               {1572864, u"1.50 $QVT1190"}};
  for (const Size& z : sizes) EXPECT_EQ(TInfectedView::SizeText(z.bytes), z.text) << z.bytes;
}

TEST_F(InfectedViewTest, DaysRecordsStatusAndSorting) {
  StoreBoth();
  WriteRecord("2023-06-21", "qvt00001.ini",
              "Src=C:\\old.exe\r\nInfected=qvt00001.dta\r\nSize=1000\r\n");
  WriteRecord("2023-06-21", "qvt00002.ini",
              "Src=c:\\Later.exe\r\nVirus=x\r\nInfected=qvt00002.dta\r\nSize=900\r\n");
  WriteRecord("2023-06-21", "qvt00003.ini", "Virus=no source\r\n");
  sim.Folder('C', "QVT/Quarantine/2024-1-05").Folder('C', "QVT/Quarantine/notes");
  sim.File('C', "QVT/Quarantine/2023-06-30", "a file, not a day");
  fs::create_directory_symlink(Host("Data"), Host("QVT/Quarantine/2023-07-01"));
  TInfectedView v = Open();
  EXPECT_EQ(v.InfectedFolder, u"C:\\QVT\\Quarantine\\");
  EXPECT_EQ(v.lbDirList.Items, (std::vector<String>{u"2023-06-21", u"2023-06-22"}));
  EXPECT_EQ(v.TekInfectedDir(), u"2023-06-22");
  EXPECT_TRUE(v.mbDeleteFolder.Enabled && v.mbClearQurantine.Enabled);
  ASSERT_EQ(v.lvFiles.size(), 2u);
  EXPECT_EQ(v.lvFiles[0].Src, u"C:\\Data\\a.exe");
  EXPECT_EQ(v.lvFiles[0].Virus, u"Trojan.A");
  EXPECT_EQ(v.lvFiles[0].Infected, u"qvt00001.dta");
  EXPECT_EQ(v.lvFiles[0].Size, u"8");
  // Each record with the machine its file came from, the file as the log names it, the size in
  // bytes; one that does not say its machine is listed as such.
  EXPECT_EQ(v.lvFiles[0].Shown, u"C:\\Data\\a.exe");
  EXPECT_EQ(v.lvFiles[0].Machine,
            u"$QVT3112 " + UTF8ToString(fs::canonical(sim.folder()).string()));
  EXPECT_EQ(v.lvFiles[0].SizeShown, u"8 $QVT6586");
  EXPECT_EQ(v.StatusBar, u"$QVT0350: 2, $QVT1171: 21 $QVT6586");

  // The older day: a record without Size shows "?" and counts 0; sorted by caption, then by size.
  v.SelectDay(0);
  EXPECT_EQ(Sources(v), (std::vector<String>{u"?", u"c:\\Later.exe", u"C:\\old.exe"}));
  EXPECT_EQ(v.lvFiles[0].Size, u"?");
  EXPECT_EQ(v.lvFiles[0].SizeShown, u"?");
  EXPECT_EQ(v.lvFiles[0].Infected, u"?");
  EXPECT_EQ(v.lvFiles[1].Machine, u"$QVT6581");
  v.SortBy(3);
  EXPECT_EQ(Sources(v), (std::vector<String>{u"?", u"c:\\Later.exe", u"C:\\old.exe"}));
  v.SortBy(1);
  EXPECT_EQ(v.lvFiles[0].Virus, u"?");
  EXPECT_EQ(v.lvFiles[2].Virus, u"x");
  v.SetChecked(0, true);
  EXPECT_EQ(v.StatusBar, v.StatusBarText + u". $QVT1811 1, $QVT1171: 1000 $QVT6586");
  v.InvertChecks();
  EXPECT_EQ(v.CheckedCount(), 2);
  v.UncheckAll();
  EXPECT_EQ(v.StatusBar, v.StatusBarText);
  // The sort key stays for the next day shown.
  v.SelectDay(1);
  EXPECT_EQ(v.SortKey, 1);
}

TEST_F(InfectedViewTest, RestoreGoesBackOnlyWhereTheRecordSaysAndNeverOverAFile) {
  ShellSettings().EncryptedQR = true;
  StoreBoth();
  ASSERT_TRUE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00001.dte")));
  fs::remove_all(Host("Data"));
  sim.File('C', "Data/b.dll", "newer b");
  // Records that would write elsewhere, and one whose data file name leaves the folder.
  WriteRecord("2023-06-22", "qvt00003.ini",
              "Src=C:\\Data\\..\\Windows\\evil.exe\r\nInfected=qvt00001.dte\r\nEncrypted=1\r\n");
  WriteRecord("2023-06-22", "qvt00004.ini",
              "Src=C:\\Data\\c.exe\r\nInfected=..\\..\\Data\\b.dll\r\n");
  WriteRecord("2023-06-22", "qvt00005.ini", "Src=Data\\relative.exe\r\nInfected=qvt00001.dte\r\n");
  WriteRecord("2023-06-22", "qvt00006.ini", "Src=C:\\Data\\gone.exe\r\nInfected=qvt00099.dta\r\n");
  // A folder on the way replaced by a link since.
  sim.Folder('C', "Windows");
  fs::create_directory_symlink(Host("Windows"), Host("Moved"));
  WriteRecord("2023-06-22", "qvt00007.ini",
              "Src=C:\\Moved\\x.exe\r\nInfected=qvt00001.dte\r\nEncrypted=1\r\n");
  TInfectedView v = Open();
  ASSERT_EQ(v.lvFiles.size(), 7u);
  answer = mrNo;
  v.CheckAll();
  v.sbRestoreFileClick();
  EXPECT_FALSE(fs::exists(Host("Data/a.exe")));

  answer = mrYes;
  v.sbRestoreFileClick();
  // Back with its bytes (unscrambled) and its time; the folder made again.
  EXPECT_EQ(testsupport::ReadHostFile(Host("Data/a.exe")), "MZ first");
  EXPECT_EQ(fs::last_write_time(Host("Data/a.exe")),
            fs::last_write_time(Host("QVT/Quarantine/2023-06-22/qvt00001.dte")));
  EXPECT_TRUE(Logged(u"$QVT2231 C:\\Data\\a.exe", ltPlain));
  // The newer file stays, said in the log.
  EXPECT_EQ(testsupport::ReadHostFile(Host("Data/b.dll")), "newer b");
  EXPECT_TRUE(Logged(u"$QVT2230 C:\\Data\\b.dll", ltPlain));
  // Refused and failed records, each said; nothing written outside.
  EXPECT_FALSE(fs::exists(Host("Windows/evil.exe")));
  EXPECT_FALSE(fs::exists(Host("Data/c.exe")));
  EXPECT_TRUE(Logged(u"$QVT2232 C:\\Data\\..\\Windows\\evil.exe", ltError));
  EXPECT_TRUE(Logged(u"$QVT2232 C:\\Data\\c.exe", ltError));
  EXPECT_TRUE(Logged(u"$QVT2232 Data\\relative.exe", ltError));
  EXPECT_FALSE(fs::exists(Host("Data/gone.exe")));
  // (The records written by hand name no machine; none got as far as the question: the one whose
  // data file is missing is refused before it.)
  EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                          [](const String& b) { return b.rfind(u"$QVT6583 ", 0) == 0; }),
            0);
  EXPECT_TRUE(Logged(u"$QVT2239 C:\\Moved (C:\\Moved\\x.exe)", ltError));
  EXPECT_TRUE(fs::is_empty(Host("Windows")));
  // The box counts what did not go back and says why, a line of the log for each.
  EXPECT_EQ(boxes.back(), String(u"$QVT7021: 6 $QVT7022 7\r\n"
                                 u"$QVT2232 C:\\Data\\..\\Windows\\evil.exe\r\n"
                                 u"$QVT2230 C:\\Data\\b.dll\r\n"
                                 u"$QVT2232 C:\\Data\\c.exe\r\n"
                                 u"$QVT2233 C:\\Data\\gone.exe (the data file "
                                 u"C:\\QVT\\Quarantine\\2023-06-22\\qvt00099.dta: error 2)\r\n"
                                 u"$QVT2239 C:\\Moved (C:\\Moved\\x.exe)\r\n"
                                 u"$QVT2232 Data\\relative.exe"));
  // The records stay in the store.
  EXPECT_TRUE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00001.dte")));

  // A link planted at the name is neither followed nor replaced.
  fs::remove(Host("Data/a.exe"));
  fs::create_symlink(dir / "outside", Host("Data/a.exe"));
  auto a = std::find_if(v.lvFiles.begin(), v.lvFiles.end(),
                        [](const TInfectedRecord& r) { return r.Src == u"C:\\Data\\a.exe"; });
  ASSERT_NE(a, v.lvFiles.end());
  EXPECT_EQ(v.RestoreRecord(*a), TRestoreResult::Exists);
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

// A record whose data file was replaced by a link to a file elsewhere: neither the restore nor the
// archive hands that file's content out; both say why.
TEST_F(InfectedViewTest, ALinkedDataFileIsNeitherRestoredNorPacked) {
  StoreBoth();
  // (Inside the volume: on this computer, whose volume is "/", a link may lead anywhere.)
  const std::string secret = Host("Private/secret.txt");
  testsupport::WriteHostFile(secret, "SECRET");
  fs::remove(Host("QVT/Quarantine/2023-06-22/qvt00001.dta"));
  fs::create_symlink(secret, Host("QVT/Quarantine/2023-06-22/qvt00001.dta"));
  fs::remove(Host("Data/a.exe"));
  TInfectedView v = Open();
  ASSERT_EQ(v.lvFiles.size(), 2u);
  v.CheckAll();
  v.sbRestoreFileClick();
  EXPECT_FALSE(fs::exists(Host("Data/a.exe")));
  bool said = false;
  for (const auto& [m, l] : log)
    said = said || (l == ltError && m.rfind(u"$QVT2233 C:\\Data\\a.exe (the data file", 0) == 0 &&
                    m.find(u"not a regular file") != String::npos);
  EXPECT_TRUE(said);
  EXPECT_FALSE(ArchiveQuarantineFolder(u"Quarantine", u"C:\\Out\\q.zip", u"", u""));
  EXPECT_TRUE(Logged(u"$QVT2234 C:\\QVT\\Quarantine\\2023-06-22\\qvt00001.dta", ltError));
  const Zip z = ZipMembers(Host("Out/q.zip"), "");
  EXPECT_EQ(z.count("2023-06-22/qvt00001.dta"), 0u);
  EXPECT_EQ(z.count("2023-06-22/qvt00002.dta"), 1u);
  for (const auto& [name, data] : z) EXPECT_EQ(data.find("SECRET"), std::string::npos) << name;
}

TEST_F(InfectedViewTest, DeletingRecordsDaysAndTheStore) {
  StoreBoth();
  WriteRecord("2023-06-21", "qvt00001.ini", "Src=C:\\old.exe\r\nInfected=qvt00001.dta\r\n");
  sim.File('C', "QVT/Quarantine/2023-06-21/qvt00001.dta", "old")
      .File('C', "QVT/Quarantine/2023-06-21/notes.txt", "mine");
  TInfectedView v = Open();
  // Two records: the question counts the copies and names their files; No keeps both.
  v.SetChecked(0, true);
  v.SetChecked(1, true);
  answer = mrNo;
  v.sbDeleteFilesClick();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), u"$QVT76032$QVT7604\r\n" + v.lvFiles[0].Shown + u"\r\n" +
                              v.lvFiles[1].Shown);
  EXPECT_EQ(v.lvFiles.size(), 2u);
  answer = mrYes;
  v.SetChecked(0, false);
  // One record of the newest day: the question names its file.
  v.sbDeleteFilesClick();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), u"$QVT7601 C:\\Data\\b.dll$QVT7602");
  ASSERT_EQ(v.lvFiles.size(), 1u);
  EXPECT_FALSE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00002.dta")));
  EXPECT_FALSE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00002.ini")));
  EXPECT_TRUE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00001.dta")));

  // A folder that is no day of this store is refused.
  EXPECT_FALSE(v.DeleteDayFolder(u"C:\\Data"));
  EXPECT_EQ(boxes.back(), u"$QVT0635 C:\\Data $QVT0476");
  EXPECT_TRUE(fs::exists(Host("Data/a.exe")));
  // A day that keeps a file of its own stays, and the store cannot be emptied past it.
  v.SelectDay(0);
  v.mbDeleteFolderClick();
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[boxes.size() - 2], u"$QVT0165 2023-06-21 ($QVT6588 1)?");
  EXPECT_EQ(boxes.back(), u"$QVT0685 2023-06-21");
  EXPECT_TRUE(fs::exists(Host("QVT/Quarantine/2023-06-21/notes.txt")));
  EXPECT_FALSE(fs::exists(Host("QVT/Quarantine/2023-06-21/qvt00001.ini")));
  EXPECT_EQ(v.TekInfectedDir(), u"2023-06-22");  // the newest shown again
  v.mbClearQurantineClick();
  EXPECT_EQ(boxes[boxes.size() - 2], u"$QVT0625 ($QVT6587 2, $QVT6588 1)?");
  EXPECT_EQ(boxes.back(), u"$QVT0670 ");
  fs::remove(Host("QVT/Quarantine/2023-06-21/notes.txt"));
  v.mbClearQurantineClick();
  EXPECT_EQ(boxes.back(), u"$QVT0627");
  EXPECT_TRUE(v.lbDirList.Items.empty());
  EXPECT_TRUE(v.lvFiles.empty());
  EXPECT_FALSE(v.mbDeleteFolder.Enabled || v.mbClearQurantine.Enabled);
  EXPECT_TRUE(fs::exists(Host("QVT/Quarantine")));
  v.mbClearQurantineClick();
  EXPECT_EQ(boxes.back(), u"$QVT0526 ");

  // A base folder outside the program's folder keeps its days.
  ShellSettings().QuarantineBaseFolder = u"C:\\Elsewhere\\";
  StoreBoth();
  TInfectedView other = Open();
  ASSERT_EQ(other.lbDirList.Items.size(), 1u);
  other.mbDeleteFolderClick();
  EXPECT_EQ(boxes.back(), u"$QVT0685 2023-06-22");
  EXPECT_TRUE(fs::exists(Host("Elsewhere/Quarantine/2023-06-22/qvt00001.ini")));
}

// With nothing ticked Restore and Delete act on the selected row, which stays with its record
// through a new sort, and name its file in the question; with nothing selected either they say so.
TEST_F(InfectedViewTest, RestoreAndDeleteActOnTheSelectedRowWhenNothingIsTicked) {
  StoreBoth();
  fs::remove(Host("Data/a.exe"));
  fs::remove(Host("Data/b.dll"));
  TInfectedView v = Open();
  v.sbRestoreFileClick();
  v.sbDeleteFilesClick();
  EXPECT_EQ(boxes, (std::vector<String>{u"$QVT2812", u"$QVT2812"}));
  v.Select(0);
  v.SortBy(1);  // Dropper (b.dll) before Trojan.A (a.exe)
  ASSERT_EQ(v.Selected, 1);
  EXPECT_EQ(v.lvFiles[1].Src, u"C:\\Data\\a.exe");
  v.sbRestoreFileClick();
  EXPECT_EQ(boxes.back(), u"$QVT0134 C:\\Data\\a.exe?");
  EXPECT_EQ(testsupport::ReadHostFile(Host("Data/a.exe")), "MZ first");
  EXPECT_FALSE(fs::exists(Host("Data/b.dll")));
  v.Select(0);
  v.sbDeleteFilesClick();
  EXPECT_EQ(boxes.back(), u"$QVT7601 C:\\Data\\b.dll$QVT7602");
  ASSERT_EQ(v.lvFiles.size(), 1u);
  EXPECT_EQ(v.lvFiles[0].Src, u"C:\\Data\\a.exe");
  EXPECT_FALSE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00002.ini")));
}

// A file goes back onto the machine it was taken from only. In the program's store on this
// computer: a record of this computer's file (the user's own, named while the simulated machine is
// examined) is refused there and restored onto this computer by its host path; the machine's
// record is restored there and refused on this computer, where its Windows path names a file of
// this computer; a record that names its machine but a place on the drives of this computer's
// folders is refused; one that names no machine is written only after the question, by the host
// path it would write.
TEST_F(InfectedViewTest, RestoreWritesOntoTheRecordsOwnMachineOnly) {
  const std::string mine = dir / "mine/tool.exe";
  testsupport::WriteHostFile(mine, "MZ mine");
  // The simulated machine's files at the Windows paths of files of this computer.
  const std::string rel = (dir / "theirs/evil.exe").substr(1),
                    relOld = (dir / "old/old.exe").substr(1);
  auto winPath = [](const std::string& ARel) {
    return u"C:\\" + ReplaceAll(UTF8ToString(ARel), u"/", u"\\");
  };
  const String theirs = winPath(rel), old = winPath(relOld);
  sim.File('C', rel, "MZ theirs");
  ShellSettings().QuarantineBaseFolder =
      NormalizeDir(UserFileName(UTF8ToString(dir / "store"), true));
  ASSERT_TRUE(CopyToInfected(UserFileName(UTF8ToString(mine)), u"x", u"Quarantine"));
  ASSERT_TRUE(CopyToInfected(theirs, u"x", u"Quarantine"));
  const std::string day = dir / "store/Quarantine/2023-06-22/";
  const std::string simFolder = fs::canonical(sim.folder()).string();
  const String planted =
      NormalizeDir(platform::HostPathToDrivePath(platform::RunTempDir())) + u"planted.exe";
  testsupport::WriteHostFile(day + "qvt00003.ini",
                             "[InfectedFile]\r\nSrc=" + UTF8Encode(planted) +
                                 "\r\nInfected=qvt00002.dta\r\nMachine=Simulated\r\n"
                                 "MachineFolder=" +
                                 simFolder + "\r\n");
  // (with the data's size and digest, as the record of that data file has them)
  TIniFile second(UserFileName(UTF8ToString(day + "qvt00002.ini")));
  testsupport::WriteHostFile(
      day + "qvt00004.ini",
      "[InfectedFile]\r\nSrc=" + UTF8Encode(old) + "\r\nInfected=qvt00002.dta\r\nSize=" +
          UTF8Encode(second.ReadString(u"InfectedFile", u"Size", u"")) +
          "\r\nMD5=" + UTF8Encode(second.ReadString(u"InfectedFile", u"MD5", u"")) + "\r\n");
  fs::remove(mine);
  fs::remove(Host(rel));
  const String hostMachine = u"$QVT3110 (" + platform::Host().hostName + u")";
  {
    TInfectedView v = Open();
    ASSERT_EQ(v.lvFiles.size(), 4u);
    v.CheckAll();
    v.sbRestoreFileClick();
  }
  EXPECT_EQ(testsupport::ReadHostFile(Host(rel)), "MZ theirs");
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(Logged(u"$QVT6582 " + UTF8ToString(mine) + u" (" + hostMachine + u")", ltError));
  EXPECT_TRUE(Logged(
      u"$QVT2232 " + DisplayFileName(planted) + u" ($QVT3112 " + UTF8ToString(simFolder) + u")",
      ltError));
  EXPECT_EQ(boxes, (std::vector<String>{
                       u"$QVT0136?", u"$QVT6583 " + UTF8ToString(Host(relOld)) + u"?",
                       u"$QVT7021: 2 $QVT7022 4\r\n$QVT6582 " + UTF8ToString(mine) + u" (" +
                           hostMachine + u")\r\n$QVT2232 " + DisplayFileName(planted) +
                           u" ($QVT3112 " + UTF8ToString(simFolder) + u")"}));
  EXPECT_EQ(testsupport::ReadHostFile(Host(relOld)), "MZ theirs");

  // This computer examined, the same store.
  fs::remove(Host(rel));
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  ShellSettings().QuarantineBaseFolder = NormalizeDir(platform::HostPathToDrivePath(dir / "store"));
  log.clear();
  TInfectedView v = Open();
  ASSERT_EQ(v.lvFiles.size(), 4u);
  auto row = [&v](const String& AShown) {
    return std::find_if(v.lvFiles.begin(), v.lvFiles.end(),
                        [&](const TInfectedRecord& r) { return r.Shown == AShown; });
  };
  ASSERT_NE(row(UTF8ToString(mine)), v.lvFiles.end());
  EXPECT_EQ(row(UTF8ToString(mine))->Machine, hostMachine);
  EXPECT_EQ(v.RestoreRecord(*row(UTF8ToString(mine))), TRestoreResult::Restored);
  EXPECT_EQ(testsupport::ReadHostFile(mine), "MZ mine");
  ASSERT_NE(row(theirs), v.lvFiles.end());
  EXPECT_EQ(v.RestoreRecord(*row(theirs)), TRestoreResult::Refused);
  EXPECT_FALSE(fs::exists(dir / "theirs"));
  EXPECT_TRUE(
      Logged(u"$QVT6582 " + theirs + u" ($QVT3112 " + UTF8ToString(simFolder) + u")", ltError));
  // No to the question of a record without its machine: nothing written, and said.
  answer = mrNo;
  ASSERT_NE(row(old), v.lvFiles.end());
  EXPECT_EQ(v.RestoreRecord(*row(old)), TRestoreResult::Refused);
  EXPECT_TRUE(Logged(u"$QVT6584 " + UTF8ToString(dir / "old/old.exe"), ltPlain));
  EXPECT_FALSE(fs::exists(dir / "old"));
}

TEST_F(InfectedViewTest, ArchiveHoldsTheCheckedRecordsAndTheInfoFiles) {
  StoreBoth(u"Infected");
  sim.File('C', "Data/info.txt", "about this machine");
  TInfectedView v = Open(u"Infected");
  // Nothing checked: said, nothing asked.
  v.sbCreateArchiveClick();
  EXPECT_EQ(boxes.back(), u"$QVT0120");
  String asked;
  SetFileDialogService(
      {[&](const String& title, const String& filter, const String& name, const String& ext) {
         asked = title + u"|" + filter + u"|" + name + u"|" + ext;
         return String(u"C:\\Out\\virus.zip");
       },
       nullptr});
  v.CheckAll();
  v.sbCreateArchiveClick();
  EXPECT_EQ(asked, u"$QVT0782|$QVT0068|virus.zip|zip");
  Zip z = ZipMembers(Host("Out/virus.zip"), "qvtqr");
  ASSERT_EQ(z.size(), 4u) << z.begin()->first;
  EXPECT_EQ(z["2023-06-22/qvt00001.dta"], "MZ first");
  EXPECT_EQ(z["2023-06-22/qvt00002.dta"], "MZ second one");
  EXPECT_EQ(z["2023-06-22/qvt00002.ini"],
            testsupport::ReadHostFile(Host("QVT/Infected/2023-06-22/qvt00002.ini")));
  // Encrypted: without the password nothing can be read.
  EXPECT_EQ(ZipMembers(Host("Out/virus.zip"), "").begin()->first.rfind("ERROR", 0), 0u);

  // The script form: every record of the newest day and the info files; one that cannot be read
  // is said and makes the answer false, the rest is still packed.
  EXPECT_FALSE(ArchiveQuarantineFolder(u"Infected", u"C:\\Out\\send.zip", u"pw",
                                       u" C:\\Data\\info.txt ; C:\\Data\\none.txt"));
  EXPECT_TRUE(Logged(u"$QVT2234 C:\\Data\\none.txt", ltError));
  z = ZipMembers(Host("Out/send.zip"), "pw");
  EXPECT_EQ(z.size(), 5u);
  EXPECT_EQ(z["INFO/info.txt"], "about this machine");
  EXPECT_TRUE(
      ArchiveQuarantineFolder(u"Infected", u"C:\\Out\\send.zip", u"pw", u"C:\\Data\\info.txt"));
}

TEST_F(InfectedViewTest, ArchiveOfAnEmptyStoreIsAValidEmptyZip) {
  EXPECT_TRUE(ArchiveQuarantineFolder(u"Quarantine", u"C:\\Out\\empty.zip", u"pw", u""));
  EXPECT_EQ(fs::file_size(Host("Out/empty.zip")), 22u);
  EXPECT_TRUE(ZipMembers(Host("Out/empty.zip"), "pw").empty());
}

TEST_F(InfectedViewTest, AFailedArchiveLeavesNoPartOfItAndLosesNothing) {
  StoreBoth();
  sim.File('C', "Out/keep.zip", "the archive of yesterday");
  // The name is taken by a folder: the new archive cannot take it.
  fs::create_directories(Host("Out/busy.zip"));
  EXPECT_FALSE(ArchiveQuarantineFolder(u"Quarantine", u"C:\\Out\\busy.zip", u"pw", u""));
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.back().second, ltError);
  EXPECT_EQ(log.back().first.rfind(u"$QVT2235 C:\\Out\\busy.zip", 0), 0u);
  // No temporary file is left beside them, the other archive and the records are as they were.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(Host("Out"))) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"busy.zip", "keep.zip"}));
  EXPECT_TRUE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00001.dta")));
  EXPECT_TRUE(fs::exists(Host("QVT/Quarantine/2023-06-22/qvt00002.ini")));
  EXPECT_EQ(testsupport::ReadHostFile(Host("Out/keep.zip")), "the archive of yesterday");
}

// The archive as others read it: the traditional ZIP encryption that bsdtar, 7z and unzip all
// open with the password.
TEST_F(InfectedViewTest, CommonToolsOpenTheArchiveWithThePassword) {
  StoreBoth();
  ASSERT_TRUE(ArchiveQuarantineFolder(u"Quarantine", u"C:\\Out\\tools.zip", u"s3cret", u""));
  const std::string zip = Host("Out/tools.zip");
  struct Tool {
    const char* probe;
    std::string extract;
  } tools[] = {
      {"bsdtar --version", "bsdtar --passphrase s3cret -xOf '" + zip + "' 2023-06-22/qvt00002.dta"},
      {"7z i", "7z x -so -ps3cret '" + zip + "' 2023-06-22/qvt00002.dta"},
      {"unzip -v", "unzip -p -P s3cret '" + zip + "' 2023-06-22/qvt00002.dta"},
  };
  int ran = 0;
  for (const Tool& t : tools) {
    if (std::system((std::string(t.probe) + " > /dev/null 2>&1").c_str()) != 0) continue;
    ++ran;
    const std::string out = dir / "out.bin";
    EXPECT_EQ(std::system((t.extract + " > '" + out + "' 2>/dev/null").c_str()), 0) << t.extract;
    EXPECT_EQ(testsupport::ReadHostFile(out), "MZ second one") << t.extract;
  }
  if (ran == 0) GTEST_SKIP() << "none of bsdtar, 7z and unzip is installed";
}

// On an image a store may lie on the image itself (QuarantineBaseFolder there): its records go
// back onto the image only, never onto this computer (a forged Src naming a file of it). The
// program's own store on this computer restores records of the image's files onto the image.
TEST(InfectedViewOnImage, ARecordRestoresOnlyOntoTheMachineWhoseStoreHoldsIt) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  const std::string cron = dir / "cron.d";
  fs::create_directories(cron);
  const String zCron = u"Z:" + ReplaceAll(UTF8ToString(cron), u"/", u"\\") + u"\\x";
  const std::string onImage = "QVT/Quarantine/2023-06-22/",
                    onHost = dir / "own/Quarantine/2023-06-22/";
  auto record = [](const std::string& at, const std::string& n, const String& src) {
    const std::string data = "* * * * * root payload " + n;
    testsupport::WriteHostFile(at + "qvt" + n + ".ini",
                               "[InfectedFile]\r\nSrc=" + UTF8Encode(src) + "\r\nInfected=qvt" + n +
                                   ".dta\r\nIs64=0\r\nSize=" + std::to_string(data.size()) +
                                   "\r\nMD5=" + UTF8Encode(CalkStrMD5(data)) + "\r\n");
    testsupport::WriteHostFile(at + "qvt" + n + ".dta", data);
  };
  record(image.root() + "/" + onImage, "00001", zCron);
  record(image.root() + "/" + onImage, "00002", u"C:\\Data\\y.exe");
  record(onHost, "00001", u"C:\\Data\\z.exe");
  testsupport::ScopedMachine machine(image.Load());
  InitThreadLogging();
  std::vector<String> log;
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer) { log.push_back(m); };
  const TShellSettings saved = ShellSettings();
  SetMessageBoxService(
      [](const String&, Integer, Cardinal, Integer, Integer, Integer) { return Word(mrYes); });
  SetQuarantineClock([] { return EncodeDate(2023, 6, 22) + 0.5; });
  auto restoreAll = [](const String& base) {
    ShellSettings().QuarantineBaseFolder = base;
    TInfectedView v;
    EXPECT_TRUE(v.Execute(u"Quarantine", u"$QVT0325", false));
    v.CheckAll();
    v.sbRestoreFileClick();
  };
  restoreAll(u"C:\\QVT\\");
  EXPECT_FALSE(fs::exists(cron + "/x"));
  EXPECT_TRUE(std::find_if(log.begin(), log.end(), [&](const String& m) {
                return m.rfind(u"$QVT2232 " + zCron + u" (the record lies on the examined disk",
                               0) == 0;
              }) != log.end());
  EXPECT_EQ(testsupport::ReadHostFile(image.root() + "/Data/y.exe"),
            "* * * * * root payload 00002");
  restoreAll(NormalizeDir(UserFileName(UTF8ToString(dir / "own"), true)));
  EXPECT_EQ(testsupport::ReadHostFile(image.root() + "/Data/z.exe"),
            "* * * * * root payload 00001");
  SetQuarantineClock(nullptr);
  SetMessageBoxService(nullptr);
  ThreadLogger()->OnAddToLog = nullptr;
  ShellSettings() = saved;
}

}  // namespace
