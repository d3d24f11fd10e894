// The quarantine script functions on a simulated machine: QuarantineFile with the names it notes
// for the boot cleaner, bare names and wildcards, the filter list; QuarantineFileF's masks, sizes,
// dates and digests; emptying the store; the automatic quarantine and the archives through the
// hooks the shell sets.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "ScriptHostFixture.h"
#include "core/zHash.h"
#include "core/zQuarantine.h"
#include "core/zScriptServices.h"
#include "rtl/IniFiles.h"

namespace fs = std::filesystem;

namespace {

using scripttest::U16;
using scripttest::U8;

// The settings, treatment links, filter list, clock and hooks are reached through free functions,
// so they live outside the fixture object. The constructor puts the settings, links, filter and
// clock into a known state before a test, and the destructor takes back the filter, the clock and
// both hooks.
class QuarantineScriptTest : public scripttest::ScriptHostTest {
 protected:
  QuarantineScriptTest() {
    ShellSettings().ProgramFolder = u"C:\\prog\\";
    fs::create_directories(
        sim.HostPath('C', "prog"));  // the quarantine's sealing key is kept there
    ShellSettings().QuarantineBaseFolder = u"C:\\qvt\\";
    ShellSettings().UseInfected = ShellSettings().EncryptedQR = ShellSettings().QrOnlyEXE = false;
    ShellSettings().NQ = false;
    TreatmentLinks() = TTreatmentLinks();
    ClearQuarantineFilter();
    // Noon of 22 June 2023: a TDateTime counts days, so 0.5 adds twelve hours. Day() and Records()
    // have the same date written into their paths and must change together with this line.
    SetQuarantineClock([] { return EncodeDate(2023, 6, 22) + 0.5; });
  }
  ~QuarantineScriptTest() override {
    SetQuarantineClock(nullptr);
    ClearQuarantineFilter();
    // The hooks a test sets capture its local variables by reference, so a hook left in place
    // would refer to dead variables once the test body has ended.
    SetAutoQuarantineRunner(nullptr);
    SetQuarantineArchiver(nullptr);
  }
  void Put(const std::string& rel, const std::string& body) {
    fs::create_directories(fs::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << body;
  }
  std::string Day() const { return sim.HostPath('C', "qvt/Quarantine/2023-06-22"); }
  // Src and comment of every record of the day, by source.
  std::map<String, String> Records() const {
    std::map<String, String> out;
    // directory_iterator throws on a missing folder; an empty map lets a test ask about records
    // before anything was stored.
    if (!fs::exists(Day())) return out;
    for (const auto& e : fs::directory_iterator(Day()))
      if (e.path().extension() == ".ini") {
        // The folder is listed through its host path, but TIniFile gets the simulated machine's
        // path to the same file.
        TIniFile f(u"C:\\qvt\\Quarantine\\2023-06-22\\" + U16(e.path().filename().string()));
        // The source path is the key, so two records of one file collapse into one entry. A
        // count() on this map is 0 or 1 and cannot show that a file was stored twice.
        out[f.ReadString(u"InfectedFile", u"Src", u"")] =
            f.ReadString(u"InfectedFile", u"Virus", u"");
      }
    return out;
  }
  std::vector<String> Noted() const {
    const TStringList& l = host->Run().QrFilesList;
    return std::vector<String>(l.begin(), l.end());
  }
  bool LoggedText(const String& text) const {
    for (const auto& [m, l] : log)
      if (m == text) return true;
    return false;
  }
};

TEST_F(QuarantineScriptTest, QuarantineFileStoresAndNotesForTheBootCleaner) {
  Put("v.exe", "MZ virus");
  ASSERT_TRUE(
      Run("begin OutRes := BoolToStr(QuarantineFile('C:\\data\\v.exe', 'cure'), True) + ',' +"
          " BoolToStr(QuarantineFile('C:\\data\\none.exe', 'x'), True); end."))
      << U8(host->LastError());
  EXPECT_EQ(U8(host->OutRes), "True,False");
  // The stored comment is the script's text behind a message code: 'cure' becomes "$QVT0981 cure".
  EXPECT_EQ(Records(), (std::map<String, String>{{u"C:\\data\\v.exe", u"$QVT0981 cure"}}));
  // A file that is not there now is still noted: the boot cleaner may find it.
  EXPECT_EQ(Noted(), (std::vector<String>{u"C:\\data\\v.exe", u"C:\\data\\none.exe"}));

  // The filter list keeps a file out of the store and out of the boot cleaner's list.
  Put("f.exe", "MZ filtered");
  // The mask is written with DATA while the file lies under data, so the filter has to match
  // without regard to case.
  ASSERT_TRUE(
      Run("begin AddQuarantineFilter('C:\\DATA\\f.*');"
          " OutRes := BoolToStr(QuarantineFile('C:\\data\\f.exe', 'x'), True); end."));
  EXPECT_EQ(U8(host->OutRes), "False");
  // The first run's record of v.exe is still in the day folder, so only this one key is checked,
  // not the whole map.
  EXPECT_EQ(Records().count(u"C:\\data\\f.exe"), 0u);
  // The list belongs to the latest run: the two names noted by the first script are gone as well.
  EXPECT_TRUE(Noted().empty());
}

TEST_F(QuarantineScriptTest, BareNamesAndWildcards) {
  sim.File('C', "Windows/tool.exe", "MZ win").File('C', "Windows/System32/tool.exe", "MZ sys");
  ASSERT_TRUE(Run("begin QuarantineFile('tool.exe', 'bare'); end."));
  const String win = GetWindowsDir() + u"tool.exe", sys = GetSystemDir() + u"tool.exe";
  // A bare name is noted as written first, then with the full path of each copy found, the Windows
  // folder before the system folder.
  EXPECT_EQ(Noted(), (std::vector<String>{u"tool.exe", win, sys}));
  // Each count is at most 1, so a sum of 2 means that both copies were stored.
  EXPECT_EQ(Records().count(win) + Records().count(sys), 2u);

  Put("w1.dll", "MZ 1");
  Put("w2.dll", "MZ 2");
  Put("sub/w3.dll", "MZ 3");
  ASSERT_TRUE(
      Run("begin OutRes := BoolToStr(QuarantineFile('C:\\data\\w*.dll', 'mask'), True); end."));
  EXPECT_EQ(U8(host->OutRes), "True");
  EXPECT_EQ(Records().count(u"C:\\data\\w1.dll") + Records().count(u"C:\\data\\w2.dll"), 2u);
  // The mask covers its own folder only; sub\w3.dll would match by name but is not reached.
  EXPECT_EQ(Records().count(u"C:\\data\\sub\\w3.dll"), 0u);
  EXPECT_TRUE(LoggedText(u"$QVT0183 C:\\data\\w1.dll"));
  EXPECT_TRUE(LoggedText(u"$QVT0183 C:\\data\\w2.dll"));
  // With a wildcard the mask itself is noted, not the files it matched.
  EXPECT_EQ(Noted(), (std::vector<String>{u"C:\\data\\w*.dll"}));
}

TEST_F(QuarantineScriptTest, QuarantineFileFChoosesByMaskSizeDateAndDigest) {
  Put("f/a.exe", std::string(100, 'a'));
  // The sizes decide the limit cases: a.exe has 100 bytes and b.DLL 2000. A maximum of 1000 leaves
  // a.exe alone, while a minimum of 101 leaves b.DLL alone, the maximum of -5 being no limit, just
  // like 0.
  Put("f/b.DLL", std::string(2000, 'b'));
  Put("f/c.txt", "text");
  Put("f/sub/d.exe", "MZ d");
  Put("other/e.exe", "MZ e");
  fs::create_directory_symlink(Host("other"), Host("f/linked"));
  fs::last_write_time(Host("f/a.exe"),
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 6));
  const std::string md5 = U8(CalkFileMD5(u"C:\\data\\f\\a.exe"));
  // args is pasted into the script call as it stands: folder, masks, whether to enter subfolders,
  // comment, smallest and largest size, earliest and latest date, a text and the MD5. Masks are
  // split at ";" or ",", trimmed and matched without case; a list with no mask left, such as ' ;
  // ', selects nothing.
  struct Case {
    std::string args;
    int count;
  } cases[] = {
      {"'C:\\data\\f', '*.exe;*.dll', False, 'm', 0, 0", 2},
      {"'C:\\data\\f', ' *.EXE , ', True, 'm', 0, 0", 2},  // sub\d.exe, never the link
      {"'C:\\data\\f', '*.exe;*.dll', True, 'm', 0, 0", 3},
      {"'C:\\data\\f', '*.exe;*.dll', False, 'm', 0, 1000", 1},
      {"'C:\\data\\f', '*.exe;*.dll', False, 'm', 101, -5", 1},
      {"'C:\\data\\f', '*.exe;*.dll', False, 'm', 0, 0, '', '01.01.2021'", 1},  // changed long ago
      {"'C:\\data\\f', '*.exe;*.dll', False, 'm', 0, 0, '01.01.2099'", 0},
      {"'C:\\data\\f', '*.exe;*.dll', False, 'm', 0, 0, '2099.01.01'", 2},  // year first: no limit
      {"'C:\\data\\f', '*.*', False, 'm', 0, 0, '', '', '', '" + md5 + "'", 1},
      {"'C:\\data\\f', '*.*', False, 'm', 0, 0, '', '', 'Copyright'", 0},
      {"'C:\\data\\missing', '*.*', True, 'm', 0, 0", 0},
      {"'C:\\data\\f', ' ; ', True, 'm', 0, 0", 0},
  };
  // The store is not emptied between cases, so a file already quarantined by an earlier case still
  // counts: the first two cases both take a.exe and both expect 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Eval("IntToStr(QuarantineFileF(" + c.args + "))"), std::to_string(c.count));
  }
  EXPECT_EQ(Records().count(u"C:\\data\\f\\sub\\d.exe"), 1u);
  // The linked file must be absent under its real path and under the path through the link.
  EXPECT_EQ(
      Records().count(u"C:\\data\\other\\e.exe") + Records().count(u"C:\\data\\f\\linked\\e.exe"),
      0u);
  // operator[] gives an empty string for a missing record, so a lost file fails the comparison
  // instead of throwing.
  EXPECT_EQ(Records()[u"C:\\data\\f\\a.exe"], u"$QVT0981 m");
}

