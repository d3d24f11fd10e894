// The file-system snapshot: taking it from a simulated machine, the checksum, saving and loading
// (versions 5 and 4), refusing damaged files, and comparing with the disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/zQVTKeys.h"
#include "rtl/CodePages.h"
#include "shell/zZozizir.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;
using testsupport::SimMachine;
using testsupport::TempDir;

// Tests a folder snapshot from end to end, with a temporary directory standing in for drive C.
// SetUp lays out a small tree under Data and hooks OnCmpFile, so that the differences a Compare
// reports collect in diffs as Diff values. A usual test adds a root, calls Refresh to fill the
// tree, then saves, reloads, or changes the host files and compares. The format tests work on raw
// bytes instead, through a 36-byte header followed by a packed body. Refresh and Compare take the
// same flag: false reads file contents, true is the fast mode that does not.
struct Diff {
  String Dir, Name;
  Integer Code;
  // -1 means that no file record was passed on that side, which keeps it apart from an empty
  // file's 0.
  Int64 Size1 = -1, Size2 = -1;
  bool operator==(const Diff&) const = default;
};

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimMachine>(dir.path());
    sim->Volume('C');
    sim->File('C', "Data/abc.txt", "abc");
    sim->File('C', "Data/Empty.bin", "");
    sim->File('C', "Data/Sub/Prog.EXE", "MZ1234");
    sim->Folder('C', "Data/Other");
    machine = std::make_unique<ScopedMachine>(sim->Load());
    // The first record describes the file on disk and the second the saved one. When Empty.bin
    // grows from 0 to 5 bytes the entry holds 5 and 0; a deleted abc.txt gives -1 and 3.
    z.OnCmpFile = [this](TZozizirDir* d, const String& n, Integer c, TZozizirFile* f1,
                         TZozizirFile* f2) {
      diffs.push_back({d->FullDirName(), n, c, f1 ? f1->Size : -1, f2 ? f2->Size : -1});
    };
  }
  std::string Host(const std::string& rel) { return sim->HostPath('C', rel); }
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary | std::ios::trunc) << content;
  }
  TZozizirDir* Root() { return z.DirsArray.at(0).get(); }
  // The name must match in exact case, so finding a file also proves that its spelling was kept.
  TZozizirFile* FileIn(TZozizirDir* d, const String& name) {
    for (auto& f : d->FilesArray)
      if (f->Name == name) return f.get();
    return nullptr;
  }
  TZozizirDir* SubIn(TZozizirDir* d, const String& name) {
    for (auto& s : d->SubDirsArray)
      if (s->DirName == name) return s.get();
    return nullptr;
  }
  // Saves the snapshot and loads it into a fresh model (with this test's compare handler).
  void SaveAndReload() {
    TMemoryStream ms;
    ASSERT_TRUE(z.SaveToStream(ms));
    // This is a reference to z itself, not a second object. Handlers set on z therefore still
    // serve the Compare that follows; Clear drops the tree, so what is compared comes from the
    // stream.
    TZozizir& fresh = z;
    TMemoryStream copy(ms.Bytes());
    fresh.Clear();
    ASSERT_TRUE(fresh.LoadFromStream(copy));
  }

  // Members are destroyed in reverse order, so the directory outlives the sim and machine built on
  // it. Keep it declared first.
  TempDir dir;
  std::unique_ptr<SimMachine> sim;
  std::unique_ptr<ScopedMachine> machine;
  TZozizir z;
  std::vector<Diff> diffs;
};

TEST(SnapshotChecksum, SumOfBytesByPosition) {
  uint32_t pos = 1;
  const uint8_t abc[] = {97, 98, 99};
  // Each byte is multiplied by its position, counted from 1: 97*1 + 98*2 + 99*3 = 97 + 196 + 297 =
  // 590.
  EXPECT_EQ(ZozizirSum(abc, 3, pos, 0), 590u);
  pos = 1;
  EXPECT_EQ(ZozizirSum(nullptr, 0, pos, 0), 0u);
  // Split in two blocks gives the same sum.
  pos = 1;
  // pos is passed by reference and moves on with the bytes read. After one byte it stands at 2 and
  // s is 97, so the second call adds 98*2 + 99*3 = 493 and reaches 590.
  uint32_t s = ZozizirSum(abc, 1, pos, 0);
  EXPECT_EQ(ZozizirSum(abc + 1, 2, pos, s), 590u);
}

