#include <fcntl.h>
#include <gtest/gtest.h>
#include <hivex.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/LibHivex.h"
#include "platform/Notices.h"
#include "platform/RegHive.h"
#include "platform/RegHiveLog.h"
#include "platform/StopQuery.h"
#include "platform/WinReg.h"
#include "support/HiveWriter.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

RegValue Val(String name, uint32_t type, TBytes data) { return RegValue{name, type, data}; }

}  // namespace

TEST(RegHive, WritesGoToACopyAndSurviveReopening) {
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  String msg;
  {
    auto hive = OpenHiveFile(path, msg);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    EXPECT_TRUE(msg.empty());
    EXPECT_FALSE(hive->ReadOnly());
    win::DWORD err = 0;
    auto a = hive->AddChild(hive->Root(), u"Beta", err);
    auto b = hive->AddChild(hive->Root(), u"alpha", err);
    auto c = hive->AddChild(b, u"Ключ", err);
    ASSERT_TRUE(a && b && c);
    EXPECT_FALSE(Exists(path + ".qvtbak0"));
    EXPECT_TRUE(Exists(path + ".qvtbak"));  // the original, kept at the first write
    EXPECT_EQ(hive->SetValue(c, Val(u"Имя", win::REG_SZ, {0x41, 0, 0, 0})), 0u);
    EXPECT_EQ(hive->SetValue(c, Val(u"", 0x12345678, {1, 2, 3})), 0u);
    EXPECT_EQ(hive->SetValue(c, Val(u"q", win::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8})), 0u);
    EXPECT_EQ(hive->SetValue(c, Val(u"имя", win::REG_BINARY, {9})), 0u);  // same name, replaced
    EXPECT_EQ(hive->Flush(), 0u);
    EXPECT_FALSE(Exists(path + ".qvtnew"));
  }
  auto hive = OpenHiveFile(path, msg);
  ASSERT_TRUE(hive);
  auto kids = hive->Children(hive->Root());
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].first, u"alpha");
  EXPECT_EQ(kids[1].first, u"Beta");
  auto c = hive->FindChild(hive->FindChild(hive->Root(), u"ALPHA"), u"КЛЮЧ");
  ASSERT_TRUE(c);
  auto values = hive->Values(c);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, u"Имя");
  EXPECT_EQ(values[0].type, win::REG_BINARY);
  EXPECT_EQ(values[0].data, TBytes{9});
  EXPECT_EQ(values[1].type, 0x12345678u);
  EXPECT_EQ(values[1].data, (TBytes{1, 2, 3}));
  EXPECT_EQ(values[2].data.size(), 8u);
  EXPECT_EQ(hive->DeleteValue(c, u"Q"), 0u);
  EXPECT_EQ(hive->DeleteLeaf(c), 0u);
  EXPECT_EQ(hive->Flush(), 0u);
  EXPECT_TRUE(Exists(path + ".qvtbak1"));  // a second session keeps the first backup
}

TEST(RegHive, DirtyHiveOpensReadOnlyAndBadFilesAreRefused) {
  testsupport::TempDir dir;
  std::string path = dir / "SYSTEM";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path, true));
  String msg;
  bool information = true, inPart = false;
  auto hive = OpenHiveFile(path, msg, {}, &information, &inPart);
  ASSERT_TRUE(hive);
  EXPECT_TRUE(hive->ReadOnly());
  EXPECT_NE(msg.find(u"read-only"), String::npos);
  // Without logs beside it the hive is read as it stands, without the changes they held.
  EXPECT_FALSE(information);
  EXPECT_TRUE(inPart);
  win::DWORD err = 0;
  EXPECT_FALSE(hive->AddChild(hive->Root(), u"x", err));
  EXPECT_EQ(err, win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Exists(path + ".qvtbak"));

  std::string junk = dir / "JUNK";
  FILE* f = fopen(junk.c_str(), "wb");
  fputs("regf but not really a hive at all", f);
  fclose(f);
  EXPECT_FALSE(OpenHiveFile(junk, msg, {}, &information));
  EXPECT_FALSE(msg.empty());
  EXPECT_FALSE(information);
  EXPECT_FALSE(OpenHiveFile(dir / "missing", msg));
}

// libhivex is loaded at the first hive opened: where it cannot be, each hive is said skipped with
// the reason, never read as damaged.
TEST(RegHive, WithoutLibhivexEveryHiveIsSkippedWithTheReason) {
  testsupport::TempDir dir;
  const std::string path = dir / "SYSTEM";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path, false));
  qhivex::LoadForTest("libqvt-missing.so.0");
  String msg;
  bool inPart = false;
  EXPECT_FALSE(OpenHiveFile(path, msg, {}, nullptr, &inPart));
  EXPECT_EQ(msg, u"Registry hive " + UTF8ToString(path) +
                     u" cannot be read (the library is not loaded: libqvt-missing.so.0: cannot "
                     u"open shared object file: No such file or directory); skipped");
  EXPECT_TRUE(inPart);
  EXPECT_EQ(qhivex::hivex_open(path.c_str(), 0), nullptr);
  qhivex::LoadForTest("");
  EXPECT_TRUE(OpenHiveFile(path, msg));
}

TEST(RegHive, KeyLoopsInADamagedHiveAreCut) {
  testsupport::TempDir dir;
  std::string path = dir / "LOOP";
  ASSERT_TRUE(testsupport::WriteLoopedHive(path));
  String msg;
  auto hive = OpenHiveFile(path, msg);
  if (!hive) {
    EXPECT_FALSE(msg.empty());  // refused outright is fine too
    return;
  }
  EXPECT_TRUE(hive->Children(hive->Root()).empty());
  RegistryStore store;
  store.Mount(u"HKEY_LOCAL_MACHINE\\LOOP", std::move(hive));
  int keys = 0;
  store.Walk(RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE"),
             [&](const RegistryStore::KeyPath&, RegistryStore::KeyRef) { ++keys; });
  EXPECT_EQ(keys, 2);
}

