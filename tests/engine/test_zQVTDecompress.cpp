#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/zFileScanner.h"
#include "engine/zLibArchive.h"
#include "engine/zLibDeflate.h"
#include "engine/zQVTDecompress.h"
#include "rtl/Classes.h"
#include "support/ArcFixture.h"
#include "support/ChmFixture.h"
#include "support/ContainerFixtures.h"
#include "support/OleWriter.h"
#include "support/PeWriter.h"
#include "support/RarWriter.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

using testsupport::Rar4Stored;
using Members = testsupport::ArcMembers;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// An archive written by libarchive: format "zip", "tar" (ustar) or "tgz".
std::string WriteArchive(const std::string& path, const std::string& format, const Members& m,
                         const char* password = nullptr) {
  WriteFile(path, testsupport::ArchiveBytes(format, m, password));
  return path;
}

std::string Gzip(const std::string& data) { return testsupport::ZlibPack(data, 31); }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Seen {
  String chain;
  String type;
  std::string bytes;
  String tmp;
  bool inMemory = false;
};

// A member's bytes as handed on, from memory or from its temporary file.
std::string MemberBytes(const TQVTArcInfo& m) {
  std::unique_ptr<TStream> in = OpenMemberStream(m);
  std::string b(size_t(in->Size()), '\0');
  if (!b.empty()) in->ReadBuffer(b.data(), Int64(b.size()));
  return b;
}

// A kernel wired like the scan run: every member is fingerprinted and scanned again.
class Kernel {
 public:
  explicit Kernel(const std::string& tmp) : d(u"") {
    d.SetTempPath(UTF8ToString(tmp + "/"));
    d.SetOnQVTFileExtracted([this](const TQVTArcInfoArray& c) {
      seen.push_back({GetArcChainName(c), c.back().ArcType, MemberBytes(c.back()),
                      c.back().TmpFileName, c.back().Data != nullptr});
      auto fs = std::make_unique<TFileScanner>();
      if (CheckMember(*fs, c.back())) d.ScanFile(c.back().TmpFileName, *fs, c);
      return true;
    });
    d.SetOnQVTExtractLog([this](const String& msg, Integer level) {
      log.push_back({msg, level});
      return true;
    });
  }
  bool Scan(const String& file, const TQVTArcInfoArray& chain = {}) {
    auto fs = std::make_unique<TFileScanner>();
    if (!fs->CheckFile(file)) return false;
    return d.ScanFile(file, *fs, chain);
  }
  bool Logged(const std::string& part, Integer level) const {
    for (const auto& [m, l] : log)
      if (l == level && UTF8Encode(m).find(part) != std::string::npos) return true;
    return false;
  }
  TQVTDecompress d;
  std::vector<Seen> seen;
  std::vector<std::pair<String, Integer>> log;
};

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    n += e.is_regular_file() || e.is_symlink();
  return n;
}

TEST(QVTDecompress, ChainNames) {
  EXPECT_EQ(GetArcChainName({}), u"");
  TQVTArcInfoArray c{{u"C:\\in\\mail.eml", u"E-MAIL:base64", u"setup.zip", u"t1"},
                     {u"t1", u"ZIP", u"run.exe", u"t2"}};
  // (on this computer the name the chain starts from is its own path)
  EXPECT_EQ(GetArcChainName(c), u"/in/mail.eml/{E-MAIL:base64}/setup.zip/{ZIP}/run.exe");
  EXPECT_TRUE(StartsWithText("Return-Path:", "Return-Path: x"));
  EXPECT_FALSE(StartsWithText("Return-Path:", "return-path: x"));
}

