// Archives as droppers, installers and archivers leave them, each scanned on its own by the real
// program (a copy of the built program folder, offscreen, unattended): archives that do not begin
// their file (after padding or a script, the second of two, after a program's sections wherever
// they start, a TAR of the old form) are read, each once; formats no reader here unpacks, segments
// of split archives, members split across volumes, an encrypted Office document and damaged
// archives are said and counted (7), never passed as clean; a program joined behind another is
// also checked as it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ArcFixture.h"
#include "support/ContainerFixtures.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"
#include "tools/qvtdb/SignatureDb.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::kEicar;
using testsupport::ProgramResult;
using testsupport::ProgramWith;

class ArchiveLayoutsEndToEnd : public testsupport::ProgramTest {};

const std::string kVirus = ">>>>> Virus.DOS.EICAR-Test-File.a";
const std::string kUnchecked = "not fully checked !";

using Members = std::vector<std::pair<std::string, std::string>>;

std::string Zip(const Members& m) { return testsupport::ArchiveBytes("zip", m); }

// A ZIP whose one member records 0 bytes unpacked while its packed bytes unpack to more (in the
// local header and in the directory).
std::string ZipSizeZero(const std::string& name, const std::string& data) {
  std::string z = testsupport::ZipOfPacked({{name, data, 8, 0, testsupport::ZlibPack(data, -15)}});
  auto zero = [&](size_t at) { z.replace(at, 4, std::string(4, '\0')); };
  zero(22);
  zero(z.find(std::string("PK\x01\x02", 4)) + 24);
  return z;
}

// A TAR of the old form (no "ustar" mark; its checksum made again) whose first header is a pax
// header giving the member an invalid size.
std::string OldTarWithBadPaxSize(const std::string& name, const std::string& data) {
  const std::string record = "13 size=-500\n";
  std::string tar;
  auto header = [&](const std::string& n, size_t size, char type) {
    std::string h(512, '\0');
    h.replace(0, n.size(), n);
    h.replace(100, 7, "0000644");
    h.replace(108, 7, "0000000");
    h.replace(116, 7, "0000000");
    char field[16];
    std::snprintf(field, sizeof field, "%011o", unsigned(size));
    h.replace(124, 11, field);
    h.replace(136, 11, "00000000000");
    h[156] = type;
    h.replace(148, 8, std::string(8, ' '));
    unsigned sum = 0;
    for (char c : h) sum += uint8_t(c);
    std::snprintf(field, sizeof field, "%06o", sum);
    h.replace(148, 6, field);
    h[154] = '\0';
    return h;
  };
  auto padded = [](std::string s) { return s + std::string((512 - s.size() % 512) % 512, '\0'); };
  tar += header("PaxHeader/" + name, record.size(), 'x') + padded(record);
  tar += header(name, data.size(), '0') + padded(data);
  return tar + std::string(1024, '\0');
}

