// The Winsock catalog collectors: the protocol catalog (packed catalog items) and the name-space
// catalog (named values) on a simulated machine; the items Refresh finds, damaged records, the
// catalog check's lines, the repair with its backup, the deletions that keep the numbering whole,
// the 64-bit entry lists, and the XML and HTML reports.

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "platform/Machine.h"
#include "platform/RegText.h"
#include "platform/RegistryStore.h"
#include "rtl/CodePages.h"
#include "rtl/Guid.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// The key that both catalogs live under, written without the hive because Reg and the read helpers
// set the root themselves. The catalog names below must match the Current_ values that the fixture
// writes.
const String kParams = u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";
const String kProt = kParams + u"\\Protocol_Catalog9";
const String kNs = kParams + u"\\NameSpace_Catalog5";

// The packed catalog item of a provider: the ANSI path, then the record with its protocol name.
std::vector<uint8_t> PackedItem(const std::string& path, const String& name, size_t size = 1024) {
  // The zero fill ends both strings: the path stops at 259 characters, so byte 259 stays zero.
  std::vector<uint8_t> b(size, 0);
  for (size_t i = 0; i < path.size() && i < 259 && i < size; ++i) b[i] = uint8_t(path[i]);
  // The record follows the 260 bytes of the path, and its UTF-16 protocol name begins 116 bytes
  // into it, hence 376. The bound checks both bytes of a character, so a short item of 300 bytes
  // simply gets no name.
  for (size_t i = 0; i < name.size() && 376 + 2 * i + 1 < size; ++i)
    PutLE16(&b[376 + 2 * i], uint16_t(name[i]));
  return b;
}

// Registry writes of the fixtures.
struct Reg {
  TRegistry r;
  // Creates the key when it is missing, so Reg(key) alone makes an empty key. A failure is
  // reported by EXPECT and the test goes on.
  explicit Reg(const String& key) {
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(r.OpenKey(key, true)) << UTF8Encode(key);
  }
  // The writers return the object for chaining. A temporary Reg lives to the end of its statement,
  // so a whole chain writes through one open key.
  Reg& Str(const String& n, const String& v) {
    r.WriteString(n, v);
    return *this;
  }
  Reg& Int(const String& n, Integer v) {
    r.WriteInteger(n, v);
    return *this;
  }
  Reg& Bin(const String& n, const std::vector<uint8_t>& v) {
    r.WriteBinaryData(n, v.data(), Integer(v.size()));
    return *this;
  }
};

bool KeyExists(const String& key) {
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  return r.KeyExists(key);
}

// Gives -100 when the key cannot be opened or the value cannot be read as an integer. No fixture
// stores that number, so it stands for "no such value".
Integer ReadInt(const String& key, const String& name) {
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!r.OpenKeyReadOnly(key)) return -100;
  try {
    return r.ReadInteger(name);
  } catch (const Exception&) {
    return -100;
  }
}

String ReadPackedPath(const String& key) {
  TRegistry r;
  r.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!r.OpenKeyReadOnly(key)) return u"<none>";
  std::vector<uint8_t> b(LSP_PACKED_ITEM_MAX, 0);
  r.ReadBinaryData(u"PackedCatalogItem", b.data(), Integer(b.size()));
  return AnsiToString(reinterpret_cast<const char*>(b.data()));
}

// A folder that does not exist gives an empty list, the same as an empty folder. Names that begin
// with a dot are dropped. The order is that of readdir, so tests compare counts or take the single
// name.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

std::vector<String> Lines(const TStrings& l) { return l.Items(); }

// Provides a machine with four provider libraries and two named but empty catalogs. A test writes
// entries with Protocols or Reg, runs a collector, and reads the registry back with KeyExists,
// ReadInt and ReadPackedPath, so that the result is checked apart from the collector's own items.
class LSPTest : public ::testing::Test {
 protected:
  // On a 64-bit machine SysWOW64 gets just mswsock.dll and napinsp.dll. rsvpsp.dll and pnrpnsp.dll
  // are absent there, so an entry that names one of them is sound in the 64-bit list and broken in
  // the 32-bit one.
  explicit LSPTest(bool win64 = false) : sim(dir / "m") {
    if (win64) sim.Set("Machine", "Win64", "1");
    sim.File('C', "Windows/System32/mswsock.dll", "MZ-mswsock");
    sim.File('C', "Windows/System32/rsvpsp.dll", "MZ-rsvpsp");
    sim.File('C', "Windows/System32/napinsp.dll", "MZ-napinsp");
    sim.File('C', "Windows/System32/pnrpnsp.dll", "MZ-pnrpnsp");
    if (win64) {
      sim.File('C', "Windows/SysWOW64/mswsock.dll", "MZ-mswsock32");
      sim.File('C', "Windows/SysWOW64/napinsp.dll", "MZ-napinsp32");
    }
    sim.Folder('C', "QVT");
    // From here on registry and file calls reach the simulated machine. The system folders and the
    // Reg writes below depend on that, so they follow it.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitSystemFolders();
    ShellSettings().ProgramFolder = u"C:\\QVT\\";
    InitHTMLTemplate();
    SetRedirectorsMode(0);
    Reg(kParams)
        .Str(u"Current_Protocol_Catalog", u"Protocol_Catalog9")
        .Str(u"Current_NameSpace_Catalog", u"NameSpace_Catalog5");
  }
  // Mode and program folder are shared by the whole process, so they are put back for the tests
  // that follow.
  ~LSPTest() override {
    SetRedirectorsMode(0);
    ShellSettings().ProgramFolder.clear();
  }

