// The BITS jobs collector over the BITS stand-in of simulated machines: one item per file of a
// job, the notification program as the item's file, every user's jobs or the own ones without
// the rights, queries that fail, a machine without the service, the report-only operations, the
// XML section and the HTML table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvBITSJob.h"
#include "platform/WinBits.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Fixture tests describe a simulated machine through settings, make it the current one, let a
// fresh collector scan it and compare the resulting items, log lines and reports. Settings come
// first, since Load() hands the description over as it stands when sim.Load() runs. Log and debug
// messages reach the tests through callbacks on the thread's logger, which hold pointers into the
// test and so have to be removed before it ends. The redirector mode, the debug switch and the
// script-link switch are process-wide, and the fixture puts them back.
const char* const kUser = "S-1-5-21-1-2-3-1001";
const char* const kJobA = "{AAAAAAAA-1111-2222-3333-444444444444}";
const char* const kJobB = "{BBBBBBBB-1111-2222-3333-444444444444}";
const char* const kJobC = "{CCCCCCCC-1111-2222-3333-444444444444}";

// Turns a time written in the job settings into the text the collector should show. The value
// takes the route of a FILETIME, split into its low and high 32 bits, and is then converted to
// local time, so the expected text follows the time zone of the machine running the test instead
// of being fixed.
String LocalText(const char16_t* utc) {
  const UInt64 v = DateTimeToFileTime(StrToDateTime(utc));
  win::FILETIME ft;
  ft.dwLowDateTime = win::DWORD(v & 0xFFFFFFFFu);
  ft.dwHighDateTime = win::DWORD(v >> 32);
  return DateTimeToStr(FileTimeToLocalDateTime(ft));
}

class BitsTest : public ::testing::Test {
 protected:
  BitsTest() : sim(dir / "m") {
    sim.Set("Machine", "UserSid", kUser);
    sim.File('C', "Tools/notify.exe", "MZ-notify");
  }
  // The callbacks set in Load() capture this fixture, while the logger belongs to the thread and
  // can outlast it, so they are cleared here. The null check covers a test that did not set up
  // logging. The switches are reset so that the next test starts from the same state.
  ~BitsTest() override {
    if (ThreadLogger()) {
      ThreadLogger()->OnAddToLog = nullptr;
      ThreadLogger()->OnAddToDebugLog = nullptr;
    }
    DebugLogEnabled = false;
    HTMLScriptLinks = false;
    SetRedirectorsMode(0);
  }
  // Writes settings only, so it has to run before Load(). Job A has three files and a notification
  // program, job B has no files and two failing queries, and job C belongs to another user. A scan
  // of everything therefore gives 3 + 1 + 1 = 5 items.
  void Jobs() {
    sim.Set("Bits", "Service", "1");
    sim.Set("BitsJob.1", "ID", kJobA)
        .Set("BitsJob.1", "DisplayName", "Updater <job>")
        .Set("BitsJob.1", "Description", "gets three files")
        .Set("BitsJob.1", "State", "TRANSFERRED")
        .Set("BitsJob.1", "CreationTime", "01.02.2024 10:00:00")
        .Set("BitsJob.1", "TransferCompletionTime", "01.02.2024 10:05:00")
        .Set("BitsJob.1", "NotifyProgram", "C:\\Tools\\notify.exe")
        .Set("BitsJob.1", "NotifyParameters", "notify.exe /done")
        .Set("BitsJob.1", "File1.Local", "C:\\Temp\\a.bin")
        .Set("BitsJob.1", "File1.Remote", "http://example.invalid/a.bin")
        .Set("BitsJob.1", "File2.Local", "C:\\Temp\\b.bin")
        .Set("BitsJob.1", "File2.Remote", "http://example.invalid/b.bin")
        .Set("BitsJob.1", "File3.Local", "C:\\Temp\\c.bin")
        .Set("BitsJob.1", "File3.Remote", "http://example.invalid/c.bin");
    // The state is given here as a number and in the first job as a name, so both spellings are
    // exercised; the 4 has to come out as ERROR. Fail names the queries that are to fail,
    // separated by commas. No owner is set, yet the job counts as one of the user's own.
    sim.Set("BitsJob.2", "ID", kJobB)
        .Set("BitsJob.2", "DisplayName", "Quiet")
        .Set("BitsJob.2", "Description", "no files")
        .Set("BitsJob.2", "State", "4")
        .Set("BitsJob.2", "Fail", "Description, Times");
    sim.Set("BitsJob.3", "ID", kJobC)
        .Set("BitsJob.3", "DisplayName", "Other user's")
        .Set("BitsJob.3", "Owner", "S-1-5-21-9-9-9-500")
        .Set("BitsJob.3", "NotifyProgram", "C:\\Tools\\notify.exe")
        .Set("BitsJob.3", "NoJob2", "1")
        .Set("BitsJob.3", "File1.Local", "C:\\Temp\\x.bin")
        .Set("BitsJob.3", "File1.Remote", "http://example.invalid/x.bin");
  }
  // Order matters: the machine must be current before the system folders are worked out, and the
  // thread's logger must exist before callbacks are hung on it. A log line is stored as its level,
  // a colon and the text, so one string comparison checks both level and message.
  void Load() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    InitThreadLogging();
    InitHTMLTemplate();
    DebugLogEnabled = true;
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer level) {
      log.push_back(IntToStr(level) + u":" + m);
    };
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { debug.push_back(m); };
  }
  // Keeps the order of the collector's list, so for job A index 0 is File1 and index 2 is File3.
  // The pointers belong to the collector's items and hold only while the list keeps them.
  std::vector<const TInvestigateItem*> OfJob(const TBitsJobInvestigate& c, const char* id) {
    std::vector<const TInvestigateItem*> out;
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(u"Bits_JobID") == UTF8ToString(id))
        out.push_back(c.Items->Items(i));
    return out;
  }

  // The directory is declared before the machine description because the constructor builds sim
  // from a path inside it. Destruction runs the other way: the loaded machine goes first, then the
  // description, then the directory.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<String> log, debug;
};

}  // namespace