// ---- the log reader, the commit, damaged and dirty hives ----

namespace {

using testsupport::Bytes;

// Collects the notices of the platform for one test.
class CapturedNotices {
 public:
  CapturedNotices() {
    old_ = SetNoticeHandler([this](const String& s) { texts.push_back(UTF8Encode(s)); });
  }
  ~CapturedNotices() { SetNoticeHandler(old_); }
  bool Has(const std::string& part) const {
    for (auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> texts;

 private:
  NoticeHandler old_;
};

std::vector<std::string> ChildNames(RegHive& h, RegHive::Node n) {
  std::vector<std::string> out;
  for (auto& [name, node] : h.Children(n)) out.push_back(UTF8Encode(name));
  return out;
}

std::unique_ptr<RegHive> MustOpen(const std::string& path) {
  String msg;
  auto hive = OpenHiveFile(path, msg);
  EXPECT_TRUE(hive) << UTF8Encode(msg);
  return hive;
}

// A hive file with the given format minor version.
void SetMinorVersion(const std::string& path, uint32_t minor) {
  Bytes b = testsupport::ReadBytes(path);
  PutLE32(&b[kRegfMinorVersion], minor);
  SetHiveBaseBlockChecksum(b.data());
  ASSERT_TRUE(testsupport::WriteBytes(path, b));
}

// A read-only hive refuses a change, and its file stays as it was, without a backup.
void ExpectNeverWritten(std::unique_ptr<RegHive> hive, const std::string& path, const Bytes& was) {
  win::DWORD err = 0;
  EXPECT_FALSE(hive->AddChild(hive->Root(), u"x", err));
  EXPECT_EQ(err, win::ERROR_ACCESS_DENIED);
  hive.reset();
  EXPECT_EQ(testsupport::ReadBytes(path), was);
  EXPECT_FALSE(std::filesystem::exists(path + ".qvtbak"));
}

std::string Mode(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "missing";
  char buf[16];
  snprintf(buf, sizeof buf, "%o", unsigned(st.st_mode & 07777));
  return buf;
}

}  // namespace

TEST(RegHive, Marvin32MatchesTheReferenceVectors) {
  struct Case {
    TBytes data;
    uint64_t hash;
  } cases[] = {
      {{}, 0x30ED35C100CD3C7Dull},
      {{0xAF}, 0x48E73FC77D75DDC1ull},
      {{0xE7, 0x0F}, 0xB5F6E1FC485DBFF8ull},
      {{0x37, 0xF4, 0x95}, 0xF0B07C789B8CF7E8ull},
      {{0x86, 0x42, 0xDC, 0x59}, 0x7008F2E87E9CF556ull},
      {{0x15, 0x3F, 0xB7, 0x98, 0x26}, 0xE6C08C6DA2AFA997ull},
      {{0x09, 0x32, 0xE6, 0x24, 0x6C, 0x47}, 0x6F04BF1A5EA24060ull},
      {{0xAB, 0x42, 0x7E, 0xA8, 0xD1, 0x0F, 0xC7}, 0xE11847E4F0678C41ull},
  };
  for (auto& c : cases)
    EXPECT_EQ(Marvin32(c.data.data(), c.data.size(), 0x004FB61A001BDBCCull), c.hash)
        << c.data.size() << " bytes";
}

TEST(RegHive, ReplacedHiveAndBackupKeepTheOriginalsOwnerModeAndAttributes) {
  testsupport::TempDir dir;
  std::string path = dir / "SAM";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  bool xattrs = setxattr(path.c_str(), "user.qvt-test", "kept", 4, 0) == 0;
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 1234, 4321), 0);
  }
  {
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    ASSERT_TRUE(hive->AddChild(hive->Root(), u"Domains", err));
    ASSERT_EQ(hive->Flush(), 0u) << UTF8Encode(hive->FlushFailure());
  }
  for (std::string p : {path, path + ".qvtbak"}) {
    EXPECT_EQ(Mode(p), "640") << p;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u) << p;
      EXPECT_EQ(st.st_gid, 4321u) << p;
    }
    if (xattrs) {
      char buf[16] = {};
      EXPECT_EQ(getxattr(p.c_str(), "user.qvt-test", buf, sizeof buf), 4) << p;
      EXPECT_STREQ(buf, "kept") << p;
    }
  }
  EXPECT_EQ(Mode(path + ".qvtnew"), "missing");
  auto again = MustOpen(path);
  EXPECT_EQ(ChildNames(*again, again->Root()), std::vector<std::string>{"Domains"});
}