TEST_F(QuarantineScriptTest, ClearingTodaysFolderAndTheWholeStore) {
  Put("v.exe", "MZ v");
  sim.File('C', "qvt/Quarantine/2023-06-22/old.dat", "dat")
      .File('C', "qvt/Quarantine/2023-06-22/mine.txt", "mine");
  sim.File('C', "qvt/Quarantine/2023-06-22/sub/qvt00001.ini", "x")
      .File('C', "qvt/Quarantine/2023-06-21/qvt00001.dta", "y");
  // ClearQuarantine removes the fresh record and old.dat from the day folder but neither mine.txt
  // nor the subfolder, and answers False because something is left.
  ASSERT_TRUE(
      Run("begin QuarantineFile('C:\\data\\v.exe', 'x'); OutRes := BoolToStr(ClearQuarantine, "
          "True); end."));
  EXPECT_EQ(U8(host->OutRes), "False");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Day())) left.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"mine.txt", "sub"}));
  EXPECT_EQ(Eval("BoolToStr(ClearQuarantineEx(True), True)"),
            "False");  // mine.txt keeps its folders
  EXPECT_FALSE(fs::exists(Day() + "/sub"));
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "qvt/Quarantine/2023-06-21")));
  fs::remove(Day() + "/mine.txt");
  EXPECT_EQ(Eval("BoolToStr(ClearQuarantineEx(False), True)"), "True");
  EXPECT_EQ(Eval("BoolToStr(ClearQuarantineEx(True), True)"), "True");
  EXPECT_FALSE(fs::exists(sim.HostPath('C', "qvt/Quarantine")));
}

