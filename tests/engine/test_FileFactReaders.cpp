// The readers of file facts (digests, version information, the PE reader, the trust check, the
// fingerprint, the clean-file check and the file-result cache) read regular files only, never
// past the size they saw at open, and stop at the engine's STOP. A device that never ends a read
// (/dev/zero) or a FIFO whose writer never writes hung every one of them; a Run value naming one
// hung a scan with DelVir=Y and the system check.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHash.h"
#include "core/zPEFile.h"
#include "core/zVersionInfo.h"
#include "core/zWinTrust.h"
#include "engine/zFileScanner.h"
#include "engine/zFileSignCheck.h"
#include "platform/Notices.h"
#include "rtl/Classes.h"
#include "support/TestSupport.h"

namespace {

// A stream that says it holds ASize bytes and gives bytes for as long as it is read (a file that
// keeps growing while it is read).
class EndlessStream : public TStream {
 public:
  explicit EndlessStream(Int64 ASize) : size_(ASize) {}
  Int64 Read(void* buffer, Int64 count) override {
    std::fill_n(static_cast<uint8_t*>(buffer), count, uint8_t('a'));
    read_ += count;
    return count;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 offset, TSeekOrigin) override { return offset; }
  Int64 Size() override { return size_; }
  Int64 read_ = 0;

 private:
  Int64 size_;
};

TEST(FileFactReaders, FifosAndEndlessDevicesAreNeverRead) {
  testsupport::TempDir dir;
  const std::string fifo = dir / "pipe.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // keeps it open, never writes
  ASSERT_GE(writer, 0);
  auto quiet = platform::SetNoticeHandler([](const String&) {});
  platform::ResetNoticeCounts();
  InitFileCache();
  testsupport::TempDir db;
  TFileSignCheck clean(UTF8ToString(db.path()));
  const struct {
    const char* what;
    std::function<bool(const String&)> fails;
  } readers[] = {
      {"MD5", [](const String& f) { return CalkFileMD5(f) == u"X"; }},
      {"SHA-1", [](const String& f) { return CalkFileSHA1(f) == u"X"; }},
      {"SHA-256", [](const String& f) { return CalkFileSHA256(f) == u"X"; }},
      {"cached MD5", [](const String& f) { return CachedCalkFileMD5(f, false) == u"X"; }},
      {"PE reader", [](const String& f) { return !TPEFile().LoadFromFile(f); }},
      {"version information",
       [](const String& f) {
         try {
           TVersionInfo v(f);
           return false;
         } catch (const Exception&) {
           return true;
         }
       }},
      {"trust check",
       [](const String& f) {
         try {
           return !WinTrustCheckFile(f, 2);
         } catch (...) {
           return true;
         }
       }},
      {"fingerprint", [](const String& f) { return !TFileScanner().CheckFile(f); }},
      {"clean-file check", [&clean](const String& f) { return clean.CheckFile(f, false) == -1; }},
  };
  for (const String& file : {UTF8ToString(fifo), String(u"/dev/zero")})
    for (const auto& r : readers) EXPECT_TRUE(r.fails(file)) << r.what << " " << UTF8Encode(file);
  // Each refused name is said once; every refusal counts.
  EXPECT_GE(platform::NoticeCount(platform::NoticeKind::NotRead), 2u);
  close(writer);
  ClearFileCache();
  platform::SetNoticeHandler(quiet);
}

TEST(FileFactReaders, DigestsEndAtTheSizeSeenAtTheStartAndAtTheEnginesStop) {
  EndlessStream growing(100000);
  EXPECT_EQ(CalkStreamMD5(growing), CalkStrMD5(AnsiString(100000, 'a')));
  EXPECT_EQ(growing.read_, 100000);

  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir / "big.bin", std::string(200000, 'b'));
  const String file = UTF8ToString(dir / "big.bin");
  EXPECT_NE(CalkFileMD5(file), u"X");
  EngineContext().STOP = true;
  EXPECT_EQ(CalkFileMD5(file), u"X");
  EXPECT_EQ(CalkFileSHA256(file), u"X");
  EngineContext().STOP = false;
}

}  // namespace