TEST(RegHive, NamesTakenByLinksOrSpecialFilesAreNeverWrittenThrough) {
  enum What { LinkedCopy, DanglingBackup, FifoCopy, LeftoverCopy };
  struct Case {
    What what;
    bool written;
  } cases[] = {
      {LinkedCopy, false}, {DanglingBackup, false}, {FifoCopy, false}, {LeftoverCopy, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.what));
    testsupport::TempDir dir;
    std::string path = dir / "SOFTWARE", outside = dir / "outside";
    ASSERT_TRUE(testsupport::WriteEmptyHive(path));
    ASSERT_TRUE(testsupport::WriteBytes(outside, {'k', 'e', 'e', 'p'}));
    Bytes before = testsupport::ReadBytes(path);
    switch (c.what) {
      case LinkedCopy:
        ASSERT_EQ(symlink(outside.c_str(), (path + ".qvtnew").c_str()), 0);
        break;
      case DanglingBackup:
        ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (path + ".qvtbak").c_str()), 0);
        break;
      case FifoCopy:
        ASSERT_EQ(mkfifo((path + ".qvtnew").c_str(), 0600), 0);
        break;
      case LeftoverCopy:  // left by a write that was interrupted
        ASSERT_TRUE(testsupport::WriteBytes(path + ".qvtnew", {'o', 'l', 'd'}));
        break;
    }
    CapturedNotices notices;
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    auto key = hive->AddChild(hive->Root(), u"Vendor", err);
    win::DWORD flushed = key ? hive->Flush() : err;
    EXPECT_EQ(flushed == 0, c.written) << UTF8Encode(hive->FlushFailure());
    if (c.what == DanglingBackup) {
      EXPECT_EQ(err, win::ERROR_ACCESS_DENIED);
      EXPECT_TRUE(notices.Has("qvtbak")) << (notices.texts.empty() ? "" : notices.texts[0]);
    } else if (!c.written) {
      EXPECT_NE(UTF8Encode(hive->FlushFailure()).find("link or a special file"), std::string::npos);
    }
    hive.reset();
    EXPECT_EQ(testsupport::ReadBytes(outside), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (!c.written) {
      EXPECT_EQ(testsupport::ReadBytes(path), before);
    }
    if (c.written) {
      auto h = MustOpen(path);
      EXPECT_EQ(ChildNames(*h, h->Root()), std::vector<std::string>{"Vendor"});
      EXPECT_FALSE(std::filesystem::exists(path + ".qvtnew"));
    }
  }
  // A hive that is itself a link is not read at all.
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteEmptyHive(dir / "real"));
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "SYSTEM").c_str()), 0);
  String msg;
  EXPECT_FALSE(OpenHiveFile(dir / "SYSTEM", msg));
  EXPECT_NE(msg.find(u"symbolic link"), String::npos);
}

TEST(RegHive, EachKeysValuesAreWrittenOncePerCommit) {
  // One key with many values, written and then partly deleted one by one: the hive grows with
  // what it holds, not with the square of it.
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  const int kValues = 2000, kDeleted = 200;
  {
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    auto key = hive->AddChild(hive->Root(), u"Many", err);
    ASSERT_TRUE(key);
    for (int i = 0; i < kValues; ++i) {
      String name = u"value" + UTF8ToString(std::to_string(i));
      ASSERT_EQ(hive->SetValue(key, Val(name, win::REG_BINARY, TBytes(24, uint8_t(i)))), 0u);
    }
    ASSERT_EQ(hive->Flush(), 0u) << UTF8Encode(hive->FlushFailure());
  }
  auto size = [&] { return std::filesystem::file_size(path); };
  const auto written = size();
  EXPECT_LT(written, 1u << 20);
  {
    auto hive = MustOpen(path);
    auto key = hive->FindChild(hive->Root(), u"many");
    for (int i = 0; i < kDeleted; ++i)
      ASSERT_EQ(hive->DeleteValue(key, u"value" + UTF8ToString(std::to_string(i * 3))), 0u);
    ASSERT_EQ(hive->Flush(), 0u);
  }
  EXPECT_LT(size(), written * 2);
  auto hive = MustOpen(path);
  auto values = hive->Values(hive->FindChild(hive->Root(), u"Many"));
  ASSERT_EQ(values.size(), size_t(kValues - kDeleted));
  EXPECT_EQ(values[0].name, u"value1");
  EXPECT_EQ(values.back().data, TBytes(24, uint8_t(kValues - 1)));
}

TEST(RegHive, ChangesPastWhatTheFormatHoldsAreRefused) {
  struct Case {
    uint32_t minor;
    size_t nameLen, dataLen;
    win::DWORD want;
  } cases[] = {
      {5, 1, 16344, 0},
      {5, 1, 16345, win::ERROR_NOT_SUPPORTED},  // would need big-data records
      {3, 1, 16345, 0},
      {3, 1, 999996, 0},
      {3, 1, 999997, win::ERROR_NOT_SUPPORTED},  // past the hive library's largest cell
      {3, 16383, 4, 0},
      {3, 16384, 4, win::ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minor) + "/" + std::to_string(c.nameLen) + "/" +
                 std::to_string(c.dataLen));
    testsupport::TempDir dir;
    std::string path = dir / "SOFTWARE";
    ASSERT_TRUE(testsupport::WriteEmptyHive(path));
    SetMinorVersion(path, c.minor);
    CapturedNotices notices;
    {
      auto hive = MustOpen(path);
      EXPECT_EQ(hive->SetValue(hive->Root(),
                               Val(String(c.nameLen, u'n'), win::REG_BINARY, TBytes(c.dataLen, 7))),
                c.want);
      EXPECT_EQ(notices.texts.empty(), c.want == 0);
      ASSERT_EQ(hive->Flush(), 0u);
    }
    auto hive = MustOpen(path);
    auto values = hive->Values(hive->Root());
    ASSERT_EQ(values.size(), c.want ? 0u : 1u);
    if (!c.want) {
      EXPECT_EQ(values[0].data.size(), c.dataLen);
    }
  }
  // A key that already holds a value the library cannot write back in this version refuses any
  // change, which would rewrite it.
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  {
    auto hive = MustOpen(path);
    ASSERT_EQ(hive->SetValue(hive->Root(), Val(u"big", win::REG_BINARY, TBytes(20000, 1))), 0u);
    ASSERT_EQ(hive->Flush(), 0u);
  }
  SetMinorVersion(path, 5);
  CapturedNotices notices;
  auto hive = MustOpen(path);
  EXPECT_EQ(hive->SetValue(hive->Root(), Val(u"small", win::REG_DWORD, TBytes(4, 0))),
            win::ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(notices.Has("\"big\""));
}

