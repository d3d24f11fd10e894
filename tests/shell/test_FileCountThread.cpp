// The file-count thread and the file choice it shares with the folder scan.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/uFileCountThread.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks which files are chosen by name and how the counting thread walks folders and reports on
// them. The filter and folder-recognition tests call their functions directly. The counting tests
// build a real tree under a temporary folder with Touch, set the filter and folders on a thread
// object, and mostly run it through RunCount. They then compare the number of chosen files with
// the number of all entries seen, and check which report is marked complete.
const String kTypes =
    u".EXE.DLL.OCX.SCR.SYS.CPL.AX.COM.VXD.JS.HTM.HTML.CHM.HTA.CMD.BAT.DOC.LNK.INF.PIF.CAB.WAV.MP3."
    u"BAK.VBS.ZIP.RAR.JAR.TAR.GZ.TGZ.TMP.EML.MSG.MHT.MSI.XPI.MIM.BHX";

// Creates the parent folders first, because opening an ofstream does not create them and a failed
// open here would pass unnoticed.
void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// One progress callback as received: chosen files, all entries, and whether it was the closing
// report.
struct Report {
  Int64 scan, full;
  bool complete;
};

// The callback is set before Start so that the opening report is caught too. DeliverReports comes
// after WaitFor, when the thread has finished, so the returned list is whole and its last element
// is the final state.
std::vector<Report> RunCount(TFileCountThread& t) {
  std::vector<Report> reports;
  t.SetOnProgress([&](TFileCountThread*, Int64 s, Int64 f, bool c) { reports.push_back({s, f, c}); });
  t.Start();
  t.WaitFor();
  t.DeliverReports();
  return reports;
}

// An exclude mask wins over either mode: setup.exe has a listed type but setup.* drops it. Masks
// and types match in any letter case, as A.TXT and big.LOG show. A name without an extension is
// chosen only when all files are scanned.
TEST(ScanFilter, ChoosesByModeMasksAndExcludes) {
  struct Case {
    bool all, danger, inc, exc;
    std::vector<String> incl, excl;
    String name;
    bool scanned;
  } cases[] = {
      {false, true, false, false, {}, {}, u"setup.EXE", true},
      {false, true, false, false, {}, {}, u"x.ht", true},  // ".HT" occurs in ".HTM"
      {false, true, false, false, {}, {}, u"notes.txt", false},
      {false, true, false, false, {}, {}, u"noext", false},
      {true, false, false, false, {}, {}, u"noext", true},
      {false, false, true, false, {u"*.txt"}, {}, u"A.TXT", true},
      {false, false, true, false, {u"*.txt"}, {}, u"a.doc", false},
      {true, false, false, true, {}, {u"*.log"}, u"big.LOG", false},
      {false, true, false, true, {}, {u"setup.*"}, u"setup.exe", false},
  };
  for (const Case& c : cases) {
    TScanFilter f;
    f.ScanAllFiles = c.all;
    f.ScanDangerFiles = c.danger;
    f.cbIncludeFiles = c.inc;
    f.cbExcludeFiles = c.exc;
    f.IncludeMackList = c.incl;
    f.ExcludeMaskList = c.excl;
    f.DangerousTypes = kTypes;
    EXPECT_EQ(f.Scanned(c.name), c.scanned) << UTF8Encode(c.name);
  }
}

// A match must end at a path separator, so /devices is not taken for /dev, and it must start at
// the root, so /home/proc is an ordinary folder.
TEST(ScanFilter, HostKernelFoldersAreRecognised) {
  EXPECT_TRUE(IsHostSystemFolder("/proc"));
  EXPECT_TRUE(IsHostSystemFolder("/proc/1/fd"));
  EXPECT_TRUE(IsHostSystemFolder("/sys/kernel"));
  EXPECT_TRUE(IsHostSystemFolder("/dev"));
  EXPECT_FALSE(IsHostSystemFolder("/devices"));
  EXPECT_FALSE(IsHostSystemFolder("/home/proc"));
  EXPECT_FALSE(IsHostSystemFolder("/"));
}

TEST(FileCountThread, EmptyFolderListReportsAtStartAndCompleteAtEnd) {
  TFileCountThread t;
  auto r = RunCount(t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].scan, 0);
  EXPECT_FALSE(r[0].complete);
  EXPECT_TRUE(r[1].complete);
  EXPECT_EQ(r[1].full, 0);
}

