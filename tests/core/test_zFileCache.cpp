// The file-result cache: one record per file and view, each answer computed once.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHash.h"
#include "support/TestSupport.h"

namespace {

String Host(const std::string& p) { return UTF8ToString(p); }

// The handler runs only when the cache has no answer to give, so a rise in this counter marks a
// miss and an unchanged value marks a hit.
int gChecks = 0;
Integer gMode = 0;
// The two trust choices give different results, 0 and -1, so an answer stored under the wrong
// choice would show in the returned value and not just in the count.
Integer CountingCheck(const String&, bool trust) {
  ++gChecks;
  return trust ? 0 : -1;
}
Integer Mode() { return gMode; }

class zFileCache : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCheckFileSignHandler(&CountingCheck);
    SetFileCacheRedirectorsModeQuery(&Mode);
    gChecks = 0;
    gMode = 0;
    InitFileCache();
    std::ofstream(dir / "a.txt") << "abc";
  }
  // The handlers and the cache outlive a test object, so they are dropped here; otherwise the next
  // test would start with this one's counting handler and records.
  void TearDown() override {
    SetCheckFileSignHandler(nullptr);
    SetFileCacheRedirectorsModeQuery(nullptr);
    EngineContext().FileCache.reset();
  }
  // Dereferences the cache pointer, so InitFileCache must have run on the calling thread and the
  // cache must not have been reset.
  size_t Records() const { return EngineContext().FileCache->Items.size(); }
  testsupport::TempDir dir;
};

TEST_F(zFileCache, KeysAndViews) {
  // The key is the trimmed path in upper case, then a colon and the redirection mode: mode 0 ends
  // it in ":0", mode 3 in ":3".
  EXPECT_EQ(FileCacheKey(u"  c:\\Windows\\System32\\kernel32.dll "), u"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL:0");
  gMode = 3;
  EXPECT_EQ(FileCacheKey(u"c:\\x"), u"C:\\X:3");
  const String a = Host(dir / "a.txt");
  gMode = 0;
  CachedCheckFileSign(a, false, false);
  gMode = 3;
  CachedCheckFileSign(a, false, false);
  // One file asked about in modes 0 and 3 has two keys, hence two records and two handler calls;
  // an answer from one view is not reused for the other.
  EXPECT_EQ(Records(), 2u);
  EXPECT_EQ(gChecks, 2);
}

TEST_F(zFileCache, AnswersComputedOncePerRecord) {
  const String a = Host(dir / "a.txt");
  EXPECT_EQ(CachedCalkFileMD5(a, false), u"900150983CD24FB0D6963F7D28E17F72");
  // The file changes, the cached answer stays; a bypass computes afresh and leaves the cache.
  std::ofstream(dir / "a.txt") << "abcd";
  // The trailing blanks are trimmed from the key, so this finds the first record and returns the
  // digest of "abc" although the file now holds "abcd".
  EXPECT_EQ(CachedCalkFileMD5(a + u"  ", false), u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(CachedCalkFileMD5(a, true), CalkFileMD5(a));
  EXPECT_EQ(Records(), 1u);
  // The clean-file answers join the same record, one per trust choice.
  EXPECT_EQ(CachedCheckFileSign(a, false, false), -1);
  EXPECT_EQ(CachedCheckFileSign(a, true, false), 0);
  EXPECT_EQ(CachedCheckFileSign(a, false, false), -1);
  EXPECT_EQ(CachedCheckFileSign(a, true, false), 0);
  // Four questions cost two handler calls: the first with each trust value computes, the repeats
  // are answered from the record.
  EXPECT_EQ(gChecks, 2);
  EXPECT_EQ(Records(), 1u);
  // This refers into the map itself, so it must not be used once ClearFileCache has emptied the
  // records.
  const TCacheFileInfo& rec = EngineContext().FileCache->Items.begin()->second;
  EXPECT_EQ(rec.MD5, "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(rec.AvScanRes, FILE_CACHE_NOT_SET);
  // The thread's bypass flag.
  EngineContext().FileCacheBypass = true;
  // The answer for this trust choice is already stored, yet the count goes from 2 to 3: the flag
  // overrides the cache even when the bypass argument is false.
  CachedCheckFileSign(a, true, false);
  EXPECT_EQ(gChecks, 3);
  EngineContext().FileCacheBypass = false;
  // After a reload every question is computed again.
  ClearFileCache();
  EXPECT_EQ(Records(), 0u);
  CachedCheckFileSign(a, true, false);
  EXPECT_EQ(gChecks, 4);
  EXPECT_EQ(CachedCalkFileMD5(a, false), CalkFileMD5(a));
}

TEST_F(zFileCache, UnreadableFilesAndSignatures) {
  const String missing = Host(dir / "missing");
  EXPECT_EQ(CachedCalkFileMD5(missing, false), u"X");
  // A failed digest is stored like any other answer, so the file is not tried again until the
  // cache is cleared.
  EXPECT_EQ(EngineContext().FileCache->Items.begin()->second.MD5, "X");
  TSignCheckResult info;
  EXPECT_FALSE(CachedGetFileSignInfo(missing, info, false));
  EXPECT_EQ(info.FileName, missing);
  EXPECT_EQ(EngineContext().FileCache->Items.begin()->second.SignCheckResultRes, 0);
  EXPECT_FALSE(CachedGetFileSignInfo(missing, info, false));
  // Without a clean-file handler every file is unknown.
  SetCheckFileSignHandler(nullptr);
  EXPECT_EQ(CachedCheckFileSign(Host(dir / "a.txt"), true, false), -1);
}

TEST(zFileCacheThread, OtherThreadsHaveNoCache) {
  InitFileCache();
  // The main thread has both a cache and, in the fixture tests, a handler of its own; a new thread
  // starts with an empty context and must set up whatever it needs.
  std::thread t([] { EXPECT_FALSE(EngineContext().FileCache); EXPECT_FALSE(EngineContext().FileSignCheck); });
  t.join();
  EXPECT_TRUE(EngineContext().FileCache);
  EngineContext().FileCache.reset();
}

}  // namespace