TEST_F(Snapshot, AddRootDirKeepsOneRootPerTree) {
  EXPECT_TRUE(z.AddRootDir(u"C:\\Windows\\"));
  EXPECT_FALSE(z.AddRootDir(u"C:\\"));
  // Blanks around the path and differences in case do not make it another root.
  EXPECT_FALSE(z.AddRootDir(u" C:\\WINDOWS "));
  EXPECT_EQ(z.DirsArray.size(), 1u);
  EXPECT_EQ(Root()->DirName, u"C:\\Windows\\");  // as the first caller spelt it
  TZozizir z2;
  z2.AddRootDir(u"C:\\");
  EXPECT_TRUE(z2.AddRootDir(u"C:\\Windows\\System32\\"));
  EXPECT_EQ(z2.DirsArray.size(), 2u);
}

TEST_F(Snapshot, TakeFullAndFast) {
  z.AddRootDir(u"C:\\Data");
  int scans = 0;
  z.OnScanFile = [&](TZozizirDir*, const String&, TZozizirFile*) { ++scans; };
  ASSERT_TRUE(z.Refresh(false));
  TZozizirDir* root = Root();
  ASSERT_NE(FileIn(root, u"abc.txt"), nullptr);
  EXPECT_EQ(FileIn(root, u"abc.txt")->CRC, 590u);
  EXPECT_EQ(FileIn(root, u"abc.txt")->Size, 3);
  ASSERT_NE(FileIn(root, u"Empty.bin"), nullptr);  // names keep the disk's case
  EXPECT_EQ(FileIn(root, u"Empty.bin")->CRC, 0u);
  TZozizirDir* sub = SubIn(root, u"Sub");  // folder names keep their case
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->FullDirName(), u"C:\\Data\\Sub\\");
  ASSERT_NE(FileIn(sub, u"Prog.EXE"), nullptr);
  EXPECT_NE(FileIn(sub, u"Prog.EXE")->CRC, 0u);
  EXPECT_NE(SubIn(root, u"Other"), nullptr);
  // The root folder itself is not announced to the handler, else this would be 6.
  EXPECT_EQ(scans, 5);  // three files and two folders
  ASSERT_TRUE(z.Refresh(true));
  EXPECT_TRUE(z.LastRefreshMode);
  // Zero shows that the contents were not read, as the full scan gave 590 for the same file. The
  // root is asked for again instead of relying on the pointer taken before the second Refresh.
  EXPECT_EQ(FileIn(Root(), u"abc.txt")->CRC, 0u);
}

TEST_F(Snapshot, FilterAndLinksAndUnreadable) {
  std::filesystem::create_directory_symlink(Host("Data/Sub"), Host("Data/LinkDir"));
  std::filesystem::create_symlink(Host("Data/abc.txt"), Host("Data/link.txt"));
  // Opening a FIFO for reading blocks until a writer appears, so a scan that opened this one would
  // hang the test.
  mkfifo(Host("Data/pipe").c_str(), 0600);
  z.AddRootDir(u"C:\\Data\\");
  z.OnFilterFile = [](const String& n) { return n != u"Empty.bin"; };
  z.Refresh(false);
  EXPECT_EQ(FileIn(Root(), u"Empty.bin"), nullptr);
  EXPECT_EQ(SubIn(Root(), u"LinkDir"), nullptr);  // a linked folder is never part of it
  // A linked file and a FIFO are listed but never opened.
  if (TZozizirFile* l = FileIn(Root(), u"link.txt")) {
    // Had the link been followed and read, the sum would be 590, that of its target.
    EXPECT_EQ(l->CRC, 0u);
  }
  if (TZozizirFile* p = FileIn(Root(), u"pipe")) {
    EXPECT_EQ(p->CRC, 0u);
  }
  // A missing root stays empty.
  TZozizir z2;
  z2.AddRootDir(u"C:\\Missing");
  z2.Refresh(false);
  EXPECT_TRUE(z2.DirsArray[0]->FilesArray.empty());
}

