/*
 * Checks digests of strings, files and streams against published values, and Base64 in both
 * directions. The digest tests rest on libcrypto, which is loaded on demand and can be swapped for
 * a missing library to show how failure is reported. A digest that cannot be computed comes back
 * as the text X, whether the file or the library is at fault. The library choice is shared by
 * later digests, so the test that breaks it must restore it before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/zEngineContext.h"
#include "core/zHash.h"
#include "core/zLibCrypto.h"
#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "support/TestSupport.h"

namespace {

using testsupport::WriteHostFile;

String Host(const std::string& p) { return UTF8ToString(p); }

TEST(zHash, DigestsOfKnownInputs) {
  EXPECT_EQ(CalkStrMD5(""), u"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(CalkStrMD5("abc"), u"900150983CD24FB0D6963F7D28E17F72");
  testsupport::TempDir dir;
  WriteHostFile(dir / "empty", "");
  WriteHostFile(dir / "abc", "abc");
  EXPECT_EQ(CalkFileMD5(Host(dir / "empty")), u"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(CalkFileSHA1(Host(dir / "abc")), u"A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(CalkFileSHA256(Host(dir / "abc")),
            u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(zHash, FileOfExactlyOneBlockAndStreamFromStart) {
  testsupport::TempDir dir;
  std::string block(65536, 'a');
  WriteHostFile(dir / "block", block);
  String fromFile = CalkFileMD5(Host(dir / "block"));
  EXPECT_EQ(fromFile, CalkStrMD5(block));
  EXPECT_EQ(fromFile.size(), 32u);
  // The stream digest starts at position 0 whatever the position was.
  TMemoryStream ms;
  // Writing leaves the position at the end, 65536, so a digest taken from the current position
  // would cover no bytes and give the empty input's value.
  ms.WriteBuffer(block.data(), Int64(block.size()));
  EXPECT_EQ(CalkStreamMD5(ms), fromFile);
}

// libcrypto is loaded at the first digest: where it cannot be, every digest fails (X, as an
// unreadable file's) and the log says once why.
TEST(zHash, WithoutLibcryptoDigestsFailAndTheLogSaysWhyOnce) {
  testsupport::TempDir dir;
  WriteHostFile(dir / "abc", "abc");
  std::vector<std::pair<String, Integer>> log;
  InitThreadLogging();
  // The callback holds a reference to the local log, so the logger has to be reset before this
  // test returns.
  ThreadLogger()->OnAddToLog = [&](const String& m, Integer l) { log.emplace_back(m, l); };
  qcrypto::LoadForTest("libqvt-missing.so.3");
  EXPECT_FALSE(qcrypto::Available());
  EXPECT_EQ(CalkStrMD5("abc"), u"X");
  EXPECT_EQ(CalkFileSHA256(Host(dir / "abc")), u"X");
  EXPECT_EQ(qcrypto::EVP_MD_CTX_new(), nullptr);
  // Several calls have failed by now, but one line was logged: the load failure is remembered, not
  // reported again at every digest.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first,
            u"$QVT0479 libqvt-missing.so.3: cannot open shared object file: No such "
            u"file or directory");
  EXPECT_EQ(log[0].second, ltError);
  // Loads a usable library again; without this step the digests in the tests that follow would all
  // be X. The successful load adds no log line.
  qcrypto::LoadForTest("");
  EXPECT_EQ(CalkStrMD5("abc"), u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(log.size(), 1u);
  EngineContext().Logger.reset();
}

TEST(zHash, UnreadableFilesGiveX) {
  testsupport::TempDir dir;
  EXPECT_EQ(CalkFileMD5(Host(dir / "missing")), u"X");
  EXPECT_EQ(CalkFileSHA1(Host(dir / "missing")), u"X");
  EXPECT_EQ(CalkFileSHA256(Host(dir / "missing")), u"X");
}

TEST(zHash, Base64EncodeTable) {
  // Lengths 0 to 6 cover every remainder modulo 3: one byte left over ends in two padding signs,
  // two bytes left over in one, and a full group in none.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.in), c.out) << c.in;
    EXPECT_EQ(DecodeBase64(c.out), c.in) << c.out;
  }
  // The explicit length is needed because the first byte is zero, which would otherwise end the
  // literal and leave an empty string.
  std::string bytes("\x00\xFF\x80\x7F", 4);
  EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
}

TEST(zHash, Base64DecodeSkipsForeignCharactersAndMissingPadding) {
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy"), "foobar");
  // Two left-over characters carry 12 bits, enough for one byte, so the result is "foob" with or
  // without the padding.
  EXPECT_EQ(DecodeBase64("Zm9vYg"), DecodeBase64("Zm9vYg=="));
  EXPECT_EQ(DecodeBase64("Zm9vYmE"), "fooba");
  EXPECT_EQ(DecodeBase64(" Z m 9 v "), "foo");
  EXPECT_EQ(DecodeBase64("Zm9vY"), "foo");  // a single left-over character gives no byte
}

}  // namespace