  // Protocol entries by key name: library path and protocol name; the count value as given
  // (-1: none).
  void Protocols(const std::vector<std::pair<String, std::string>>& entries, Integer count,
                 const String& list = LSPNativeEntries) {
    // The count's name is "Num_" plus the list's name, so the 64-bit list has
    // Num_Catalog_Entries64 beside Num_Catalog_Entries. Entries already in the catalog stay: a
    // second call adds to them or overwrites those with the same key.
    Reg cat(kProt);
    if (count >= 0) cat.Int(u"Num_" + list, count);
    for (auto& [key, path] : entries)
      Reg(kProt + u"\\" + list + u"\\" + key)
          .Bin(u"PackedCatalogItem", PackedItem(path, u"Proto " + key))
          .Str(u"ProtocolName", u"Name " + key);
  }
  // The path has no hive. Calls that go straight to the registry store must put HKEY_LOCAL_MACHINE
  // in front.
  String ProtKey(const String& key, const String& list = LSPNativeEntries) const {
    return kProt + u"\\" + list + u"\\" + key;
  }

  // Order matters: sim is built from dir, and the machine, declared last, is destroyed before the
  // folder that it reads from.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

// Stored with the variable unexpanded, as catalog entries are. The collector has to expand it, and
// the repaired registry must still hold it in this form.
const std::string kSys = "%SystemRoot%\\system32\\";

}  // namespace

TEST_F(LSPTest, RefreshReadsEveryProtocolEntry) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"},
             {u"000000000002", "rsvpsp.dll"},    // bare name, present in the system folder
             {u"000000000003", "nothere.dll"}},  // bare name, absent: stays bare
            3);
  Reg(ProtKey(u"000000000002")).Int(u"ProtocolName", 5);  // a value of another kind
  TLSPProtocolInvestigate c;
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(c.Current_Protocol_Catalog(), u"Protocol_Catalog9");
  EXPECT_EQ(c.DefQRComment, u"$QVT0789");
  ASSERT_EQ(c.Items->Count(), 3);
  const TInvestigateItem& a = *c.Items->Items(0);
  EXPECT_EQ(a.GetAttrAsString(u"RegRoot"), u"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(a.GetAttrAsString(u"BaseKey"), kProt + u"\\Catalog_Entries");
  EXPECT_EQ(a.GetAttrAsString(u"EntriesKey"), u"Catalog_Entries");
  // RegKey is BaseKey, a backslash and ItemKey, and it has no hive, which is kept in RegRoot.
  EXPECT_EQ(a.GetAttrAsString(u"RegKey"), ProtKey(u"000000000001"));
  EXPECT_EQ(a.GetAttrAsString(u"ItemKey"), u"000000000001");
  EXPECT_TRUE(a.GetAttrAsBool(u"Found"));
  EXPECT_TRUE(SameText(a.GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\mswsock.dll"));
  EXPECT_EQ(a.GetAttrAsInt(u"BinFileExists"), 1);
  // The two names come from different places: ProtocolName from the registry value, DisplayString
  // from the packed record. The fixture writes "Name" in one and "Proto" in the other, so a mix-up
  // would show.
  EXPECT_EQ(a.GetAttrAsString(u"ProtocolName"), u"Name 000000000001");
  EXPECT_EQ(a.GetAttrAsString(u"DisplayString"), u"Proto 000000000001");
  const TInvestigateItem& b = *c.Items->Items(1);
  EXPECT_TRUE(SameText(b.GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\rsvpsp.dll"));
  // The integer written over this value above makes it unusable, and the attribute is then left
  // out rather than set to an empty text.
  EXPECT_FALSE(b.AttrExists(u"ProtocolName"));
  const TInvestigateItem& d = *c.Items->Items(2);
  EXPECT_EQ(d.GetAttrAsString(u"BinFile"), u"nothere.dll");
  EXPECT_EQ(d.GetAttrAsInt(u"BinFileExists"), 0);
  // no 64-bit pass on 32-bit Windows
  Protocols({{u"000000000001", kSys + "mswsock.dll"}}, 1, LSP64Entries);
  // A third and last look at the same collector's list: Refresh starts anew, so the count is 3
  // again and not 6.
  c.Refresh();
  EXPECT_EQ(c.Items->Count(), 3);
}

TEST_F(LSPTest, NoCatalogValueGivesNoItemsAndNoFaults) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"}}, 1);
  {
    TRegistry r;
    r.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r.OpenKey(kParams, false));
    // The catalog itself stays intact and just the value that names it goes. The collector must
    // not fall back on a default name.
    r.DeleteValue(u"Current_Protocol_Catalog");
  }
  TLSPProtocolInvestigate c;
  c.Refresh();
  EXPECT_EQ(c.Current_Protocol_Catalog(), u"");
  EXPECT_EQ(c.Items->Count(), 0);
  TStringList l;
  // A missing catalog name is not a fault of the catalog, so there is nothing to report.
  EXPECT_EQ(c.SearchErrors(l), 0);
  c.AutoRepair(String());
  // With an empty catalog name a careless repair would write its count into the Parameters key
  // itself. Value names ignore case, so this spelling would find it.
  EXPECT_EQ(ReadInt(kParams, u"Num_CATALOG_ENTRIES"), -100);  // nothing written anywhere
}

TEST_F(LSPTest, DamagedPackedItemsAreReportedAndRepairedWithoutReadingPastThem) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"}}, 4);
  // short (a path but no whole record), too long, of another kind, and missing
  Reg(ProtKey(u"000000000002"))
      .Bin(u"PackedCatalogItem", PackedItem(kSys + "mswsock.dll", u"x", 300));
  // The item above, of 300 bytes, holds a complete path but ends before the protocol name at byte
  // 376. This one errs the other way, and both lengths must be refused.
  Reg(ProtKey(u"000000000003"))
      .Bin(u"PackedCatalogItem", PackedItem(kSys + "mswsock.dll", u"y", 3000));
  Reg(ProtKey(u"000000000004")).Str(u"PackedCatalogItem", u"C:\\Windows\\system32\\mswsock.dll");
  Reg(ProtKey(u"000000000005"));
  // Replaces the count of 4 given above. With the true number of keys stored, the check has no
  // count fault to add.
  Reg(kProt).Int(u"Num_Catalog_Entries", 5);
  TLSPProtocolInvestigate c;
  ASSERT_NO_THROW(c.Refresh());
  ASSERT_EQ(c.Items->Count(), 5);
  for (int i = 1; i < 5; ++i) {
    const TInvestigateItem& it = *c.Items->Items(i);
    // The key could be opened, so the entry is found. It is the value in it that gives neither a
    // library nor a name, even for the short item, whose path could have been read.
    EXPECT_TRUE(it.GetAttrAsBool(u"Found"));
    EXPECT_EQ(it.GetAttrAsString(u"BinFile"), u"") << i;
    EXPECT_EQ(it.GetAttrAsString(u"DisplayString"), u"") << i;
    EXPECT_EQ(it.GetAttrAsInt(u"BinFileExists"), 0) << i;
  }
  TStringList l;
  // One line for each damaged entry. The name between the quotes and the path at the end are both
  // empty, hence the trailing blank.
  EXPECT_EQ(c.SearchErrors(l), 4);
  EXPECT_EQ(l[0], u"$QVT0637: \"\" --> $QVT0623 ");
  // Entries without a library are removed like those whose library is missing. Four of five go,
  // and the count drops from 5 to 1.
  c.AutoRepair(String());
  ASSERT_EQ(c.Items->Count(), 1);
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 1);
  EXPECT_FALSE(KeyExists(ProtKey(u"000000000002")));
}