TEST(QVTDecompress, NestedArchivesReachTheCallbackWithChainsAndLevelNumbers) {
  testsupport::TempDir in, tmp;
  const std::string inner = ReadAll(WriteArchive(in / "b.tgz", "tgz", {{"c.exe", "MZ payload"}}));
  WriteArchive(in / "a.zip", "zip", {{"b.tgz", inner}, {"note.txt", "hello"}});
  Kernel k(tmp.path());
  const String top = UTF8ToString(in / "a.zip");
  EXPECT_TRUE(k.Scan(top));
  ASSERT_EQ(k.seen.size(), 4u);
  EXPECT_EQ(k.seen[0].chain, top + u"/{ZIP}/b.tgz");
  EXPECT_EQ(k.seen[0].bytes, inner);
  EXPECT_NE(k.seen[0].tmp.find(u"_1.tmp"), String::npos);
  // No stored name: the GZIP's own name, ".tgz" giving ".tar" (so the file-type filter lets the
  // TAR in).
  EXPECT_EQ(k.seen[1].chain, top + u"/{ZIP}/b.tgz/{GZIP}/b.tar");
  EXPECT_NE(k.seen[1].tmp.find(u"_2.tmp"), String::npos);
  EXPECT_EQ(k.seen[2].chain, top + u"/{ZIP}/b.tgz/{GZIP}/b.tar/{TAR}/c.exe");
  EXPECT_EQ(k.seen[2].type, u"TAR");
  EXPECT_EQ(k.seen[2].bytes, "MZ payload");
  EXPECT_NE(k.seen[2].tmp.find(u"_3.tmp"), String::npos);
  EXPECT_EQ(k.seen[3].chain, top + u"/{ZIP}/note.txt");
  EXPECT_EQ(k.d.IterationLevel(), 0);
  EXPECT_FALSE(k.d.NotFullyChecked);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, MembersWithinTheMemoryBudgetAreHandedOnInMemoryTheRestThroughAFile) {
  testsupport::TempDir in, tmp;
  const std::string big(5000, 'b'), small(900, 's');
  const std::string tar =
      testsupport::ArchiveBytes("tar", {{"big.bin", big}, {"small.bin", small}});
  WriteArchive(in / "a.zip", "zip", {{"t.tar", tar}, {"note.txt", "hello"}});
  Kernel k(tmp.path());
  // The tar (about 7 KB) fits; while it is held, only the small member still fits beside it.
  k.d.MemoryBudget = Int64(tar.size()) + 1000;
  std::vector<size_t> filesDuring;
  k.d.SetOnQVTFileExtracted([&](const TQVTArcInfoArray& c) {
    k.seen.push_back({GetArcChainName(c), c.back().ArcType, MemberBytes(c.back()),
                      c.back().TmpFileName, c.back().Data != nullptr});
    filesDuring.push_back(FilesIn(tmp.path()));
    auto fs = std::make_unique<TFileScanner>();
    if (CheckMember(*fs, c.back())) k.d.ScanFile(c.back().TmpFileName, *fs, c);
    return true;
  });
  const String top = UTF8ToString(in / "a.zip");
  EXPECT_TRUE(k.Scan(top));
  ASSERT_EQ(k.seen.size(), 4u);
  EXPECT_EQ(k.seen[0].chain, top + u"/{ZIP}/t.tar");
  EXPECT_TRUE(k.seen[0].inMemory);
  EXPECT_EQ(filesDuring[0], 0u);
  EXPECT_EQ(k.seen[1].chain, top + u"/{ZIP}/t.tar/{TAR}/big.bin");
  EXPECT_FALSE(k.seen[1].inMemory);  // does not fit beside the tar: its temporary file
  EXPECT_EQ(filesDuring[1], 1u);
  EXPECT_EQ(k.seen[1].bytes, big);
  EXPECT_TRUE(k.seen[2].inMemory);
  EXPECT_EQ(k.seen[2].bytes, small);
  EXPECT_TRUE(k.seen[3].inMemory);
  EXPECT_EQ(k.seen[3].bytes, "hello");
  EXPECT_FALSE(k.d.NotFullyChecked);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);

  // A member of unannounced size leaves memory when it outgrows the budget, whole.
  const std::string part(6000, 'p');
  WriteFile(in / "m.eml", "From: a@b\r\nContent-Type: text/plain\r\n\r\n" + part + "\r\n");
  k.seen.clear();
  filesDuring.clear();
  k.d.MemoryBudget = 1000;
  k.Scan(UTF8ToString(in / "m.eml"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_FALSE(k.seen[0].inMemory);
  EXPECT_NE(k.seen[0].bytes.find(part), std::string::npos);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

// GZIP members are decoded whole where they can be; whatever the whole decoder does not take (two
// members in a row, an announced size that is wrong, damage) gives what the stream decoder gives.
TEST(QVTDecompress, GzipMembersComeOutTheSameWhicheverDecoderTakesThem) {
  testsupport::TempDir in, tmp;
  const std::string a = testsupport::WordSoup(30000, 3), b = testsupport::WordSoup(20000, 4);
  std::string wrongSize = Gzip(a);
  wrongSize[wrongSize.size() - 4] ^= 0x10;  // the announced size (the last 4 bytes)
  std::string badCheck = Gzip(a);
  badCheck[badCheck.size() - 8] ^= 0x01;  // the CRC before it
  struct Case {
    const char* name;
    std::string file;
    std::string member;  // what is handed on; empty: nothing
    bool reported;       // said to be not fully checked
  } cases[] = {
      {"one.gz", Gzip(a), a, false},
      {"two.gz", Gzip(a) + Gzip(b), a + b, false},
      {"trailing.gz", Gzip(a) + "garbage after the end", a, false},
      {"size.gz", wrongSize, "", true},  // the stream decoder checks the size too
      {"check.gz", badCheck, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(in / c.name, c.file);
    Kernel k(tmp.path());
    k.Scan(UTF8ToString(in / c.name));
    if (c.member.empty()) {
      EXPECT_TRUE(k.seen.empty());
    } else {
      ASSERT_EQ(k.seen.size(), 1u);
      EXPECT_EQ(k.seen[0].bytes, c.member);
    }
    EXPECT_EQ(k.d.NotFullyChecked, c.reported);
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
  }
}

TEST(QVTDecompress, AMemberInMemoryIsWrittenToItsFileOnlyOnRequestAndNotLeftBehind) {
  testsupport::TempDir in, tmp;
  WriteArchive(in / "a.zip", "zip", {{"x.exe", "MZ member"}});
  Kernel k(tmp.path());
  std::string onDisk;
  k.d.SetOnQVTFileExtracted([&](const TQVTArcInfoArray& c) {
    EXPECT_TRUE(c.back().Data);
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
    EXPECT_TRUE(k.d.SaveMemberFile(c.back()));
    EXPECT_TRUE(k.d.SaveMemberFile(c.back()));  // once is enough
    onDisk = ReadAll(UTF8Encode(c.back().TmpFileName));
    return true;
  });
  k.Scan(UTF8ToString(in / "a.zip"));
  EXPECT_EQ(onDisk, "MZ member");
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, MemberNamesNeverChooseAPath) {
  testsupport::TempDir in, tmp;
  WriteArchive(in / "t.tar", "tar", {{"../../escape.exe", "evil"}, {"/abs/x.exe", "abs"}});
  Kernel k(tmp.path());
  k.Scan(UTF8ToString(in / "t.tar"));
  ASSERT_EQ(k.seen.size(), 2u);
  EXPECT_EQ(k.seen[0].bytes, "evil");
  EXPECT_NE(k.seen[0].chain.find(u"{TAR}/../../escape.exe"), String::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(tmp.path()) / "../../escape.exe"));
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(in.path()).parent_path() / "escape.exe"));
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, ZipBombIsRefusedOnlyWithTheGuard) {
  testsupport::TempDir in, tmp;
  WriteArchive(in / "bomb.zip", "zip",
               {{"big.bin", std::string(20000000, '\0')}, {"ok.bin", std::string(9000000, '\0')}});
  {
    Kernel k(tmp.path());
    k.d.DetectMailBomb = true;
    k.Scan(UTF8ToString(in / "bomb.zip"));
    ASSERT_EQ(k.seen.size(), 1u);
    EXPECT_NE(k.seen[0].chain.find(u"ok.bin"), String::npos);
    // The line names the archive and says the archive is not fully checked.
    EXPECT_TRUE(k.Logged(in / "bomb.zip big.bin MailBomb detected ! $QVT2013", 2));
    EXPECT_TRUE(k.d.NotFullyChecked);
    EXPECT_EQ(k.d.UncheckedCount, 1);
  }
  {
    Kernel k(tmp.path());
    k.Scan(UTF8ToString(in / "bomb.zip"));
    EXPECT_EQ(k.seen.size(), 2u);
  }
}

