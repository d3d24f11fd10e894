// The detected-objects list: identity, deletion, sorting and the CSV.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/zShellSettings.h"
#include "engine/zVirFileList.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

TEST(VirFileList, IdentityIsKindAndExactName) {
  TVirFileList l;
  l.AddVir(u"C:\\A.exe", u" Trojan", 1, 5);
  l.AddVir(u"C:\\A.exe", u" Trojan", 1, 5);
  l.AddVir(u"C:\\A.exe", u"$QVT0722 x", 2, 5);
  l.AddVir(u"c:\\a.exe", u" Trojan", 1, 5);
  EXPECT_EQ(l.VirFileCount(), 3);
  l.ChangeFlg = false;
  l.AddVir(u"   ", u"blank", 1, -1);
  EXPECT_EQ(l.VirFileCount(), 3);
  EXPECT_TRUE(l.ChangeFlg);
  const TVirusRec& r = l.VirFileList[0];
  EXPECT_EQ(r.Script, 5);
  EXPECT_FALSE(r.Checked);
  EXPECT_FALSE(r.Is64);
  EXPECT_EQ(r.Is64txt(), u"x32");
}

// On a Windows machine names that differ in case are one file: one entry, under the name as a
// scan wrote it (a lower-cased form gives way); on this computer (above) they are two files.
TEST(VirFileList, OnAWindowsMachineCaseDoesNotMakeAnotherFile) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir.path());
  sim.Folder('C', "Temp");
  testsupport::ScopedMachine machine(sim.Load());
  TVirFileList l;
  l.AddVir(u"c:\\temp\\evil.exe", u" Trojan", 1, 5);
  l.AddVir(u"C:\\Temp\\evil.exe", u" Trojan", 1, 5);
  l.AddVir(u"C:\\TEMP\\EVIL.EXE", u" Trojan", 1, 5);
  l.AddVir(u"C:\\Temp\\evil.exe", u" Other", 2, 0);  // another kind stays an entry of its own
  ASSERT_EQ(l.VirFileCount(), 2);
  EXPECT_EQ(l.VirFileList[0].FileName, u"C:\\Temp\\evil.exe");
}

TEST(VirFileList, DeleteOutsideDoesNothing) {
  TVirFileList l;
  l.AddVir(u"a", u"", 1, -1);
  l.AddVir(u"b", u"", 1, -1);
  l.AddVir(u"c", u"", 1, -1);
  l.ChangeFlg = false;
  l.DeleteVir(-1);
  l.DeleteVir(3);
  EXPECT_EQ(l.VirFileCount(), 3);
  EXPECT_FALSE(l.ChangeFlg);
  l.DeleteVir(1);
  ASSERT_EQ(l.VirFileCount(), 2);
  EXPECT_EQ(l.VirFileList[1].FileName, u"c");
  EXPECT_TRUE(l.ChangeFlg);
  l.Clear();
  EXPECT_EQ(l.VirFileCount(), 0);
}

TEST(VirFileList, DuplicateCheckFollowsEveryChangeOfTheList) {
  TVirFileList l;
  l.AddVir(u"a", u"", 1, -1);
  l.AddVir(u"b", u"", 1, -1);
  l.DeleteVir(0);
  l.AddVir(u"a", u"", 1, -1);  // deleted, so it may come again
  l.AddVir(u"b", u"", 1, -1);
  EXPECT_EQ(l.VirFileCount(), 2);
  l.SortData(0);
  l.AddVir(u"a", u"", 1, -1);
  EXPECT_EQ(l.VirFileCount(), 2);
  l.Clear();
  l.AddVir(u"a", u"", 1, -1);
  EXPECT_EQ(l.VirFileCount(), 1);
  // An entry put into the public list directly is a duplicate too.
  TVirusRec direct;
  direct.FileName = u"c";
  direct.VirType = 2;
  l.VirFileList.push_back(direct);
  l.AddVir(u"c", u"", 2, -1);
  l.AddVir(u"c", u"", 1, -1);
  EXPECT_EQ(l.VirFileCount(), 3);
  // Entries swapped in the public list, its length unchanged: still no duplicate.
  std::swap(l.VirFileList[0], l.VirFileList[2]);
  l.AddVir(u"a", u"", 1, -1);
  l.AddVir(u"c", u"", 1, -1);
  EXPECT_EQ(l.VirFileCount(), 3);
}

