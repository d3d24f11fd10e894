// The database builder's own parts: the text packer, the source reader, samples and dumps.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/zPackedText.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Dump.h"
#include "tools/qvtdb/Samples.h"
#include "tools/qvtdb/SignatureDb.h"
#include "tools/qvtdb/TextPacker.h"

namespace {

// Binary mode keeps the CR LF pairs of the callers as written, and the temporary stream is closed
// when the statement ends, so the file can be read right after the call.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TextPacker, RoundTripsAndShrinks) {
  // The text with a zero byte passes its length, 27, because a plain literal would end at that
  // byte and drop the rest.
  const std::string texts[] = {
      "",
      "plain words without codes",
      "begin\r\n RegKeyParamDel('HKEY_LOCAL_MACHINE', "
      "'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run', 'x');\r\nend.",
      "CLSID\\{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\\InprocServer32",
      "lower-case guid {0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9} stays as text",
      "Trojan.Win32.Agen and Trojan-Downloader.Win32.Small",  // a word prefix (code 5)
      std::string("zero\0byte and high \xE9\xFF bytes", 27),
      "('')('x')",
  };
  // Packing must lose nothing and must never lengthen a text; for the empty text this means an
  // empty packed string.
  for (const std::string& t : texts) {
    std::string packed, error;
    ASSERT_TRUE(qvtdb::PackText(t, packed, error)) << t;
    EXPECT_EQ(ExpandPackedString(packed), t);
    EXPECT_LE(packed.size(), t.size());
  }
  std::string packed, error;
  ASSERT_TRUE(qvtdb::PackText(texts[2], packed, error));
  // Being no longer than the input is a weak test, so the script text, full of registry words,
  // must also shrink to less than half its size.
  EXPECT_LT(packed.size() * 2, texts[2].size());
  // A text that itself contains byte 3 is refused, and the error names the byte. The literal is
  // split because \x03b would be read as one hexadecimal escape.
  EXPECT_FALSE(
      qvtdb::PackText("a\x03"
                      "b",
                      packed, error));
  EXPECT_NE(error.find("byte 3"), std::string::npos);
}

TEST(Samples, TestFileAndGeneratedContent) {
  TBytes t = qvtdb::AntivirusTestFile();
  ASSERT_EQ(t.size(), 68u);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 3), "X5O");
  EXPECT_EQ(std::string(t.end() - 4, t.end()), "H+H*");
  // The content depends only on the arguments: the same three give the same bytes, and a different
  // last number gives different ones. Signatures computed from a generated sample rely on this.
  EXPECT_EQ(qvtdb::GeneratedSample("pe", 5000, 3), qvtdb::GeneratedSample("pe", 5000, 3));
  EXPECT_NE(qvtdb::GeneratedSample("pe", 5000, 3), qvtdb::GeneratedSample("pe", 5000, 4));

  testsupport::TempDir dir;
  WriteText(dir / "s.src", "eicar ../escape.com\n");
  std::string error;
  EXPECT_FALSE(qvtdb::BuildSamples(dir / "s.src", dir / "out", error));  // names stay in the folder
  EXPECT_NE(error.find("s.src:1"), std::string::npos);
}