// One ratio check for every format: a member, or the members of one container together, of more
// than 10,000,000 bytes and more than 100 times their packed bytes is stopped as it is written,
// so the disk never holds much more than the threshold to find out.
TEST(QVTDecompress, RatioCheckHoldsForEveryFormat) {
  testsupport::TempDir in, tmp;
  const std::string zeros(100000000, '\0');
  WriteFile(in / "zeros.gz", Gzip(zeros));
  // Members of 9,000,000 bytes each pass alone; the second makes the archive a bomb.
  WriteArchive(in / "many.zip", "zip",
               {{"a.bin", std::string(9000000, 'a')},
                {"b.bin", std::string(9000000, 'b')},
                {"c.bin", std::string(9000000, 'c')}});
  struct Case {
    const char* file;
    const char* line;
    size_t members;
  } cases[] = {
      {"zeros.gz", "zeros.gz zeros MailBomb detected ! $QVT2013", 0},
      {"many.zip", "many.zip b.bin MailBomb detected ! $QVT2013", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Kernel k(tmp.path());
    k.d.DetectMailBomb = true;
    k.d.MaxMemberSize = 30000000;  // a stop for size would say so instead
    k.Scan(UTF8ToString(in / c.file));
    EXPECT_EQ(k.seen.size(), c.members);
    EXPECT_TRUE(k.Logged(c.line, 2));
    EXPECT_FALSE(k.Logged("$QVT2003", 2));
    EXPECT_TRUE(k.d.NotFullyChecked);
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
  }
  // A cabinet does not record packed sizes: its own size bounds them.
  if (std::system("gcab --version > /dev/null 2>&1") == 0) {
    WriteFile(in / "zeros.bin", std::string(30000000, '\0'));
    const std::string cmd = "cd '" + in.path() + "' && gcab -cz z.cab zeros.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Kernel k(tmp.path());
    k.d.DetectMailBomb = true;
    k.Scan(UTF8ToString(in / "z.cab"));
    EXPECT_TRUE(k.seen.empty());
    EXPECT_TRUE(k.Logged("z.cab zeros.bin MailBomb detected ! $QVT2013", 2));
  }
}

TEST(QVTDecompress, ByteBudgetsReportMembersAsNotFullyChecked) {
  testsupport::TempDir in, tmp;
  WriteArchive(in / "t.tgz", "tgz",
               {{"a.bin", std::string(3000, 'a')},
                {"b.bin", std::string(3000, 'b')},
                {"c.bin", std::string(3000, 'c')}});
  {
    Kernel k(tmp.path());
    k.d.MaxMemberSize = 2000;  // the gzip member (a tar of 3 files) is over the budget
    k.Scan(UTF8ToString(in / "t.tgz"));
    EXPECT_TRUE(k.seen.empty());
    EXPECT_TRUE(k.Logged("$QVT2003", 2));
    EXPECT_TRUE(k.d.NotFullyChecked);
  }
  {
    Kernel k(tmp.path());
    WriteArchive(in / "t.tar", "tar",
                 {{"a.bin", std::string(3000, 'a')},
                  {"b.bin", std::string(3000, 'b')},
                  {"c.bin", std::string(3000, 'c')}});
    k.d.MaxScanBytes = 7000;
    k.Scan(UTF8ToString(in / "t.tar"));
    EXPECT_EQ(k.seen.size(), 2u);
    EXPECT_TRUE(k.Logged("c.bin $QVT2004", 2));
    EXPECT_TRUE(k.d.NotFullyChecked);
  }
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, DeepNestingEndsWithAClearLine) {
  testsupport::TempDir in, tmp;
  std::string data = "innermost";
  for (int i = 0; i < 80; ++i) data = Gzip(data);
  WriteFile(in / "deep.gz", data);
  Kernel k(tmp.path());
  k.Scan(UTF8ToString(in / "deep.gz"));
  EXPECT_EQ(k.seen.size(), size_t(TQVTDecompress::kMaxIterationLevel + 1));
  EXPECT_TRUE(k.Logged("$QVT2001", 2));
  EXPECT_TRUE(k.d.NotFullyChecked);
  EXPECT_EQ(k.d.IterationLevel(), 0);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

// Whatever cannot be read is said at level 2 (not only in debug mode) with the container's name,
// and the members that can be read still are.
TEST(QVTDecompress, UnreadableContainersAndMembersAreReportedNotFullyChecked) {
  testsupport::TempDir in, tmp;
  std::string zip = ReadAll(WriteArchive(in / "a.zip", "zip", {{"x.txt", std::string(5000, 'x')}}));
  WriteFile(in / "cut.zip", zip.substr(0, zip.size() / 2));
  using testsupport::ZipOfPacked;
  // Method 1 (Shrink) is read by nothing here; the member after it is.
  WriteFile(in / "shrunk.zip", ZipOfPacked({{"old.exe", "MZ old", 1, 0, "\x12\x34\x56"},
                                            {"next.exe", "MZ next", 0, 0, ""}}));
  WriteFile(in / "bad64.zip", ZipOfPacked({{"d.exe", std::string(500, 'd'), 9, 0, "\xFF\xFF\xFF"},
                                           {"next.exe", "MZ next", 0, 0, ""}}));
  WriteFile(in / "crc.zip",
            ZipOfPacked({{"i.exe", "MZ implode", 6, 0, testsupport::Implode("MZ implodf", 0)}}));
  const std::string gz = Gzip(std::string(100000, 'g') + testsupport::WordSoup(50000, 1));
  WriteFile(in / "cut.gz", gz.substr(0, gz.size() / 2));
  std::string tar = ReadAll(WriteArchive(in / "t.tar", "tar", {{"t.exe", std::string(5000, 't')}}));
  WriteFile(in / "cut.tar", tar.substr(0, 1500));
  WriteFile(in / "bad.chm", "ITSF" + std::string(200, '\x01'));
  struct Case {
    const char* file;
    const char* line;
    size_t members;
  } cases[] = {
      {"cut.zip", "cut.zip ", 0},
      {"shrunk.zip", "shrunk.zip old.exe $QVT2080 (", 1},
      {"bad64.zip", "bad64.zip d.exe $QVT2080 (", 1},
      {"crc.zip", "crc.zip i.exe $QVT2041", 0},
      {"cut.gz", "cut.gz ", 0},
      {"cut.tar", "cut.tar ", 0},
      {"bad.chm", "bad.chm $QVT2040", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Kernel k(tmp.path());
    k.Scan(UTF8ToString(in / c.file));
    EXPECT_EQ(k.seen.size(), c.members);
    EXPECT_TRUE(k.Logged(in / c.line, 2));
    EXPECT_TRUE(k.Logged("$QVT20", 2));
    EXPECT_TRUE(k.d.NotFullyChecked);
    EXPECT_GE(k.d.UncheckedCount, 1);
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
  }
}

// ZIP members of every method the kernel reads: stored and deflate through libarchive, Implode
// (all four forms) and Deflate64 through our decoders.
TEST(QVTDecompress, MembersOfEveryZipMethod) {
  testsupport::TempDir in, tmp;
  const std::string data = testsupport::WordSoup(30000, 5);
  WriteArchive(in / "deflate.zip", "zip", {{"w.txt", data}});
  std::vector<testsupport::ZipMember> imploded;
  for (uint16_t flags : {0, 2, 4, 6})
    imploded.push_back(
        {"f" + std::to_string(flags) + ".txt", data, 6, flags, testsupport::Implode(data, flags)});
  WriteFile(in / "implode.zip", testsupport::ZipOfPacked(imploded));
  std::vector<std::string> files = {"deflate.zip", "implode.zip"};
  if (std::system("7z > /dev/null 2>&1") == 0) {
    WriteFile(in / "w.txt", data);
    const std::string cmd =
        "cd '" + in.path() + "' && 7z a -tzip -mm=Deflate64 d64.zip w.txt > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    files.push_back("d64.zip");
  }
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    Kernel k(tmp.path());
    k.d.DetectMailBomb = true;
    k.Scan(UTF8ToString(in / f));
    ASSERT_FALSE(k.seen.empty());
    for (const Seen& s : k.seen) EXPECT_EQ(s.bytes, data);
    EXPECT_EQ(k.seen.size(), f == "implode.zip" ? 4u : 1u);
    EXPECT_FALSE(k.d.NotFullyChecked);
    EXPECT_TRUE(k.log.empty());
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
  }
}

TEST(QVTDecompress, MailAttachmentAndUUText) {
  testsupport::TempDir in, tmp;
  WriteFile(in / "m.eml",
            "Return-Path: <a@b>\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
            "--b1\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"run.exe\"\r\n\r\nTVpQQVlMT0FE\r\n"
            "--b1--\r\n");
  WriteFile(in / "u.txt", "begin 644 x.exe\r\n#0V%T\r\n`\r\nend\r\n");
  // A header in lower case is a mail header too.
  WriteFile(in / "lower.eml", "return-path: <a@b>\r\n\r\nbody\r\n");
  Kernel k(tmp.path());
  k.Scan(UTF8ToString(in / "m.eml"));
  ASSERT_EQ(k.seen.size(), 2u);
  EXPECT_EQ(k.seen[1].chain, UTF8ToString(in / "m.eml") + u"/{E-MAIL:base64}/run.exe");
  EXPECT_EQ(k.seen[1].bytes, "MZPAYLOAD");
  EXPECT_NE(k.seen[0].chain.find(u"/Part1"), String::npos);
  k.seen.clear();
  k.Scan(UTF8ToString(in / "u.txt"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].type, u"MIME");
  EXPECT_EQ(k.seen[0].chain, UTF8ToString(in / "u.txt") + u"/{MIME}/x.exe");
  EXPECT_EQ(k.seen[0].bytes, "Cat");
  k.seen.clear();
  k.Scan(UTF8ToString(in / "lower.eml"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].chain, UTF8ToString(in / "lower.eml") + u"/{E-MAIL:}/MainBody");
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, StaleLinkAtTheTemporaryNameIsNotFollowed) {
  testsupport::TempDir in, tmp, other;
  WriteArchive(in / "a.tar", "tar", {{"x.bin", "data"}});
  Kernel k(tmp.path());
  const std::string victim = other / "victim";
  WriteFile(victim, "keep");
  std::filesystem::create_symlink(victim, UTF8Encode(k.d.TempFileName(1)));
  k.Scan(UTF8ToString(in / "a.tar"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].bytes, "data");
  EXPECT_EQ(ReadAll(victim), "keep");
}

TEST(QVTDecompress, WithoutATemporaryFolderNothingIsWrittenAndItIsReported) {
  testsupport::TempDir in, tmp;
  WriteArchive(in / "a.tar", "tar", {{"x.bin", "data"}});
  Kernel k(tmp.path());
  k.d.SetTempPath(u"");
  k.Scan(UTF8ToString(in / "a.tar"));
  EXPECT_TRUE(k.seen.empty());
  EXPECT_TRUE(k.d.NotFullyChecked);
}

TEST(QVTDecompress, SelfExtractingZipAndJoinedExecutable) {
  testsupport::TempDir in, tmp;
  const std::string zip = ReadAll(WriteArchive(in / "p.zip", "zip", {{"inner.exe", "payload"}}));
  testsupport::PeWriter pe;
  pe.sections.push_back({".text", std::vector<uint8_t>(0x200, 0x90)});
  pe.overlay.assign(zip.begin(), zip.end());
  const std::vector<uint8_t> sfx = pe.Build();
  WriteFile(in / "sfx.exe", std::string(sfx.begin(), sfx.end()));

  testsupport::PeWriter joined;
  joined.sections.push_back({".text", std::vector<uint8_t>(0x200, 0x90)});
  const std::vector<uint8_t> second = joined.Build();
  std::string overlay = "12345" + std::string(second.begin(), second.end());
  joined.overlay.assign(overlay.begin(), overlay.end());
  const std::vector<uint8_t> both = joined.Build();
  WriteFile(in / "joined.exe", std::string(both.begin(), both.end()));

  Kernel k(tmp.path());
  EXPECT_FALSE(k.Scan(UTF8ToString(in / "sfx.exe")));  // executables answer false
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].chain, UTF8ToString(in / "sfx.exe") + u"/{ZIP-SFX}/inner.exe");
  EXPECT_EQ(k.seen[0].bytes, "payload");
  k.seen.clear();
  k.Scan(UTF8ToString(in / "joined.exe"));
  ASSERT_GE(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].chain, UTF8ToString(in / "joined.exe") + u"/{EXE-Joiner}/.exe");
  EXPECT_EQ(k.seen[0].bytes, std::string(second.begin(), second.end()));
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

