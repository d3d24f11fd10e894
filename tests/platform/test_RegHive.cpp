#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/RegHive.h"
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
  auto hive = OpenHiveFile(path, msg);
  ASSERT_TRUE(hive);
  EXPECT_TRUE(hive->ReadOnly());
  EXPECT_NE(msg.find(u"read-only"), String::npos);
  win::DWORD err = 0;
  EXPECT_FALSE(hive->AddChild(hive->Root(), u"x", err));
  EXPECT_EQ(err, win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Exists(path + ".qvtbak"));

  std::string junk = dir / "JUNK";
  FILE* f = fopen(junk.c_str(), "wb");
  fputs("regf but not really a hive at all", f);
  fclose(f);
  EXPECT_FALSE(OpenHiveFile(junk, msg));
  EXPECT_FALSE(msg.empty());
  EXPECT_FALSE(OpenHiveFile(dir / "missing", msg));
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