TEST_F(QuarantineScriptTest, AutomaticQuarantineAndArchivesThroughTheShell) {
  // With no runner set the procedure logs its own name and the script still ends normally.
  EXPECT_TRUE(Run("begin ExecuteAutoQuarantine; end."));
  EXPECT_TRUE(LoggedText(u"$QVT2238 ExecuteAutoQuarantine"));
  EXPECT_EQ(Eval("BoolToStr(CreateInfectedArchive('C:\\x.zip'), True)"), "False");
  EXPECT_TRUE(LoggedText(u"$QVT2238 CreateInfectedArchive"));

  std::vector<String> calls;
  // The first call succeeds and the second throws; the call is recorded before the throw, so both
  // outcomes can be tested with one hook.
  SetAutoQuarantineRunner([&](const String& s) {
    calls.push_back(s);
    if (calls.size() > 1) throw Exception(u"collector failed");
    return true;
  });
  log.clear();
  EXPECT_TRUE(Run("begin ExecuteAutoQuarantine; end."));
  EXPECT_EQ(calls, (std::vector<String>{u"-ALL-"}));
  EXPECT_TRUE(LoggedText(u"$QVT0190") && LoggedText(u"$QVT0040"));
  log.clear();
  // An exception from the runner ends inside the procedure: the next statement still runs, and
  // only the $QVT0040 line is absent. Without the log.clear() above, the line of the previous run
  // would be found.
  EXPECT_TRUE(Run("begin ExecuteAutoQuarantine; OutRes := 'went on'; end."));
  EXPECT_EQ(U8(host->OutRes), "went on");
  EXPECT_FALSE(LoggedText(u"$QVT0040"));

  bool written = true;
  // written is captured by reference, so changing it later turns the same hook into a failing
  // archiver.
  SetQuarantineArchiver([&](const String& store, const String& name, const String& info) {
    calls.push_back(store + u"|" + name + u"|" + info);
    return written;
  });
  calls.clear();
  log.clear();
  EXPECT_EQ(Eval("BoolToStr(CreateQurantineArchive('%SystemRoot%\\q.zip', 'a.txt; b.txt'), True)"),
            "True");
  EXPECT_TRUE(LoggedText(u"$QVT1018") && LoggedText(u"$QVT1019"));
  written = false;
  EXPECT_EQ(Eval("BoolToStr(CreateInfectedArchive('C:\\i.zip'), True)"), "False");
  EXPECT_TRUE(LoggedText(u"$QVT1016"));
  EXPECT_FALSE(LoggedText(u"$QVT1017"));
  // The two functions differ in the store name they pass. %SystemRoot% is expanded before the hook
  // sees the path, and a call without a file list passes an empty text.
  EXPECT_EQ(calls, (std::vector<String>{u"Quarantine|C:\\Windows\\q.zip|a.txt; b.txt",
                                        u"Infected|C:\\i.zip|"}));
}

}  // namespace