TEST_F(LSPTest, RepairRemovesTheMissingLibraryAndClosesTheGap) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"},
             {u"000000000002", kSys + "evil.dll"},
             {u"000000000003", kSys + "rsvpsp.dll"},
             {u"000000000004", kSys + "napinsp.dll"}},
            4);
  TLSPProtocolInvestigate c;
  TStringList l;
  ASSERT_EQ(c.SearchErrors(l), 1);
  EXPECT_EQ(l[0], u"$QVT0637: \"Proto 000000000002\" --> $QVT0623 C:\\Windows\\system32\\evil.dll");

  // without a folder no backup is written
  const std::string backups = sim.HostPath('C', "QVT/BackUp");
  // A name made of blanks counts as no folder. The repair is still carried out, and the result is
  // false.
  EXPECT_FALSE(c.AutoRepair(u"   "));
  EXPECT_TRUE(FilesIn(backups).empty());
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // Entry 2 is gone, 3 moved to 2 and 4 moved to 3, so the last key disappears. The library paths
  // checked below prove that contents moved and not just names.
  EXPECT_FALSE(KeyExists(ProtKey(u"000000000004")));
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000002")), u"%SystemRoot%\\system32\\rsvpsp.dll"));
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000003")), u"%SystemRoot%\\system32\\napinsp.dll"));
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 3);
  // the items show the repaired catalog
  ASSERT_EQ(c.Items->Count(), 3);
  // AutoRepair collects the items again after it has written, so no Refresh is needed here.
  EXPECT_EQ(c.Items->Items(2)->GetAttrAsString(u"ItemKey"), u"000000000003");
  l.Clear();
  EXPECT_EQ(c.SearchErrors(l), 0);
}

TEST_F(LSPTest, RepairWithAFolderWritesOneBackupOfBothCatalogsFirst) {
  Protocols({{u"000000000001", kSys + "evil.dll"}, {u"000000000002", kSys + "mswsock.dll"}}, 2);
  // Gives the name-space catalog a key of its own, so that the backup has a second catalog to hold
  // although this collector repairs the protocol catalog.
  Reg(kNs).Int(u"Num_Catalog_Entries", 0);
  TLSPProtocolInvestigate c;
  c.AutoRepair(u"C:\\QVT\\BackUp\\2026-01-02\\");
  const std::string folder = sim.HostPath('C', "QVT/BackUp/2026-01-02");
  auto files = FilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("SPI_", 0), 0u);
  // The time in the name varies, so the length is compared: 4 for "SPI_", 8 for the date, 1 for
  // the underscore, 6 for the time and 4 for ".reg", 23 in all.
  EXPECT_EQ(files[0].size(), std::string("SPI_20260102_030405.reg").size());
  // LastBackupFile gives the path as the simulated machine sees it, not the host's.
  EXPECT_EQ(c.LastBackupFile(), u"C:\\QVT\\BackUp\\2026-01-02\\" + UTF8ToString(files[0]));
  std::ifstream in(folder + "/" + files[0]);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // The file begins by deleting the whole Parameters key. An import therefore replaces the
  // catalogs instead of merging the old entries with the repaired ones.
  EXPECT_EQ(text.rfind("REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
                       "WinSock2\\Parameters]\r\n",
                       0),
            0u);
  // the backup holds the catalogs as they were, the missing library's entry included
  EXPECT_NE(text.find("Protocol_Catalog9\\Catalog_Entries\\000000000002]"), std::string::npos);
  EXPECT_NE(text.find("NameSpace_Catalog5]"), std::string::npos);
  // The repaired catalog has a single entry, numbered 1. The key ending in 2 that was found in the
  // backup can thus only have been written before the repair.
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 1);

  // importing the backup brings back both catalogs as they were
  String error;
  // Loads the text into the live registry store, on top of the repaired state. The count returns
  // to 2 and the entry for evil.dll to its old place.
  ASSERT_TRUE(platform::LoadRegText(*platform::Current().registry,
                                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    error))
      << UTF8Encode(error);
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 2);
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000001")), u"%SystemRoot%\\system32\\evil.dll"));
  EXPECT_EQ(ReadInt(kNs, u"Num_Catalog_Entries"), 0);

  // a second backup in the same second never overwrites the first
  String second = WriteSPIBackup(u"C:\\QVT\\BackUp\\2026-01-02");
  // The folder is given without its closing backslash this time and must still be the same one, as
  // the file count below confirms.
  EXPECT_NE(second, c.LastBackupFile());
  EXPECT_EQ(FilesIn(folder).size(), 2u);
}