TEST(SignatureSource, ReadsEveryStatementAndLocatesErrors) {
  testsupport::TempDir dir;
  TBytes sample = qvtdb::GeneratedSample("random", 12000, 1);
  std::string error;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "s.bin", sample, error));
  WriteText(dir / "cure.pas", "begin\r\nend.");
  // The script statement comes last although the first sample already refers to script 1, so a
  // reference may precede its definition.
  WriteText(dir / "db.sig",
            "# comment\r\n"
            "date 2026-11-30 12:30:00\r\n"
            "sample Trojan.Win32.A.a s.bin script=1\r\n"
            "sample Trojan.Win32.A.b s.bin size=100-20000 words=02 nopartial\r\n"
            "sign Worm.Win32.B.a 10 20 1 0 ff 0\r\n"
            "script 1 cure.pas\r\n");
  qvtdb::SignatureSet set;
  ASSERT_TRUE(qvtdb::ParseSignatureSource(dir / "db.sig", "", set, error)) << error;
  ASSERT_EQ(set.sigs.size(), 3u);
  // Without a size option both the range and the words come from the sample file, here 12000 bytes
  // long.
  EXPECT_EQ(set.sigs[0].sizeMin, 12000u);
  EXPECT_EQ(set.sigs[0].script, 1u);
  EXPECT_NE(set.sigs[0].sign[3], 0u);
  EXPECT_EQ(set.sigs[1].sizeMin, 100u);
  // words=02 lists the positions to keep: words 0 and 2 stay, while words 1 and 3 are stored as 0.
  EXPECT_EQ(set.sigs[1].sign[1], 0u);
  EXPECT_EQ(set.sigs[1].sign[3], 0u);
  EXPECT_NE(set.sigs[1].sign[2], 0u);
  EXPECT_TRUE(set.sigs[1].noPartial);
  // The words of a sign statement are read as hexadecimal, so ff gives 255.
  EXPECT_EQ(set.sigs[2].sign[2], 0xFFu);
  ASSERT_EQ(set.scripts.size(), 1u);
  EXPECT_EQ(set.scripts[0].text, "begin\r\nend.");
  EXPECT_GT(set.date, 46000);

  // In turn: a sample file that does not exist, too few numbers, an unknown statement, an unknown
  // option, and size ranges that run backwards (5 to 1, then 9-1).
  for (const char* bad : {"sample X missing.bin\n", "sign X 1 2 3\n", "frobnicate\n",
                          "sample X s.bin color=red\n", "sign X 5 1 1 0 0 0 size=9-1\n"}) {
    WriteText(dir / "bad.sig", std::string("date now\n") + bad);
    EXPECT_FALSE(qvtdb::ParseSignatureSource(dir / "bad.sig", "", set, error)) << bad;
    EXPECT_NE(error.find("bad.sig:2"), std::string::npos) << error;
  }
}

TEST(Dump, PrintsHeaderRecordsAndDamage) {
  testsupport::TempDir dir;
  qvtdb::SignatureSet set;
  set.date = 46000;
  qvtdb::SigEntry s;
  s.name = "Trojan.Win32.Dumped.a";
  s.sizeMin = s.sizeMax = 4096;
  s.sign[0] = 0x1234;
  s.script = 7;
  set.sigs = {s};
  set.scripts = {{7, "begin\r\nend."}};
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildSignatureFile(set, file, error));
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "main.qvt", file, error));
  std::ostringstream out;
  ASSERT_TRUE(qvtdb::DumpDatabase(dir / "main.qvt", "", out, error)) << out.str();
  EXPECT_NE(out.str().find("kind: signatures"), std::string::npos);
  EXPECT_NE(
      out.str().find(
          "sign Trojan.Win32.Dumped.a 4096 4096 00001234 00000000 00000000 00000000 script=7"),
      std::string::npos)
      << out.str();
  // The dump writes the script's line ends as escapes, which keeps each script on one line of
  // output.
  EXPECT_NE(out.str().find("script 7 begin\\r\\nend."), std::string::npos);

  // One flipped bit leaves the length unchanged, so only the checksum can reveal it. The dump then
  // returns false, but the finding is printed in the output, not just passed back in error.
  file[40] ^= 1;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "main.qvt", file, error));
  std::ostringstream bad;
  EXPECT_FALSE(qvtdb::DumpDatabase(dir / "main.qvt", "", bad, error));
  EXPECT_NE(bad.str().find("does not match: damaged"), std::string::npos);

  std::ostringstream raw;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "other.qvt",
                                 qvtdb::PackDatabase({1, 2, 3}, qvtdb::DbOptions()), error));
  EXPECT_TRUE(qvtdb::DumpDatabase(dir / "other.qvt", "", raw, error));
  // Three bytes that form no known records are still dumped, as a hexadecimal row that starts with
  // the offset.
  EXPECT_NE(raw.str().find("00000000  01 02 03"), std::string::npos) << raw.str();
  // The same readable file fails when the caller asks for a kind that does not exist.
  EXPECT_FALSE(qvtdb::DumpDatabase(dir / "other.qvt", "nosuchkind", raw, error));
}

}  // namespace
