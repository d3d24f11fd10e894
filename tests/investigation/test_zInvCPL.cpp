// The control-panel applets collector: the four folders in their order, the 64-bit pass, the
// DisabledCPL subfolders, moving applets in and out of them, deletion, the XML section and the
// HTML table.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvCPL.h"
#include "platform/Faults.h"
#include "platform/Machine.h"
#include "rtl/SysUtils.h"
#include "support/ProgramFolder.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Files are laid out on a simulated drive, the collector lists them as items, and operations
// addressed by an item's UID are then checked twice: in the item's attributes and on the host's
// disk. The helper here looks at the real location with stat, so the redirector mode cannot
// influence its answer. The fixture loads the machine in its constructor; tests needing further
// files add them afterwards and refresh. The redirector mode is shared by the whole process, so
// tests set it to odd values to see it return to 0, and the fixture resets it as well.
bool HostExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class CPLTest : public ::testing::Test {
 protected:
  // The 64-bit choice is a constructor parameter because the setting must be written before the
  // machine is loaded in this same body. The text file, the longer extension and the folder are
  // decoys that must not be listed. On a 64-bit machine timedate.cpl exists in both system folders
  // with different content.
  explicit CPLTest(bool win64 = false) : sim(dir / "m") {
    if (win64) sim.Set("Machine", "Win64", "1");
    sim.File('C', "Windows/main.cpl", "MZ-main");
    sim.File('C', "Windows/DisabledCPL/old.cpl", "MZ-old");
    sim.File('C', "Windows/System32/timedate.cpl", "MZ-timedate");
    sim.File('C', "Windows/System32/readme.txt", "text");
    sim.File('C', "Windows/System32/applet.cplx", "MZ");
    // A folder whose name ends like an applet: the name alone must not be enough to list it.
    sim.Folder('C', "Windows/System32/folder.cpl");
    sim.File('C', "Windows/System32/DisabledCPL/evil.cpl", "MZ-evil");
    if (win64) {
      sim.File('C', "Windows/SysWOW64/timedate.cpl", "MZ-timedate32");
      sim.File('C', "Windows/SysWOW64/only32.cpl", "MZ-only32");
    }
    // The machine becomes current before the system folders are worked out, since those paths
    // depend on it.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    program = std::make_unique<testsupport::ScopedProgramFolder>(dir / "program");
    InitSystemFolders();
    InitHTMLTemplate();
    SetRedirectorsMode(0);
  }
  ~CPLTest() override { SetRedirectorsMode(0); }

  // Compares full paths without regard to case and returns the first match, or null. On a 64-bit
  // machine two items can carry the same system32 path, one for each view, so this search cannot
  // tell them apart. The item belongs to the collector's list, and a refresh replaces it.
  const TInvestigateItem* Find(const TCPLInvestigate& c, const String& file) const {
    for (int i = 0; i < c.Items->Count(); ++i)
      if (SameText(c.Items->Items(i)->GetAttrAsString(u"BinFile"), file)) return c.Items->Items(i);
    return nullptr;
  }

  // The program folder and the machine are declared last so that they are destroyed first, while
  // the directory they rest on still exists.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<testsupport::ScopedProgramFolder> program;
};

class CPL64Test : public CPLTest {
 protected:
  CPL64Test() : CPLTest(true) {}
};

}  // namespace