TEST_F(LSPTest, AFailedBackupChangesNothing) {
  Protocols({{u"000000000001", kSys + "evil.dll"}}, 1);
  // A plain file occupies the name, so the backup folder cannot be created.
  sim.File('C', "QVT/blocker", "a file where the folder should be");
  TLSPProtocolInvestigate c;
  c.AutoRepair(u"C:\\QVT\\blocker\\");
  // The entry names a missing library and would normally be removed. It survives because the
  // repair stops before its first change when no backup could be written.
  EXPECT_TRUE(KeyExists(ProtKey(u"000000000001")));
  EXPECT_EQ(c.LastBackupFile(), u"");
}

TEST_F(LSPTest, AnEntryThatCannotBeOpenedIsListedAndKeepsItsPlace) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"},
             {u"000000000002", kSys + "rsvpsp.dll"},
             {u"000000000003", kSys + "napinsp.dll"}},
            3);
  // Takes every right away from the key. Its name can still be listed through the parent, but
  // opening it fails.
  ASSERT_TRUE(platform::Current().registry->SetGranted(
      platform::RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\" + ProtKey(u"000000000002")), 0));
  TLSPProtocolInvestigate c;
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 3);
  const TInvestigateItem& b = *c.Items->Items(1);
  // This differs from a damaged entry, which has Found true and an empty BinFile. Here the key was
  // not opened, so Found is false and BinFile does not exist.
  EXPECT_FALSE(b.GetAttrAsBool(u"Found"));
  EXPECT_FALSE(b.AttrExists(u"BinFile"));
  TStringList l;
  EXPECT_EQ(c.SearchErrors(l), 1);
  EXPECT_EQ(l[0], u"$QVT0637: \"\" --> $QVT0623 ");
  // the repair cannot delete it: the numbering and the count stay as they are
  c.AutoRepair(String());
  EXPECT_TRUE(KeyExists(ProtKey(u"000000000003")));
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 3);
}

TEST_F(LSPTest, CatalogCheckLines) {
  // Runs SearchErrors on catalogs that differ in keys and stored count. The library exists in each
  // case, so the lines concern the numbering and the count alone. A number is compared with the
  // one before it: for keys 2 and 3 just the wrong start is reported, and for 1 and 3 just the
  // gap.
  struct Case {
    std::vector<String> keys;
    Integer count;  // -1: no count value
    std::vector<String> lines;
  } cases[] = {
      {{u"000000000001", u"000000000002"}, 2, {}},
      {{u"000000000001", u"000000000002"}, 3, {u"$QVT0639 3 $QVT0487 2"}},
      {{u"000000000001"}, -1, {u"$QVT0638"}},
      {{u"000000000002", u"000000000003"},
       2,
       {u"$QVT0637: \"Proto 000000000002\" --> $QVT0528 (" + kProt +
        u"\\Catalog_Entries\\000000000002)"}},
      {{u"000000000001", u"000000000003"}, 2, {u"$QVT0637: \"Proto 000000000003\" --> $QVT0939"}},
      // a key that is no number; the next numbered entry is compared with -1
      {{u"000000000001", u"000000000001x", u"000000000002"},
       3,
       {u"$QVT0637: \"Proto 000000000001x\" --> $QVT0509 " + kProt +
            u"\\Catalog_Entries\\000000000001x",
        u"$QVT0637: \"Proto 000000000002\" --> $QVT0939"}},
  };
  for (const Case& k : cases) {
    {
      TRegistry r;
      r.SetRootKey(win::HKEY_LOCAL_MACHINE);
      // The catalog is removed before each case, because Protocols adds to what is there and keys
      // of the previous case would remain.
      r.DeleteKey(kProt);
    }
    std::vector<std::pair<String, std::string>> entries;
    for (const String& key : k.keys) entries.push_back({key, kSys + "mswsock.dll"});
    Protocols(entries, k.count);
    TLSPProtocolInvestigate c;
    TStringList l;
    // The result is the number of lines added. No Refresh comes before it: the check collects the
    // entries itself.
    EXPECT_EQ(c.SearchErrors(l), Integer(k.lines.size()));
    EXPECT_EQ(Lines(l), k.lines) << UTF8Encode(k.keys.back());
  }
}

TEST_F(LSPTest, CheckLinesAreTranslatedUpToTheFaultsKey) {
  // The translator is a local object that is installed by address below. It must be taken out
  // again before the test ends.
  TTranslate t{u""};
  for (auto [id, text] : std::vector<std::pair<Word, String>>{
           {637, u"Entry"}, {623, u"library missing:"}, {639, u"count"}, {487, u"for"}})
    t.Translates.push_back({id, text});
  t.BuildClusters();
  SetThreadTranslator(&t);
  // The library's name contains a text that has a translation, "count". The second stored entry is
  // missing on purpose, to get a count fault as well.
  Protocols({{u"000000000001", kSys + "$QVT0639.dll"}}, 2);
  TLSPProtocolInvestigate c;
  TStringList l;
  // EXPECT and not ASSERT, so that a failure here still reaches the next line, which removes the
  // translator.
  EXPECT_EQ(c.SearchErrors(l), 2);
  SetThreadTranslator(nullptr);
  ASSERT_EQ(l.Count(), 2);
  // The count fault comes before the faults of the entries.
  EXPECT_EQ(l[0], u"count 2 for 1");
  // the library's name is data: it is not translated
  EXPECT_TRUE(SameText(l[1],
                       u"Entry: \"Proto 000000000001\" --> library missing: "
                       u"C:\\Windows\\system32\\$QVT0639.dll"))
      << UTF8Encode(l[1]);
}