// Names holding a NUL character (the native calls count their names) are read whole; the hive
// library takes names as C texts, so a key holding such a value is not rewritten (its value would
// lose the rest of its name) and no key of such a name is made.
TEST(RegHive, NamesHoldingANulAreReadWholeAndNeverWrittenCut) {
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  {
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    const RegHive::Node key = hive->AddChild(hive->Root(), u"keyQnul", err);
    ASSERT_NE(key, 0u);
    ASSERT_EQ(hive->SetValue(key, Val(u"valQnul", win::REG_SZ, TBytes{'x', 0, 0, 0})), 0u);
    ASSERT_EQ(hive->Flush(), 0u);
  }
  testsupport::Bytes bytes = testsupport::ReadBytes(path);
  for (const std::string name : {"keyQnul", "valQnul"}) {
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end()) << name;
    at[3] = 0;
  }
  ASSERT_TRUE(testsupport::WriteBytes(path, bytes));
  const String nulKey(u"key\0nul", 7), nulValue(u"val\0nul", 7);
  CapturedNotices notices;
  auto hive = MustOpen(path);
  const auto children = hive->Children(hive->Root());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].first, nulKey);
  const RegHive::Node key = hive->FindChild(hive->Root(), nulKey);
  ASSERT_NE(key, 0u);
  const auto values = hive->Values(key);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, nulValue);
  EXPECT_EQ(hive->SetValue(key, Val(u"other", win::REG_DWORD, TBytes(4, 0))),
            win::ERROR_NOT_SUPPORTED);
  win::DWORD err = 0;
  EXPECT_EQ(hive->AddChild(hive->Root(), nulValue, err), 0u);
  EXPECT_EQ(err, win::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(notices.texts.size(), 2u);
}

TEST(RegHive, ChangedKeysCarryTheTimeOfTheChange) {
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));  // every time stamp of the fixture: 2022
  const uint64_t fixture = 0x01D9000000000000ull;
  auto value = [](const win::FILETIME& f) {
    return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  {
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    auto key = hive->AddChild(hive->Root(), u"New", err);
    ASSERT_EQ(hive->SetValue(key, Val(u"v", win::REG_DWORD, TBytes(4, 1))), 0u);
    ASSERT_EQ(hive->Flush(), 0u);
  }
  auto hive = MustOpen(path);
  const uint64_t now = value(hive->LastWrite(hive->Root()));
  EXPECT_GT(now, fixture + 10000000ull * 86400 * 365);
  EXPECT_GE(value(hive->LastWrite(hive->FindChild(hive->Root(), u"New"))), now);
  Bytes b = testsupport::ReadBytes(path);
  EXPECT_GT(GetLE64(&b[kRegfTimeStamp]), fixture);
  EXPECT_TRUE(HiveBaseBlockValid(b.data(), b.size()));
}

TEST(RegHive, DamagedHiveIsReadInPartAndNeverWritten) {
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  RegHive::Node broken = 0;
  {
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    for (int i = 0; i < 30; ++i) {
      auto k = hive->AddChild(hive->Root(), u"Key" + UTF8ToString(std::to_string(i)), err);
      if (i == 12) broken = k;
    }
    ASSERT_EQ(hive->Flush(), 0u);
  }
  Bytes b = testsupport::ReadBytes(path);
  b[broken + 4] = 'X';  // one key cell without its signature
  ASSERT_TRUE(testsupport::WriteBytes(path, b));
  std::filesystem::remove(path + ".qvtbak");

  String msg;
  bool information = true;
  auto hive = OpenHiveFile(path, msg, {}, &information);
  ASSERT_TRUE(hive) << UTF8Encode(msg);
  EXPECT_NE(msg.find(u"is damaged: it is read in part"), String::npos) << UTF8Encode(msg);
  EXPECT_FALSE(information);  // what is left out of a damaged hive is an error of the log
  EXPECT_TRUE(hive->ReadOnly());
  auto names = ChildNames(*hive, hive->Root());
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Key12"), 0);
  ExpectNeverWritten(std::move(hive), path, b);
}

