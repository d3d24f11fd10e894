// Names that differ only in case on an examined image (a copy on a Linux disk, POSIX names on
// NTFS), through the real program: a path is read from the entry that holds the rest of it (a decoy
// "Windows" beside the real "WINDOWS" hides nothing; the one spelt as given wins where both hold
// it); a change acts on the entry spelt exactly, and where more than one entry answers the name
// and none is spelt so, it is refused with a line naming them, nothing is changed and the run
// ends with 8.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

const char kTwins[] = "none is spelt exactly so:";

class CaseTwinsEndToEnd : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    img = root / "img";
    testsupport::ImageFixture image(img.string());
    image.Load().reset();
    // The real Windows folder spelt WINDOWS; a decoy Windows beside it holds one file of its own.
    fs::rename(img / "Windows", img / "WINDOWS");
    WriteHostFile((img / "WINDOWS/System32/only.txt").string(), "real only");
    WriteHostFile((img / "WINDOWS/System32/both.txt").string(), "real both");
    WriteHostFile((img / "WINDOWS/System32/drivers/deep.sys").string(), "real deep");
    WriteHostFile((img / "Windows/System32/both.txt").string(), "decoy both");
  }
  // The lines of the log between "ROW <i>" and the next marker.
  std::vector<std::vector<std::string>> Parts(size_t ACount) const {
    std::vector<std::vector<std::string>> parts(ACount);
    int at = -1;
    for (const std::string& line : log) {
      if (line.rfind("ROW ", 0) == 0) {
        at = line == "ROW END" ? -1 : std::stoi(line.substr(4));
        continue;
      }
      if (at >= 0 && size_t(at) < ACount) parts[size_t(at)].push_back(line);
    }
    return parts;
  }
  fs::path img;
};