TEST_F(Snapshot, SaveAndLoadRoundTrip) {
  z.AddRootDir(u"C:\\Data");
  z.ScanMask = u"*.exe *.txt";
  // The masks are only carried along by the snapshot; Refresh does not apply them. abc.txt matches
  // a* and is still found after loading. Leaving files out is the work of OnFilterFile.
  z.ExcludeMask = u"a*";
  z.Refresh(false);
  TMemoryStream ms;
  ASSERT_TRUE(z.SaveToStream(ms));
  const TBytes saved = ms.Bytes();
  ASSERT_GE(saved.size(), 36u);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 3), "KTF");
  // The header can be read without unpacking: the version is a double at offset 11, the root count
  // is at 19, the checksum at 24 and the mode flag at 28.
  EXPECT_EQ(GetLEDouble(saved.data() + 11), 5.0);
  EXPECT_EQ(GetLE32(saved.data() + 19), 1u);
  EXPECT_EQ(GetLE32(saved.data() + 28), 0u);  // full mode
  TZozizir back;
  TMemoryStream in(saved);
  ASSERT_TRUE(back.LoadFromStream(in));
  EXPECT_EQ(back.ScanMask, u"*.exe *.txt");
  EXPECT_EQ(back.ExcludeMask, u"a*");
  EXPECT_EQ(back.ZozizirHDR.CRC, 0u);
  ASSERT_EQ(back.DirsArray.size(), 1u);
  TZozizirDir* r = back.DirsArray[0].get();
  EXPECT_EQ(r->DirName, u"C:\\Data\\");
  EXPECT_EQ(FileIn(r, u"abc.txt")->CRC, 590u);
  ASSERT_NE(SubIn(r, u"Sub"), nullptr);
  EXPECT_EQ(SubIn(r, u"Sub")->Parent, r);
  EXPECT_NE(FileIn(SubIn(r, u"Sub"), u"Prog.EXE"), nullptr);
  // Saving what was loaded gives the same body.
  TMemoryStream again;
  back.LastRefreshMode = false;
  back.SaveToStream(again);
  TMemoryStream a(again.Bytes()), b(saved);
  ASSERT_TRUE(UnpackZozizirStream(a));
  ASSERT_TRUE(UnpackZozizirStream(b));
  // Both streams are unpacked first, and the comparison starts at 36 so that the header plays no
  // part in it.
  EXPECT_EQ(TBytes(a.Bytes().begin() + 36, a.Bytes().end()),
            TBytes(b.Bytes().begin() + 36, b.Bytes().end()));
}

TEST_F(Snapshot, EmptySnapshotAndFastModeBit) {
  z.LastRefreshMode = true;
  TMemoryStream ms;
  z.SaveToStream(ms);
  EXPECT_EQ(GetLE32(ms.Memory() + 28), 1u);
  ASSERT_TRUE(UnpackZozizirStream(ms));
  // An empty snapshot is the header plus two 16-bit mask lengths, both zero, with no folder
  // records.
  ASSERT_EQ(ms.Size(), 36 + 4);
  EXPECT_EQ(GetLE32(ms.Memory() + 19), 0u);
  EXPECT_EQ(GetLE32(ms.Memory() + 36), 0u);  // two zero mask counts
}

TEST_F(Snapshot, DamagedFilesAreRefusedAndChangeNothing) {
  z.AddRootDir(u"C:\\Data");
  z.Refresh(false);
  TMemoryStream ms;
  z.SaveToStream(ms);
  const TBytes good = ms.Bytes();
  TZozizir target;
  target.AddRootDir(u"C:\\Kept");
  // Each byte is changed alone, and XOR with a nonzero value surely alters it. The loop starts at
  // 1 because a change in byte 0 does not affect the checksum.
  for (size_t i = 1; i < good.size(); ++i) {
    TBytes bad = good;
    bad[i] ^= 0x5A;
    TMemoryStream s(bad);
    ASSERT_FALSE(target.LoadFromStream(s)) << "byte " << i;
  }
  EXPECT_EQ(target.DirsArray.size(), 1u);  // the tree in memory is not touched
  EXPECT_EQ(target.DirsArray[0]->DirName, u"C:\\Kept\\");
  // The first three lengths end inside the 36-byte header; the last lacks just the final byte.
  for (size_t n : {size_t(0), size_t(10), size_t(35), good.size() - 1}) {
    TMemoryStream s(TBytes(good.begin(), good.begin() + long(n)));
    EXPECT_FALSE(target.LoadFromStream(s)) << n;
  }
  // The first byte carries weight 0, and the signature is not checked.
  TBytes other = good;
  other[0] = 'X';
  other[1] = 'Y';
  other[2] = 'Z';
  uint32_t crc = GetLE32(other.data() + 24);
  // The file's checksum weights a byte by its offset from 0. The new letters add 1*(89-84) +
  // 2*(90-70) = 45, and raising the stored sum by the same amount makes the file valid again.
  crc += uint32_t(1) * uint32_t('Y' - 'T') + uint32_t(2) * uint32_t('Z' - 'F');
  PutLE32(other.data() + 24, crc);
  TMemoryStream s(other);
  EXPECT_TRUE(target.LoadFromStream(s));
}

