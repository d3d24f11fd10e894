// The whole program killed (SIGKILL) in the middle of its writes, then run again: a quarantine
// record is whole or not there (and the next quarantine of the file stores it), a hive keeps two
// backups however many runs were killed, the system-check reports and their ZIP archive are the
// old ones or the new ones, never a part. The kills come after a given number of bytes written
// (the program's test hook QVT_TEST_KILL_AFTER_BYTES) or at a line of the spool log.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/RegHive.h"
#include "support/ArcFixture.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

namespace {

// A record's description (UTF-16 with its byte-order mark) as text; ASCII is all the tests need.
std::string RecordText(const fs::path& ini) {
  const std::string b = ReadHostFile(ini.string());
  std::string t;
  for (size_t i = 2; i + 1 < b.size(); i += 2) t += b[i + 1] ? '?' : b[i];
  return b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE ? t : b;
}

class KilledRunsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases come with the full build";
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
    spool = fs::path(tmp.path()) / "run.log";
  }
  fs::path Path(const std::string& rel) const { return fs::path(tmp.path()) / rel; }
  std::string Win(const fs::path& host) const {
    return UTF8Encode(testsupport::HostDrivePath(host.string()));
  }
  // A run of the script, killed after `bytes` bytes written (0: not by the hook), when the spool
  // log holds `line` or once the program has created or opened the host file `opened` (empty: not
  // by a line, not by a file).
  ProgramResult Run(const std::string& text, uint64_t bytes, const std::string& line = "",
                    std::vector<std::string> args = {}, const std::string& opened = "") {
    const fs::path script = Path("s.pas");
    std::ofstream(script, std::ios::binary | std::ios::trunc) << text;
    fs::remove(spool);
    testsupport::ProgramRun run;
    run.args = {"SCRIPT=" + script.string(), "SpoolLog=" + spool.string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    if (bytes) run.env.push_back({"QVT_TEST_KILL_AFTER_BYTES", std::to_string(bytes)});
    if (!line.empty()) {
      run.signalWhenFile = spool.string();
      run.signalWhenText = line;
    }
    run.signalWhenOpened = opened;
    run.signal = SIGKILL;
    run.timeoutSec = 120;
    return testsupport::RunProgram(prog / "qvt", run);
  }
  // The records of the store's day folders: description text by file.
  std::vector<std::pair<fs::path, std::string>> Records() {
    std::vector<std::pair<fs::path, std::string>> out;
    if (!fs::exists(prog / "Quarantine")) return out;
    for (auto& day : fs::directory_iterator(prog / "Quarantine"))
      for (auto& f : fs::directory_iterator(day.path()))
        if (f.path().extension() == ".ini") out.emplace_back(f.path(), RecordText(f.path()));
    return out;
  }
  // Every description in the store is whole: it ends with its last key and its data file is
  // there.
  void ExpectOnlyWholeRecords() {
    for (auto& [ini, text] : Records()) {
      EXPECT_NE(text.find("Is64="), std::string::npos) << ini << " is cut off: " << text;
      fs::path data = ini;
      EXPECT_TRUE(fs::exists(data.replace_extension(".dta"))) << ini;
    }
  }
  // The whole records of a source file.
  size_t RecordsOf(const fs::path& file) {
    size_t n = 0;
    for (auto& [ini, text] : Records())
      if (text.find("Src=" + Win(file) + "\r\n") != std::string::npos &&
          text.find("Is64=") != std::string::npos)
        ++n;
    return n;
  }

  testsupport::TempDir tmp;
  fs::path prog, spool;
};

TEST_F(KilledRunsEndToEnd, AQuarantineKilledAtAnyByteStoresTheFileOnTheNextRun) {
  const fs::path sample = Path("data/sample.exe");
  std::string bytes = "MZ";
  for (size_t i = 2; i < 65536; ++i) bytes += char('a' + i % 23);
  testsupport::WriteHostFile(sample.string(), bytes);
  const std::string script = "begin QuarantineFile('" + Win(sample) + "', 'probe'); end.";
  // In the data file, at its end, just inside the description and in its middle.
  for (uint64_t at : {1ull, 30000ull, 65536ull, 65538ull, 65836ull}) {
    SCOPED_TRACE(at);
    const ProgramResult r = Run(script, at);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1) << "not killed";
    ExpectOnlyWholeRecords();
    EXPECT_EQ(RecordsOf(sample), 0u);
  }
  const ProgramResult r = Run(script, 0);
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(Lines(ReadHostFile(spool.string())), "Copied to the quarantine ("))
      << ReadHostFile(spool.string());
  ExpectOnlyWholeRecords();
  ASSERT_EQ(RecordsOf(sample), 1u);
  for (auto& [ini, text] : Records())
    if (text.find(Win(sample)) != std::string::npos) {
      fs::path data = ini;
      EXPECT_EQ(ReadHostFile(data.replace_extension(".dta").string()), bytes);
    }
}