// Key trees Windows would not read as they stand, each made from one healthy hive by a change of
// its bytes: a name that does not decode, is cut by its cell or is missing, subkey lists that name
// a key twice, hold two keys of one name or are out of order, a key listed by two parents or by
// one it does not name. Each is said damaged, read in part and never written; every key is read
// once under a name of its own (never the empty name, which would open the key itself), a key of
// two parents under the one it names, so that a walk of the tree ends.
TEST(RegHive, DamagedKeyTreesAreReadEachKeyOnce) {
  testsupport::TempDir dir;
  const std::string work = dir / "work";
  ASSERT_TRUE(testsupport::WriteEmptyHive(work));
  {
    auto hive = MustOpen(work);
    win::DWORD err = 0;
    for (const char16_t* k : {u"Alpha", u"Beta", u"Ключ", u"AAAA", u"AAAB", u"A", u"B"})
      ASSERT_TRUE(hive->AddChild(hive->Root(), k, err));
    ASSERT_TRUE(hive->AddChild(hive->FindChild(hive->Root(), u"A"), u"X", err));
    ASSERT_TRUE(hive->AddChild(hive->FindChild(hive->Root(), u"B"), u"Y", err));
    ASSERT_EQ(hive->Flush(), 0u);
  }
  const Bytes base = testsupport::ReadBytes(work);
  using testsupport::FindKeyCell;
  using testsupport::SubkeyListCell;
  const size_t ru = FindKeyCell(base, u"Ключ"), a4 = FindKeyCell(base, u"AAAA"),
               ab = FindKeyCell(base, u"AAAB"), alpha = FindKeyCell(base, u"Alpha"),
               a = FindKeyCell(base, u"A"), b = FindKeyCell(base, u"B"),
               x = FindKeyCell(base, u"X");
  ASSERT_TRUE(ru && a4 && ab && alpha && a && b && x);
  // The entry of the list at AList that names AKey is made to name AOther.
  auto retarget = [](Bytes& h, size_t AList, size_t AKey, size_t AOther) {
    const uint16_t count = GetLE16(&h[AList + 6]);
    for (uint16_t i = 0; i < count; ++i)
      if (testsupport::CellOffset(GetLE32(&h[AList + 8 + 8 * i])) == AKey) {
        PutLE32(&h[AList + 8 + 8 * i], uint32_t(AOther - 0x1000));
        PutLE32(&h[AList + 12 + 8 * i], GetLE32(&h[AList + 12 + 8 * (i ? i - 1 : i + 1)]));
      }
  };
  const size_t rootList = SubkeyListCell(base, FindKeyCell(base, u"ROOT"));
  ASSERT_TRUE(rootList);
  using Names = std::vector<std::string>;
  const Names all = {"A", "AAAA", "AAAB", "Alpha", "B", "Beta", "Ключ"};
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    Names root, underA, underB;
    const char16_t* said;
    bool twoParents = false;  // X is listed by A and B
  } cases[] = {
      {"half of a surrogate pair",
       [&](Bytes& h) { h[ru + 82] = 0x00, h[ru + 83] = 0xD8; },
       {"A", "AAAA", "AAAB", "Alpha", "B", "Beta", "К%00%D8юч"},
       {"X"},
       {"Y"},
       u"is damaged"},
      {"a name longer than its cell",
       [&](Bytes& h) { PutLE16(&h[ru + 76], 0x1F0); },
       {"A", "AAAA", "AAAB", "Alpha", "B", "Beta", "Ключ%..."},
       {"X"},
       {"Y"},
       u"is damaged"},
      {"no name",
       [&](Bytes& h) { PutLE16(&h[a4 + 76], 0); },
       {"%", "A", "AAAB", "Alpha", "B", "Beta", "Ключ"},
       {"X"},
       {"Y"},
       u"a key has no name"},
      {"a key listed twice",
       [&](Bytes& h) { retarget(h, rootList, ab, a4); },
       {"A", "AAAA", "Alpha", "B", "Beta", "Ключ"},
       {"X"},
       {"Y"},
       u"names a key twice"},
      {"two keys of one name",
       [&](Bytes& h) { std::copy_n("AAAA", 4, &h[ab + 80]); },
       {"A", "AAAA", "AAAA%2", "Alpha", "B", "Beta", "Ключ"},
       {"X"},
       {"Y"},
       u"have the same name"},
      {"out of order",
       [&](Bytes& h) { h[alpha + 80] = 'Z'; },
       {"A", "AAAA", "AAAB", "B", "Beta", "Zlpha", "Ключ"},
       {"X"},
       {"Y"},
       u"out of order"},
      {"two parents, the key under the one it names",
       [&](Bytes& h) { retarget(h, SubkeyListCell(h, b), FindKeyCell(h, u"Y"), x); },
       all,
       {"X"},
       {},
       u"listed by two parents",
       true},
      {"two parents, the key naming the second",
       [&](Bytes& h) {
         retarget(h, SubkeyListCell(h, b), FindKeyCell(h, u"Y"), x);
         PutLE32(&h[x + 20], uint32_t(b - 0x1000));
       },
       all,
       {},
       {"X"},
       u"listed by two parents",
       true},
      {"listed by a parent it does not name",
       [&](Bytes& h) { PutLE32(&h[x + 20], uint32_t(b - 0x1000)); },
       all,
       {"X"},
       {"Y"},
       u"whose parent is another"},
      {"a key below itself",
       [&](Bytes& h) { retarget(h, SubkeyListCell(h, a), x, a); },
       all,
       {},
       {"Y"},
       u"listed by two parents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir here;
    const std::string path = here / "SOFTWARE";
    Bytes bytes = base;
    c.change(bytes);
    ASSERT_TRUE(testsupport::WriteBytes(path, bytes));
    String msg;
    bool information = true, inPart = false;
    auto hive = OpenHiveFile(path, msg, {}, &information, &inPart);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    EXPECT_NE(msg.find(c.said), String::npos) << UTF8Encode(msg);
    EXPECT_NE(msg.find(u"is damaged"), String::npos) << UTF8Encode(msg);
    EXPECT_TRUE(inPart);
    EXPECT_FALSE(information);
    EXPECT_TRUE(hive->ReadOnly());
    const RegHive::Node root = hive->Root();
    EXPECT_EQ(ChildNames(*hive, root), c.root);
    EXPECT_EQ(ChildNames(*hive, hive->FindChild(root, u"A")), c.underA);
    EXPECT_EQ(ChildNames(*hive, hive->FindChild(root, u"B")), c.underB);
    // A key of two parents goes where the hive library places it too (the parent it names).
    if (c.twoParents) {
      hive_h* peer = hivex_open(path.c_str(), HIVEX_OPEN_UNSAFE);
      ASSERT_TRUE(peer);
      const hive_node_h parent = hivex_node_parent(peer, hive_node_h(x));
      hivex_close(peer);
      EXPECT_EQ(parent, hive_node_h(c.underA == Names{"X"} ? a : b));
    }
    // A walk by name, as the exports and searches go: every key once, each by its own name.
    std::set<RegHive::Node> seen;
    size_t visits = 0;
    std::function<void(RegHive::Node, int)> walk = [&](RegHive::Node n, int depth) {
      ++visits;
      seen.insert(n);
      if (depth > 8) return;
      for (auto& [name, kid] : hive->Children(n)) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(hive->FindChild(n, name), kid) << UTF8Encode(name);
        walk(hive->FindChild(n, name), depth + 1);
      }
    };
    walk(root, 0);
    EXPECT_EQ(visits, seen.size());
    ExpectNeverWritten(std::move(hive), path, bytes);
  }
  // The hive before any change is healthy, and written to.
  String msg;
  bool inPart = true;
  auto hive = OpenHiveFile(work, msg, {}, nullptr, &inPart);
  ASSERT_TRUE(hive);
  EXPECT_TRUE(msg.empty()) << UTF8Encode(msg);
  EXPECT_FALSE(inPart);
  EXPECT_EQ(ChildNames(*hive, hive->Root()), all);
  EXPECT_FALSE(hive->ReadOnly());
}