// Builds a packed file from a header and an unpacked body.
TBytes PackFile(double version, const TBytes& body, uint32_t roots) {
  TZozizirHDR h;
  h.Version = version;
  h.RootDirCount = roots;
  h.code_num = 0x11;
  uint8_t raw[36];
  h.Write(raw);
  TMemoryStream ms;
  ms.WriteBuffer(raw, 36);
  if (!body.empty()) ms.WriteBuffer(body.data(), Int64(body.size()));
  PackZozizirStream(ms);
  return ms.Bytes();
}

TEST_F(Snapshot, ReadsVersion4) {
  TBytes b;
  auto u8 = [&](uint8_t v) { b.push_back(v); };
  auto u16 = [&](uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  };
  auto bytes = [&](const std::string& s) { b.insert(b.end(), s.begin(), s.end()); };
  // Version 4 layout: two masks with 16-bit lengths, then folder records. A record is the tag D,
  // the file count, the subfolder count and a name with a one-byte length, followed by its files
  // and then its subfolders.
  u16(5);
  bytes("*.exe");
  u16(0);
  u8('D');
  u32(2);
  u32(1);
  u8(7);
  bytes("c:\\win\\");
  u8(5);
  // Names are single bytes in the ANSI code page. Byte E4 becomes ä under 1252, which is why the
  // code page is set before loading.
  bytes("\xE4.exe");
  u32(0xFFFFFFFFu);
  u8(0x20);
  u32(1234);
  u8(1);
  bytes("b");
  u32(7);
  u8(0);
  u32(0);
  u8('D');
  u32(0);
  u32(0);
  u8(3);
  bytes("Sys");
  SetAnsiCodePage(1252);
  TBytes file = PackFile(4.0, b, 1);
  TMemoryStream s(file);
  ASSERT_TRUE(z.LoadFromStream(s));
  EXPECT_EQ(z.ScanMask, u"*.exe");
  ASSERT_EQ(z.DirsArray.size(), 1u);
  TZozizirDir* r = Root();
  EXPECT_EQ(r->DirName, u"c:\\win\\");
  ASSERT_EQ(r->FilesArray.size(), 2u);
  EXPECT_EQ(r->FilesArray[0]->Name, u"\u00e4.exe");
  // The 32-bit size is read as unsigned; sign extension would turn it into -1.
  EXPECT_EQ(r->FilesArray[0]->Size, Int64(4294967295LL));
  EXPECT_EQ(r->FilesArray[0]->CRC, 1234u);
  ASSERT_EQ(r->SubDirsArray.size(), 1u);
  EXPECT_EQ(r->SubDirsArray[0]->DirName, u"Sys");
  // A body cut short is refused and nothing of it is kept.
  b.resize(b.size() - 2);
  TBytes cut = PackFile(4.0, b, 1);
  TMemoryStream c(cut);
  EXPECT_FALSE(z.LoadFromStream(c));
  EXPECT_TRUE(z.DirsArray.empty());
}