// An archive after a program's sections is found wherever it starts: after filler that holds
// the first bytes of every mark looked for, at each place of the pieces the search tells at a
// time and across its reading blocks.
TEST(QVTDecompress, ArchiveAfterTheSectionsIsFoundWhereverItStarts) {
  testsupport::TempDir in, tmp;
  const std::string zip = ReadAll(WriteArchive(in / "p.zip", "zip", {{"inner.exe", "payload"}}));
  const std::string nearMisses = "PKRaMSus\x1F\x8BxPK\x03Rar?MSCxustaR";
  for (const size_t at : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(33), size_t(65535),
                          size_t(65536), size_t(65551), size_t(200003)}) {
    std::string overlay;
    while (overlay.size() < at) overlay += nearMisses;
    overlay.resize(at);
    overlay += zip;
    testsupport::PeWriter pe;
    pe.sections.push_back({".text", std::vector<uint8_t>(0x200, 0x90)});
    pe.overlay.assign(overlay.begin(), overlay.end());
    const std::vector<uint8_t> b = pe.Build();
    const std::string name = "padded" + std::to_string(at) + ".exe";
    WriteFile(in / name, std::string(b.begin(), b.end()));
    Kernel k(tmp.path());
    k.Scan(UTF8ToString(in / name));
    bool found = false;
    for (const auto& s : k.seen) found = found || s.bytes == "payload";
    EXPECT_TRUE(found) << "ZIP at " << at;
    EXPECT_FALSE(k.d.NotFullyChecked) << at;
  }
}