// The index grows with the list: every entry of a long one is found, each kind of each file
// once, and none that is not there.
TEST(VirFileList, ALongListFindsEveryEntryOnce) {
  TVirFileList l;
  for (int i = 0; i < 5000; ++i) {
    l.AddVir(u"C:\\f" + IntToStr(i), u"", 1 + i % 2, -1);
    l.AddVir(u"C:\\f" + IntToStr(i / 2), u"", 1 + i % 2, -1);  // a half of them again
  }
  EXPECT_EQ(l.VirFileCount(), 7500);
  for (int i = 0; i < 5000; ++i) {
    const Integer at = l.IndexOf(1 + i % 2, u"C:\\f" + IntToStr(i));
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(l.VirFileList[size_t(at)].FileName, u"C:\\f" + IntToStr(i));
  }
  EXPECT_EQ(l.IndexOf(1, u"C:\\f5000"), -1);
  EXPECT_EQ(l.IndexOf(3, u"C:\\f1"), -1);
}

TEST(VirFileList, Sorting) {
  TVirFileList l;
  l.AddVir(u"b.exe", u"z", 3, -1);
  l.AddVir(u"A.exe", u"Y", 1, -1);
  l.AddVir(u"c.exe", u"x", 2, -1);
  l.SortData(3);
  EXPECT_EQ(l.VirFileList[0].FileName, u"b.exe");
  l.SortData(0);
  EXPECT_EQ(l.VirFileList[0].FileName, u"A.exe");
  EXPECT_EQ(l.VirFileList[1].FileName, u"b.exe");
  l.SortData(1);
  EXPECT_EQ(l.VirFileList[0].Descr, u"x");
  l.SortData(2);
  EXPECT_EQ(l.VirFileList[0].VirType, 1);
  EXPECT_EQ(l.VirFileList[2].VirType, 3);
  // Entries of equal keys keep their order.
  TVirFileList ties;
  for (const char16_t* n : {u"b.exe", u"B.EXE", u"a.exe", u"b.Exe"}) ties.AddVir(n, u"", 1, -1);
  ties.SortData(0);
  std::vector<String> names;
  for (const TVirusRec& r : ties.VirFileList) names.push_back(r.FileName);
  EXPECT_EQ(names, (std::vector<String>{u"a.exe", u"b.exe", u"B.EXE", u"b.Exe"}));
}

// Fields go out as they are ("a;b" gives a line of more than three fields, quotes stay); only a
// line break, which would split the record, becomes a blank. Names are shown as the log shows
// them: on this computer (the machine of this test) its own paths.
TEST(VirFileList, CsvWritesFieldsAsTheyAreAndKeepsOneLinePerEntry) {
  testsupport::TempDir dir;
  TShellSettings saved = ShellSettings();
  ShellSettings().LogEncoding = TLogEncoding::Utf8;
  TVirFileList l;
  l.AddVir(u"C:\\plain.exe", u"Trojan.A", 1, -1);
  l.AddVir(u"C:\\a;b.exe", u"say \"hi\"", 3, -1);
  l.AddVir(u"C:\\c.exe", u"two\r\nlines", 5, -1);
  // A host name that is not text keeps its own bytes.
  l.AddVir(u"C:\\" + platform::HostNameToString("\xff.exe"), u"x", 1, -1);
  String name = UTF8ToString(dir / "list.csv");
  ASSERT_TRUE(l.SaveAsCSV(name));
  EXPECT_EQ(ReadHostFile(dir / "list.csv"),
            "\xEF\xBB\xBF"
            "/plain.exe;1;Trojan.A\r\n"
            "/a;b.exe;3;say \"hi\"\r\n"
            "/c.exe;5;two  lines\r\n"
            "/\xff.exe;1;x\r\n");
  TVirFileList empty;
  ShellSettings().LogEncoding = TLogEncoding::Ansi;
  ASSERT_TRUE(empty.SaveAsCSV(name));
  EXPECT_EQ(ReadHostFile(dir / "list.csv"), "");
  EXPECT_FALSE(l.SaveAsCSV(UTF8ToString(dir / "no/such/folder/x.csv")));
  ShellSettings() = saved;
}

}  // namespace