TEST_F(CPLTest, RefreshListsTheAppletsOfTheFourFoldersInOrder) {
  TCPLInvestigate c;
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0966");
  ASSERT_EQ(c.Items->Count(), 4);  // no .txt, no .cplx, no folder
  struct Expect {
    const char16_t* tail;
    int enabled;
  } expect[] = {{u"\\main.cpl", 1},
                {u"\\DisabledCPL\\old.cpl", 0},
                {u"\\system32\\timedate.cpl", 1},
                {u"\\system32\\DisabledCPL\\evil.cpl", 0}};
  for (int i = 0; i < 4; ++i) {
    const TInvestigateItem& item = *c.Items->Items(i);
    EXPECT_TRUE(EndsText(expect[i].tail, item.GetAttrAsString(u"BinFile")))
        << UTF8Encode(item.GetAttrAsString(u"BinFile"));
    EXPECT_EQ(item.GetAttrAsInt(u"Enabled"), expect[i].enabled);
    EXPECT_EQ(item.GetAttrAsInt(u"BinFileExists"), 1);  // file facts collected
    EXPECT_EQ(item.GetAttrAsString(u"Is64txt"), u"x32");
  }
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // a second refresh replaces the items
  const String uid = c.Items->Items(0)->UID;
  c.Refresh();
  EXPECT_EQ(c.Items->Count(), 4);
  EXPECT_EQ(c.Items->GetItemByUID(uid), nullptr);
}

TEST_F(CPL64Test, BothSystemFoldersAreListedEachInItsView) {
  SetRedirectorsMode(1);
  TCPLInvestigate c;
  c.Refresh();
  EXPECT_EQ(GetRedirectorsMode(), 0);  // left native
  // native pass: Windows, its DisabledCPL, SysWOW64 (seen as system32); then the same in the
  // 64-bit view with the real system32
  ASSERT_EQ(c.Items->Count(), 8);
  // The 32-bit pass gives main, old and the two files of SysWOW64; the 64-bit pass gives main,
  // old, the real timedate and evil. That makes 4 + 4 = 8, with the Windows folder listed twice.
  int timedate32 = 0, timedate64 = 0, only32 = 0;
  for (int i = 0; i < c.Items->Count(); ++i) {
    const TInvestigateItem& item = *c.Items->Items(i);
    const String file = ExtractFileName(item.GetAttrAsString(u"BinFile"));
    const bool is64 = item.GetAttrAsBool(u"Is64");
    EXPECT_EQ(item.GetAttrAsString(u"Is64txt"), is64 ? u"x64" : u"x32");
    // The passes do not mix: the items at indexes 0 to 3 are 32-bit and those from 4 on are
    // 64-bit.
    EXPECT_EQ(is64, i >= 4) << i;
    // The conditional picks which counter to raise, so a file listed twice in one view would show
    // up as a 2.
    if (file == u"timedate.cpl") ++(is64 ? timedate64 : timedate32);
    if (file == u"only32.cpl") {
      ++only32;
      EXPECT_FALSE(is64);
    }
  }
  EXPECT_EQ(timedate32, 1);
  EXPECT_EQ(timedate64, 1);
  EXPECT_EQ(only32, 1);
}

TEST_F(CPL64Test, OperationsActInTheItemsView) {
  TCPLInvestigate c;
  c.Refresh();
  // The file lies in SysWOW64, but the item stores the path as a 32-bit view shows it. The path is
  // therefore only meaningful together with the item's Is64 flag.
  const TInvestigateItem* only32 = Find(c, u"C:\\Windows\\system32\\only32.cpl");
  ASSERT_NE(only32, nullptr);
  SetRedirectorsMode(3);  // a caller's mode does not matter
  EXPECT_EQ(c.DisableItem(only32->UID), 0);
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // The fixture lays out no DisabledCPL folder under SysWOW64, so the operation had to make it
  // there. The next check shows that nothing went to the real system32.
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/SysWOW64/DisabledCPL/only32.cpl")));
  EXPECT_FALSE(HostExists(sim.HostPath('C', "Windows/System32/DisabledCPL/only32.cpl")));

  // Both timedate items have the same path text, so the view flag has to be part of the search.
  const TInvestigateItem* real = nullptr;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsBool(u"Is64") &&
        EndsText(u"\\timedate.cpl", c.Items->Items(i)->GetAttrAsString(u"BinFile")))
      real = c.Items->Items(i);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(c.DeleteItem(real->UID), 0);
  EXPECT_FALSE(HostExists(sim.HostPath('C', "Windows/System32/timedate.cpl")));
  // The 32-bit file of the same name must survive, which proves that the deletion ran in the
  // item's own view.
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/SysWOW64/timedate.cpl")));
}