// The "UNRAR" library of the unpacker database: a DLL that exports the four RAR entry points
// (its code is never run; mapping it binds them to our adapter).
TBytes UnrarLibrary() {
  testsupport::PeWriter pe;
  pe.characteristics = 0x2102;
  pe.imageBase = 0x10000000;
  pe.sections.push_back({".text", std::vector<uint8_t>(0x200, 0xC3)});
  pe.exports = {{"RAROpenArchiveEx", 0x1000},
                {"RARCloseArchive", 0x1004},
                {"RARReadHeaderEx", 0x1008},
                {"RARProcessFile", 0x100C}};
  const std::vector<uint8_t> b = pe.Build();
  return TBytes(b.begin(), b.end());
}

class RarKernel : public ::testing::Test {
 protected:
  void TearDown() override { TQVTDecompress(u"").ClearDatabase(); }
};

TEST_F(RarKernel, MembersReachTheCallbackOnceTheLibraryIsMapped) {
  testsupport::TempDir in, tmp;
  WriteFile(in / "a.rar", Rar4Stored({{"one.exe", "first"}, {"two.txt", "second member"}}));
  Kernel k(tmp.path());
  k.d.DebugLogMode = true;
  k.d.AddUnpackCode(" unrar ", UnrarLibrary());
  ASSERT_TRUE(k.d.MapUnpackLibraries());
  EXPECT_NE(k.d.UnpackCode()[0].LibInfo.ImageBase, nullptr);
  EXPECT_TRUE(k.d.UnpackCode()[0].BinFile.empty());  // freed once mapped
  k.Scan(UTF8ToString(in / "a.rar"));
  ASSERT_EQ(k.seen.size(), 2u);
  EXPECT_EQ(k.seen[0].chain, UTF8ToString(in / "a.rar") + u"/{RAR}/one.exe");
  EXPECT_EQ(k.seen[0].bytes, "first");
  EXPECT_EQ(k.seen[1].bytes, "second member");
  EXPECT_FALSE(k.d.NotFullyChecked);
  EXPECT_FALSE(k.d.ArchiveError);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);

  // A self-extractor: the archive behind a program.
  testsupport::PeWriter pe;
  pe.sections.push_back({".text", std::vector<uint8_t>(0x200, 0x90)});
  const std::string rar = Rar4Stored({{"inner.exe", "sfx payload"}});
  pe.overlay.assign(rar.begin(), rar.end());
  const std::vector<uint8_t> sfx = pe.Build();
  WriteFile(in / "sfx.exe", std::string(sfx.begin(), sfx.end()));
  k.seen.clear();
  k.Scan(UTF8ToString(in / "sfx.exe"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].chain, UTF8ToString(in / "sfx.exe") + u"/{RAR-SFX}/inner.exe");
  EXPECT_EQ(k.seen[0].bytes, "sfx payload");

  // A RAR archive held in memory as a ZIP member is written out for the RAR reader, and goes.
  WriteArchive(in / "r.zip", "zip", {{"a.rar", Rar4Stored({{"deep.exe", "in memory"}})}});
  k.seen.clear();
  k.Scan(UTF8ToString(in / "r.zip"));
  ASSERT_EQ(k.seen.size(), 2u);
  EXPECT_TRUE(k.seen[0].inMemory);
  EXPECT_EQ(k.seen[1].chain, UTF8ToString(in / "r.zip") + u"/{ZIP}/a.rar/{RAR}/deep.exe");
  EXPECT_EQ(k.seen[1].bytes, "in memory");
  EXPECT_EQ(FilesIn(tmp.path()), 0u);

  // Budgets hold for RAR members too.
  k.seen.clear();
  k.d.MaxMemberSize = 6;
  k.Scan(UTF8ToString(in / "a.rar"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_TRUE(k.Logged("two.txt $QVT2003", 2));
  EXPECT_TRUE(k.d.NotFullyChecked);

  // The other names, and a damaged archive.
  k.d.MaxMemberSize = 1000;
  std::string cut = Rar4Stored({{"one.exe", std::string(500, 'x')}});
  cut.resize(cut.size() - 200);
  WriteFile(in / "cut.rar", cut);
  k.seen.clear();
  k.log.clear();
  k.Scan(UTF8ToString(in / "cut.rar"));
  EXPECT_TRUE(k.seen.empty());
  EXPECT_TRUE(k.d.ArchiveError);
  EXPECT_TRUE(k.d.NotFullyChecked);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST_F(RarKernel, WithoutTheLibraryRarIsReportedNotUnpacked) {
  testsupport::TempDir in, tmp;
  WriteFile(in / "a.rar", Rar4Stored({{"one.exe", "first"}}));
  Kernel k(tmp.path());
  k.d.ClearDatabase();
  k.Scan(UTF8ToString(in / "a.rar"));
  EXPECT_TRUE(k.seen.empty());
  EXPECT_TRUE(k.Logged("$QVT2009", 2));
  EXPECT_TRUE(k.d.NotFullyChecked);
  // A library image that does not map binds nothing.
  k.d.AddUnpackCode("UNRAR", TBytes(300, 0x4D));
  EXPECT_FALSE(k.d.MapUnpackLibraries());
  k.log.clear();
  k.Scan(UTF8ToString(in / "a.rar"));
  EXPECT_TRUE(k.seen.empty());
  EXPECT_TRUE(k.Logged("$QVT2009", 2));
}

// libarchive and libdeflate are loaded at their first use. Without libarchive every archive it
// reads (ZIP, TAR, CAB, RAR) is said not fully checked with the reason, and nothing of it is
// called clean; without libdeflate GZIP members are decoded as a stream, nothing lost.
TEST_F(RarKernel, WithoutTheArchiveLibrariesArchivesAreSaidNotUnpacked) {
  testsupport::TempDir in, tmp;
  const std::string zip = WriteArchive(in / "a.zip", "zip", {{"one.exe", "first"}});
  const std::string tar = WriteArchive(in / "a.tar", "tar", {{"two.exe", "second"}});
  WriteFile(in / "a.rar", Rar4Stored({{"three.exe", "third"}}));
  WriteFile(in / "a.gz", Gzip("gzip member"));
  Kernel k(tmp.path());
  k.d.AddUnpackCode("UNRAR", UnrarLibrary());
  ASSERT_TRUE(k.d.MapUnpackLibraries());
  struct TUsual {
    ~TUsual() {
      qarchive::LoadForTest("");
      qdeflate::LoadForTest("");
    }
  } usual;
  qarchive::LoadForTest("libqvt-missing.so.13");
  qdeflate::LoadForTest("libqvt-missing.so.0");
  EXPECT_FALSE(qarchive::Available());
  EXPECT_EQ(qarchive::archive_read_new(), nullptr);
  struct archive_entry* e = nullptr;
  EXPECT_EQ(qarchive::archive_read_next_header(nullptr, &e), ARCHIVE_FATAL);
  for (const std::string& file : {zip, tar, std::string(in / "a.rar")}) {
    k.seen.clear();
    k.log.clear();
    k.Scan(UTF8ToString(file));
    EXPECT_TRUE(k.seen.empty()) << file;
    EXPECT_TRUE(
        k.Logged(file + " $QVT0479 libqvt-missing.so.13: cannot open shared object file", 2))
        << file << (k.log.empty() ? "" : ": " + UTF8Encode(k.log.back().first));
    EXPECT_TRUE(k.d.NotFullyChecked) << file;
    EXPECT_TRUE(k.d.ArchiveError) << file;
  }
  k.seen.clear();
  k.Scan(UTF8ToString(in / "a.gz"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].bytes, "gzip member");
  // Loaded again, the archives are read.
  qarchive::LoadForTest("");
  k.seen.clear();
  k.Scan(UTF8ToString(zip));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].bytes, "first");
}

