// Network and ZIP script functions on a simulated machine (which knows only its own name).

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ScriptHostFixture.h"

namespace {

using NetworkFuncsTest = scripttest::ScriptHostTest;

TEST_F(NetworkFuncsTest, HostNameLookup) {
  EXPECT_EQ(Eval("GetHostByName('localhost')"), "127.0.0.1");
  EXPECT_EQ(Eval("GetHostByName('no.such.host')"), "");
}

TEST_F(NetworkFuncsTest, DownloadFromAClosedPortAnswersFalse) {
  // port 1 of the loopback address: refused at once; mode 7 keeps the Internet settings
  EXPECT_EQ(Eval("DownloadFile('http://127.0.0.1:1/x', 'C:\\data\\x', 7)"), "False");
  EXPECT_EQ(Eval("DownloadFile('http://127.0.0.1:1/x', 'C:\\data\\x', 1)"), "False");
}

// A ZIP archive of the members (name, body), optionally encrypted with the password.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& m,
              const char* password = nullptr) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (password) {
    archive_write_set_options(a, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(a, password);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, body] : m) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(body.size()));
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class ZipFuncsTest : public scripttest::ScriptHostTest {
 protected:
  bool Exists(const std::string& rel) const { return std::ifstream(Host(rel)).good(); }
};

TEST_F(ZipFuncsTest, ExtractKeepsMembersInsideTheFolder) {
  WriteZip(Host("a.zip"), {{"a.txt", "A"}, {"sub/b.dat", "B"}, {"../evil.txt", "E"},
                          {"/abs.txt", "E"}, {"sub/../../up.txt", "E"}});
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\a.zip', 'C:\\data\\out\\new', '*')"), "0");
  EXPECT_TRUE(Exists("out/new/a.txt"));
  EXPECT_TRUE(Exists("out/new/sub/b.dat"));
  EXPECT_FALSE(Exists("out/evil.txt"));
  EXPECT_FALSE(Exists("out/up.txt"));
  EXPECT_FALSE(Exists("evil.txt"));
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\a.zip', 'C:\\data\\m', '*.dat')"), "0");
  EXPECT_TRUE(Exists("m/sub/b.dat"));
  EXPECT_FALSE(Exists("m/a.txt"));
}

TEST_F(ZipFuncsTest, ExtractResultCodes) {
  sim.File('C', "data/not.zip", "this is no archive");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\none.zip', 'C:\\data\\out', '*')"), "1");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\not.zip', 'C:\\data\\out', '*')"), "4");
  WriteZip(Host("p.zip"), {{"s.txt", "secret"}}, "right");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\p.zip', 'C:\\data\\pw', '*', 'wrong')"), "5");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\p.zip', 'C:\\data\\pw', '*', 'right')"), "0");
  EXPECT_TRUE(Exists("pw/s.txt"));
}

TEST_F(ZipFuncsTest, CreateThenExtract) {
  sim.File('C', "data/x.txt", "X");
  sim.File('C', "data/y.txt", "Y");
  sim.File('C', "data/z/old.zip", "stale");
  ASSERT_TRUE(Run(
      "var L, R : TStringList; begin L := TStringList.Create; R := TStringList.Create;\n"
      "L.Add('C:\\data\\x.txt'); L.Add('C:\\data\\nosuch.txt'); L.Add(' C:\\data\\y.txt ; in\\y2.txt');\n"
      "if ZIP_CreateArchive('C:\\data\\z\\old.zip', L, R) then OutRes := R.Text; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "0\r\n1\r\n0\r\n");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\z\\old.zip', 'C:\\data\\back', '*')"), "0");
  EXPECT_TRUE(Exists("back/x.txt"));
  EXPECT_TRUE(Exists("back/in/y2.txt"));
}

TEST_F(ZipFuncsTest, CreateWithOnlyMissingFilesWritesAnEmptyArchive) {
  ASSERT_TRUE(Run(
      "var L, R : TStringList; begin L := TStringList.Create; R := TStringList.Create;\n"
      "L.Add('C:\\data\\none1'); L.Add('C:\\data\\none2');\n"
      "if ZIP_CreateArchive('C:\\data\\e.zip', L, R) then OutRes := R.Text; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "1\r\n1\r\n");
  EXPECT_EQ(Eval("ZIP_ExtractArchive('C:\\data\\e.zip', 'C:\\data\\eo', '*')"), "0");
}

}  // namespace