// A loop of quarantines killed again and again at moments spread over it: in the first data file,
// and after a few records (the files stored by a run before are not stored again, so each run
// starts where the one before ended), in a data file or in a description.
TEST_F(KilledRunsEndToEnd, QuarantinesKilledAtRandomLeaveNoPartOfARecord) {
  const int files = 40;
  const uint64_t fileSize = 16386;
  for (int i = 0; i < files; ++i)
    testsupport::WriteHostFile(Path("data/f" + std::to_string(i) + ".exe").string(),
                               "MZ" + std::string(fileSize - 2, char('a' + i % 26)));
  const std::string script = "var i: integer;\nbegin\n  for i := 0 to " +
                             std::to_string(files - 1) + " do begin\n    QuarantineFile('" +
                             Win(Path("data")) +
                             "\\f' + IntToStr(i) + '.exe', 'probe');\n"
                             "    AddToLog('n=' + IntToStr(i));\n  end;\nend.\n";
  for (uint64_t at : {fileSize / 2, 3 * fileSize, 6 * fileSize + 7000, 4 * fileSize + 16000}) {
    SCOPED_TRACE(at);
    const ProgramResult r = Run(script, at);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1) << "not killed";
    ExpectOnlyWholeRecords();
  }
  const ProgramResult r = Run(script, 0);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(RecordsOf(Path("data/f" + std::to_string(i) + ".exe")), 1u) << i;
}

TEST_F(KilledRunsEndToEnd, KilledRepairsLeaveTheHiveWholeAndTwoBackups) {
  const fs::path img = Path("img");
  {
    testsupport::ImageFixture image(img.string());
    image.Load();
  }
  const fs::path hive = img / "Windows" / "System32" / "config" / "SOFTWARE";
  fs::remove(hive.string() + ".qvtbak1");
  const std::string firstBackup = ReadHostFile(hive.string() + ".qvtbak");
  ASSERT_FALSE(firstBackup.empty());
  const std::string script =
      "var i: integer;\nbegin\n"
      "  RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Qvt', 'Run', 'x');\n"
      "  AddToLog('changed');\n"
      "  for i := 1 to 300 do RegKeyIntParamWrite('HKLM', 'SOFTWARE\\Qvt', 'V' + IntToStr(i), i);\n"
      "  AddToLog('committing');\nend.\n";
  // Killed after the backup was made (the line comes after it), and in the commit (once its copy
  // has been made: the kill lands in its writing, its syncs or its rename, as it comes).
  const std::string copy = hive.string() + ".qvtnew";
  for (const char* at : {"changed", "changed", "changed", "", ""}) {
    SCOPED_TRACE(*at ? at : "the commit");
    const ProgramResult r = Run(script, 0, at, {"MACHINE=" + img.string()}, *at ? "" : copy);
    ASSERT_FALSE(r.timedOut);
  }
  const ProgramResult r = Run(script, 0, "", {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << ReadHostFile(spool.string());
  std::vector<std::string> backups;
  for (auto& e : fs::directory_iterator(hive.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("SOFTWARE.qvtbak", 0) == 0) backups.push_back(name);
  }
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(backups, (std::vector<std::string>{"SOFTWARE.qvtbak", "SOFTWARE.qvtbak1"}));
  // The first backup (the fixture's own writing of the hive made it) is never replaced.
  EXPECT_TRUE(ReadHostFile(hive.string() + ".qvtbak") == firstBackup);
  String msg;
  auto h = platform::OpenHiveFile(hive.string(), msg);
  ASSERT_TRUE(h) << UTF8Encode(msg);
  EXPECT_TRUE(msg.empty()) << UTF8Encode(msg);
  platform::RegValue v;
  EXPECT_TRUE(h->FindValue(h->FindChild(h->Root(), u"Qvt"), u"V300", &v));
}

TEST_F(KilledRunsEndToEnd, AKilledSystemCheckLeavesWholeReports) {
  const fs::path out = Path("out");
  fs::create_directories(out);
  // The check of an image, whose reports come out the same at every run (this computer's own
  // processes and files change between runs, and with them where a byte offset falls).
  const fs::path img = Path("img");
  {
    testsupport::ImageFixture image(img.string());
    image.Load();
  }
  const std::vector<std::string> machine = {"MACHINE=" + img.string()};
  const std::string script =
      "begin ExecuteSysCheckEx('" + (out / "r.htm").string() + "', 16, false, 0); end.";
  ASSERT_FALSE(Run(script, 0, "", machine).timedOut);
  const uint64_t htm = fs::file_size(out / "r.htm"), xml = fs::file_size(out / "r.xml"),
                 zip = fs::file_size(out / "r.zip");
  auto whole = [&] {
    EXPECT_NE(ReadHostFile((out / "r.htm").string()).find("</HTML>"), std::string::npos);
    EXPECT_NE(ReadHostFile((out / "r.xml").string()).find("</QVT>"), std::string::npos);
    const auto members = testsupport::ZipMembers((out / "r.zip").string(), "");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_NE(members.at("qvt_sysinfo.htm").find("</HTML>"), std::string::npos);
    EXPECT_NE(members.at("qvt_sysinfo.xml").find("</QVT>"), std::string::npos);
  };
  whole();
  // In the report, in its XML form and in the archive, and in the archive's last record: its
  // members hold the time of the run, so their deflated size may differ by a few bytes between
  // runs.
  for (uint64_t at : {htm / 2, htm + xml / 2, htm + xml + zip / 2, htm + xml + zip - 32}) {
    SCOPED_TRACE(at);
    const ProgramResult r = Run(script, at, "", machine);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1) << "not killed";
    whole();
  }
}

}  // namespace