TEST_F(LSPTest, RenumberingWritesTwelveDigitNamesAndTheCount) {
  // Keys are taken in text order, where "000000000007" precedes "1" because '0' sorts before '1'.
  // After the entry for evil.dll is gone, these two get the numbers 1 and 2, written with twelve
  // digits.
  Protocols({{u"1", kSys + "mswsock.dll"},
             {u"000000000003", kSys + "evil.dll"},
             {u"000000000007", kSys + "napinsp.dll"},
             {u"bad", kSys + "rsvpsp.dll"}},
            4);
  TLSPProtocolInvestigate c;
  c.AutoRepair(String());
  // "000000000007" sorts first and moves to 1; "1" then is number 1 where 2 is due
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000001")), u"%SystemRoot%\\system32\\napinsp.dll"));
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000002")), u"%SystemRoot%\\system32\\mswsock.dll"));
  // The short name is not kept: its contents now stand under 000000000002.
  EXPECT_FALSE(KeyExists(ProtKey(u"1")));
  EXPECT_FALSE(KeyExists(ProtKey(u"000000000003")));
  EXPECT_TRUE(KeyExists(ProtKey(u"bad")));  // not a number: left where it is, not counted
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 2);
}

TEST_F(LSPTest, DeletingOneEntryKeepsTheNumberingWhole) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"},
             {u"000000000002", kSys + "rsvpsp.dll"},
             {u"000000000003", kSys + "napinsp.dll"}},
            3);
  TLSPProtocolInvestigate c;
  c.Refresh();
  // A copy, because DeleteItem collects the items anew and the item this came from will no longer
  // exist.
  const String uid = c.Items->Items(1)->UID;
  EXPECT_EQ(c.DeleteItem(u"{nobody}"), INV_OP_FAILED);
  EXPECT_EQ(c.DeleteItem(uid), INV_OP_DONE);
  // The entry behind the deleted one moves up from 3 to 2, since a gap in the numbers would itself
  // be a fault.
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000002")), u"%SystemRoot%\\system32\\napinsp.dll"));
  EXPECT_FALSE(KeyExists(ProtKey(u"000000000003")));
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 2);
  ASSERT_EQ(c.Items->Count(), 2);
  EXPECT_EQ(c.DeleteItem(uid), INV_OP_FAILED);  // the items were collected anew
  TStringList l;
  EXPECT_EQ(c.SearchErrors(l), 0);
}

TEST_F(LSPTest, AnEntryThatCannotBeDeletedIsAFailure) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"}}, 1);
  TLSPProtocolInvestigate c;
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 1);
  auto& reg = *platform::Current().registry;
  auto path =
      platform::RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\" + ProtKey(u"000000000001"));
  // Leaves the key readable but not deletable, so Refresh's item stays valid and the deletion is
  // what fails.
  if (!reg.SetGranted(path, win::KEY_READ)) {
    // Index 0 is the hive, 1 is SYSTEM and 2 is the control set, which is CurrentControlSet in
    // kParams.
    path[2] = u"ControlSet001";  // the control set that CurrentControlSet stands for
    ASSERT_TRUE(reg.SetGranted(path, win::KEY_READ));
  }
  EXPECT_EQ(c.DeleteItem(c.Items->Items(0)->UID), INV_OP_FAILED);
  EXPECT_TRUE(KeyExists(ProtKey(u"000000000001")));
}

TEST_F(LSPTest, ProtocolEntriesCarryNoEnabledState) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"}}, 1);
  TLSPProtocolInvestigate c;
  c.Refresh();
  const String uid = c.Items->Items(0)->UID;
  // The item has no Enabled attribute, so there is no state to switch. The result is "failed",
  // where the name-space collector answers "not offered".
  EXPECT_EQ(c.EnableItem(uid), INV_OP_FAILED);
  EXPECT_EQ(c.DisableItem(uid), INV_OP_FAILED);
  // an item given the state is switched through the entry's Enabled value
  c.Items->Items(0)->SetAttrAsInt(u"Enabled", 1);
  EXPECT_EQ(c.EnableItem(uid), INV_OP_FAILED);  // already on
  // Switching off writes 0 to the entry's Enabled value in the registry and updates the item too,
  // as the next two checks show.
  EXPECT_EQ(c.DisableItem(uid), INV_OP_DONE);
  EXPECT_EQ(ReadInt(ProtKey(u"000000000001"), u"Enabled"), 0);
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsInt(u"Enabled"), 0);
}