// Each file scanned on its own (ScanAllFiles): the run's exit code, the lines its log must hold
// (both texts on one line) and must not, and the viruses its summary counts.
TEST_F(ArchiveLayoutsEndToEnd, ArchivesAreReadWhereTheyStandOnceOrSaid) {
  const std::string eicar = kEicar;
  const Members inner{{"eicar.com", eicar}};
  const std::string zip = Zip(inner), readme = Zip({{"readme.txt", "read me"}});
  const std::string padding(300, '\xCC');
  std::string sevenZipPart = testsupport::ArchiveBytes("7z", inner);
  sevenZipPart.resize(sevenZipPart.size() / 2);
  struct Case {
    std::string file, bytes;
    int exit;
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::string> absent;
    int viruses = -1;  // the summary's count, where it matters
  } cases[] = {
      // A ZIP after padding or a shell script, found by its end record; of two ZIPs in a file,
      // each; a TAR of the old form, found by its checksum.
      {"padded.zip", std::string(16, '\0') + zip, 1, {{"padded.zip/{ZIP}/eicar.com", kVirus}}, {}},
      {"stub.zip", "#!/bin/sh\nexit 0\n" + zip, 1, {{"stub.zip/{ZIP}/eicar.com", kVirus}}, {}},
      // A self-extractor whose program is no PE file (a DOS program).
      {"dos-sfx.exe",
       "MZ" + std::string(510, '\x90') + zip,
       1,
       {{"dos-sfx.exe/{ZIP}/eicar.com", kVirus}},
       {}},
      {"first-of-two.zip",
       zip + readme,
       1,
       {{"first-of-two.zip/{ZIP}/eicar.com", kVirus}},
       {kUnchecked}},
      {"second-of-two.zip",
       readme + zip,
       1,
       {{"second-of-two.zip/{ZIP:2}/eicar.com", kVirus}},
       {kUnchecked}},
      {"old.tar",
       [&] {
         std::string t = testsupport::ArchiveBytes("tar", inner);
         t.replace(257, 8, std::string(8, '\0'));
         t.replace(148, 8, std::string(8, ' '));
         unsigned sum = 0;
         for (size_t i = 0; i < 512; ++i) sum += uint8_t(t[i]);
         char field[8];
         std::snprintf(field, sizeof field, "%06o", sum);
         t.replace(148, 6, field);
         t[154] = '\0';
         return t;
       }(),
       1,
       {{"old.tar/{TAR}/eicar.com", kVirus}},
       {}},
      // After a program's sections, wherever each container starts; each read once.
      {"sfx-padded.exe",
       ProgramWith(std::string(16, '\0') + zip),
       1,
       {{"sfx-padded.exe/{EXE-Joiner}/.zip/{ZIP}/eicar.com", kVirus}},
       {kUnchecked}},
      {"rar-padded.exe",
       ProgramWith(padding + testsupport::Rar4Members(inner, 29)),
       1,
       {{"rar-padded.exe/{EXE-Joiner}/.rar/{RAR}/eicar.com", kVirus}},
       {kUnchecked}},
      {"cab-padded.exe",
       ProgramWith(padding + testsupport::CabStored(inner)),
       1,
       {{"cab-padded.exe/{EXE-Joiner}/.cab/{CAB}/eicar.com", kVirus}},
       {kUnchecked}},
      {"gz-padded.exe",
       ProgramWith(padding + testsupport::ZlibPack(eicar, 31)),
       1,
       {{"gz-padded.exe/{EXE-Joiner}/.gz/{GZIP}/", kVirus}},
       {kUnchecked}},
      {"tar-padded.exe",
       ProgramWith(padding + testsupport::ArchiveBytes("tar", inner)),
       1,
       {{"tar-padded.exe/{EXE-Joiner}/.tar/{TAR}/eicar.com", kVirus}},
       {kUnchecked}},
      {"two-zips.exe",
       ProgramWith(readme + zip),
       1,
       {{"two-zips.exe/{EXE-Joiner}/.zip/{ZIP}/eicar.com", kVirus}},
       {kUnchecked, "ZIP-SFX"},
       1},
      // A ZIP and a program after it: every member was read, nothing is said.
      {"zip-and-program.exe",
       ProgramWith(zip + ProgramWith("")),
       1,
       {{"zip-and-program.exe/{EXE-Joiner}/.zip/{ZIP}/eicar.com", kVirus}},
       {kUnchecked, "Unrecognized"},
       1},
      // Formats no reader here unpacks.
      {"archive.7z",
       testsupport::ArchiveBytes("7z", inner),
       7,
       {{"archive.7z 7z archive: a format the program does not open, not unpacked", kUnchecked}},
       {}},
      {"archive.cpio",
       testsupport::ArchiveBytes("cpio", inner),
       7,
       {{"archive.cpio cpio archive: a format the program does not open", kUnchecked}},
       {}},
      {"image.iso",
       testsupport::ArchiveBytes("iso", inner),
       7,
       {{"image.iso ISO 9660 disc image: a format the program does not open", kUnchecked}},
       {}},
      {"archive.lzh",
       testsupport::LhaStored(inner),
       7,
       {{"archive.lzh LHA archive: a format the program does not open", kUnchecked}},
       {}},
      {"archive.alz",
       testsupport::AlzStored(inner),
       7,
       {{"archive.alz ALZ archive: a format the program does not open", kUnchecked}},
       {}},
      {"file.xz",
       testsupport::ArchiveBytes("xz", inner),
       7,
       {{"file.xz xz-compressed file: a format the program does not open", kUnchecked}},
       {}},
      {"file.bz2",
       testsupport::ArchiveBytes("bz2", inner),
       7,
       {{"file.bz2 bzip2-compressed file: a format the program does not open", kUnchecked}},
       {}},
      {"file.zst",
       testsupport::ArchiveBytes("zst", inner),
       7,
       {{"file.zst zstd-compressed file: a format the program does not open", kUnchecked}},
       {}},
      // Segments of split archives, a member split across volumes.
      {"archive.7z.001",
       sevenZipPart,
       7,
       {{"archive.7z.001 Segment of a split 7z archive", kUnchecked}},
       {}},
      {"split.z01",
       testsupport::ZipFirstSegment(inner),
       7,
       {{"split.z01 Segment of a split ZIP archive", kUnchecked}},
       {}},
      {"split.zip",
       testsupport::ZipLastSegment(inner),
       7,
       {{"split.zip Segment of a split ZIP archive", kUnchecked}},
       {}},
      {"volume.first.rar",
       testsupport::Rar4Volume({{"readme.txt", "read me"}}, "eicar.com", eicar),
       7,
       {{"volume.first.rar eicar.com Goes on in another volume", kUnchecked}},
       {}},
      // What only a password opens; what starts like an archive and cannot be read.
      {"encrypted.docx",
       testsupport::EncryptedOfficeDocument(eicar),
       7,
       {{"encrypted.docx \\EncryptedPackage Encrypted", kUnchecked}},
       {}},
      {"size-zero.zip",
       ZipSizeZero("eicar.com", eicar),
       7,
       {{"size-zero.zip eicar.com Cannot be unpacked", kUnchecked}},
       {}},
      {"bad-pax.tar",
       OldTarWithBadPaxSize("eicar.com", eicar),
       7,
       {{"bad-pax.tar Tar size attribute is negative", kUnchecked}},
       {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path folder = root / ("case" + std::to_string(i++));
    fs::create_directories(folder);
    std::ofstream(folder / c.file, std::ios::binary) << c.bytes;
    const ProgramResult r = Run({"RUN=Y", "ScanProcess=N", "ScanAllFiles=Y", folder.string()});
    ASSERT_FALSE(r.timedOut) << c.file;
    EXPECT_EQ(r.exitCode, c.exit) << c.file << "\n" << Log();
    for (const auto& [a, b] : c.lines)
      EXPECT_TRUE(HasLine(log, a, b)) << c.file << ": " << a << "\n" << Log();
    for (const std::string& a : c.absent) EXPECT_FALSE(HasLine(log, a)) << c.file << ": " << a;
    if (c.viruses >= 0) {
      EXPECT_TRUE(HasLine(log, "viruses " + std::to_string(c.viruses) + ",")) << c.file << "\n"
                                                                              << Log();
    }
  }
}

// Containers where the recognition did not look before, all in one scan of a folder: a ZIP with
// other bytes before and after it in a file that is no program (the bytes after it within the
// end's search and beyond it), a 7z behind a program, a 7z whose version bytes are not 0, a zstd
// file that begins with a skippable frame, binary Office documents encrypted in their own streams
// (said encrypted, as an encrypted OOXML document is), and a forwarded mail whose message carries
// a uuencoded file, counted once.
TEST_F(ArchiveLayoutsEndToEnd, ContainersWhereverTheyStandAreReadOnceOrSaid) {
  const std::string eicar = kEicar;
  const Members inner{{"eicar.com", eicar}};
  const std::string zip = Zip(inner), padding(300, '\xCC');
  std::string version7z = testsupport::ArchiveBytes("7z", inner);
  version7z[6] = 1;
  const std::string fourBytes("\x04\x00\x00\x00", 4);
  const std::string forwarded =
      "From: a@example.org\r\nSubject: Fwd: files\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain\r\n\r\nsee below\r\n--b1\r\n"
      "Content-Type: message/rfc822\r\n\r\nFrom: c@example.org\r\nSubject: files\r\n\r\n"
      "Here:\r\n" +
      testsupport::UUEncode("eicar.com", eicar) + "\r\n--b1--\r\n";
  struct Case {
    std::string file, bytes;
    std::vector<std::pair<std::string, std::string>> lines;
  } cases[] = {
      {"inside.bin", padding + zip + padding, {{"inside.bin/{ZIP}/eicar.com", kVirus}}},
      {"inside-far.bin",
       padding + zip + std::string(100000, 'x'),
       {{"inside-far.bin/{ZIP}/eicar.com", kVirus}}},
      {"sfx7z.exe",
       ProgramWith(testsupport::ArchiveBytes("7z", inner)),
       {{"sfx7z.exe/{EXE-Joiner}/.7z 7z archive: a format the program does not open", kUnchecked}}},
      {"version.7z",
       version7z,
       {{"version.7z 7z archive: a format the program does not open", kUnchecked}}},
      {"skippable.zst",
       std::string("\x50\x2A\x4D\x18", 4) + fourBytes + "abcd" +
           testsupport::ArchiveBytes("zst", inner),
       {{"skippable.zst zstd-compressed file: a format the program does not open", kUnchecked}}},
      {"encrypted.doc",
       testsupport::EncryptedBinaryOffice("doc", eicar),
       {{"encrypted.doc \\WordDocument Encrypted", kUnchecked}}},
      {"encrypted.xls",
       testsupport::EncryptedBinaryOffice("xls", eicar),
       {{"encrypted.xls \\Workbook Encrypted", kUnchecked}}},
      {"encrypted.ppt",
       testsupport::EncryptedBinaryOffice("ppt", eicar),
       {{"encrypted.ppt \\Current User Encrypted", kUnchecked}}},
      {"forwarded.eml", forwarded, {{"forwarded.eml/", kVirus}}},
  };
  const fs::path folder = root / "found";
  fs::create_directories(folder);
  for (const Case& c : cases) std::ofstream(folder / c.file, std::ios::binary) << c.bytes;
  const ProgramResult r = Run({"RUN=Y", "ScanProcess=N", "ScanAllFiles=Y", folder.string()});
  ASSERT_FALSE(r.timedOut);
  for (const Case& c : cases)
    for (const auto& [a, b] : c.lines)
      EXPECT_TRUE(HasLine(log, a, b)) << c.file << ": " << a << "\n" << Log();
  int forwardedFinds = 0;
  for (const std::string& l : log)
    forwardedFinds +=
        l.find("forwarded.eml/") != std::string::npos && l.find(kVirus) != std::string::npos;
  EXPECT_EQ(forwardedFinds, 1) << Log();
  EXPECT_TRUE(HasLine(log, "viruses 3,")) << Log();  // the two ZIPs and the forwarded file
  EXPECT_NE(r.exitCode, 0) << Log();
}

// A program joined behind another, followed by bytes of its own: its signature is bound to its
// own size, and it is found, once, as it ends.
TEST_F(ArchiveLayoutsEndToEnd, AJoinedProgramIsAlsoCheckedAsItEnds) {
  const std::string joined = ProgramWith("");
  const std::string after(3000, 'a');
  qvtdb::SignatureSet set;
  set.sigs.push_back(
      qvtdb::SignatureFromBytes("Trojan.Joined.Test", TBytes(joined.begin(), joined.end())));
  TBytes db;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildSignatureFile(set, db, error)) << error;
  std::ofstream(prog / "BASE" / "mainjoined.qvt", std::ios::binary)
      .write(reinterpret_cast<const char*>(db.data()), std::streamsize(db.size()));
  const fs::path folder = root / "data";
  fs::create_directories(folder);
  std::ofstream(folder / "dropper.exe", std::ios::binary) << ProgramWith(joined + after);
  const ProgramResult r = Run({"RUN=Y", "ScanProcess=N", "ScanAllFiles=Y", folder.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_TRUE(HasLine(log, "dropper.exe/{EXE-Joiner}/.exe >>>>> Trojan.Joined.Test")) << Log();
  EXPECT_TRUE(HasLine(log, "viruses 1,")) << Log();
}

}  // namespace