TEST(QVTDecompress, EncryptedZipOpensWithTheDefaultPasswordOnly) {
  testsupport::TempDir in, tmp;
  WriteArchive(in / "e.zip", "zip", {{"x.exe", "secret bytes"}}, "infected");
  {
    Kernel k(tmp.path());
    k.d.DefaultPass = u"infected";
    k.Scan(UTF8ToString(in / "e.zip"));
    ASSERT_EQ(k.seen.size(), 1u);
    EXPECT_EQ(k.seen[0].bytes, "secret bytes");
  }
  {
    Kernel k(tmp.path());
    k.Scan(UTF8ToString(in / "e.zip"));
    EXPECT_TRUE(k.seen.empty());
    EXPECT_TRUE(k.Logged("x.exe $QVT2005", 2));
    EXPECT_TRUE(k.d.NotFullyChecked);
  }
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, ChmEntriesAreHandedOnWithoutTheSystemEntries) {
  testsupport::TempDir in, tmp;
  const std::string page = testsupport::WordSoup(40000, 3);
  const std::string path = testsupport::BuildChm(in.path(), "help", {{"page.htm", page}});
  if (path.empty()) GTEST_SKIP() << "chmcmd is not installed";
  Kernel k(tmp.path());
  k.Scan(UTF8ToString(path));
  bool found = false;
  for (const auto& s : k.seen) {
    EXPECT_EQ(s.type, u"CHM");
    EXPECT_EQ(s.chain.find(u"{CHM}/::"), String::npos);
    if (s.chain == UTF8ToString(path) + u"/{CHM}//page.htm") found = s.bytes == page;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, OleStreamsReachTheCallbackWithTheirPaths) {
  testsupport::TempDir in, tmp;
  const std::string zip = ReadAll(WriteArchive(in / "p.zip", "zip", {{"x.exe", "zipped"}}));
  testsupport::OleWriter w;
  w.Stream(u"\x05SummaryInformation", "props");
  const int macros = w.Storage(u"Macros");
  w.Stream(u"Module1", std::string(5000, 'm'), macros);
  w.Stream(u"???", "unnamed");
  w.Stream(u"Package", zip);
  const std::vector<uint8_t> file = w.Build();
  WriteFile(in / "doc.doc", std::string(file.begin(), file.end()));
  Kernel k(tmp.path());
  const String top = UTF8ToString(in / "doc.doc");
  EXPECT_TRUE(k.Scan(top));
  ASSERT_EQ(k.seen.size(), 5u);
  EXPECT_EQ(k.seen[0].chain, top + u"/{MS-OLE}/\\SummaryInformation");
  EXPECT_EQ(k.seen[0].bytes, "props");
  EXPECT_EQ(k.seen[1].chain, top + u"/{MS-OLE}/\\Macros\\Module1");
  EXPECT_EQ(k.seen[1].bytes, std::string(5000, 'm'));
  EXPECT_EQ(k.seen[2].chain, top + u"/{MS-OLE}/\\3");  // nothing left of the name: its number
  EXPECT_EQ(k.seen[3].type, u"MS-OLE");
  EXPECT_EQ(k.seen[4].chain, top + u"/{MS-OLE}/\\Package/{ZIP}/x.exe");
  EXPECT_EQ(k.seen[4].bytes, "zipped");
  EXPECT_FALSE(k.d.NotFullyChecked);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST(QVTDecompress, DamagedOleFileAndStreamAreReported) {
  testsupport::TempDir in, tmp;
  testsupport::OleWriter w;
  w.Stream(u"Broken", std::string(5000, 'b'));
  w.Stream(u"Fine", "fine");
  std::vector<uint8_t> file = w.Build();
  const size_t fat = w.FatEntryOffset(w.layout().start[0]);
  file[fat] = 0xFE, file[fat + 1] = 0xFF, file[fat + 2] = 0xFF, file[fat + 3] = 0xFF;  // ends early
  WriteFile(in / "part.doc", std::string(file.begin(), file.end()));
  std::vector<uint8_t> bad = file;
  bad.resize(700);  // the FAT lies past the end
  WriteFile(in / "bad.doc", std::string(bad.begin(), bad.end()));

  Kernel k(tmp.path());
  k.Scan(UTF8ToString(in / "part.doc"));
  ASSERT_EQ(k.seen.size(), 1u);
  EXPECT_EQ(k.seen[0].bytes, "fine");
  EXPECT_TRUE(k.Logged("\\Broken $QVT2012", 2));
  EXPECT_TRUE(k.d.NotFullyChecked);
  k.seen.clear();
  k.log.clear();
  k.Scan(UTF8ToString(in / "bad.doc"));
  EXPECT_TRUE(k.seen.empty());
  EXPECT_TRUE(k.d.ArchiveError);
  EXPECT_TRUE(k.d.NotFullyChecked);
  EXPECT_TRUE(k.Logged(in / "bad.doc ", 2));
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

// A cabinet made by gcab (MSZIP-compressed), when the tool is installed.
TEST(QVTDecompress, CabMembersReachTheCallback) {
  if (std::system("gcab --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gcab is not installed";
  testsupport::TempDir in, tmp;
  std::filesystem::create_directory(in / "sub");
  WriteFile(in / "one.exe", "MZ cabinet member");
  WriteFile(in / "sub/two.txt", std::string(100000, 't'));
  const std::string cmd = "cd '" + in.path() + "' && gcab -cz a.cab one.exe sub/two.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Kernel k(tmp.path());
  const String top = UTF8ToString(in / "a.cab");
  EXPECT_TRUE(k.Scan(top));
  ASSERT_EQ(k.seen.size(), 2u);
  EXPECT_EQ(k.seen[0].chain, top + u"/{CAB}/one.exe");
  EXPECT_EQ(k.seen[0].type, u"CAB");
  EXPECT_EQ(k.seen[0].bytes, "MZ cabinet member");
  EXPECT_NE(k.seen[1].chain.find(u"two.txt"), String::npos);
  EXPECT_EQ(k.seen[1].bytes, std::string(100000, 't'));
  EXPECT_FALSE(k.d.NotFullyChecked);
  EXPECT_EQ(FilesIn(tmp.path()), 0u);

  // A cabinet that continues into another one yields no members.
  std::string cab = ReadAll(in / "a.cab");
  std::string multi = cab;
  multi[30] = char(multi[30] | 0x02);
  WriteFile(in / "multi.cab", multi);
  k.seen.clear();
  k.Scan(UTF8ToString(in / "multi.cab"));
  EXPECT_TRUE(k.seen.empty());
  EXPECT_TRUE(k.Logged("$QVT2008", 2));

  // A damaged cabinet is reported.
  cab.resize(cab.size() - 40);
  WriteFile(in / "cut.cab", cab);
  k.seen.clear();
  k.Scan(UTF8ToString(in / "cut.cab"));
  EXPECT_TRUE(k.d.NotFullyChecked);
  EXPECT_TRUE(k.Logged(in / "cut.cab", 2));
  EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

}  // namespace

namespace {

// A program that reads these formats and is not ours: the fixtures are what it unpacks.
std::string SevenZipExtract(const std::string& path) {
  if (std::system("7z > /dev/null 2>&1") != 0) return "no 7z";
  testsupport::TempDir out;
  const std::string cmd = "7z e -y -o'" + out.path() + "' '" + path + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return "7z failed";
  return ReadAll(out / "eicar.com");
}

// The member as Python's zipfile reads it (it finds a ZIP after other bytes by its end record).
std::string PythonZipRead(const std::string& path) {
  if (std::system("python3 -c 'import zipfile' > /dev/null 2>&1") != 0) return "no python3";
  testsupport::TempDir out;
  const std::string cmd =
      "python3 -c \"import sys, zipfile; open(sys.argv[2], 'wb').write("
      "zipfile.ZipFile(sys.argv[1]).read('eicar.com'))\" '" +
      path + "' '" + (out / "eicar.com") + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return "zipfile failed";
  return ReadAll(out / "eicar.com");
}

}  // namespace

// Every variant of the fixture table: the inner file is reached, or the container is said to be
// not fully checked (and the inner file is then not handed on as something else).
TEST_F(RarKernel, ContainersAsRealDisksHoldThemReachTheInnerFileOrSaySo) {
  testsupport::TempDir in, tmp;
  const std::string inner = "MZ inner test file";
  const auto fixtures = testsupport::WriteContainerFixtures(in.path(), inner);
  Kernel k(tmp.path());
  k.d.AddUnpackCode("UNRAR", UnrarLibrary());
  ASSERT_TRUE(k.d.MapUnpackLibraries());
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    k.seen.clear();
    k.log.clear();
    k.d.UncheckedCount = 0;
    k.Scan(UTF8ToString(in / f.file));
    bool reached = false;
    for (const Seen& s : k.seen) reached = reached || s.bytes == inner;
    EXPECT_EQ(reached, f.reached);
    EXPECT_EQ(k.d.UncheckedCount > 0, !f.reached);
    // Said at the normal levels: 2 what was left unread, 1 what a member is (a RAR 5 link).
    for (const auto& [msg, level] : k.log)
      EXPECT_TRUE(level == 2 || (level == 1 && f.file == "rar5-links.rar")) << UTF8Encode(msg);
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
  }
  // What each refusal says, naming the container as the other lines do.
  auto said = [&](const std::string& file, const std::string& key) {
    k.log.clear();
    k.Scan(UTF8ToString(in / file));
    return k.Logged(in / file + " " + (file == "deep.eml" ? "" : "eicar.com ") + key, 2) ||
           k.Logged(in / file + " " + key, 2);
  };
  EXPECT_TRUE(said("rar20-packed.rar", "$QVT2082"));
  EXPECT_TRUE(said("old.arj", "$QVT2081"));
  EXPECT_TRUE(said("deep.eml", "$QVT2001"));
  // Where the mail's parts are named: the embedded object's file, the uuencoded member.
  k.seen.clear();
  k.Scan(UTF8ToString(in / "embedded.doc"));
  bool named = false;
  for (const Seen& s : k.seen)
    named = named || UTF8Encode(s.chain).find(
                         "/{MS-OLE}/\\ObjectPool\\_1234567890\\Ole10Native\\"
                         "eicar.com") != std::string::npos;
  EXPECT_TRUE(named);
}

// The fixtures are what an independent reader unpacks (where 7z and Python are installed). The
// ALZ writer has no reader here to check it.
TEST(ContainerFixtures, AnIndependentReaderUnpacksThem) {
  testsupport::TempDir in;
  const std::string inner = testsupport::kEicar;
  testsupport::WriteContainerFixtures(in.path(), inner);
  if (SevenZipExtract(in / "split.zip") == "no 7z") GTEST_SKIP() << "7z is not installed";
  for (const char* f :
       {"split.zip", "rar15.rar", "rar20.rar", "rar26.rar", "rar29.rar", "rar5.rar",
        "rar5-links.rar", "old.arj", "archive.lzh", "stored.cab", "sfx-padded.exe", "two.zip",
        // the two segments of a split ZIP, read together
        "spanned.zip"})
    EXPECT_EQ(SevenZipExtract(in / f), inner) << f;
  if (PythonZipRead(in / "split.zip") == "no python3") return;
  for (const char* f : {"padded.zip", "stub.zip"}) EXPECT_EQ(PythonZipRead(in / f), inner) << f;
}