TEST_F(BitsTest, EveryUsersJobsWithOneItemPerFile) {
  Jobs();
  Load();
  // A mode other than 0 is set on purpose; otherwise the check after the scan would pass even if
  // Refresh() left the mode alone.
  SetRedirectorsMode(1);
  TBitsJobInvestigate c;
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_EQ(c.DefQRComment, u"$QVT1909");
  EXPECT_TRUE(c.LastScanAllUsers);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(c.Items->Count(), 5);

  const auto a = OfJob(c, kJobA);
  ASSERT_EQ(a.size(), 3u);
  const char16_t* locals[] = {u"C:\\Temp\\a.bin", u"C:\\Temp\\b.bin", u"C:\\Temp\\c.bin"};
  for (size_t i = 0; i < 3; ++i) {
    const TInvestigateItem& item = *a[i];
    EXPECT_EQ(item.GetAttrAsString(u"Bits_LocalFile"), locals[i]);
    EXPECT_EQ(item.GetAttrAsString(u"Bits_JobDisplayName"), u"Updater <job>");
    EXPECT_EQ(item.GetAttrAsString(u"Bits_JobDescription"), u"gets three files");
    EXPECT_EQ(item.GetAttrAsString(u"Bits_JobOwner"), UTF8ToString(kUser));
    EXPECT_EQ(item.GetAttrAsString(u"Bits_JobState"), u"TRANSFERRED");
    EXPECT_EQ(item.GetAttrAsString(u"Bits_CreationTime"), LocalText(u"01.02.2024 10:00:00"));
    EXPECT_EQ(item.GetAttrAsString(u"Bits_TransferCompletionTime"),
              LocalText(u"01.02.2024 10:05:00"));
    EXPECT_EQ(item.GetAttrAsString(u"Bits_JobNotifyCmdLinePrg"), u"C:\\Tools\\notify.exe");
    EXPECT_EQ(item.GetAttrAsString(u"Bits_JobNotifyCmdLineParam"), u"notify.exe /done");
    EXPECT_EQ(item.GetAttrAsString(u"BinFile"), u"C:\\Tools\\notify.exe");
    EXPECT_EQ(item.GetAttrAsInt(u"BinFileExists"), 1);
  }
  EXPECT_EQ(a[1]->GetAttrAsString(u"Bits_RemoteFile"), u"http://example.invalid/b.bin");
  // Items of one job share the job's ID, so only the UID tells them apart, and the operations
  // further down take a UID.
  EXPECT_NE(a[0]->UID, a[1]->UID);

  // a job without files is one item; failing queries leave their values empty or zero
  const auto b = OfJob(c, kJobB);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]->GetAttrAsString(u"Bits_JobState"), u"ERROR");
  EXPECT_EQ(b[0]->GetAttrAsString(u"Bits_JobDescription"), u"");
  // With the Times query failing, both times stay at the same starting value. Comparing them with
  // each other avoids fixing a text that would depend on the local time zone.
  EXPECT_EQ(b[0]->GetAttrAsString(u"Bits_CreationTime"),
            b[0]->GetAttrAsString(u"Bits_TransferCompletionTime"));
  EXPECT_FALSE(b[0]->AttrExists(u"Bits_LocalFile"));
  EXPECT_FALSE(b[0]->AttrExists(u"BinFile"));         // no notification program
  EXPECT_EQ(b[0]->GetAttrAsInt(u"CheckResult"), -1);  // the warning colour

  // another user's job, without the second interface: no notification program
  const auto other = OfJob(c, kJobC);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]->GetAttrAsString(u"Bits_JobNotifyCmdLinePrg"), u"");
  EXPECT_FALSE(other[0]->AttrExists(u"BinFile"));

  // report only
  EXPECT_EQ(c.DeleteItem(a[0]->UID), 2);
  // The answer 2 stands apart from the 0 for done and the 1 for failed or nothing to do that other
  // collectors give, so a caller can tell that the operation does not exist here.
  EXPECT_EQ(c.EnableItem(a[0]->UID), 2);
  EXPECT_EQ(c.DisableItem(a[0]->UID), 2);
}