// Reads through the decoy folder find the real files; a file both hold is read where it is spelt
// as asked. Every changing function on twins: the exact one changed and the other left; no exact
// one: refused with the twins named, both left, exit 8.
TEST_F(CaseTwinsEndToEnd, ReadsFindTheTwinThatHoldsThePathAndChangesActOnlyOnTheExactOne) {
  struct TRead {
    std::string Path;     // read through CopyFile
    std::string Content;  // what the copy holds
  };
  const std::vector<TRead> reads = {
      {"C:\\Windows\\System32\\only.txt", "real only"},
      {"C:\\windows\\system32\\ONLY.TXT", "real only"},
      {"C:\\Windows\\System32\\drivers\\deep.sys", "real deep"},
      {"C:\\Windows\\System32\\both.txt", "decoy both"},
      {"C:\\WINDOWS\\System32\\both.txt", "real both"},
  };
  struct TChange {
    std::vector<std::string> Files;  // made below the image ("" content: a folder)
    std::string Call;
    std::vector<std::string> Gone;  // what the call removes ("" when refused)
    std::vector<std::string> Kept;
    std::string Refused;  // the row's line of refusal ("" when nothing is refused)
  };
  const std::vector<TChange> changes = {
      {{"c1/evil.dll", "c1/Evil.dll"},
       "DeleteFile('C:\\c1\\Evil.dll')",
       {"c1/Evil.dll"},
       {"c1/evil.dll"},
       ""},
      {{"c2/evil.dll", "c2/Evil.dll"},
       "DeleteFile('C:\\c2\\EVIL.dll')",
       {},
       {"c2/evil.dll", "c2/Evil.dll"},
       "The file was not deleted: C:\\c2\\EVIL.dll"},
      // Twin folders: the file of the one spelt exactly; the only one that holds it; neither.
      {{"c3/Sub/x.dll", "c3/SUB/x.dll"},
       "DeleteFile('C:\\c3\\SUB\\x.dll')",
       {"c3/SUB/x.dll"},
       {"c3/Sub/x.dll"},
       ""},
      {{"c4/Sub/", "c4/SUB/x.dll"},
       "DeleteFile('C:\\c4\\Sub\\x.dll')",
       {"c4/SUB/x.dll"},
       {"c4/Sub"},
       ""},
      {{"c5/Sub/x.dll", "c5/SUB/x.dll"},
       "DeleteFile('C:\\c5\\sub\\x.dll')",
       {},
       {"c5/Sub/x.dll", "c5/SUB/x.dll"},
       "The file was not deleted: C:\\c5\\sub\\x.dll"},
      {{"c6/a.tmp", "c6/A.tmp"},
       "DeleteFileSecure('C:\\c6\\a.tmp', 'R0D')",
       {"c6/a.tmp"},
       {"c6/A.tmp"},
       ""},
      {{"c7/a.tmp", "c7/A.tmp"},
       "DeleteFileSecure('C:\\c7\\A.TMP', 'R0D')",
       {},
       {"c7/a.tmp", "c7/A.tmp"},
       "Left as it is: C:\\c7\\A.TMP"},
      {{"c8/Junk/a.tmp", "c8/junk/a.tmp"},
       "DeleteFileMask('C:\\c8\\JUNK', '*.tmp', true)",
       {},
       {"c8/Junk/a.tmp", "c8/junk/a.tmp"},
       "The file was not deleted: C:\\c8\\JUNK\\a.tmp"},
      {{"c9/a.txt", "c9/A.txt"},
       "RenameFile('C:\\c9\\A.txt', 'C:\\c9\\b.txt')",
       {"c9/A.txt"},
       {"c9/a.txt", "c9/b.txt"},
       ""},
      {{"c10/a.txt", "c10/A.txt"},
       "RenameFile('C:\\c10\\A.TXT', 'C:\\c10\\b.txt')",
       {"c10/b.txt"},
       {"c10/a.txt", "c10/A.txt"},
       "File not renamed: C:\\c10\\A.TXT"},
      {{"c11/a.txt", "c11/A.txt"},
       "SetAttr('C:\\c11\\A.TXT', 2)",
       {},
       {"c11/a.txt", "c11/A.txt"},
       "Attributes not set: C:\\c11\\A.TXT"},
      {{"c12/Empty/", "c12/empty/"},
       "DeleteDirectory('C:\\c12\\empty')",
       {"c12/empty"},
       {"c12/Empty"},
       ""},
      {{"c13/Empty/", "c13/empty/"},
       "DeleteDirectory('C:\\c13\\EMPTY')",
       {},
       {"c13/Empty", "c13/empty"},
       "Folder not deleted: C:\\c13\\EMPTY"},
  };
  std::string script = "begin\r\n";
  for (size_t i = 0; i < reads.size(); ++i)
    script += "  CopyFile('" + reads[i].Path + "', '" +
              (root / ("read" + std::to_string(i))).string() + "');\r\n";
  for (size_t i = 0; i < changes.size(); ++i) {
    for (const std::string& f : changes[i].Files)
      if (f.back() == '/')
        fs::create_directories(img / f);
      else
        WriteHostFile((img / f).string(), "MZ " + f);
    script += "  AddToLog('ROW " + std::to_string(i) + "');\r\n  " + changes[i].Call + ";\r\n";
  }
  script += "  AddToLog('ROW END');\r\nend.\r\n";
  const ProgramResult r = RunScript(script, {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 8) << Log() << r.err;
  for (size_t i = 0; i < reads.size(); ++i)
    EXPECT_EQ(ReadHostFile((root / ("read" + std::to_string(i))).string()), reads[i].Content)
        << reads[i].Path << "\n"
        << Log();
  const std::vector<std::vector<std::string>> parts = Parts(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const TChange& row = changes[i];
    for (const std::string& g : row.Gone)
      EXPECT_FALSE(fs::exists(fs::symlink_status(img / g))) << row.Call << ": " << g << "\n"
                                                            << Log();
    for (const std::string& k : row.Kept)
      EXPECT_TRUE(fs::exists(img / k)) << row.Call << ": " << k << "\n" << Log();
    // A file kept keeps its bytes.
    for (const std::string& k : row.Kept)
      if (fs::is_regular_file(img / k) && k != "c9/b.txt")
        EXPECT_EQ(ReadHostFile((img / k).string()), "MZ " + k) << row.Call << "\n" << Log();
    bool refused = false;
    for (const std::string& line : parts[i]) {
      const bool twins = line.find(kTwins) != std::string::npos;
      refused = refused || (twins && line.find(row.Refused) != std::string::npos);
      if (row.Refused.empty()) EXPECT_FALSE(twins) << row.Call << ": " << line;
    }
    if (!row.Refused.empty()) EXPECT_TRUE(refused) << row.Call << "\n" << Log();
  }
  // The refusal names every entry that answers the name.
  EXPECT_TRUE(HasLine(log, "C:\\c2\\Evil.dll, C:\\c2\\evil.dll")) << Log();
  EXPECT_TRUE(HasLine(log, "C:\\c5\\SUB\\x.dll, C:\\c5\\Sub\\x.dll")) << Log();
  // Nothing was scheduled for the next start in the image's registry either.
  EXPECT_FALSE(HasLine(log, "Deletion at reboot scheduled")) << Log();
}

// A scan that deletes what it finds (DelVir): the infected file named as spelt is deleted and its
// twin stays; named as neither is spelt, both stay and the refusal is said.
TEST_F(CaseTwinsEndToEnd, AScanDeletesOnlyTheInfectedTwinSpeltExactly) {
  const struct {
    std::string Named;
    std::vector<std::string> Gone, Kept;
    int ExitCode;
  } cases[] = {
      {"C:\\s\\Evil.exe", {"s/Evil.exe"}, {"s/evil.exe"}, 1},
      {"C:\\s\\EVIL.exe", {}, {"s/evil.exe", "s/Evil.exe"}, 1},
  };
  for (const auto& c : cases) {
    for (const char* f : {"s/evil.exe", "s/Evil.exe"})
      WriteHostFile((img / f).string(), testsupport::kEicar);
    const ProgramResult r =
        Run({"RUN=Y", "MACHINE=" + img.string(), "DelVir=Y", "ScanProcess=N", "ScanSystem=N",
             "ScanSystemIPU=N", "RootKitDetect=N", "KeyloggerSearch=N", "SCANFILE=" + c.Named});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.ExitCode) << c.Named << "\n" << Log();
    for (const std::string& g : c.Gone)
      EXPECT_FALSE(fs::exists(img / g)) << c.Named << ": " << g << "\n" << Log();
    for (const std::string& k : c.Kept)
      EXPECT_TRUE(fs::exists(img / k)) << c.Named << ": " << k << "\n" << Log();
    if (c.Gone.empty())
      EXPECT_TRUE(HasLine(log, "The file was not deleted: " + c.Named, kTwins)) << Log();
    else
      EXPECT_FALSE(HasLine(log, kTwins)) << Log();
  }
}

}  // namespace