namespace {

// Three states of one hive: A with the key Before, B with One (and its value) added, C with Two.
struct HiveStates {
  Bytes a, b, c;
  uint32_t sequence = 0;  // A's sequence number
};

HiveStates MakeStates(const testsupport::TempDir& dir) {
  HiveStates s;
  std::string work = dir / "work";
  EXPECT_TRUE(testsupport::WriteEmptyHive(work));
  auto step = [&](const char16_t* key, bool value) {
    auto hive = MustOpen(work);
    win::DWORD err = 0;
    auto k = hive->AddChild(hive->Root(), key, err);
    if (value) {
      EXPECT_EQ(hive->SetValue(k, Val(u"v", win::REG_DWORD, {1, 2, 3, 4})), 0u);
    }
    EXPECT_EQ(hive->Flush(), 0u);
    hive.reset();
    return testsupport::ReadBytes(work);
  };
  s.a = step(u"Before", false);
  s.b = step(u"One", true);
  s.c = step(u"Two", false);
  s.sequence = GetLE32(&s.a[kRegfSecondarySeq]);
  return s;
}

// A newer-format entry whose hashes hold and whose pages overlap: the first bin page of `hive`,
// then a page of zeros at the same place, which lands over it. The hive the entry gives does not
// read.
Bytes OverlappingEntry(const Bytes& hive, uint32_t sequence) {
  const size_t size = (40 + 2 * 8 + 2 * 4096 + 511) / 512 * 512;
  Bytes e(size, 0);
  std::copy_n("HvLE", 4, e.begin());
  PutLE32(&e[4], uint32_t(size));
  PutLE32(&e[8], GetLE32(&hive[kRegfFlags]));
  PutLE32(&e[12], sequence);
  PutLE32(&e[16], uint32_t(hive.size() - 4096));
  PutLE32(&e[20], 2);
  for (int i = 0; i < 2; ++i) {
    PutLE32(&e[40 + 8 * i], 0);
    PutLE32(&e[44 + 8 * i], 4096);
  }
  std::copy_n(hive.begin() + 4096, 4096, e.begin() + 56);
  PutLE64(&e[24], Marvin32(&e[40], size - 40, kHiveLogHashSeed));
  PutLE64(&e[32], Marvin32(&e[0], 32, kHiveLogHashSeed));
  return e;
}

}  // namespace

