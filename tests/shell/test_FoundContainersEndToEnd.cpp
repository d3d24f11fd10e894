// Mail, archives and event logs as they are found on real disks, through the real program (a copy
// of the built program folder, offscreen): an unattended scan of each mail or archive (every
// uuencoded file of a body, every part of a mail however alike, RAR 5 links said for what they are,
// the UNPACKED copy of every member or a word for the one not copied), and a script reading event
// logs of an offline disk (a dirty log to its last chunk, a header without checksums, a channel's
// file, logs read in part counted in the exit code); the rootkit database's load failure in its
// own words.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/ArcFixture.h"
#include "support/ContainerFixtures.h"
#include "support/EventLogWriter.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::kEicar;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

class FoundContainersEndToEnd : public testsupport::ProgramTest {};

const std::string kVirus = ">>>>> Virus.DOS.EICAR-Test-File.a";

// Each mail or archive scanned on its own (ScanAllFiles, so that every member name is taken): the
// run's exit code, the lines its log must hold (both texts on one line) and must not, and the
// copies that Unpack_Archives must leave below the program's UNPACKED folder (a file of that name
// with those bytes, or the file at that path below it).
TEST_F(FoundContainersEndToEnd, MailsAndArchivesGiveEveryMemberOrSayWhy) {
  const std::string eicar = kEicar;
  const std::string readme = testsupport::UUEncode("readme.txt", "read me");
  std::string cut = testsupport::UUEncode("eicar.com", eicar);
  cut.resize(cut.size() - std::string("`\r\nend\r\n").size());
  const std::string attachment =
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      testsupport::Base64(eicar) + "\r\n";
  struct Case {
    std::string file, bytes;
    int exit;
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::string> absent;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> copies;
    bool blockCopies = false;  // a file named UNPACKED stands in the program folder
  } cases[] = {
      {"uu-several.eml",
       "Subject: files\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" + readme +
           testsupport::UUEncode("eicar.com", eicar),
       1,
       {{"uu-several.eml/{E-MAIL:x-uuencode}/eicar.com", kVirus}},
       {},
       {},
       {},
       false},
      {"uu-in-text.eml",
       "From: a@example.org\r\nSubject: files\r\n\r\nHere they are:\r\n\r\n" + readme + "\r\n" +
           testsupport::UUEncode("eicar.com", eicar) + "\r\nBye\r\n",
       1,
       {{"uu-in-text.eml/{E-MAIL:x-uue}/eicar.com", kVirus}},
       {},
       {},
       {},
       false},
      {"after-empty.uue",
       "begin\r\nbegin\r\nbegin 644 empty.txt\r\n`\r\nend\r\n" +
           testsupport::UUEncode("eicar.com", eicar),
       1,
       {{"after-empty.uue/{MIME}/eicar.com", kVirus}},
       {},
       {},
       {},
       false},
      {"cut.uue",
       readme + cut,
       1,
       {{"cut.uue/{MIME}/eicar.com", kVirus},
        {"cut.uue eicar.com Cut short: the uuencoded file has no end line", "not fully checked !"}},
       {"readme.txt Cut short"},
       {},
       {},
       false},
      {"parts-alike.eml",
       "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n"
       "Content-Type: text/plain\r\n\r\nsee the attachments\r\n--b1\r\n" +
           attachment + "--b1\r\n" + attachment + "--b1--\r\n",
       1,
       {{"parts-alike.eml/{E-MAIL:base64}/Part2", kVirus},
        {"parts-alike.eml/{E-MAIL:base64}/Part3", kVirus}},
       {},
       {},
       {},
       false},
      {"rar5-link.rar",
       testsupport::Rar5Stored({{"readme.txt", "read me"}}, {{"link.txt", "readme.txt", 4}}),
       0,
       {{"rar5-link.rar link.txt Link to another member of the archive, not unpacked",
         ": readme.txt"}},
       {"MailBomb", "not fully checked"},
       {},
       {},
       false},
      // A copy of a member is that member's bytes under a name of its own; a symbolic link
      // names a path and holds no file.
      {"rar5-copy.rar",
       testsupport::Rar5Stored({{"eicar.com", eicar}}, {{"copy.com", "eicar.com", 5}}),
       1,
       {{"rar5-copy.rar/{RAR}/eicar.com", kVirus}, {"rar5-copy.rar/{RAR}/copy.com", kVirus}},
       {"MailBomb", "not fully checked", "Link to another member"},
       {},
       {},
       false},
      {"rar5-symlink.rar",
       testsupport::Rar5Stored({{"readme.txt", "read me"}}, {{"link.txt", "/etc/passwd", 1}}),
       0,
       {{"rar5-symlink.rar link.txt Symbolic link, not unpacked", ": /etc/passwd"}},
       {"MailBomb", "not fully checked", "Link to another member"},
       {},
       {},
       false},
      // Unpack_Archives: an earlier member's file stands where a later one needs a folder (the
      // embedded object's stream and the file it wraps; a ZIP's "a" and "a/b"): the later copy
      // goes beside, under the next free archive folder.
      {"embedded.doc",
       testsupport::OleEmbeddedObject("eicar.com", eicar),
       1,
       {{"Ole10Native\\eicar.com", kVirus}},
       {"was not written"},
       {"Unpack_Archives=Y"},
       {{"eicar.com", eicar}},
       false},
      {"a-and-ab.zip",
       testsupport::ArchiveBytes("zip", {{"a", "first"}, {"a/b", "second"}}),
       0,
       {},
       {"was not written"},
       {"Unpack_Archives=Y"},
       {{"a", "first"}, {"b", "second"}},
       false},
      // Members of one name: each copy under the next number, in the archive's order.
      {"same.zip",
       testsupport::ArchiveBytes("zip", {{"x.txt", "first"},
                                         {"x.txt", "second"},
                                         {"x.txt", "third"},
                                         {"x.txt/y.txt", "fourth"}}),
       0,
       {},
       {"was not written"},
       {"Unpack_Archives=Y"},
       {{"ZIP/same.zip/x.txt", "first"},
        {"ZIP/same.zip1/x.txt", "second"},
        {"ZIP/same.zip2/x.txt", "third"},
        {"ZIP/same.zip3/x.txt/y.txt", "fourth"}},
       false},
      {"blocked.zip",
       testsupport::ArchiveBytes("zip", {{"x.txt", "x"}}),
       8,
       {{"The copy of the member was not written into the UNPACKED folder:",
         "blocked.zip/{ZIP}/x.txt"}},
       {},
       {"Unpack_Archives=Y"},
       {},
       true},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path folder = root / ("case" + std::to_string(i++));
    fs::create_directories(folder);
    std::ofstream(folder / c.file, std::ios::binary) << c.bytes;
    fs::remove_all(prog / "UNPACKED");
    if (c.blockCopies) std::ofstream(prog / "UNPACKED") << "a file";
    std::vector<std::string> args{"RUN=Y", "ScanProcess=N", "ScanAllFiles=Y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(folder.string());
    const ProgramResult r = Run(args);
    ASSERT_FALSE(r.timedOut) << c.file;
    EXPECT_EQ(r.exitCode, c.exit) << c.file << "\n" << Log();
    for (const auto& [a, b] : c.lines) EXPECT_TRUE(HasLine(log, a, b)) << c.file << ": " << a;
    for (const std::string& a : c.absent) EXPECT_FALSE(HasLine(log, a)) << c.file << ": " << a;
    for (const auto& [name, bytes] : c.copies) {
      // A path below UNPACKED names the copy's place; a bare name may stand anywhere there.
      if (name.find('/') != std::string::npos) {
        EXPECT_EQ(ReadHostFile(prog / "UNPACKED" / name), bytes) << c.file << ": " << name;
        continue;
      }
      bool found = false;
      if (fs::is_directory(prog / "UNPACKED"))
        for (const auto& e : fs::recursive_directory_iterator(prog / "UNPACKED"))
          found = found || (e.is_regular_file() && e.path().filename() == name &&
                            ReadHostFile(e.path()) == bytes);
      EXPECT_TRUE(found) << c.file << ": no copy of " << name;
    }
  }
}

// The event logs of an offline disk as a script reads them, each its own run: its count of
// records and its oldest and newest times, what is said of its file, and the run's exit code (a
// log read in part, or not at all, is an object of the run not read whole; a log that is not
// there is none). Two of the logs were written by Windows (tests/data/evtx).
TEST_F(FoundContainersEndToEnd, EventLogsAreReadToTheirLastRecordOrCounted) {
  std::vector<testsupport::EvtxEvent> events(30);
  for (uint32_t i = 0; i < events.size(); ++i) {
    events[i].recordId = 1 + i;
    events[i].created = testsupport::FileTimeOfUnix(1700000000 + 60 * i);
  }
  const std::string base = testsupport::EvtxFile(events, 10);  // three chunks of ten
  const std::string windows = testsupport::SourceDir() + "/tests/data/evtx/";
  const fs::path img = root / "image";
  {
    testsupport::ImageFixture image(img.string());
    image.File("Windows/System32/winevt/Logs/placeholder.txt", "");
    image.Load().reset();
  }
  const fs::path logs = img / "Windows/System32/winevt/Logs";
  const std::string kReadInPart = "The event log is read in part";
  const std::string kNotRead = "The event log is not read: no record of its file reads";
  const std::string kThirty = "=30 14.11.2023 22:13:20 - 14.11.2023 22:42:20";
  struct Case {
    std::string file, channel;
    std::function<void(std::string&)> change;
    std::string count;  // the script's line
    int exit;
    std::string said;                                 // the line of the log's file (empty: none)
    std::function<bool(const fs::path&)> place = {};  // what becomes of the file once written
  } cases[] = {
      // Not closed: the header counts one chunk; the second follows it, two unused chunks, then
      // the third.
      {"System.evtx", "System",
       [](std::string& f) {
         testsupport::EvtxSetHeader(f, 1, 1);
         testsupport::EvtxInsertUnusedChunks(f, 2, 2);
       },
       "System" + kThirty, 0, ""},
      {"Application.evtx", "Application",
       [](std::string& f) { testsupport::EvtxSetHeader(f, 4, 3); },  // no checksums written
       "Application" + kThirty, 0, ""},
      {"Microsoft-Windows-Sysmon%4Operational.evtx", "Microsoft-Windows-Sysmon/Operational",
       [](std::string&) {}, "Microsoft-Windows-Sysmon/Operational" + kThirty, 0, ""},
      // Written by Windows: a Security log, and forwarded events without templates.
      {"Security.evtx", "Security",
       [&](std::string& f) { f = ReadHostFile(windows + "Security_short_selected.evtx"); },
       "Security=7 29.06.2016 15:24:34 - 29.06.2016 15:25:08", 0, ""},
      {"ForwardedEvents.evtx", "ForwardedEvents",
       [&](std::string& f) { f = ReadHostFile(windows + "MSExchange_Management_wec.evtx"); },
       "ForwardedEvents=1 19.11.2021 16:52:33 - 19.11.2021 16:52:33", 0, ""},
      {"Setup.evtx", "Setup",
       [](std::string& f) { f[testsupport::EvtxChunkOffset(1) + 124] ^= 1; },  // a chunk's checksum
       "Setup" + kThirty, 7, kReadInPart},
      // The newest record's event does not read (its template instance has no token): read in
      // part once it was read.
      {"Newest.evtx", "Newest",
       [](std::string& f) {
         const size_t c = testsupport::EvtxChunkOffset(2);
         size_t at = c + 512;
         for (int k = 0; k < 9; ++k)
           at += uint8_t(f[at + 4]) | uint8_t(f[at + 5]) << 8 | uint8_t(f[at + 6]) << 16;
         f[at + 24 + 4] = 0x7E;
         testsupport::EvtxSetHeader(f, 4, 3);  // no checksums: only the record is at fault
         for (size_t k = 0; k < 3; ++k) {
           const size_t ck = testsupport::EvtxChunkOffset(k);
           f[ck + 120] = 4;
         }
       },
       "Newest=30 14.11.2023 22:13:20 - 14.11.2023 22:42:20", 7, kReadInPart},
      {"Cut.evtx", "Cut", [](std::string& f) { f.resize(testsupport::EvtxChunkOffset(2) + 1000); },
       "Cut=20 14.11.2023 22:13:20 - 14.11.2023 22:32:20", 7, kReadInPart},
      // Cut before or inside its first chunk: no record reads, the log is not read at all.
      {"Header.evtx", "Header", [](std::string& f) { f.resize(4096); }, "Header=none", 7, kNotRead},
      {"FirstChunk.evtx", "FirstChunk",
       [&](std::string& f) {
         f = ReadHostFile(windows + "Security_short_selected.evtx").substr(0, 4096 + 3000);
       },
       "FirstChunk=none", 7, kNotRead},
      // Windows's log whose last chunk has zeros between its last record and its free space.
      {"Padded.evtx", "Padded",
       [&](std::string& f) {
         f = ReadHostFile(windows + "Security_short_selected.evtx");
         testsupport::EvtxMoveFreeSpace(f, 0, 512);
       },
       "Padded=7 29.06.2016 15:24:34 - 29.06.2016 15:25:08", 0, ""},
      // Not closed, and grown sparse to 1 TB: read as far as the largest log, the rest said.
      {"Huge.evtx", "Huge", [](std::string& f) { testsupport::EvtxSetHeader(f, 1, 3); },
       "Huge" + kThirty, 7, "The event log is read as far as the largest log Windows keeps",
       [](const fs::path& p) {
         fs::resize_file(p, uint64_t(1) << 40);
         struct stat st = {};
         return stat(p.c_str(), &st) == 0 && uint64_t(st.st_blocks) * 512 < (uint64_t(1) << 30);
       }},
      // A file at the log's place that is no log, or empty, or a link (to a device): the log is
      // not read at all.
      {"Garbage.evtx", "Garbage", [](std::string& f) { f.assign(70000, 'x'); }, "Garbage=none", 7,
       "The event log cannot be read at all"},
      {"Empty.evtx", "Empty", [](std::string& f) { f.clear(); }, "Empty=none", 7,
       "The event log cannot be read at all"},
      {"Linked.evtx", "Linked", [](std::string&) {}, "Linked=none", 7,
       "The event log is not read at all (its file cannot be opened",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
         return true;
       }},
      {"Missing.txt", "Missing", [](std::string&) {}, "Missing=none", 0, ""},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(logs)) fs::remove(e.path());
    std::string file = base;
    c.change(file);
    std::ofstream(logs / c.file, std::ios::binary) << file;
    if (c.place && !c.place(logs / c.file)) {
      std::cout << c.file << ": this file system makes no sparse files; not tried here\n";
      continue;
    }
    const ProgramResult r = RunScript(
        "var n: dword; a, b: TDateTime;\nbegin\n  if GetEventLogInfo('" + c.channel +
            "', n, a, b) then AddToLog('" + c.channel +
            "=' + IntToStr(n) + ' ' + DateTimeToStr(a) + ' - ' + DateTimeToStr(b))\n  else "
            "AddToLog('" +
            c.channel + "=none');\nend.\n",
        {"MACHINE=" + img.string()});
    ASSERT_FALSE(r.timedOut) << c.file;
    EXPECT_TRUE(HasLine(log, c.count)) << c.file << "\n" << Log();
    if (c.said.empty())
      EXPECT_FALSE(HasLine(log, "The event log")) << c.file << "\n" << Log();
    else
      EXPECT_TRUE(HasLine(log, c.said, "Logs\\" + c.file)) << c.file << "\n" << Log();
    EXPECT_EQ(r.exitCode, c.exit) << c.file << "\n" << Log();
  }
}

// The rootkit search without its database says so in the words of that database.
TEST_F(FoundContainersEndToEnd, RootkitDatabaseThatDoesNotLoadIsNamed) {
  fs::remove(prog / "BASE" / "rootkit.qvt");
  const ProgramResult r = RunScript("begin\n  SearchRootkit(false, false);\nend.\n");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "The rootkit database could not be loaded")) << Log();
  EXPECT_FALSE(HasLine(log, "keylogger database")) << Log();
}

}  // namespace