TEST_F(LSPTest, ProtocolXMLAndHTML) {
  Protocols({{u"000000000001", kSys + "mswsock.dll"}, {u"000000000002", kSys + "evil.dll"}}, 2);
  TLSPProtocolInvestigate c;
  c.Refresh();
  c.Items->Items(0)->SetAttrAsInt(u"CheckResult", 0);  // as if known clean
  c.Items->Items(1)->SetAttrAsString(u"ProtocolName", u"<b>&");
  TStringList x;
  c.CreateXMLReport(x, true);
  // The first item is hidden as a good file but still counted in GoodFilesCount, so one item
  // stands between the two tags.
  ASSERT_EQ(x.Count(), 3);
  EXPECT_EQ(x[0], u" <SPI_PROTOCOL GoodFilesCount=\"1\">");
  // rfind with position 0 tests the beginning of the line. The text between this start and the
  // protocol name is left unchecked.
  EXPECT_EQ(
      x[1].rfind(u"  <ITEM File=\"C:\\Windows\\system32\\evil.dll\" Is64=\"0\" CheckResult=\"-2\"",
                 0),
      0u)
      << UTF8Encode(x[1]);
  EXPECT_NE(x[1].find(u" ProtocolName=\"&lt;b&gt;&amp;\" RegKey=\"HKEY_LOCAL_MACHINE\\" + kProt +
                      u"\\Catalog_Entries\\000000000002\" />"),
            String::npos)
      << UTF8Encode(x[1]);
  EXPECT_EQ(x[2], u" </SPI_PROTOCOL>");

  TStringList h;
  c.CreateHTMLReport(h, false);
  // Two opening lines, five heading cells, both items (h[7] and h[8], as hiding is off), the
  // totals row and the closing tag.
  ASSERT_EQ(h.Count(), 2 + 5 + 2 + 2);
  EXPECT_EQ(h[0], u"<TABLE " + HTMLTableAttrs + u">");
  EXPECT_EQ(h[2], HTMLHeaderCell(u"Protocol Name"));
  EXPECT_EQ(h[8].rfind(u"<TR bgColor=" + HTMLWarnColor +
                           u"><TD>&lt;b&gt;&amp;<TD>C:\\Windows\\system32\\evil.dll",
                       0),
            0u)
      << UTF8Encode(h[8]);
  EXPECT_EQ(h[9],
            u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=5> $QVT0541 - 2, $QVT0586 - 1");
  EXPECT_EQ(h[10], u"</TABLE>");
}

TEST_F(LSPTest, NameSpaceEntriesAreReadValueByValue) {
  uint8_t g[16];
  // The registry holds the provider's identifier as 16 raw bytes, so the text is converted to that
  // layout first.
  GUIDToBytes(StringToGUID(u"{22059D40-7E9E-11CF-AE5A-00AA00A7112B}"), g);
  Reg(kNs).Int(u"Num_Catalog_Entries", 3);
  Reg(kNs + u"\\Catalog_Entries\\000000000001")
      .Int(u"Enabled", 1)
      .Str(u"LibraryPath", u"%SystemRoot%\\System32\\napinsp.dll")
      .Int(u"SupportedNameSpace", 12)
      .Str(u"DisplayString", u"Network Location Awareness")
      .Bin(u"ProviderId", std::vector<uint8_t>(g, g + 16))
      .Int(u"Version", 1);
  // no Enabled, no ProviderId: no CLSID of its own, none inherited
  Reg(kNs + u"\\Catalog_Entries\\000000000002")
      .Str(u"LibraryPath", u"pnrpnsp.dll")
      .Str(u"DisplayString", u"PNRP");
  // values of the wrong kinds or sizes
  Reg(kNs + u"\\Catalog_Entries\\000000000003")
      .Str(u"Enabled", u"yes")
      .Int(u"LibraryPath", 7)
      .Str(u"SupportedNameSpace", u"x")
      .Bin(u"ProviderId", std::vector<uint8_t>(g, g + 8))
      .Str(u"Version", u"1");
  TLSPNameSpaceInvestigate c;
  // A mode other than 0 before the call. This collector leaves 0 behind, while the protocol
  // collector puts the caller's mode back.
  SetRedirectorsMode(2);
  ASSERT_TRUE(c.Refresh());
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_EQ(c.Current_NameSpace_Catalog(), u"NameSpace_Catalog5");
  EXPECT_EQ(c.DefQRComment, u"$QVT0982");
  ASSERT_EQ(c.Items->Count(), 3);
  const TInvestigateItem& a = *c.Items->Items(0);
  EXPECT_EQ(a.GetAttrAsInt(u"Enabled"), 1);
  EXPECT_TRUE(SameText(a.GetAttrAsString(u"BinFile"), u"C:\\Windows\\System32\\napinsp.dll"));
  EXPECT_EQ(a.GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_EQ(a.GetAttrAsInt(u"SupportedNameSpace"), 12);
  EXPECT_EQ(a.GetAttrAsString(u"DisplayString"), u"Network Location Awareness");
  // The 16 bytes come back as the same text, braces included.
  EXPECT_EQ(a.GetAttrAsString(u"CLSID"), u"{22059D40-7E9E-11CF-AE5A-00AA00A7112B}");
  EXPECT_EQ(a.GetAttrAsInt(u"Version"), 1);
  const TInvestigateItem& b = *c.Items->Items(1);
  // A missing Enabled value reads as 0, so the entry counts as switched off.
  EXPECT_EQ(b.GetAttrAsInt(u"Enabled"), 0);
  EXPECT_TRUE(SameText(b.GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\pnrpnsp.dll"));
  EXPECT_FALSE(b.AttrExists(u"CLSID"));
  EXPECT_FALSE(b.AttrExists(u"SupportedNameSpace"));
  const TInvestigateItem& d = *c.Items->Items(2);
  // Enabled is the exception among the unusable values: a text gives 0, while the library, the
  // name space, the 8-byte identifier and the version leave no attribute at all.
  EXPECT_EQ(d.GetAttrAsInt(u"Enabled"), 0);
  EXPECT_FALSE(d.AttrExists(u"BinFile"));
  EXPECT_FALSE(d.AttrExists(u"SupportedNameSpace"));
  EXPECT_FALSE(d.AttrExists(u"CLSID"));
  EXPECT_FALSE(d.AttrExists(u"Version"));
  // The attribute may be missing or empty, as either reads as an empty text here.
  EXPECT_EQ(d.GetAttrAsString(u"DisplayString"), u"");

  EXPECT_EQ(c.EnableItem(a.UID), INV_OP_NOT_OFFERED);
  EXPECT_EQ(c.DisableItem(a.UID), INV_OP_NOT_OFFERED);

  TStringList l;
  EXPECT_EQ(c.SearchErrors(l), 1);  // the entry without a library
  EXPECT_EQ(l[0], u"$QVT0637: \"\" --> $QVT0623 ");

  TStringList x;
  c.CreateXMLReport(x, false);
  ASSERT_EQ(x.Count(), 5);
  // The first two libraries exist, yet the count is 0, since presence on disk does not make a file
  // a known good one.
  EXPECT_EQ(x[0], u" <SPI_NAMESPACE GoodFilesCount=\"0\">");
  EXPECT_NE(x[1].find(u" Enabled=\"1\" SupportedNameSpace=\"12\" DisplayString=\"Network Location "
                      u"Awareness\" RegKey=\"HKEY_LOCAL_MACHINE\\" +
                      kNs +
                      u"\\Catalog_Entries\\000000000001\" "
                      u"CLSID=\"{22059D40-7E9E-11CF-AE5A-00AA00A7112B}\" />"),
            String::npos)
      << UTF8Encode(x[1]);
  EXPECT_EQ(x[2].find(u"CLSID="), String::npos);
  // Without a library the item has no File attribute and begins with Enabled.
  EXPECT_EQ(x[3].rfind(u"  <ITEM Enabled=\"0\" RegKey=", 0), 0u) << UTF8Encode(x[3]);
  EXPECT_EQ(x[4], u" </SPI_NAMESPACE>");

  TStringList h;
  c.CreateHTMLReport(h, false);
  // Two opening lines, seven heading cells (h[2] to h[8]), three rows (h[9] to h[11]), the totals
  // row and the closing tag.
  ASSERT_EQ(h.Count(), 2 + 7 + 3 + 2);
  EXPECT_EQ(h[8], HTMLHeaderCell(u"GUID"));
  EXPECT_EQ(
      h[9].rfind(
          u"<TR bgColor=" + HTMLWarnColor + u"><TD>Network Location Awareness<TD>$QVT0052<TD>", 0),
      0u)
      << UTF8Encode(h[9]);
  EXPECT_NE(h[9].find(u"<TD>{22059D40-7E9E-11CF-AE5A-00AA00A7112B}"), String::npos);
  EXPECT_EQ(h[10].rfind(u"<TR bgColor=" + HTMLWarnColor + u"><TD>PNRP<TD>$QVT0468<TD>", 0), 0u)
      << UTF8Encode(h[10]);
  // The last ten characters are "<TD>&nbsp;": an entry without an identifier still gets its cell,
  // so the columns stay aligned.
  EXPECT_EQ(h[10].substr(h[10].size() - 10), u"<TD>&nbsp;");
  EXPECT_EQ(h[12],
            u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=7> $QVT0541 - 3, $QVT0586 - 0");
}

TEST_F(LSPTest, BothCatalogsCheckedRepairedAndCleanedTogether) {
  Protocols({{u"000000000001", kSys + "evil.dll"},
             {u"000000000002", kSys + "mswsock.dll"},
             {u"000000000003", kSys + "evil.dll"}},
            3);
  Reg(kNs).Int(u"Num_Catalog_Entries", 2);
  Reg(kNs + u"\\Catalog_Entries\\000000000001")
      .Str(u"LibraryPath", u"%SystemRoot%\\system32\\evil.dll");
  Reg(kNs + u"\\Catalog_Entries\\000000000002")
      .Str(u"LibraryPath", u"%SystemRoot%\\system32\\napinsp.dll");
  TStringList l;
  // Two entries of the protocol catalog and one of the name-space catalog name the missing
  // evil.dll.
  EXPECT_EQ(SearchSPIErrors(l), 3);
  EXPECT_NE(l[0].find(u"evil.dll"), String::npos);

  // deletion by library: both catalogs, after a backup in the day folder of "BackUp"
  EXPECT_FALSE(DeleteSPIByFileName(u"C:\\Windows\\system32\\other.dll"));
  // The stored paths match although variable and case are written differently here. Both protocol
  // entries that use the library go in one call, which takes that count from 3 to 1.
  EXPECT_TRUE(DeleteSPIByFileName(u"%SystemRoot%\\System32\\EVIL.dll"));
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 1);
  EXPECT_EQ(ReadInt(kNs, u"Num_Catalog_Entries"), 1);
  EXPECT_TRUE(
      SameText(ReadPackedPath(ProtKey(u"000000000001")), u"%SystemRoot%\\system32\\mswsock.dll"));
  EXPECT_FALSE(KeyExists(kNs + u"\\Catalog_Entries\\000000000002"));
  const String day = SPIBackupFolder();
  // Checked first, because the next line cuts off "C:\" as three characters and turns the rest
  // into a path on the host.
  ASSERT_EQ(day.rfind(u"C:\\QVT\\BackUp\\", 0), 0u);
  const std::string host = sim.HostPath('C', UTF8Encode(ReplaceAll(day.substr(3), u"\\", u"/")));
  EXPECT_EQ(FilesIn(host).size(), 2u);  // one per collector that deleted
  l.Clear();
  EXPECT_EQ(SearchSPIErrors(l), 0);

  // the repair of both: the name-space collector writes the backup
  Reg(kNs + u"\\Catalog_Entries\\000000000002").Str(u"LibraryPath", u"gone.dll");
  // The new entry is number 2, so the count is raised to match and the missing library is the one
  // fault left to repair.
  Reg(kNs).Int(u"Num_Catalog_Entries", 2);
  AutoRepairSPI(u"C:\\QVT\\Fix\\");
  EXPECT_EQ(FilesIn(sim.HostPath('C', "QVT/Fix")).size(), 1u);
  EXPECT_FALSE(KeyExists(kNs + u"\\Catalog_Entries\\000000000002"));
  EXPECT_EQ(ReadInt(kNs, u"Num_Catalog_Entries"), 1);
}

namespace {

// Passes the 64-bit choice to the base constructor, because the machine is already loaded there
// and a later setting would not reach it.
class LSP64Test : public LSPTest {
 protected:
  LSP64Test() : LSPTest(true) {}
};

}  // namespace

TEST_F(LSP64Test, BothEntryListsEachInItsOwnView) {
  // napinsp.dll exists in both folders, rsvpsp.dll only in the 64-bit system folder
  Protocols({{u"000000000001", kSys + "napinsp.dll"}, {u"000000000002", kSys + "rsvpsp.dll"}}, 2);
  // The same two entries go into both lists, so any difference in the result comes from the view
  // and not from the data.
  Protocols({{u"000000000001", kSys + "napinsp.dll"}, {u"000000000002", kSys + "rsvpsp.dll"}}, 2,
            LSP64Entries);
  SetRedirectorsMode(1);
  TLSPProtocolInvestigate c;
  c.Refresh();
  EXPECT_EQ(GetRedirectorsMode(), 1);  // the protocol collector restores the mode
  ASSERT_EQ(c.Items->Count(), 4);
  // The items of Catalog_Entries come first, at 0 and 1, and those of Catalog_Entries64 follow at
  // 2 and 3.
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"Is64txt"), u"x32");
  EXPECT_EQ(c.Items->Items(1)->GetAttrAsInt(u"BinFileExists"), 0);  // not in SysWOW64
  EXPECT_EQ(c.Items->Items(2)->GetAttrAsString(u"EntriesKey"), u"Catalog_Entries64");
  EXPECT_EQ(c.Items->Items(2)->GetAttrAsString(u"Is64txt"), u"x64");
  EXPECT_EQ(c.Items->Items(3)->GetAttrAsInt(u"BinFileExists"), 1);

  TStringList l;
  // The one fault is rsvpsp.dll in the 32-bit list. The same entry in the 64-bit list finds its
  // file.
  EXPECT_EQ(c.SearchErrors(l), 1);
  EXPECT_EQ(GetRedirectorsMode(), 1);
  c.AutoRepair(String());
  // Unlike Refresh and SearchErrors, the repair does not bring back the mode 1 that the caller had
  // set.
  EXPECT_EQ(GetRedirectorsMode(), 0);
  EXPECT_FALSE(KeyExists(ProtKey(u"000000000002")));
  // Each list is repaired by itself: the entry with the same number and library stays in the
  // 64-bit list, and the counts end as 1 and 2.
  EXPECT_TRUE(KeyExists(ProtKey(u"000000000002", LSP64Entries)));
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries"), 1);
  EXPECT_EQ(ReadInt(kProt, u"Num_Catalog_Entries64"), 2);

  // a catalog without a 64-bit list: its missing count is a fault on 64-bit Windows
  TLSPNameSpaceInvestigate n;
  // The native list is complete with a count of 0 and an empty entries key, so the single fault
  // below can only come from the 64-bit list.
  Reg(kNs).Int(u"Num_Catalog_Entries", 0);
  Reg(kNs + u"\\Catalog_Entries");
  l.Clear();
  EXPECT_EQ(n.SearchErrors(l), 1);
  EXPECT_EQ(l[0], u"$QVT0638");
}

// Works without the LSPTest fixture, as the registry lives in hive files here. The catalogs are
// broken, repaired and flushed in an inner scope, then the image is loaded a second time to prove
// that the repair reached the files.
TEST(LSPImage, AnOfflineImageIsCheckedAndRepairedInItsHives) {
  testsupport::TempDir dir;
  testsupport::ImageFixture img(dir / "img");
  const String params = u"HKLM\\" + kParams;
  img.Text(params, u"Current_Protocol_Catalog", u"Protocol_Catalog9")
      .Text(params, u"Current_NameSpace_Catalog", u"NameSpace_Catalog5")
      .Dword(params + u"\\Protocol_Catalog9", u"Num_Catalog_Entries", 2)
      .Dword(params + u"\\NameSpace_Catalog5", u"Num_Catalog_Entries", 1)
      .Text(params + u"\\NameSpace_Catalog5\\Catalog_Entries\\000000000001", u"LibraryPath",
            u"%SystemRoot%\\system32\\napinsp.dll", true)
      .File("Windows/System32/mswsock.dll", "MZ")
      .File("Windows/System32/napinsp.dll", "MZ");
  {
    testsupport::ScopedMachine machine(img.Load());
    InitSystemFolders();
    SetRedirectorsMode(0);
    // The packed items are written through the loaded registry, not through the image fixture, and
    // become part of the hives with the flush.
    Reg(kProt + u"\\Catalog_Entries\\000000000001")
        .Bin(u"PackedCatalogItem", PackedItem(kSys + "gone.dll", u"Gone"));
    Reg(kProt + u"\\Catalog_Entries\\000000000002")
        .Bin(u"PackedCatalogItem", PackedItem(kSys + "mswsock.dll", u"TCP"));
    TStringList l;
    // gone.dll is the one fault, as the libraries of the other two entries are in the image.
    EXPECT_EQ(SearchSPIErrors(l), 1);
    AutoRepairSPI(u"C:\\Backup\\");
    // The backup lands inside the image, since its C: drive is the image's root folder.
    EXPECT_EQ(FilesIn(img.root() + "/Backup").size(), 1u);
    // Writes the changes back to the hives. Without it the second load below would not be sure to
    // see the repaired catalog.
    ASSERT_TRUE(platform::Current().registry->FlushAll());
  }
  // the repaired hives as the next start sees them
  testsupport::ScopedMachine machine(img.Load());
  InitSystemFolders();
  TLSPProtocolInvestigate c;
  TStringList l;
  EXPECT_EQ(c.SearchErrors(l), 0);
  // Of the two entries the one named "TCP" is left, moved from number 2 to number 1.
  ASSERT_EQ(c.Items->Count(), 1);
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"DisplayString"), u"TCP");
  EXPECT_EQ(c.Items->Items(0)->GetAttrAsString(u"ItemKey"), u"000000000001");
}
