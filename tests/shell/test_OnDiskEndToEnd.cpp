// What the program says it wrote is on the disk, through the program as a user runs it: two runs
// at once on one program folder keep every quarantine record and every undo record of each
// other; a record that does not fit on the disk (or a store on a read-only one) is said with its
// reason, counted in the exit code, and its file is never deleted; a saved log that cannot be
// written is said on standard error; a registry change of an image is said written only once its
// hive file is, and said not written where that fails; the examined machine's computer name makes
// one folder of the store; a link of an image that leads out of it is never listed.
//
// The full and read-only disks are small tmpfs mounts the test makes (support/SmallDisk.h), which
// needs root; without it those cases say they cannot run here. The other cases fail a write by
// what stands in its way (a folder where the hive's new copy goes, a file where the store's folder
// goes, /dev/full), which needs nothing.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/zBackupEngine.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "support/HostWatch.h"
#include "support/ImageFixture.h"
#include "support/NtfsDisk.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/SmallDisk.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/EngineDb.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::HostDrivePath;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

std::string Drive(const fs::path& APath) { return UTF8Encode(HostDrivePath(APath.string())); }

// The keys of a record's description (UTF-16 with its mark, as the program writes it).
std::map<std::string, std::string> ReadRecord(const fs::path& AIni) {
  const std::string bytes = ReadHostFile(AIni.string());
  String text;
  for (size_t i = bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF ? 2 : 0; i + 1 < bytes.size();
       i += 2)
    text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
  std::map<std::string, std::string> keys;
  for (const std::string& line : testsupport::Lines(UTF8Encode(text))) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Every file of the record files below a store folder, by name.
std::vector<fs::path> StoreFiles(const fs::path& AStore) {
  std::vector<fs::path> files;
  if (!fs::exists(AStore)) return files;
  for (const auto& e : fs::recursive_directory_iterator(AStore))
    if (e.is_regular_file() && e.path().filename().string().rfind("qvt", 0) == 0)
      files.push_back(e.path());
  return files;
}

size_t CountLines(const std::vector<std::string>& ALines, const std::string& AText) {
  return size_t(std::count_if(ALines.begin(), ALines.end(), [&](const std::string& l) {
    return l.find(AText) != std::string::npos;
  }));
}

bool AnyLineStarts(const std::vector<std::string>& ALines, const std::string& AText) {
  return std::any_of(ALines.begin(), ALines.end(),
                     [&](const std::string& l) { return l.rfind(AText, 0) == 0; });
}

class OnDiskEndToEnd : public testsupport::ProgramTest {
 protected:
  // Two runs of the program at once on its one folder, each with its arguments and a spool log of
  // its own; each waits in its script for the other (a file each one writes) before its work.
  struct TwoRuns {
    ProgramResult a, b;
    std::vector<std::string> logA, logB;
  };
  TwoRuns RunTwoAtOnce(const std::vector<std::string>& AArgsA,
                       const std::vector<std::string>& AArgsB) {
    TwoRuns r;
    auto start = [&](const std::vector<std::string>& AArgs, const fs::path& ASpool) {
      testsupport::ProgramRun run;
      run.args = AArgs;
      run.args.push_back("SpoolLog=" + ASpool.string());
      run.timeoutSec = 240;
      return testsupport::RunProgram(prog / "qvt", run);
    };
    const fs::path spoolA = root / "a.log", spoolB = root / "b.log";
    std::thread other([&] { r.b = start(AArgsB, spoolB); });
    r.a = start(AArgsA, spoolA);
    other.join();
    r.logA = testsupport::Lines(ReadHostFile(spoolA.string()));
    r.logB = testsupport::Lines(ReadHostFile(spoolB.string()));
    return r;
  }
  // The lines of a script that waits until the other run is as far: it says it is ready (a file
  // of the marks folder), then waits for the other's.
  static std::string Meet(const std::string& AMe, const std::string& AOther, const fs::path& AMarks,
                          const std::string& AMarksOnMachine) {
    return "  AddLineToTxtFile('" + (AMarks / (AMe + ".ready")).string() + "', 'ready');\n" +
           "  while not FileExists('" + AMarksOnMachine + "\\" + AOther +
           ".ready') do SleepMS(2);\n";
  }
  fs::path WriteScript(const std::string& AName, const std::string& AText) {
    const fs::path p = root / AName;
    WriteHostFile(p.string(), AText);
    return p;
  }
};

// Two scripts at once quarantine forty files each into the one store: every file said copied has
// a whole record of its own (its description and its data file, the file's bytes), and no record
// of one run took the place of the other's.
TEST_F(OnDiskEndToEnd, TwoRunsAtOnceKeepEveryQuarantineRecord) {
  constexpr int kFiles = 40;
  const fs::path files = root / "files", marks = root / "marks";
  fs::create_directories(marks);
  std::map<std::string, std::string> content;  // host path -> bytes
  for (const char* run : {"a", "b"})
    for (int i = 1; i <= kFiles; ++i) {
      const fs::path f = files / (std::string(run) + std::to_string(i) + ".exe");
      content[f.string()] = "MZ quarantined by run " + std::string(run) + " " + std::to_string(i);
      WriteHostFile(f.string(), content[f.string()]);
    }
  auto script = [&](const std::string& AMe, const std::string& AOther) {
    return WriteScript(AMe + ".pas",
                       "var i : integer;\nbegin\n" + Meet(AMe, AOther, marks, Drive(marks)) +
                           "  for i := 1 to " + std::to_string(kFiles) +
                           " do\n    if not QuarantineFile('" + Drive(files) + "\\" + AMe +
                           "' + IntToStr(i) + '.exe', 'two runs') then\n"
                           "      AddToLog('NOT STORED ' + IntToStr(i));\nend.\n");
  };
  const TwoRuns r = RunTwoAtOnce({"SCRIPT=" + script("a", "b").string()},
                                 {"SCRIPT=" + script("b", "a").string()});
  ASSERT_FALSE(r.a.timedOut || r.b.timedOut);
  EXPECT_EQ(r.a.exitCode, 0) << r.a.err;
  EXPECT_EQ(r.b.exitCode, 0) << r.b.err;
  for (const auto* log : {&r.logA, &r.logB}) {
    EXPECT_EQ(CountLines(*log, "Copied to the quarantine"), size_t(kFiles));
    EXPECT_EQ(CountLines(*log, "NOT STORED"), 0u);
  }
  std::set<std::string> stored;
  size_t data = 0;
  for (const fs::path& f : StoreFiles(prog / "Quarantine")) {
    if (f.extension() == ".dta") ++data;
    if (f.extension() != ".ini") continue;
    SCOPED_TRACE(f.string());
    std::map<std::string, std::string> rec = ReadRecord(f);
    ASSERT_EQ(rec.count("Is64"), 1u);  // whole: its last key is there
    const std::string host = rec["HostSrc"];
    EXPECT_TRUE(stored.insert(host).second) << "stored twice";
    EXPECT_EQ(ReadHostFile((f.parent_path() / rec["Infected"]).string()), content[host]);
  }
  EXPECT_EQ(stored.size(), content.size());
  EXPECT_EQ(data, content.size());  // no data file without its record
}

// A file the store holds already is found by its digest among the day's records, in the run that
// stored it and in a later one, said so, and stored once; the same file with other bytes is
// another file and gets a record of its own (its copy is what a deletion would lose).
TEST_F(OnDiskEndToEnd, AFileAlreadyInTheStoreIsSaidSoAndStoredOnce) {
  const fs::path files = root / "files", store = root / "store";
  const fs::path a = files / "a.exe", c = files / "c.exe";
  WriteHostFile(a.string(), "MZ first bytes of a");
  WriteHostFile(c.string(), "MZ the bytes of c");
  auto quarantine = [&](const std::vector<fs::path>& AFiles) {
    std::string text = "begin\n";
    for (const fs::path& f : AFiles)
      text += "  if not QuarantineFile('" + Drive(f) + "', 'twice') then AddToLog('NOT STORED');\n";
    return RunScript(text + "end.\n", {"QuarantineBaseFolder=" + store.string()});
  };
  const std::string already = "Already in the quarantine, not stored again (";
  ProgramResult r = quarantine({a, a, c});
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_EQ(CountLines(log, "Copied to the quarantine"), 2u) << Log();
  EXPECT_EQ(CountLines(log, already + a.string() + ")"), 1u) << Log();
  EXPECT_EQ(CountLines(log, "NOT STORED"), 0u) << Log();

  WriteHostFile(a.string(), "MZ other bytes of a");
  r = quarantine({c, a});
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_EQ(CountLines(log, already + c.string() + ")"), 1u) << Log();
  EXPECT_EQ(CountLines(log, "Copied to the quarantine (" + a.string() + ")"), 1u) << Log();

  std::multiset<std::string> held;  // the bytes each record holds
  for (const fs::path& f : StoreFiles(store / "Quarantine"))
    if (f.extension() == ".ini")
      held.insert(ReadHostFile((f.parent_path() / ReadRecord(f)["Infected"]).string()));
  EXPECT_EQ(held, (std::multiset<std::string>{"MZ first bytes of a", "MZ other bytes of a",
                                              "MZ the bytes of c"}));
}

// On a Windows disk mounted with ntfs-3g a file's attributes are NTFS's own: they are read from
// there (a stream of the name Samba's attribute has does not stand for them) and written there,
// never into a stream of the file.
TEST_F(OnDiskEndToEnd, TheAttributesOfAnNtfsDiskAreNtfsOwn) {
  testsupport::NtfsDisk disk((root / "ntfs").string(), 16);
  if (!disk.Mounted()) GTEST_SKIP() << "not available here: " << disk.Why();
  const fs::path img = disk.Folder();
  {
    testsupport::ImageFixture image(img.string());
    image.File("Data/marked.txt", "hidden and system").File("Data/plain.txt", "nothing set");
    ASSERT_TRUE(image.Load());
  }
  const std::string marked = (img / "Data" / "marked.txt").string(),
                    plain = (img / "Data" / "plain.txt").string();
  const uint8_t hiddenSystem[4] = {0x26, 0, 0, 0};  // HIDDEN | SYSTEM | ARCHIVE
  ASSERT_EQ(setxattr(marked.c_str(), "system.ntfs_attrib", hiddenSystem, 4, 0), 0);
  // What another tool may have left: a stream named as Samba's attribute, saying read-only.
  ASSERT_EQ(setxattr(marked.c_str(), "user.DOSATTRIB", "0x1", 4, 0), 0);
  ProgramResult r = RunScript(
      "begin\n"
      "  AddToLog('MARKED ' + IntToStr(GetAttr('C:\\Data\\marked.txt')));\n"
      "  if SetAttr('C:\\Data\\plain.txt', 2) then AddToLog('SET');\n"
      "  AddToLog('PLAIN ' + IntToStr(GetAttr('C:\\Data\\plain.txt')));\n"
      "end.\n",
      {"MACHINE=" + img.string()});
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_TRUE(HasLine(log, "MARKED 38")) << Log();
  EXPECT_TRUE(HasLine(log, "SET")) << Log();
  EXPECT_TRUE(HasLine(log, "PLAIN 2")) << Log();
  uint8_t now[4] = {};
  ASSERT_EQ(getxattr(plain.c_str(), "system.ntfs_attrib", now, 4), 4);
  EXPECT_EQ(now[0] & 0x27, 0x02);  // hidden, as Windows reads it
  EXPECT_LT(getxattr(plain.c_str(), "user.DOSATTRIB", nullptr, 0), 0);  // no stream was made
}

// Two scripts at once run a wizard whose twelve fixes each change a value, every fix recorded for
// undo: the undo file holds the records of both runs, each value with what it held on its own
// machine.
TEST_F(OnDiskEndToEnd, TwoRunsAtOnceKeepEveryUndoRecord) {
  constexpr int kFixes = 12;
  std::vector<qvtdb::ScriptSrc> scripts;
  for (int i = 1; i <= kFixes; ++i) {
    // The first check waits for the other run: both hold the undo file as it was before either
    // fixed anything.
    const std::string meet =
        i > 1 ? std::string()
              : "  me := RegKeyStrParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtTwoRuns', 'Me');\n"
                "  if me = 'a' then other := 'b' else other := 'a';\n"
                "  AddLineToTxtFile('M:\\' + me + '.ready', 'ready');\n"
                "  while not FileExists('M:\\' + other + '.ready') do SleepMS(2);\n";
    scripts.push_back(
        {uint16_t(i), "fix " + std::to_string(i),
         "function Check : integer; var me, other : string;\nbegin\n" + meet +
             "  Result := 2;\nend;\n"
             "function Fix : integer; begin RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', "
             "'SOFTWARE\\QvtTwoRuns', 'V" +
             std::to_string(i) +
             "', 1); Result := 1; end;\n"
             "function Check64 : integer; begin Result := Check; end;\n"
             "function Fix64 : integer; begin Result := Fix; end;"});
  }
  TBytes db;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildScriptFile(scripts, 4, 46000, db, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput((prog / "BASE" / "t64.qvt").string(), db, error)) << error;
  // Two machines whose values tell their records apart; one marks folder both reach as M:.
  std::vector<std::string> machines;
  for (const char* me : {"a", "b"}) {
    testsupport::SimMachine sim((root / (std::string("sim") + me)).string());
    std::string reg = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtTwoRuns]\r\n\"Me\"=\"" +
                      std::string(me) + "\"\r\n";
    for (int i = 1; i <= kFixes; ++i) {
      char dword[16];
      std::snprintf(dword, sizeof dword, "%08x", (*me == 'a' ? 100 : 200) + i);
      reg += "\"V" + std::to_string(i) + "\"=dword:" + dword + "\r\n";
    }
    sim.RegFile("two.reg", reg + "\r\n").Volume('M', "../marks").Folder('C', "Windows");
    sim.WriteIni();
    machines.push_back(sim.folder());
  }
  const fs::path script = WriteScript(
      "wizard.pas",
      "begin\n  AddToLog('fixed: ' + IntToStr(ExecuteWizard('t64', 1, 1, true)));\nend.\n");
  const TwoRuns r = RunTwoAtOnce({"MACHINE=" + machines[0], "SCRIPT=" + script.string()},
                                 {"MACHINE=" + machines[1], "SCRIPT=" + script.string()});
  ASSERT_FALSE(r.a.timedOut || r.b.timedOut);
  EXPECT_TRUE(HasLine(r.logA, "fixed: " + std::to_string(kFixes))) << r.a.err;
  EXPECT_TRUE(HasLine(r.logB, "fixed: " + std::to_string(kFixes))) << r.b.err;
  const std::string undo = ReadHostFile((prog / "Backup" / "t64.zbk").string());
  TMemoryStream ms;
  ms.WriteBuffer(undo.data(), Int64(undo.size()));
  TZBackupEngine records;
  ASSERT_TRUE(records.LoadBackupDB(ms)) << UTF8Encode(records.LastError());
  std::multiset<std::string> held, want;
  for (const TZBackupEngine::TEntry& e : records.BackupDB())
    held.insert(UTF8Encode(e.Rec->X3 + u"=" + e.Rec->X4));
  for (int i = 1; i <= kFixes; ++i)
    for (int base : {100, 200})
      want.insert("V" + std::to_string(i) + "=" + std::to_string(base + i));
  EXPECT_EQ(held, want);
}