TEST(RegHive, DirtyHiveIsReadWithItsTransactionLogsAppliedInMemory) {
  testsupport::TempDir dir;
  HiveStates s = MakeStates(dir);
  const uint32_t n = s.sequence;
  using testsupport::MakeHiveLogEntry;
  using testsupport::MakeNewHiveLog;
  Bytes brokenEntry = MakeHiveLogEntry(s.b, s.c, n + 1);
  brokenEntry.back() ^= 1;  // no longer matches its hash
  struct Log {
    std::string name;
    Bytes bytes;
  };
  struct Case {
    const char* what;
    std::vector<Log> logs;
    std::vector<std::string> keys;
    const char16_t* said;
  } cases[] = {
      {"older format",
       {{"SOFTWARE.LOG1", testsupport::MakeOldHiveLog(s.a, s.c, n + 1)}},
       {"Before", "One", "Two"},
       u"were applied in memory"},
      {"newer format, the entries in both logs",
       {{"software.log1", MakeNewHiveLog(s.b, n, {MakeHiveLogEntry(s.a, s.b, n)})},
        {"SOFTWARE.LOG2", MakeNewHiveLog(s.c, n + 1, {MakeHiveLogEntry(s.b, s.c, n + 1)})}},
       {"Before", "One", "Two"},
       u"were applied in memory"},
      {"newer format, one log, the second entry damaged",
       {{"SOFTWARE.LOG1", MakeNewHiveLog(s.b, n, {MakeHiveLogEntry(s.a, s.b, n), brokenEntry})}},
       {"Before", "One"},
       u"does not match its hashes"},
      // Logs far ahead of the hive (a SYSTEM at 1622/1621 whose logs run from 2107): their
      // changes are newer than the hive and continue one another, so they are applied.
      {"newer format, the logs ahead of the hive",
       {{"SOFTWARE.LOG1", MakeNewHiveLog(s.b, n + 485,
                                         {MakeHiveLogEntry(s.a, s.b, n + 485),
                                          MakeHiveLogEntry(s.b, s.c, n + 486)})}},
       {"Before", "One", "Two"},
       u"were applied in memory"},
      // Of two logs the older (by its base block) first, whatever their names.
      {"newer format, the logs ahead of the hive, the older one named LOG2",
       {{"SOFTWARE.LOG1", MakeNewHiveLog(s.c, n + 486, {MakeHiveLogEntry(s.b, s.c, n + 486)})},
        {"SOFTWARE.LOG2", MakeNewHiveLog(s.b, n + 485, {MakeHiveLogEntry(s.a, s.b, n + 485)})}},
       {"Before", "One", "Two"},
       u"(2 entries, now at sequence"},
      // The second log only past the first one's last entry.
      {"newer format, the logs overlapping",
       {{"SOFTWARE.LOG1",
         MakeNewHiveLog(s.b, n,
                        {MakeHiveLogEntry(s.a, s.b, n), MakeHiveLogEntry(s.b, s.c, n + 1)})},
        {"SOFTWARE.LOG2", MakeNewHiveLog(s.c, n + 1, {MakeHiveLogEntry(s.b, s.c, n + 1)})}},
       {"Before", "One", "Two"},
       u"(2 entries, now at sequence"},
      {"newer format, a log older than the hive",
       {{"SOFTWARE.LOG1", MakeNewHiveLog(s.b, n - 1, {MakeHiveLogEntry(s.a, s.b, n - 1)})}},
       {"Before"},
       u"older than the hive"},
      {"newer format, a gap in a log",
       {{"SOFTWARE.LOG1",
         MakeNewHiveLog(s.b, n,
                        {MakeHiveLogEntry(s.a, s.b, n), MakeHiveLogEntry(s.b, s.c, n + 2)})}},
       {"Before", "One"},
       u"is missing from the logs"},
      {"newer format, a gap between the logs",
       {{"SOFTWARE.LOG1", MakeNewHiveLog(s.b, n, {MakeHiveLogEntry(s.a, s.b, n)})},
        {"SOFTWARE.LOG2", MakeNewHiveLog(s.c, n + 2, {MakeHiveLogEntry(s.b, s.c, n + 2)})}},
       {"Before", "One"},
       u"is missing from the logs"},
      {"no logs", {}, {"Before"}, u"no log files"},
      // A log that says the hive is 2 GiB while it carries a page or two (its hashes right) gives
      // no hive: no size beyond the hive's own bins and the bytes of its logs is taken, in either
      // format.
      {"newer format, an entry claiming a hive beyond what it and the hive hold",
       {{"SOFTWARE.LOG1",
         MakeNewHiveLog(s.b, n, {MakeHiveLogEntry(s.a, s.b, n, kMaxHiveBinsSize)})}},
       {"Before"},
       u"more than the hive and its logs hold"},
      {"older format, a log claiming a hive beyond what it and the hive hold",
       {{"SOFTWARE.LOG1", testsupport::MakeOldHiveLog(s.a, s.c, n + 1, kMaxHiveBinsSize)}},
       {"Before"},
       u"more than the hive and its logs hold"},
      // Whatever a log does, the hive is read: here without the log, whose hive does not read.
      {"newer format, an entry whose pages overlap",
       {{"SOFTWARE.LOG1", MakeNewHiveLog(s.a, n, {OverlappingEntry(s.a, n)})}},
       {"Before"},
       u"the hive they give cannot be read"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir here;
    std::string path = here / "SOFTWARE";
    Bytes dirty = s.a;
    testsupport::SetHiveSequence(dirty, n + 1, n);
    ASSERT_TRUE(testsupport::WriteBytes(path, dirty));
    for (auto& l : c.logs) ASSERT_TRUE(testsupport::WriteBytes(here / l.name, l.bytes));
    String msg;
    bool information = false, inPart = false;
    auto hive = OpenHiveFile(path, msg, {}, &information, &inPart);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    EXPECT_NE(msg.find(c.said), String::npos) << UTF8Encode(msg);
    EXPECT_NE(msg.find(u"read-only"), String::npos);
    EXPECT_TRUE(hive->ReadOnly());
    EXPECT_EQ(ChildNames(*hive, hive->Root()), c.keys);
    // A hive read without what its logs hold was not read whole: an error, counted for the run.
    const bool withLogs = msg.find(u"were applied in memory") != String::npos;
    EXPECT_EQ(inPart, !withLogs) << UTF8Encode(msg);
    EXPECT_EQ(information, withLogs);
    if (c.keys.size() > 1) {
      RegValue v;
      EXPECT_TRUE(hive->FindValue(hive->FindChild(hive->Root(), u"One"), u"V", &v));
      EXPECT_EQ(v.data, (TBytes{1, 2, 3, 4}));
    }
    // The logs were applied to the image in memory only.
    ExpectNeverWritten(std::move(hive), path, dirty);
  }
}

// A stop asked for while the logs are read or applied ends the recovery between two entries: the
// hive is read as it stands (what was applied until then is dropped), said so.
TEST(RegHive, AStopEndsTheRecoveryBetweenEntries) {
  testsupport::TempDir dir;
  HiveStates s = MakeStates(dir);
  const uint32_t n = s.sequence;
  static int asked = 0;
  // 0: at once, 1: after the first entry was read, 3: after both were read and one applied.
  for (int after : {0, 1, 3}) {
    SCOPED_TRACE(after);
    static int stopAfter = 0;
    stopAfter = after;
    asked = 0;
    testsupport::TempDir here;
    const std::string path = here / "SOFTWARE";
    Bytes dirty = s.a;
    testsupport::SetHiveSequence(dirty, n + 1, n);
    ASSERT_TRUE(testsupport::WriteBytes(path, dirty));
    ASSERT_TRUE(testsupport::WriteBytes(
        here / "SOFTWARE.LOG1",
        testsupport::MakeNewHiveLog(s.b, n,
                                    {testsupport::MakeHiveLogEntry(s.a, s.b, n),
                                     testsupport::MakeHiveLogEntry(s.b, s.c, n + 1)})));
    const StopQuery old = SetStopQuery([] { return asked++ >= stopAfter; });
    String msg;
    auto hive = OpenHiveFile(path, msg);
    SetStopQuery(old);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    EXPECT_NE(msg.find(u"the recovery was stopped"), String::npos) << UTF8Encode(msg);
    EXPECT_EQ(ChildNames(*hive, hive->Root()), std::vector<std::string>{"Before"});
    EXPECT_GT(asked, after);
  }
}

TEST(RegHive, AKillDuringALoopOfWritesLeavesTheOldOrTheNewHive) {
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  for (int round = 0; round < 8; ++round) {
    // The writer says each commit on a pipe, so that every round is killed after at least one
    // (however slow the machine), at a moment that varies with the round.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(done[0]);
      // Rounds of one new key and a counter value, each committed, until killed.
      SetNoticeHandler([](const String&) {});
      for (uint32_t i = 0;; ++i) {
        String msg;
        auto hive = OpenHiveFile(path, msg);
        if (!hive) _exit(2);
        win::DWORD err = 0;
        auto k = hive->AddChild(hive->Root(),
                                u"k" + UTF8ToString(std::to_string(round * 100000 + i)), err);
        TBytes n(4);
        PutLE32(n.data(), i);
        if (!k || hive->SetValue(k, Val(u"n", win::REG_DWORD, n)) || hive->Flush()) _exit(3);
        if (i == 0 && write(done[1], "c", 1) != 1) _exit(4);
      }
    }
    close(done[1]);
    char c = 0;
    ASSERT_EQ(read(done[0], &c, 1), 1) << "the writer ended before its first commit";
    close(done[0]);
    usleep(useconds_t(round * 9000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << WEXITSTATUS(status);
    // Whatever the moment, the hive opens whole and every key in it has its value.
    String msg;
    auto hive = OpenHiveFile(path, msg);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    EXPECT_TRUE(msg.empty()) << UTF8Encode(msg);
    for (auto& [name, node] : hive->Children(hive->Root()))
      EXPECT_TRUE(hive->FindValue(node, u"n", nullptr)) << UTF8Encode(name);
  }
  // Every open of the loop made a backup: two are kept (and perhaps the part of one being made).
  size_t backups = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("SOFTWARE.qvtbak", 0) == 0 && name != "SOFTWARE.qvtbaknew") ++backups;
  }
  EXPECT_EQ(backups, 2u);
}