TEST_F(Snapshot, HugeCountsAreRefusedQuickly) {
  // Both counts of the folder claim 4294967295 entries, and so does the header's root count, but
  // the body ends after 15 bytes. Reserving memory from such counts, or looping through them, must
  // not happen.
  TBytes b = {0, 0, 0, 0, 'D', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  TBytes file = PackFile(5.0, b, 0xFFFFFFFFu);
  TMemoryStream s(file);
  EXPECT_FALSE(z.LoadFromStream(s));
  EXPECT_TRUE(z.DirsArray.empty());
  // A record whose tag is not "D" stays empty and reading goes on.
  TBytes t = {0, 0, 0, 0, 'X', 0, 0, 0, 0, 0, 0, 0, 0, 'D', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'a', 0};
  TBytes f2 = PackFile(5.0, t, 2);
  TMemoryStream s2(f2);
  ASSERT_TRUE(z.LoadFromStream(s2));
  ASSERT_EQ(z.DirsArray.size(), 2u);
  EXPECT_EQ(z.DirsArray[0]->DirName, u"");
  EXPECT_EQ(z.DirsArray[1]->DirName, u"a");
}

TEST_F(Snapshot, CompareNewDeletedChanged) {
  z.AddRootDir(u"C:\\Data");
  z.Refresh(false);
  SaveAndReload();
  z.Compare(false);
  EXPECT_TRUE(diffs.empty());
  // Renamed, case-only rename, same-size new content, attributes, new and deleted folders.
  std::filesystem::rename(Host("Data/abc.txt"), Host("Data/renamed.txt"));
  std::filesystem::rename(Host("Data/Sub/Prog.EXE"), Host("Data/Sub/PROG.exe"));
  // Same length as MZ1234, so only the contents give the change away. The record is still matched
  // although the name's case differs.
  Write("Data/Sub/PROG.exe", "MZ9999");
  Write("Data/New/inner.txt", "x");
  std::filesystem::remove_all(Host("Data/Other"));
  Write("Data/Empty.bin", "grown");
  chmod(Host("Data/renamed.txt").c_str(), 0444);
  diffs.clear();
  z.Compare(false);
  // A new folder is reported once, without the inner.txt in it, and new entries carry no file
  // records, hence -1 for both sizes.
  std::vector<Diff> want = {
      {u"C:\\Data\\", u"renamed.txt", zcFileNew},
      {u"C:\\Data\\", u"Empty.bin", zcFileChanged, 5, 0},
      {u"C:\\Data\\Sub\\", u"PROG.exe", zcFileChanged, 6, 6},  // as the disk spells it now
      {u"C:\\Data\\", u"New", zcDirNew},
      {u"C:\\Data\\", u"abc.txt", zcFileDeleted, -1, 3},
      {u"C:\\Data\\", u"Other", zcDirDeleted},
  };
  // The order in which a directory lists its entries is not fixed, so both lists are sorted by
  // name, which is unique here.
  auto sorted = [](std::vector<Diff> v) {
    std::sort(v.begin(), v.end(), [](const Diff& a, const Diff& b) { return a.Name < b.Name; });
    return v;
  };
  EXPECT_EQ(sorted(diffs), sorted(want));
  // Codes 1 and 4 come after the folder's enumeration.
  ASSERT_GE(diffs.size(), 2u);
  EXPECT_EQ(diffs[diffs.size() - 2].Code, zcFileDeleted);
  EXPECT_EQ(diffs.back().Code, zcDirDeleted);
  // Fast mode: same-size content changes are not seen.
  diffs.clear();
  z.Compare(true);
  for (const Diff& d : diffs) EXPECT_NE(d.Name, u"PROG.exe");
}

TEST_F(Snapshot, CompareFilterAndDeletedRoot) {
  z.AddRootDir(u"C:\\Data");
  z.Refresh(true);
  SaveAndReload();
  z.OnFilterFile = [](const String& n) { return n != u"abc.txt"; };
  z.Compare(true);
  // A rejected file on disk is not examined, so its record counts as missing.
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].Code, zcFileDeleted);
  EXPECT_EQ(diffs[0].Name, u"abc.txt");
  z.OnFilterFile = nullptr;
  std::filesystem::remove_all(Host("Data"));
  diffs.clear();
  z.Compare(true);
  int files = 0, dirs = 0;
  for (const Diff& d : diffs) (d.Code == zcFileDeleted ? files : dirs) += 1;
  // The two files are abc.txt and Empty.bin, the two folders Sub and Other. Prog.EXE is not
  // reported apart from its deleted folder, nor is the root itself.
  EXPECT_EQ(files, 2);
  EXPECT_EQ(dirs, 2);
}

TEST_F(Snapshot, StopFromAHandlerEndsTheWalk) {
  z.AddRootDir(u"C:\\Data");
  int n = 0;
  z.OnScanFile = [&](TZozizirDir*, const String&, TZozizirFile*) {
    // The tree offers five entries, so a second call is certain. The exception must pass through
    // Refresh to the caller and not be swallowed there.
    if (++n == 2) throw EAbort(u"");
  };
  EXPECT_THROW(z.Refresh(false), EAbort);
}

}  // namespace