TEST(FileCountThread, ReportsEveryThreeHundredChosenFiles) {
  testsupport::TempDir tmp;
  for (int i = 0; i < 600; ++i) Touch(fs::path(tmp.path()) / "a" / ("f" + std::to_string(i) + ".exe"));
  // The .txt files are not of a listed type, so they raise the full count but not the chosen one.
  for (int i = 0; i < 5; ++i) Touch(fs::path(tmp.path()) / "a" / ("t" + std::to_string(i) + ".txt"));
  TFileCountThread t;
  t.Filter.ScanDangerFiles = true;
  t.Filter.DangerousTypes = kTypes;
  t.Folders.push_back({tmp.path(), true});
  auto r = RunCount(t);
  ASSERT_EQ(r.size(), 4u);  // start, 300, 600, end
  EXPECT_EQ(r[1].scan, 300);
  EXPECT_EQ(r[2].scan, 600);
  EXPECT_TRUE(r[3].complete);
  EXPECT_EQ(r[3].scan, 600);
  // Every entry counts, "." and ".." of both folders included: 2 + 1 (a) + 2 + 605.
  EXPECT_EQ(r[3].full, 610);
}

// Everything skipped here has an .exe name and the filter takes all files, so only the kind of
// entry can keep it out of the count. With subfolders that leaves one.exe and sub/two.exe; without
// them, one.exe alone.
TEST(FileCountThread, LinksFifosAndSubfoldersWithoutTheirSwitchAreNotCounted) {
  testsupport::TempDir tmp;
  fs::path root = fs::path(tmp.path()) / "root";
  Touch(root / "one.exe");
  Touch(root / "sub" / "two.exe");
  fs::path outside = fs::path(tmp.path()) / "outside";
  Touch(outside / "three.exe");
  fs::create_directory_symlink(outside, root / "link");
  fs::create_symlink(outside / "three.exe", root / "filelink.exe");
  ASSERT_EQ(mkfifo((root / "pipe.exe").c_str(), 0600), 0);

  TFileCountThread all;
  all.Filter.ScanAllFiles = true;
  all.Folders.push_back({root.string(), true});
  EXPECT_EQ(RunCount(all).back().scan, 2);

  TFileCountThread alone;
  alone.Filter.ScanAllFiles = true;
  alone.Folders.push_back({root.string(), false});
  EXPECT_EQ(RunCount(alone).back().scan, 1);

  // The same folder twice (or through a second path) is counted once.
  TFileCountThread twice;
  twice.Filter.ScanAllFiles = true;
  twice.Folders.push_back({root.string(), true});
  // This folder was already reached through root, so two.exe must not raise the count to 3.
  twice.Folders.push_back({(root / "sub").string(), true});
  EXPECT_EQ(RunCount(twice).back().scan, 2);
}

// The count reaches what the scan reaches: a folder deeper than the system's path limit, and a
// name that is not text chosen by its extension as the scan chooses it.
TEST(FileCountThread, DeepFoldersAndNamesThatAreNotTextAreCounted) {
  testsupport::TempDir tmp;
  fs::path root = fs::path(tmp.path()) / "root";
  // The bytes FF and FE never occur in valid UTF-8, so these names cannot be decoded as text.
  Touch(root / "\xff\xfe.exe");
  Touch(root / "\xff.txt");
  const std::string deep = testsupport::MakeDeepFolders(root.string(), std::string(100, 'd'), 60);
  ASSERT_FALSE(deep.empty());
  {
    // Sixty levels of 100 characters make a path of over 6000, beyond the 4096 of PATH_MAX, so the
    // file cannot be created by its full path. The walk opens one level at a time relative to the
    // last and closes each parent as it goes.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 60 && fd >= 0; ++i) {
      int sub = openat(fd, std::string(100, 'd').c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = sub;
    }
    ASSERT_GE(fd, 0);
    close(openat(fd, "deep.exe", O_WRONLY | O_CREAT, 0644));
    close(fd);
  }
  TFileCountThread t;
  t.Filter.ScanDangerFiles = true;
  t.Filter.DangerousTypes = kTypes;
  t.Folders.push_back({root.string(), true});
  // The undecodable .exe and deep.exe; the .txt is left out by its type.
  EXPECT_EQ(RunCount(t).back().scan, 2);
}

TEST(FileCountThread, StopEndsWithACompleteReport) {
  testsupport::TempDir tmp;
  for (int i = 0; i < 50; ++i) Touch(fs::path(tmp.path()) / ("d" + std::to_string(i)) / "f.exe");
  TFileCountThread t;
  t.Filter.ScanAllFiles = true;
  t.Folders.push_back({tmp.path(), true});
  // Stop is requested before the thread starts. Only the closing report is checked, not how much
  // was counted.
  t.SetStopF();
  std::vector<Report> r;
  t.SetOnProgress([&](TFileCountThread*, Int64 s, Int64 f, bool c) { r.push_back({s, f, c}); });
  t.Start();
  t.Terminate();
  t.DeliverReports();
  ASSERT_FALSE(r.empty());
  EXPECT_TRUE(r.back().complete);
}

// Unlike an empty folder list, which still gives an opening and a closing report, this gives none
// at all.
TEST(FileCountThread, MissingMaskListsEndWithoutReport) {
  TFileCountThread t;
  t.HasMaskLists = false;
  EXPECT_TRUE(RunCount(t).empty());
}

}  // namespace