// The store on a disk with room for the data file but not for its description, then with none:
// each record is said not made, with the reason, the run ends with 8 and the store holds nothing;
// a scan that deletes what it finds keeps the file it could not copy aside. The store on a
// read-only disk: the same; and a saved log there is said lost.
TEST_F(OnDiskEndToEnd, ARecordThatDoesNotFitIsSaidAndItsFileKept) {
  testsupport::SmallDisk disk((root / "disk").string(), 64);
  if (!disk.Mounted()) GTEST_SKIP() << "not available here: " << disk.Why();
  const fs::path data = root / "data", eicar = data / "eicar.com";
  WriteHostFile(eicar.string(), testsupport::kEicar);
  const std::string store = "QuarantineBaseFolder=" + disk.Folder();
  const std::string quarantine = "begin\n  if QuarantineFile('" + Drive(eicar) +
                                 "', 'full') then AddToLog('STORED') else AddToLog('NOT STORED');\n"
                                 "end.\n";
  const struct {
    const char* name;
    size_t free;           // bytes the disk has left
    const char* recordOf;  // the file the reason names
  } cases[] = {{"room for the data only", 4096, "qvt00001.ini"},
               {"no room at all", 0, "qvt00001.dta"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(disk.Fill(c.free));
    ProgramResult r = RunScript(quarantine, {store});
    EXPECT_EQ(r.exitCode, 8) << Log();
    EXPECT_TRUE(HasLine(log, "NOT STORED")) << Log();
    EXPECT_FALSE(HasLine(log, "Copied to the quarantine")) << Log();
    EXPECT_TRUE(HasLine(log, "Not quarantined, its record could not be written: " + eicar.string(),
                        std::string(c.recordOf) + ": error 112, There is not enough space"))
        << Log();
    EXPECT_EQ(StoreFiles(disk.Folder()), std::vector<fs::path>{});
  }
  // A scan that deletes the virus it finds, with its copy kept aside first.
  ASSERT_TRUE(disk.Fill(4096));
  ProgramResult r =
      Run({"RUN=Y", "DelVir=Y", "UseInfected=Y", "ScanProcess=N", "RootKitDetect=N",
           "KeyloggerSearch=N", "ScanSystem=N", "ScanSystemIPU=N", store, data.string()});
  EXPECT_EQ(r.exitCode, 1) << Log();  // a virus found comes first
  EXPECT_EQ(ReadHostFile(eicar.string()), testsupport::kEicar) << Log();
  EXPECT_TRUE(HasLine(log, "Not quarantined, its record could not be written: " + eicar.string()))
      << Log();
  EXPECT_FALSE(HasLine(log, "Copied to the quarantine")) << Log();
  EXPECT_EQ(StoreFiles(disk.Folder()), std::vector<fs::path>{});

  // The same disk read-only: no record, and the spool log named there is lost and said so.
  ASSERT_TRUE(disk.Fill(64 * 1024 - 8192));
  ASSERT_TRUE(disk.SetReadOnly(true));
  r = RunScript(quarantine, {store});
  EXPECT_EQ(r.exitCode, 8) << Log();
  EXPECT_TRUE(HasLine(log, "Not quarantined, its record could not be written: " + eicar.string()))
      << Log();
  const fs::path script = WriteScript("hello.pas", "begin AddToLog('hello'); end.\n");
  r = testsupport::RunWithArgs(
      prog / "qvt", {"SCRIPT=" + script.string(), "SpoolLog=" + disk.Folder() + "/spool.log"});
  EXPECT_EQ(r.exitCode, 8) << r.err;
  EXPECT_NE(r.err.find("The log could not be written to its file, its lines are lost: " +
                       disk.Folder() + "/spool.log (error 5"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(disk.SetReadOnly(false));
}

// Where nothing needs root: a store whose folder cannot be made (a file stands where it goes), and
// the spool log on a device that is always full.
TEST_F(OnDiskEndToEnd, ARecordOrALogThatCannotBeWrittenIsSaidAndCounted) {
  const fs::path victim = root / "data" / "x.exe";
  WriteHostFile(victim.string(), "MZ keep me");
  WriteHostFile((root / "stands").string(), "a file where the store's folder goes");
  ProgramResult r = RunScript("begin\n  if not QuarantineFile('" + Drive(victim) +
                                  "', 'x') then AddToLog('NOT STORED');\nend.\n",
                              {"QuarantineBaseFolder=" + (root / "stands" / "store").string()});
  EXPECT_EQ(r.exitCode, 8) << Log();
  EXPECT_TRUE(HasLine(log, "NOT STORED")) << Log();
  EXPECT_TRUE(HasLine(log, "Not quarantined, its record could not be written: " + victim.string()))
      << Log();
  EXPECT_FALSE(HasLine(log, "Copied to the quarantine")) << Log();

  const fs::path script = WriteScript("hello.pas", "begin AddToLog('hello'); end.\n");
  r = testsupport::RunWithArgs(prog / "qvt", {"SCRIPT=" + script.string(), "SpoolLog=/dev/full"});
  EXPECT_EQ(r.exitCode, 8) << r.err;
  EXPECT_EQ(CountLines(testsupport::Lines(r.err),
                       "The log could not be written to its file, its lines are lost: /dev/full "
                       "(error 112, There is not enough space on the disk)"),
            1u)
      << r.err;
}

// Twenty values written into an image's hive: while the hive's new copy cannot be made (a folder
// stands at its name) no line says a value written, each says it is not on the disk, and the run
// ends with 8; once it can, each is said written after the hive is.
TEST_F(OnDiskEndToEnd, ARegistryChangeOfAnImageIsSaidWrittenOnlyOnceItsHiveIs) {
  const fs::path img = root / "img";
  {
    testsupport::ImageFixture image(img.string());
    image.Load();
  }
  const fs::path software = img / "Windows" / "System32" / "config" / "SOFTWARE";
  const std::string before = ReadHostFile(software.string());
  const std::string write =
      "var i : integer;\nbegin\n  for i := 1 to 20 do\n"
      "    RegKeyIntParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\\QvtLines', 'V' + IntToStr(i), i);\n"
      "end.\n";
  fs::create_directories(software.string() + ".qvtnew");
  ProgramResult r = RunScript(write, {"MACHINE=" + img.string()});
  EXPECT_EQ(r.exitCode, 8) << Log();
  EXPECT_FALSE(AnyLineStarts(log, "Value written:")) << Log();
  for (int i = 1; i <= 20; ++i)
    EXPECT_TRUE(
        HasLine(log, "Not on the disk, its hive file could not be written: Value written: V" +
                         std::to_string(i) + " in HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtLines"))
        << i << "\n"
        << Log();
  EXPECT_EQ(ReadHostFile(software.string()), before);

  fs::remove(software.string() + ".qvtnew");
  r = RunScript(write, {"MACHINE=" + img.string()});
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_EQ(CountLines(log, "Value written: V"), 20u) << Log();
  EXPECT_FALSE(HasLine(log, "Not on the disk")) << Log();
  EXPECT_NE(ReadHostFile(software.string()), before);
}

// The examined machine's computer name as the store's folder of NQ=Y: one folder below the store,
// whatever it holds; never the program's databases nor any folder beside the store.
TEST_F(OnDiskEndToEnd, TheExaminedComputersNameIsOneFolderOfTheStore) {
  const struct {
    const char16_t* name;
    const char* folder;
  } cases[] = {{u"..\\BASE", ".._BASE"}, {u"..", "._"}, {u"a/b:c", "a_b_c"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path img = root / ("img" + std::to_string(++n));
    {
      testsupport::ImageFixture image(img.string());
      image.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                 u"ComputerName", c.name);
      image.File("data/a.exe", "MZ of the image");
      image.Load();
    }
    ProgramResult r = RunScript(
        "begin if QuarantineFile('C:\\data\\a.exe', 'nq') then AddToLog('STORED'); end.\n",
        {"MACHINE=" + img.string(), "NQ=Y"});
    EXPECT_EQ(r.exitCode, 0) << Log();
    EXPECT_TRUE(HasLine(log, "STORED")) << Log();
    const std::vector<fs::path> records = StoreFiles(prog / "Quarantine");
    ASSERT_EQ(records.size(), 2u) << Log();
    for (const fs::path& f : records)
      EXPECT_EQ(f.parent_path().parent_path(), prog / "Quarantine" / c.folder) << f;
    EXPECT_EQ(StoreFiles(prog / "BASE"), std::vector<fs::path>{});
    fs::remove_all(prog / "Quarantine");
  }
}

// An image whose folders are links out of it, to this computer's folders (by an absolute path and
// by "../"): a name below them, in another case than the file there has, is looked up without
// listing the folder they lead to, and nothing of it is seen.
TEST_F(OnDiskEndToEnd, ALinkOfAnImageThatLeadsOutIsNeverListed) {
  const fs::path img = root / "img", outside = root / "outside";
  {
    testsupport::ImageFixture image(img.string());
    image.Load();
  }
  WriteHostFile((outside / "x.exe").string(), "MZ of this computer");
  fs::create_directory_symlink(outside, img / "esc");
  fs::create_directory_symlink("../outside", img / "esc2");
  testsupport::HostWatch watch(outside.string());
  ASSERT_TRUE(watch.Watching());
  ProgramResult r = RunScript(
      "begin\n"
      "  if FileExists('C:\\esc\\X.EXE') then AddToLog('SEEN 1');\n"
      "  if FileExists('C:\\esc2\\X.EXE') then AddToLog('SEEN 2');\n"
      "  if FileExists('C:\\esc\\x.exe') then AddToLog('SEEN 3');\n"
      "  if FileExists('C:\\esc2\\sub\\Y.EXE') then AddToLog('SEEN 4');\n"
      "  AddToLog('LOOKED');\n"
      "end.\n",
      {"MACHINE=" + img.string()});
  EXPECT_TRUE(HasLine(log, "LOOKED")) << Log();
  EXPECT_FALSE(HasLine(log, "SEEN")) << Log();
  EXPECT_EQ(watch.Events(), std::vector<std::string>{});
  EXPECT_EQ(watch.ReadFiles(), std::vector<std::string>{});
}

// A profile's line the program does not take ends the start as an unknown option does (3), the
// file and the line named: a value that does not parse or is out of the option's range, an
// option's name alone; a value of the command line the same.
TEST_F(OnDiskEndToEnd, ProfileValuesThatDoNotParseAreRefused) {
  const fs::path script = WriteScript("ok.pas", "begin AddToLog('RAN'); end.\n");
  const struct {
    const char* profile;  // nullptr: the value on the command line
    const char* value;
    const char* said;
  } cases[] = {
      {"ScanAllFiles=Y\r\nMaxArcSize=abc\r\n", "MaxArcSize=abc",
       "A value the option does not take, in the profile %s, line 2: MaxArcSize=abc (a whole "
       "number is expected)"},
      {"UseInfected=maybe\r\n", nullptr,
       "A value the option does not take, in the profile %s, line 1: UseInfected=maybe (a yes or "
       "a no is expected: Y, N, YES, NO, 1 or 0)"},
      {"MaxArcSize=7\r\nScanAllFiles\r\n", nullptr,
       "A value the option does not take, in the profile %s, line 2: ScanAllFiles (the name of an "
       "option alone, without = and its value)"},
      {nullptr, "MaxArcSize=abc",
       "A value the option does not take: MaxArcSize=abc (a whole number is expected)"},
      // Out of the option's range: a number, a language without texts.
      {nullptr, "ScanFilesMode=9",
       "A value the option does not take: ScanFilesMode=9 (one of these values is expected: 0, "
       "1, 2)"},
      {"EvLevel=7\r\n", nullptr,
       "A value the option does not take, in the profile %s, line 1: EvLevel=7 (one of these "
       "values is expected: 0, 1, 2, 3)"},
      {nullptr, "LANG=DE",
       "A value the option does not take: LANG=DE (the code of a language whose texts the "
       "program has is expected: EN, RU)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path profile = root / ("p" + std::to_string(++n) + ".prf");
    std::vector<std::string> args = {"SCRIPT=" + script.string()};
    if (c.profile) {
      WriteHostFile(profile.string(), c.profile);
      args.push_back("PROFILE=" + profile.string());
    } else {
      args.push_back(c.value);
    }
    std::string said = c.said;
    if (const size_t at = said.find("%s"); at != std::string::npos)
      said.replace(at, 2, profile.string());
    SCOPED_TRACE(said);
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_FALSE(HasLine(log, "RAN"));
  }
  // What parses runs.
  WriteHostFile((root / "good.prf").string(), "MaxArcSize=7\r\nScanAllFiles=yes\r\nEvLevel=3\r\n");
  ProgramResult r = Run({"SCRIPT=" + script.string(), "PROFILE=" + (root / "good.prf").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasLine(log, "RAN")) << Log();
}

}  // namespace