TEST_F(BitsTest, WithoutTheRightsOnlyTheOwnJobsAreListed) {
  Jobs();
  // Has to be set before Load(), like the job settings, to be part of the machine the collector
  // sees.
  sim.Set("Token", "Elevated", "0");
  Load();
  TBitsJobInvestigate c;
  c.Refresh();
  EXPECT_FALSE(c.LastScanAllUsers);
  // Five items less the single file of job C leaves four: three from job A and one from job B.
  EXPECT_EQ(c.Items->Count(), 4);
  EXPECT_TRUE(OfJob(c, kJobC).empty());
}

// A Windows without the transfer service (its class not registered) has no jobs: one line says
// that they are not available on that machine, no error; a service that is there and cannot run
// is an error, in the log and the debug log.
TEST_F(BitsTest, AMachineWithoutTheServiceGivesNoItemsAndSaysWhy) {
  // The first case writes no Bits section at all, so its service pointer stays null and unused.
  // The second has the section but a service that does not run. The number in front of the line is
  // the log level: 1 for information, 10 for an error.
  struct Case {
    bool section;
    const char* service;
    const char16_t* line;  // the log line (a prefix where the error's text follows)
    bool error;            // at the error level, the debug log the same
    const char16_t* notAvailable;
  } cases[] = {
      {false, nullptr, u"1:$QVT7033", false, u"$QVT7033"},
      {true, "0", u"10:$QVT1917 ", true, u""},  // the service cannot run
  };
  // Each round builds its own directory, machine and message lists, so no line from one case can
  // count in the next.
  for (const Case& k : cases) {
    testsupport::TempDir d;
    testsupport::SimMachine m(d / "m");
    if (k.section) m.Set("Bits", "Service", k.service);
    testsupport::ScopedMachine scoped(m.Load());
    InitThreadLogging();
    DebugLogEnabled = true;
    std::vector<String> lines, dbg;
    ThreadLogger()->OnAddToLog = [&lines](const String& s, Integer level) {
      lines.push_back(IntToStr(level) + u":" + s);
    };
    ThreadLogger()->OnAddToDebugLog = [&dbg](const String& s) { dbg.push_back(s); };
    TBitsJobInvestigate c;
    EXPECT_TRUE(c.Refresh());
    EXPECT_EQ(c.Items->Count(), 0);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the line begins with the expected text. The same idiom serves for prefixes in the
    // report checks.
    EXPECT_EQ(lines[0].rfind(k.line, 0), 0u) << UTF8Encode(lines[0]);
    EXPECT_EQ(c.NotAvailable, k.notAvailable);
    if (k.error) {
      ASSERT_EQ(dbg.size(), 1u);
      // The debug log receives the bare message without a level; putting the level in front must
      // give exactly the normal log line.
      EXPECT_EQ(u"10:" + dbg[0], lines[0]);
    } else {
      EXPECT_EQ(lines[0], k.line);
      EXPECT_TRUE(dbg.empty());
    }
    TStringList x;
    c.CreateXMLReport(x, false);
    // The section's opening and closing lines are written even when there is nothing to list.
    ASSERT_EQ(x.Count(), 2);
    EXPECT_EQ(x[0], u" <BITS>");
    EXPECT_EQ(x[1], u" </BITS>");
    // These callbacks refer to vectors that end with this round, so they must be gone before the
    // closing brace.
    ThreadLogger()->OnAddToLog = nullptr;
    ThreadLogger()->OnAddToDebugLog = nullptr;
  }
}