TEST_F(CPLTest, DisableAndEnableMoveTheApplet) {
  TCPLInvestigate c;
  c.Refresh();
  // Index 2 relies on the folder order checked in the first test. The operations change this item
  // in place, so the pointer and the UID stay usable until the next refresh.
  TInvestigateItem* item = c.Items->Items(2);  // system32\timedate.cpl
  const String uid = item->UID;
  // The answer 0 means that the move was made; 1 means that it was not, be it for an error or
  // because the item is already in that state.
  EXPECT_EQ(c.EnableItem(uid), 1);  // enabled already
  EXPECT_EQ(c.DisableItem(uid), 0);
  EXPECT_EQ(item->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_TRUE(
      EndsText(u"\\system32\\DisabledCPL\\timedate.cpl", item->GetAttrAsString(u"BinFile")));
  EXPECT_FALSE(HostExists(sim.HostPath('C', "Windows/System32/timedate.cpl")));
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/System32/DisabledCPL/timedate.cpl")));
  EXPECT_EQ(c.DisableItem(uid), 1);  // disabled already
  EXPECT_EQ(c.EnableItem(uid), 0);
  EXPECT_EQ(item->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/System32/timedate.cpl")));

  // the Windows folder's DisabledCPL subfolder is made when missing
  sim.File('C', "Windows/new.cpl", "MZ-new");
  c.Refresh();
  const TInvestigateItem* fresh = Find(c, u"C:\\Windows\\new.cpl");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(c.DisableItem(fresh->UID), 0);
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/DisabledCPL/new.cpl")));
}

TEST_F(CPLTest, AMoveThatWouldReplaceAFileFailsAndChangesNothing) {
  // Added after the machine was loaded and still seen, as the refresh reads the folder afresh. It
  // occupies the name that enabling the disabled evil.cpl would need.
  sim.File('C', "Windows/System32/evil.cpl", "MZ-other");  // a file of that name in the folder
  TCPLInvestigate c;
  c.Refresh();
  const TInvestigateItem* evil = Find(c, u"C:\\Windows\\system32\\DisabledCPL\\evil.cpl");
  ASSERT_NE(evil, nullptr);
  EXPECT_EQ(c.EnableItem(evil->UID), 1);
  EXPECT_EQ(evil->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/System32/DisabledCPL/evil.cpl")));

  // unknown items and items without what the operations need
  EXPECT_EQ(c.EnableItem(u"{no such}"), 1);
  EXPECT_EQ(c.DisableItem(u"{no such}"), 1);
  EXPECT_EQ(c.DeleteItem(u"{no such}"), 1);
  // This item is marked enabled but has no file path, so disabling gets past the state check and
  // must fail for want of a file. The UID is copied first because the list takes over the item.
  auto bare = std::make_unique<TInvestigateItem>();
  bare->SetAttrAsInt(u"Enabled", 1);
  const String bareUid = bare->UID;
  c.Items->Add(std::move(bare), false);
  EXPECT_EQ(c.DisableItem(bareUid), 1);
  EXPECT_EQ(c.DeleteItem(bareUid), 1);
}

TEST_F(CPLTest, DeleteAnswersWhetherTheAppletIsGone) {
  TCPLInvestigate c;
  c.Refresh();
  const String uid = c.Items->Items(0)->UID;     // Windows\main.cpl
  const String locked = c.Items->Items(2)->UID;  // system32\timedate.cpl
  EXPECT_EQ(c.DeleteItem(uid), 0);
  EXPECT_FALSE(HostExists(sim.HostPath('C', "Windows/main.cpl")));
  // Success is judged by the file being absent afterwards, so deleting it a second time still
  // answers 0.
  EXPECT_EQ(c.DeleteItem(uid), 0);  // gone already
  EXPECT_EQ(c.Items->Count(), 4);   // the item stays
  // a refused deletion leaves the applet: a failure
  platform::Current().faults->LockAgainstDelete(c.Items->Items(2)->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(c.DeleteItem(locked), 1);
  EXPECT_TRUE(HostExists(sim.HostPath('C', "Windows/System32/timedate.cpl")));
  // Lifts the lock so that it does not reach beyond this test.
  platform::Current().faults->Clear();
}

TEST_F(CPLTest, XMLSectionAndHTMLTable) {
  TCPLInvestigate c;
  c.Refresh();
  // The results are set by hand to get one known good and one suspicious row; the others keep
  // their -1.
  c.Items->Items(0)->SetAttrAsInt(u"CheckResult", 0);
  c.Items->Items(3)->SetAttrAsInt(u"CheckResult", 5);
  TStringList x;
  c.CreateXMLReport(x, true);
  // Two tag lines and three of the four items. The hidden one still appears in GoodFilesCount, so
  // the reader learns that something was left out.
  ASSERT_EQ(x.Count(), 5);  // the known-good item is hidden
  EXPECT_EQ(x[0], u" <CPL GoodFilesCount=\"1\">");
  EXPECT_EQ(
      x[1].rfind(
          u"  <ITEM File=\"C:\\Windows\\DisabledCPL\\old.cpl\" Is64=\"0\" CheckResult=\"-1\"", 0),
      0u)
      << UTF8Encode(x[1]);
  EXPECT_TRUE(EndsText(u" Enabled=\"0\" />", x[1])) << UTF8Encode(x[1]);
  EXPECT_TRUE(EndsText(u" Enabled=\"1\" />", x[2]));
  EXPECT_NE(x[3].find(u"CheckResult=\"5\""), String::npos);
  EXPECT_EQ(x[4], u" </CPL>");

  HTMLScriptLinks = true;
  TStringList h;
  c.CreateHTMLReport(h, false);
  // Reset at once, because this fixture's destructor restores only the redirector mode.
  HTMLScriptLinks = false;
  // Two opening lines and four header cells put the items at indexes 6 to 9, followed by the count
  // row at 10 and the closing tag at 11.
  ASSERT_EQ(h.Count(), 2 + 4 + 4 + 2);
  EXPECT_EQ(h[0], u"<TABLE " + HTMLTableAttrs + u">");
  EXPECT_EQ(h[2], HTMLHeaderCell(TranslateStr(u"$QVT0307")));
  const String good = h[6];
  EXPECT_EQ(good.rfind(u"<TR bgColor=" + HTMLGoodColor + u"><TD>C:\\Windows\\main.cpl<br>", 0), 0u)
      << UTF8Encode(good);
  EXPECT_NE(good.find(u"add_scr_k("), String::npos);   // quarantine
  EXPECT_NE(good.find(u"add_scr_d("), String::npos);   // delete
  EXPECT_NE(good.find(u"add_scr_db("), String::npos);  // boot-time delete
  EXPECT_NE(good.find(u"<TD>x32<TD>&nbsp;<TD>&nbsp;"), String::npos);
  EXPECT_EQ(h[9].rfind(u"<TR bgColor=" + HTMLAttentionColor + u">", 0), 0u);
  EXPECT_NE(h[10].find(u"<TR bgColor=" + HTMLTotalRowColor), String::npos);
  EXPECT_NE(h[10].find(TranslateStr(u" $QVT0541 - 4, $QVT0586 - 1")), String::npos)
      << UTF8Encode(h[10]);
  EXPECT_EQ(h[11], u"</TABLE>");
  // hiding the known-good item
  TStringList hidden;
  // Only the row of the known good item disappears; the count row stays.
  c.CreateHTMLReport(hidden, true);
  EXPECT_EQ(hidden.Count(), h.Count() - 1);
}