// A key that names cells the hive does not hold (its class name, its security cell, a value's
// data) would have the library free a cell that is not there, which ends the process: such a
// hive is read, and every change of it refused with nothing written.
TEST(RegHive, KeysNamingCellsTheHiveDoesNotHoldAreNeverChanged) {
  enum Where { ClassName, Security, ValueData };
  for (Where where : {ClassName, Security, ValueData}) {
    SCOPED_TRACE(int(where));
    testsupport::TempDir dir;
    std::string path = dir / "SOFTWARE";
    ASSERT_TRUE(testsupport::WriteEmptyHive(path));
    RegHive::Node key = 0;
    {
      auto hive = MustOpen(path);
      win::DWORD err = 0;
      key = hive->AddChild(hive->Root(), u"Key", err);
      ASSERT_TRUE(key);
      ASSERT_EQ(hive->SetValue(key, Val(u"big", win::REG_BINARY, TBytes(64, 7))), 0u);
      ASSERT_EQ(hive->Flush(), 0u);
    }
    std::filesystem::remove(path + ".qvtbak");
    Bytes b = testsupport::ReadBytes(path);
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    const uint32_t nowhere = uint32_t(b.size() - 0x1000 + 0x100);  // past the last page
    if (where == ClassName) put(key + 52, 0x24);                   // inside the first page's header
    if (where == Security) put(key + 48, nowhere);
    if (where == ValueData)
      for (size_t i = 0; i + 0x1b < b.size(); ++i)
        if (b[i] == 'v' && b[i + 1] == 'k' && memcmp(&b[i + 0x14], "big", 3) == 0) {
          put(i + 8, nowhere);  // the data offset of the cell that starts 4 bytes before
          break;
        }
    ASSERT_TRUE(testsupport::WriteBytes(path, b));

    String msg;
    auto hive = OpenHiveFile(path, msg);
    ASSERT_TRUE(hive) << UTF8Encode(msg);
    EXPECT_EQ(ChildNames(*hive, hive->Root()), std::vector<std::string>{"Key"});
    ExpectNeverWritten(std::move(hive), path, b);
  }
}

// Two backups at most, however many runs change the hive: the hive before the first change ever,
// and the hive before the latest run; a backup cut off by a kill is no backup.
TEST(RegHive, EachRunOfChangesReplacesTheLatestBackupAndKeepsTheFirst) {
  testsupport::TempDir dir;
  std::string path = dir / "SOFTWARE";
  ASSERT_TRUE(testsupport::WriteEmptyHive(path));
  const Bytes original = testsupport::ReadBytes(path);
  Bytes beforeLast;
  for (int run = 0; run < 4; ++run) {
    if (run == 3) {  // the part of a backup that a killed run left
      ASSERT_TRUE(testsupport::WriteBytes(path + ".qvtbaknew", {'c', 'u', 't'}));
    }
    beforeLast = testsupport::ReadBytes(path);
    auto hive = MustOpen(path);
    win::DWORD err = 0;
    ASSERT_TRUE(hive->AddChild(hive->Root(), u"run" + UTF8ToString(std::to_string(run)), err));
    ASSERT_EQ(hive->Flush(), 0u);
  }
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SOFTWARE", "SOFTWARE.qvtbak", "SOFTWARE.qvtbak1"}));
  EXPECT_EQ(testsupport::ReadBytes(path + ".qvtbak"), original);
  EXPECT_EQ(testsupport::ReadBytes(path + ".qvtbak1"), beforeLast);
}

// The folder of a hive reached through a link (a config folder of an image that leads elsewhere):
// the hive is read through it, the message says so, and nothing there is ever written.
TEST(RegHive, AHiveBehindAFolderLinkIsReadAndNeverWritten) {
  testsupport::TempDir dir;
  const std::string image = dir / "image", outside = dir / "outside";
  std::filesystem::create_directories(image + "/Windows/System32");
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(testsupport::WriteEmptyHive(outside + "/SOFTWARE"));
  const Bytes before = testsupport::ReadBytes(outside + "/SOFTWARE");
  std::filesystem::create_directory_symlink(outside, image + "/Windows/System32/config");
  const std::string hivePath = image + "/Windows/System32/config/SOFTWARE";
  String msg;
  auto hive = OpenHiveFile(hivePath, msg, image);
  ASSERT_TRUE(hive) << UTF8Encode(msg);
  EXPECT_TRUE(hive->ReadOnly());
  EXPECT_NE(
      UTF8Encode(msg).find("read through the folder link " + image + "/Windows/System32/config"),
      std::string::npos)
      << UTF8Encode(msg);
  win::DWORD err = 0;
  EXPECT_FALSE(hive->AddChild(hive->Root(), u"Vendor", err));
  EXPECT_EQ(err, win::ERROR_ACCESS_DENIED);
  hive.reset();
  EXPECT_EQ(testsupport::ReadBytes(outside + "/SOFTWARE"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                          std::filesystem::directory_iterator()),
            1);  // no backup, no copy
  // The same hive in a real folder of the image is written.
  std::filesystem::remove(image + "/Windows/System32/config");
  std::filesystem::create_directories(image + "/Windows/System32/config");
  ASSERT_TRUE(testsupport::WriteEmptyHive(hivePath));
  hive = OpenHiveFile(hivePath, msg, image);
  ASSERT_TRUE(hive);
  EXPECT_FALSE(hive->ReadOnly()) << UTF8Encode(msg);
}