TEST_F(BitsTest, HostAndImageMachinesHaveNoBits) {
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  std::unique_ptr<win::IBackgroundCopyManager> m;
  // Asks for the manager directly, without the collector: creation has to fail as an unregistered
  // class and leave the pointer empty.
  EXPECT_EQ(win::CoCreateInstance(win::CLSID_BackgroundCopyManager, nullptr,
                                  win::CLSCTX_LOCAL_SERVER, win::IID_IBackgroundCopyManager, m),
            win::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(m, nullptr);
}

TEST_F(BitsTest, XMLSectionAndHTMLTableShowEveryItem) {
  Jobs();
  Load();
  TBitsJobInvestigate c;
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 5);
  c.Items->Items(0)->SetAttrAsInt(u"CheckResult", 0);  // known good is not hidden here
  TStringList x;
  c.CreateXMLReport(x, true);
  // Five items between two tag lines make seven, although hiding known good items was requested
  // and one has just been marked as such.
  ASSERT_EQ(x.Count(), 7);
  EXPECT_EQ(x[0], u" <BITS>");
  EXPECT_EQ(x[6], u" </BITS>");
  const String& first = x[1];
  EXPECT_EQ(first.rfind(u"  <ITEM File=\"C:\\Tools\\notify.exe\"", 0), 0u) << UTF8Encode(first);
  EXPECT_NE(first.find(u" Bits_JobID=\"" + UTF8ToString(kJobA) +
                       u"\" Bits_JobDisplayName=\"Updater &lt;job&gt;\" "
                       u"Bits_JobDescription=\"gets three files\" "
                       u"Bits_JobNotifyCmdLinePrg=\"C:\\Tools\\notify.exe\" "
                       u"Bits_JobNotifyCmdLineParam=\"notify.exe /done\" Bits_CreationTime=\"" +
                       LocalText(u"01.02.2024 10:00:00") + u"\""),
            String::npos)
      << UTF8Encode(first);
  EXPECT_TRUE(
      EndsText(u" Bits_LocalFile=\"C:\\Temp\\a.bin\" "
               u"Bits_RemoteFile=\"http://example.invalid/a.bin\" "
               u"Bits_JobState=\"TRANSFERRED\" />",
               first))
      << UTF8Encode(first);
  // The owner is collected as an attribute but is not part of the XML line.
  EXPECT_EQ(first.find(u"Owner"), String::npos);
  // an item without a file: no file facts, the job's pieces only
  EXPECT_EQ(x[4].rfind(u"  <ITEM Bits_JobID=\"" + UTF8ToString(kJobB) + u"\"", 0), 0u)
      << UTF8Encode(x[4]);

  HTMLScriptLinks = true;
  TStringList h;
  c.CreateHTMLReport(h, true);
  // Two opening lines and six header cells put the item rows at indexes 8 to 12 and the closing
  // tag at 13. Row 8 is thus the first file of job A and row 11 is job B.
  ASSERT_EQ(h.Count(), 2 + 6 + 5 + 1);  // every item, no count row
  EXPECT_EQ(h[13], u"</TABLE>");
  EXPECT_EQ(h[8].rfind(u"<TR bgColor=" + HTMLGoodColor + u"><TD>" + UTF8ToString(kJobA) +
                           u"<TD>Updater &lt;job&gt;<TD>TRANSFERRED"
                           u"<TD>http://example.invalid/a.bin<TD>C:\\Temp\\a.bin<TD>"
                           u"C:\\Tools\\notify.exe<br><font size=-2>",
                       0),
            0u)
      << UTF8Encode(h[8]);
  EXPECT_NE(h[8].find(u"add_scr_k("), String::npos);
  EXPECT_TRUE(EndsText(u"notify.exe /done", h[8]));
  EXPECT_EQ(h[11].rfind(u"<TR bgColor=" + HTMLWarnColor + u"><TD>" + UTF8ToString(kJobB), 0), 0u);
  EXPECT_NE(h[11].find(u"<TD>ERROR<TD>&nbsp;<TD>&nbsp;<TD>&nbsp;&nbsp;"), String::npos)
      << UTF8Encode(h[11]);
}

namespace {

// The Linux host has no transfer service to ask: one information line, not an error.
TEST(BitsHost, TheHostSaysNotAvailableHere) {
  // This test has no fixture and loads no machine, so its expectations hold only while the host is
  // the current one.
  ASSERT_EQ(platform::Current().kind, platform::MachineKind::Host);
  InitThreadLogging();
  std::vector<String> lines;
  ThreadLogger()->OnAddToLog = [&lines](const String& s, Integer level) {
    lines.push_back(IntToStr(level) + u":" + s);
  };
  TBitsJobInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.Items->Count(), 0);
  // Comparing the whole vector proves that this is the only line. The message number is the one a
  // failing service logs at level 10, but here it arrives at level 1.
  EXPECT_EQ(lines, std::vector<String>{u"1:$QVT1917 ($QVT2015)"});
  ThreadLogger()->OnAddToLog = nullptr;
}

}  // namespace
