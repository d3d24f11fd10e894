// The event-log file reader: EVTX files (several chunks, a template defined once per chunk and
// instanced by the other records, values substituted, embedded event data) and EVT files (a ring
// that wraps past the file's end, a log that was not closed), the facts of each record, and what
// damaged files leave readable. Where peer readers are installed (python-evtx, libevt), they
// read the same files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/EventLogFile.h"
#include "rtl/SysUtils.h"
#include "support/EventLogWriter.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

namespace {

using platform::EventLogFile;
using platform::EventRecordFacts;
using testsupport::FileTimeOfUnix;

bool OpenBytes(EventLogFile& f, const std::string& bytes) {
  auto data = std::make_shared<std::string>(bytes);
  return f.Open(
      [data](uint64_t at, uint8_t* buf, size_t n) -> size_t {
        if (at >= data->size()) return 0;
        n = std::min<size_t>(n, data->size() - size_t(at));
        std::memcpy(buf, data->data() + at, n);
        return n;
      },
      bytes.size());
}

constexpr uint32_t kT0 = 1700000000;  // 14.11.2023 22:13:20 UTC

std::vector<testsupport::EvtxEvent> Events(size_t n, uint64_t firstId = 1) {
  std::vector<testsupport::EvtxEvent> v;
  for (size_t i = 0; i < n; ++i) {
    testsupport::EvtxEvent e;
    e.recordId = firstId + i;
    e.created = FileTimeOfUnix(kT0 + 60 * i);
    e.written = FileTimeOfUnix(kT0 + 60 * i + 5);
    e.eventId = uint16_t(7000 + i % 50);
    e.level = uint8_t(i % 5);
    e.task = uint16_t(i % 3);
    e.provider = i % 2 ? u"Service Control Manager" : u"EventLog";
    e.computer = u"WINPC";
    v.push_back(e);
  }
  return v;
}

TEST(EventLogFile, EvtxRecordsOfSeveralChunksInTheirOrder) {
  // 150 records, 64 to a chunk: three chunks, each with its own template and names.
  const std::string file = testsupport::EvtxFile(Events(150, 1001), 64);
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, file));
  EXPECT_EQ(f.format(), EventLogFile::Format::Evtx);
  ASSERT_EQ(f.Count(), 150u);
  EXPECT_EQ(f.Damaged(), 0u);
  EventRecordFacts r;
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.number, 1001u);
  EXPECT_EQ(r.timeGenerated, kT0);  // TimeCreated, not the record header's time
  EXPECT_EQ(r.timeWritten, kT0 + 5);
  EXPECT_EQ(r.eventId, 7000u);
  EXPECT_EQ(r.eventType, 4);  // level 0: information
  EXPECT_EQ(r.source, u"EventLog");
  EXPECT_EQ(r.computer, u"WINPC");
  ASSERT_TRUE(f.Read(149, r));
  EXPECT_EQ(r.number, 1150u);
  EXPECT_EQ(r.timeGenerated, kT0 + 60 * 149);
  EXPECT_EQ(r.source, u"Service Control Manager");
  // Levels: 1 and 2 errors, 3 a warning; audits by their keywords.
  ASSERT_TRUE(f.Read(66, r));  // level 1, in the second chunk (instance of its own template)
  EXPECT_EQ(r.eventType, 1);
  EXPECT_EQ(r.category, 0);
  ASSERT_TRUE(f.Read(68, r));
  EXPECT_EQ(r.eventType, 2);
  EXPECT_EQ(r.category, 2);
  size_t at = 0;
  ASSERT_TRUE(f.IndexOf(1100, at));
  EXPECT_EQ(at, 99u);
  EXPECT_FALSE(f.IndexOf(5, at));
  uint32_t n = 0;
  ASSERT_TRUE(f.NumberAt(64, n));
  EXPECT_EQ(n, 1065u);

  std::vector<testsupport::EvtxEvent> audit = Events(2);
  audit[0].keywords = 0x8020000000000000ull;
  audit[1].keywords = 0x8010000000000000ull;
  EventLogFile a;
  ASSERT_TRUE(OpenBytes(a, testsupport::EvtxFile(audit)));
  ASSERT_TRUE(a.Read(0, r));
  EXPECT_EQ(r.eventType, 8);
  ASSERT_TRUE(a.Read(1, r));
  EXPECT_EQ(r.eventType, 16);
}

// A ring of chunks: the oldest records may stand in a later chunk of the file.
TEST(EventLogFile, EvtxChunksOfARingAreReadOldestFirst) {
  const std::string older = testsupport::EvtxFile(Events(10, 1), 10);
  const std::string newer = testsupport::EvtxFile(Events(10, 11), 10);
  // The newer chunk first in the file, as a log that wrapped writes it; its header counts both.
  std::string file = newer.substr(0, 4096) + newer.substr(4096) + older.substr(4096);
  file[42] = 2;
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(file.data()), 120));
  for (int i = 0; i < 4; ++i) file[124 + i] = char(uint8_t(crc >> (8 * i)));
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, file));
  ASSERT_EQ(f.Count(), 20u);
  EventRecordFacts r;
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.number, 1u);
  ASSERT_TRUE(f.Read(19, r));
  EXPECT_EQ(r.number, 20u);
}

// Damage: a record whose size is wrong ends its chunk (counted once); a file cut inside a chunk
// reads what is whole; XML that does not evaluate leaves the record header's facts. (Checksums:
// CountsAsPeerReadersDo.)
TEST(EventLogFile, DamagedEvtxKeepsWhatReads) {
  std::string file = testsupport::EvtxFile(Events(30, 1), 10);
  std::string bad;
  EventLogFile f;

  bad = file;
  const size_t rec = testsupport::EvtxChunkOffset(0) + 512;
  const uint32_t size = uint8_t(bad[rec + 4]) | uint8_t(bad[rec + 5]) << 8;
  bad[rec + size + 4] = 0x7F;  // the second record's size
  bad[rec + size + 5] = 0x7F;
  ASSERT_TRUE(OpenBytes(f, bad));
  EXPECT_EQ(f.Count(), 21u);
  EXPECT_EQ(f.Damaged(), 1u);

  ASSERT_TRUE(OpenBytes(f, file.substr(0, testsupport::EvtxChunkOffset(2) + 1000)));
  EXPECT_EQ(f.Count(), 20u);
  EXPECT_EQ(f.Damaged(), 1u);

  bad = file;
  bad[rec + 24 + 4] = 0x7E;  // the first record's template instance: no token
  ASSERT_TRUE(OpenBytes(f, bad));
  EventRecordFacts r;
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.number, 1u);
  EXPECT_EQ(r.timeGenerated, kT0 + 5);  // the record header's time
  EXPECT_EQ(f.Damaged(), 2u);           // the chunk's checksum, and the record read

  EXPECT_FALSE(OpenBytes(f, "not a log at all"));
  EXPECT_FALSE(OpenBytes(f, ""));
  ASSERT_TRUE(OpenBytes(f, file.substr(0, 4096)));  // a header without chunks: an empty log
  EXPECT_EQ(f.Count(), 0u);
}

// Counts of healthy, dirty and damaged logs as Windows writes them, each the count both peer
// readers give (python-evtx and libevtx, run where installed): a chunk whose checksums Windows
// did not write (NO_CRC32) is whole; a chunk whose header or records fail their checksum is read
// as far as its records go, and said; records behind a chunk's free space are left from before
// the chunk was used again and do not count; the header's chunk count bounds the walk (a log not
// closed, or a header that fails its checksum, is read to the file's end).
TEST(EventLogFile, CountsAsPeerReadersDo) {
  const std::string base = testsupport::EvtxFile(Events(30, 1), 10);  // 3 chunks of 10
  auto put32 = [](std::string& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = char(uint8_t(v >> (8 * i)));
  };
  auto get32 = [](const std::string& f, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(f[at + i])) << (8 * i);
    return v;
  };
  auto crc = [](const std::string& f, size_t at, size_t n, uint32_t c = 0) {
    return uint32_t(crc32(c, reinterpret_cast<const Bytef*>(f.data()) + at, uInt(n)));
  };
  auto fixChunk = [&](std::string& f, size_t c) {
    put32(f, c + 52, crc(f, c + 512, get32(f, c + 48) - 512));
    put32(f, c + 124, crc(f, c + 128, 384, crc(f, c, 120)));
  };
  auto fixFile = [&](std::string& f) { put32(f, 124, crc(f, 0, 120)); };
  const size_t c1 = testsupport::EvtxChunkOffset(1);
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Change;
    size_t Count;
    uint32_t Damaged;
    bool Python = true;  // compared with python-evtx (see clean-header-counts-two)
  } cases[] = {
      {"healthy", [](std::string&) {}, 30, 0},
      {"no-crc32",
       [&](std::string& f) {
         put32(f, c1 + 120, 4);  // NO_CRC32: neither checksum written
         put32(f, c1 + 124, 0);
         put32(f, c1 + 52, 0);
       },
       30, 0},
      {"header-crc", [&](std::string& f) { f[c1 + 124] ^= 1; }, 30, 1},
      {"data-crc",
       [&](std::string& f) {
         put32(f, c1 + 52, get32(f, c1 + 52) ^ 1);
         put32(f, c1 + 124, crc(f, c1 + 128, 384, crc(f, c1, 120)));
       },
       30, 1},
      {"stale",
       [&](std::string& f) {
         // The chunk was used again for 7 records: the last 3 stand behind its free space.
         size_t at = 512, last = at;
         for (int k = 0; k < 7; ++k) last = at, at += get32(f, c1 + at + 4);
         put32(f, c1 + 44, uint32_t(last));
         put32(f, c1 + 48, uint32_t(at));
         put32(f, c1 + 16, 17);
         put32(f, c1 + 32, 17);
         fixChunk(f, c1);
       },
       27, 0},
      {"dirty",
       [&](std::string& f) {
         f[42] = 2;  // the header counts two chunks, the third was written after it
         put32(f, 120, 1);
         fixFile(f);
       },
       30, 0},
      {"dirty-grown",
       [&](std::string& f) {
         f[42] = 2;
         put32(f, 120, 1);
         fixFile(f);
         f += std::string(5 * 65536, '\0');
       },
       30, 0},
      // Not closed, chunks not in use between the ones it wrote (a shadow copy's System.evtx):
      // every chunk to the file's end.
      {"dirty-gap",
       [](std::string& f) {
         testsupport::EvtxSetHeader(f, 1, 1);
         testsupport::EvtxInsertUnusedChunks(f, 2, 2);
       },
       30, 0},
      // The file header's flags say no checksum was written (NO_CRC32), for the header too.
      {"no-crc32-header", [](std::string& f) { testsupport::EvtxSetHeader(f, 4, 3); }, 30, 0},
      {"grown", [](std::string& f) { f += std::string(20 * 65536, '\0'); }, 30, 0},
      // The last chunk's records end before its free space, only zeros up to it.
      {"zeros-before-free-space", [](std::string& f) { testsupport::EvtxMoveFreeSpace(f, 2, 200); },
       30, 0},
      {"file-header-crc", [](std::string& f) { f[124] ^= 1; }, 30, 1},
      // A log closed cleanly whose header counts two chunks, its last chunk and next record
      // number agreeing, with a chunk of older records behind them. For a clean file Windows
      // takes the header's chunk count as the chunks in use: a chunk past it is no part of the
      // log. libevtx reads it so (its records are listed as recovered, not as the log's). The
      // python-evtx walk is not compared here: it goes through every 64 KB of the file to its
      // end and never looks at the header's count, so it counts the older chunk as well (30).
      {"clean-header-counts-two",
       [&](std::string& f) {
         f[42] = 2;
         put32(f, 16, 1);   // the last chunk's number
         put32(f, 24, 21);  // the next record's number
         fixFile(f);
       },
       20, 0, false},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    std::string file = base;
    c.Change(file);
    EventLogFile f;
    ASSERT_TRUE(OpenBytes(f, file)) << c.Name;
    EXPECT_EQ(f.Count(), c.Count) << c.Name;
    EXPECT_EQ(f.Damaged(), c.Damaged) << c.Name;
    std::ofstream(dir / (std::string(c.Name) + ".evtx"), std::ios::binary) << file;
  }
  // python-evtx counts the records each chunk lists (every file in one run of the interpreter
  // its tools use), libevtx says how many records the log holds.
  const std::string out = dir / "out.txt";
  std::string interpreter;
  if (std::system(("command -v evtx_dump.py > '" + out + "' 2>/dev/null").c_str()) == 0) {
    std::ifstream tool(testsupport::Lines(testsupport::ReadHostFile(out)).at(0));
    std::getline(tool, interpreter);
    interpreter = interpreter.rfind("#!", 0) == 0 ? interpreter.substr(2) : std::string();
  }
  if (!interpreter.empty()) {
    std::ofstream(dir / "count.py")
        << "import sys\nimport Evtx.Evtx as E\nfor n in sys.argv[1:]:\n"
           "    with E.Evtx(n) as log:\n        print(sum(1 for r in log.records()))\n";
    std::string cmd = interpreter + " '" + (dir / "count.py") + "'";
    for (const auto& c : cases) cmd += " '" + (dir / (std::string(c.Name) + ".evtx")) + "'";
    ASSERT_EQ(std::system((cmd + " > '" + out + "' 2>&1").c_str()), 0)
        << testsupport::ReadHostFile(out);
    const std::vector<std::string> counts = testsupport::Lines(testsupport::ReadHostFile(out));
    ASSERT_EQ(counts.size(), std::size(cases));
    for (size_t i = 0; i < counts.size(); ++i)
      if (cases[i].Python) {
        EXPECT_EQ(counts[i], std::to_string(cases[i].Count)) << cases[i].Name << ": python-evtx";
      }
  }
  const bool libevtx = std::system("command -v evtxinfo >/dev/null 2>&1") == 0;
  for (const auto& c : cases) {
    if (!libevtx) break;
    const std::string cmd =
        "evtxinfo '" + (dir / (std::string(c.Name) + ".evtx")) + "' > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << c.Name;
    const std::string info = testsupport::ReadHostFile(out);
    EXPECT_NE(info.find("Number of records\t\t: " + std::to_string(c.Count) + "\n"),
              std::string::npos)
        << c.Name << ": libevtx\n"
        << info;
  }
  if (interpreter.empty() || !libevtx)
    GTEST_SKIP() << "a peer reader is not installed here (python3-evtx, libevtx-utils): the table "
                    "was checked only against this reader";
}

// The two logs Windows wrote (tests/data/evtx, with their note): every record reads with the facts
// its note gives, the Security log's as python-evtx reads them (its .tsv), the forwarded events'
// first record, whose elements stand outside any template, as the evtx crate's own test reads it.
TEST(EventLogFile, LogsWindowsWroteReadAsTheirNoteSays) {
  const std::string dir = testsupport::SourceDir() + "/tests/data/evtx/";
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, testsupport::ReadHostFile(dir + "Security_short_selected.evtx")));
  const std::vector<std::string> rows =
      testsupport::Lines(testsupport::ReadHostFile(dir + "Security_short_selected.tsv"));
  ASSERT_EQ(rows.size(), 8u);  // the heading, then a record a line
  ASSERT_EQ(f.Count(), 7u);
  EXPECT_EQ(f.Damaged(), 0u);
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> col;
    std::stringstream line(rows[i]);
    for (std::string c; std::getline(line, c, '\t');) col.push_back(c);
    ASSERT_EQ(col.size(), 7u) << rows[i];
    EventRecordFacts r;
    ASSERT_TRUE(f.Read(i - 1, r));
    EXPECT_EQ(r.number, std::stoul(col[0])) << rows[i];
    EXPECT_EQ(r.eventId, std::stoul(col[1])) << rows[i];
    EXPECT_EQ(UTF8Encode(r.source), col[3].empty() ? col[2] : col[3]) << rows[i];
    EXPECT_EQ(UTF8Encode(r.computer), col[4]) << rows[i];
    // "2016-06-29 15:24:34.345999": the time to the second.
    std::tm t = {};
    ASSERT_TRUE(strptime(col[5].c_str(), "%Y-%m-%d %H:%M:%S", &t)) << rows[i];
    EXPECT_EQ(r.timeGenerated, uint32_t(timegm(&t))) << rows[i];
    // Audit success or failure by its keywords (0x8020... and 0x8010..., as python-evtx shows
    // them): only record 2 (4611) is a success.
    EXPECT_EQ(r.eventType, i == 2 ? 8 : 16) << rows[i];
    // The records were taken from a longer log: their events keep its numbers (python-evtx
    // shows the same EventRecordID elements).
    static const uint64_t kEventRecordIds[] = {319457771, 319457830, 319457831, 319457832,
                                               319457855, 319457856, 319457858};
    EXPECT_EQ(r.eventRecordId, kEventRecordIds[i - 1]) << rows[i];
  }
  EXPECT_EQ(f.Damaged(), 0u);  // no record failed as it was read

  ASSERT_TRUE(OpenBytes(f, testsupport::ReadHostFile(dir + "MSExchange_Management_wec.evtx")));
  ASSERT_EQ(f.Count(), 1u);
  EventRecordFacts r;
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.number, 1u);            // in this log
  EXPECT_EQ(r.eventRecordId, 3229u);  // in the log it was forwarded from
  EXPECT_EQ(r.eventId, 1u | 16384u << 16);
  EXPECT_EQ(r.eventType, 4);  // level 4: information
  EXPECT_EQ(r.category, 1);
  EXPECT_EQ(r.source, u"MSExchange CmdletLogs");
  EXPECT_EQ(r.computer, u"WEC.ave.local");
  EXPECT_EQ(r.timeGenerated, 1637340753u);  // 2021-11-19T16:52:33Z
  for (size_t i = 1; i < f.Count(); ++i) {
    ASSERT_TRUE(f.Read(i, r));
    EXPECT_EQ(r.source, u"MSExchange CmdletLogs") << i;
    EXPECT_EQ(r.computer, u"WEC.ave.local") << i;
  }
  EXPECT_EQ(f.Damaged(), 0u);
}

// The two logs Windows wrote, changed as real logs come: zeros between the last record and the
// free space (the chunk Windows wrote last) leave every record read and nothing damaged; a log cut
// inside its first chunk has no record that reads, and is damaged.
TEST(EventLogFile, LogsWindowsWroteWithZerosBeforeTheFreeSpaceOrCutShort) {
  const std::string dir = testsupport::SourceDir() + "/tests/data/evtx/";
  struct Case {
    const char* file;
    size_t records;
  } logs[] = {{"Security_short_selected.evtx", 7}, {"MSExchange_Management_wec.evtx", 1}};
  for (const Case& c : logs) {
    SCOPED_TRACE(c.file);
    const std::string whole = testsupport::ReadHostFile(dir + c.file);
    std::string padded = whole;
    testsupport::EvtxMoveFreeSpace(padded, 0, 512);
    EventLogFile f;
    ASSERT_TRUE(OpenBytes(f, padded));
    EXPECT_EQ(f.Count(), c.records);
    EXPECT_EQ(f.Damaged(), 0u);
    EventRecordFacts r;
    EXPECT_TRUE(f.Read(c.records - 1, r));
    ASSERT_TRUE(OpenBytes(f, whole.substr(0, testsupport::EvtxChunkOffset(0) + 3000)));
    EXPECT_EQ(f.Count(), 0u);
    EXPECT_GT(f.Damaged(), 0u);
  }
}

// Events as Windows lays them out, each case a log of the writer: elements in a template's
// definition carry a dependency id, elements of an event written without templates none, and an
// element's name, when it stands inline, comes before the size of its attribute list. Every record
// gives all its facts (not only the record header's number and time).
TEST(EventLogFile, ElementsReadInTheLayoutWindowsWrites) {
  struct Case {
    const char* name;
    std::function<void(testsupport::EvtxEvent&, size_t)> make;
  } cases[] = {
      {"templates", [](testsupport::EvtxEvent&, size_t) {}},
      {"without templates", [](testsupport::EvtxEvent& e, size_t) { e.templated = false; }},
      {"both in one chunk", [](testsupport::EvtxEvent& e, size_t i) { e.templated = i % 3 != 1; }},
  };
  for (const Case& c : cases) {
    std::vector<testsupport::EvtxEvent> events = Events(40, 501);
    for (size_t i = 0; i < events.size(); ++i) {
      events[i].keywords = i % 4 == 0 ? 0x8020000000000000ull : 0x8000000000000000ull;
      c.make(events[i], i);
    }
    EventLogFile f;
    ASSERT_TRUE(OpenBytes(f, testsupport::EvtxFile(events, 16))) << c.name;
    ASSERT_EQ(f.Count(), 40u) << c.name;
    for (size_t i = 0; i < events.size(); ++i) {
      EventRecordFacts r;
      ASSERT_TRUE(f.Read(i, r)) << c.name;
      const testsupport::EvtxEvent& e = events[i];
      EXPECT_EQ(r.number, e.recordId) << c.name;
      EXPECT_EQ(r.timeGenerated, kT0 + 60 * i) << c.name << " " << i;
      EXPECT_EQ(r.eventId, e.eventId) << c.name << " " << i;
      EXPECT_EQ(r.category, e.task) << c.name << " " << i;
      EXPECT_EQ(r.source, e.provider) << c.name << " " << i;
      EXPECT_EQ(r.computer, e.computer) << c.name << " " << i;
      const uint16_t type = i % 4 == 0                     ? 8
                            : e.level == 1 || e.level == 2 ? 1
                            : e.level == 3                 ? 2
                                                           : 4;
      EXPECT_EQ(r.eventType, type) << c.name << " " << i;
    }
    EXPECT_EQ(f.Damaged(), 0u) << c.name;
  }
}

// A record that fails as it is read counts as damage of the log, when it is read.
TEST(EventLogFile, ARecordThatDoesNotReadCountsWhenRead) {
  std::string file = testsupport::EvtxFile(Events(5, 1), 10);
  const size_t rec = testsupport::EvtxChunkOffset(0) + 512;
  const uint32_t first = uint8_t(file[rec + 4]) | uint8_t(file[rec + 5]) << 8;
  file[rec + first + 24 + 4] = 0x7E;  // the second record: no token
  // The chunk's checksums made anew: only the record is at fault.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = char(uint8_t(v >> (8 * i)));
  };
  const size_t c = testsupport::EvtxChunkOffset(0);
  const uint32_t freeSpace = uint8_t(file[c + 48]) | uint8_t(file[c + 49]) << 8;
  auto crc = [&](size_t at, size_t n, uint32_t v = 0) {
    return uint32_t(crc32(v, reinterpret_cast<const Bytef*>(file.data()) + at, uInt(n)));
  };
  put32(c + 52, crc(c + 512, freeSpace - 512));
  put32(c + 124, crc(c + 128, 384, crc(c, 120)));
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, file));
  ASSERT_EQ(f.Count(), 5u);
  EXPECT_EQ(f.Damaged(), 0u);  // nothing was read yet
  EventRecordFacts r;
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(f.Damaged(), 0u);
  ASSERT_TRUE(f.Read(1, r));
  EXPECT_EQ(r.number, 2u);  // the record header's facts stand
  EXPECT_EQ(f.Damaged(), 1u);
  ASSERT_TRUE(f.Read(1, r));  // read again: the same damage
  EXPECT_EQ(f.Damaged(), 1u);
}

// The last record of a log that was not closed, whose closing size copy is still 0: read when its
// event is whole (python-evtx reads it so), counted as damage when it is not; a record so inside
// the chunk, or whose copy holds another number, ends the chunk as damage.
TEST(EventLogFile, AHalfWrittenLastRecordCountsWhenItsEventIsWhole) {
  const std::string base = testsupport::EvtxFile(Events(10, 1), 10);
  const size_t c = testsupport::EvtxChunkOffset(0);
  auto get32 = [](const std::string& f, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(f[at + i])) << (8 * i);
    return v;
  };
  auto put32 = [](std::string& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = char(uint8_t(v >> (8 * i)));
  };
  auto fixChunk = [&](std::string& f) {
    auto crc = [&](size_t at, size_t n, uint32_t v = 0) {
      return uint32_t(crc32(v, reinterpret_cast<const Bytef*>(f.data()) + at, uInt(n)));
    };
    put32(f, c + 52, crc(c + 512, get32(f, c + 48) - 512));
    put32(f, c + 124, crc(c + 128, 384, crc(c, 120)));
  };
  // The place of record k of the chunk.
  auto at = [&](const std::string& f, int k) {
    size_t p = c + 512;
    for (int i = 0; i < k; ++i) p += get32(f, p + 4);
    return p;
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    size_t count;
    uint32_t damaged;
  } cases[] = {
      {"last, whole", [&](std::string& f) { put32(f, at(f, 9) + get32(f, at(f, 9) + 4) - 4, 0); },
       10, 0},
      {"last, its event cut",
       [&](std::string& f) {
         const size_t r = at(f, 9), size = get32(f, r + 4);
         std::fill(f.begin() + long(r + 40), f.begin() + long(r + size), '\0');
       },
       9, 1},
      {"last, whole, zeros after it before the free space",
       [&](std::string& f) {
         put32(f, at(f, 9) + get32(f, at(f, 9) + 4) - 4, 0);
         put32(f, c + 48, get32(f, c + 48) + 96);
       },
       10, 0},
      {"inside the chunk",
       [&](std::string& f) { put32(f, at(f, 4) + get32(f, at(f, 4) + 4) - 4, 0); }, 4, 1},
      {"last, another number",
       [&](std::string& f) { put32(f, at(f, 9) + get32(f, at(f, 9) + 4) - 4, 7); }, 9, 1},
  };
  for (const Case& k : cases) {
    std::string file = base;
    testsupport::EvtxSetHeader(file, 1, 1);  // not closed
    k.change(file);
    fixChunk(file);
    EventLogFile f;
    ASSERT_TRUE(OpenBytes(f, file)) << k.name;
    EXPECT_EQ(f.Count(), k.count) << k.name;
    EXPECT_EQ(f.Damaged(), k.damaged) << k.name;
    EventRecordFacts r;
    ASSERT_TRUE(f.Read(f.Count() - 1, r)) << k.name;
    EXPECT_EQ(r.number, k.count) << k.name;
    EXPECT_EQ(r.timeGenerated, kT0 + 60 * (k.count - 1)) << k.name;
  }
}

// A log not closed is read past its counted chunks, as far as the largest log Windows keeps
// (65535 chunks, 4 GB): a chunk behind that is no part of a log and the rest of the file is said
// unread. The file is sparse: its holes are passed over, not read.
TEST(EventLogFile, AGrownDirtyLogIsReadAsFarAsTheLargestLog) {
  testsupport::TempDir dir;
  std::string file = testsupport::EvtxFile(Events(30, 1), 10);
  testsupport::EvtxSetHeader(file, 1, 2);  // not closed; the third chunk written after it
  const std::string path = dir / "Security.evtx";
  std::ofstream(path, std::ios::binary) << file;
  const uint64_t terabyte = uint64_t(1) << 40;
  std::filesystem::resize_file(path, terabyte);
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_blocks) * 512 > (uint64_t(1) << 30))
    GTEST_SKIP() << "this file system makes no sparse files: a 1 TB log is not written here";
  // A chunk of a later log just inside the bound, and one past it.
  std::vector<testsupport::EvtxEvent> later = Events(5, 9001);
  const std::string chunk = testsupport::EvtxFile(later).substr(4096, 65536);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(testsupport::EvtxChunkOffset(0xFFFE)));
    out.write(chunk.data(), std::streamsize(chunk.size()));
    out.seekp(std::streamoff(testsupport::EvtxChunkOffset(0xFFFF)));
    out.write(chunk.data(), std::streamsize(chunk.size()));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  size_t reads = 0;
  EventLogFile f;
  ASSERT_TRUE(f.Open(
      [&](uint64_t at, uint8_t* buf, size_t n) -> size_t {
        ++reads;
        const ssize_t got = pread(fd, buf, n, off_t(at));
        return got > 0 ? size_t(got) : 0;
      },
      terabyte, {},
      [&](uint64_t at) -> uint64_t {
        const off_t d = lseek(fd, off_t(at), SEEK_DATA);
        return d >= 0 ? uint64_t(d) : errno == ENXIO ? terabyte : at;
      }));
  close(fd);
  EXPECT_EQ(f.Count(), 35u);  // 30, and the later log's chunk inside the bound
  EXPECT_EQ(f.Damaged(), 0u);
  EXPECT_EQ(f.Unread(), terabyte - testsupport::EvtxChunkOffset(0xFFFF));
  EXPECT_LT(reads, 100u);  // the holes were passed over
  // Without the hole search every chunk up to the bound is read, and the same is found.
  std::string small = file;
  small.resize(testsupport::EvtxChunkOffset(8));
  EventLogFile g;
  ASSERT_TRUE(OpenBytes(g, small));
  EXPECT_EQ(g.Count(), 30u);
  EXPECT_EQ(g.Unread(), 0u);
}

// The walk ends at a stop asked for: what was read stays, the rest is said unread (not damaged).
TEST(EventLogFile, StopLeavesTheRestUnread) {
  const std::string file = testsupport::EvtxFile(Events(30, 1), 10);
  auto data = std::make_shared<std::string>(file);
  EventLogFile f;
  ASSERT_TRUE(f.Open(
      [data](uint64_t at, uint8_t* buf, size_t n) -> size_t {
        if (at >= data->size()) return 0;
        n = std::min<size_t>(n, data->size() - size_t(at));
        std::memcpy(buf, data->data() + at, n);
        return n;
      },
      file.size(), [] { return true; }));
  EXPECT_TRUE(f.Stopped());
  EXPECT_EQ(f.Count(), 0u);
  EXPECT_EQ(f.Damaged(), 0u);
}

TEST(EventLogFile, EvtRingThatWrapsAndALogNotClosed) {
  std::vector<testsupport::EvtEvent> ev;
  for (uint32_t i = 0; i < 40; ++i) {
    testsupport::EvtEvent e;
    e.number = 500 + i;
    e.generated = kT0 + 10 * i;
    e.eventId = 0x40000000u | (6000 + i);
    e.type = i % 2 ? 2 : 4;
    e.source = u"Tcpip";
    ev.push_back(e);
  }
  // 40 records of 84 bytes from near the end of a 4 KB file: they wrap, one split at the end.
  for (bool dirty : {false, true}) {
    const std::string file = testsupport::EvtFile(ev, 4096, 4000, dirty);
    EventLogFile f;
    ASSERT_TRUE(OpenBytes(f, file)) << dirty;
    EXPECT_EQ(f.format(), EventLogFile::Format::Evt);
    ASSERT_EQ(f.Count(), 40u) << dirty;
    EXPECT_EQ(f.Damaged(), 0u);
    EventRecordFacts r;
    ASSERT_TRUE(f.Read(0, r));
    EXPECT_EQ(r.number, 500u);
    EXPECT_EQ(r.timeGenerated, kT0);
    EXPECT_EQ(r.source, u"Tcpip");
    EXPECT_EQ(r.computer, u"XPPC");
    ASSERT_TRUE(f.Read(39, r));
    EXPECT_EQ(r.number, 539u);
    EXPECT_EQ(r.timeGenerated, kT0 + 390);
    EXPECT_EQ(r.eventType, 2);
    EXPECT_EQ(r.eventId, 0x40000000u | 6039u);
    ASSERT_EQ(r.raw.size(), 84u);  // the record as the file holds it, joined where it wrapped
    EXPECT_EQ(std::memcmp(r.raw.data() + 4, "LfLe", 4), 0);
  }
  // A record whose closing length differs ends the walk; what came before stays.
  std::string file = testsupport::EvtFile(ev, 8192, 0x30, false);
  file[0x30 + 84 * 10 + 80] = 0x11;
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, file));
  EXPECT_EQ(f.Count(), 10u);
  EXPECT_EQ(f.Damaged(), 1u);
}

// Peer readers read the writer's files as this reader does: python-evtx and libevtx's evtxexport
// the EVTX file (the same records, times, sources and event data), libevt's evtexport the EVT
// ring.
TEST(EventLogFile, PeerReadersAgreeWithTheWriter) {
  testsupport::TempDir dir;
  const std::filesystem::path root(dir.path());
  bool ran = false;
  if (std::system("command -v evtx_dump.py >/dev/null 2>&1") == 0) {
    ran = true;
    std::ofstream(root / "System.evtx", std::ios::binary)
        << testsupport::EvtxFile(Events(70, 41), 64);
    const std::string cmd = "evtx_dump.py '" + (root / "System.evtx").string() + "' > '" +
                            (root / "evtx.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << testsupport::ReadHostFile(root / "evtx.txt");
    const std::string xml = testsupport::ReadHostFile(root / "evtx.txt");
    EXPECT_NE(xml.find("<EventRecordID>41</EventRecordID>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<EventRecordID>110</EventRecordID>"), std::string::npos);
    EXPECT_NE(xml.find("<Provider Name=\"Service Control Manager\">"), std::string::npos);
    EXPECT_NE(xml.find("SystemTime=\"2023-11-14 22:13:20"), std::string::npos);
    EXPECT_NE(xml.find("<EventID>7049</EventID>"), std::string::npos);
    EXPECT_NE(xml.find("<Data Name=\"Param\">parameter</Data>"), std::string::npos);
    EXPECT_NE(xml.find("<Computer>WINPC</Computer>"), std::string::npos);
  }
  // libevtx reads an element by the layout Windows writes (python-evtx follows the name's offset
  // and would read a wrong layout as well): every record of the writer's templates reads there.
  if (std::system("command -v evtxexport >/dev/null 2>&1") == 0) {
    ran = true;
    std::ofstream(root / "Templates.evtx", std::ios::binary)
        << testsupport::EvtxFile(Events(70, 41), 64);
    const std::string cmd = "evtxexport '" + (root / "Templates.evtx").string() + "' > '" +
                            (root / "evtxexport.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << testsupport::ReadHostFile(root / "evtxexport.txt");
    const std::string text = testsupport::ReadHostFile(root / "evtxexport.txt");
    size_t records = 0;
    for (size_t at = text.find("Event number"); at != std::string::npos;
         at = text.find("Event number", at + 1))
      ++records;
    EXPECT_EQ(records, 70u) << text;
    EXPECT_NE(text.find("Event identifier\t\t: 0x00001b58 (7000)"), std::string::npos) << text;
    EXPECT_NE(text.find("Source name\t\t\t: Service Control Manager"), std::string::npos);
    EXPECT_NE(text.find("Computer name\t\t\t: WINPC"), std::string::npos);
    EXPECT_NE(text.find("String: 1\t\t\t: parameter"), std::string::npos);
  }
  if (std::system("command -v evtexport >/dev/null 2>&1") == 0) {
    ran = true;
    std::vector<testsupport::EvtEvent> ev(3);
    for (uint32_t i = 0; i < 3; ++i) ev[i].number = 77 + i, ev[i].generated = kT0 + i;
    std::ofstream(root / "SysEvent.Evt", std::ios::binary)
        << testsupport::EvtFile(ev, 4096, 4050, false);
    const std::string cmd = "evtexport '" + (root / "SysEvent.Evt").string() + "' > '" +
                            (root / "evt.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << testsupport::ReadHostFile(root / "evt.txt");
    const std::string text = testsupport::ReadHostFile(root / "evt.txt");
    EXPECT_NE(text.find("Event number\t\t\t: 79"), std::string::npos) << text;
    EXPECT_NE(text.find("Creation time\t\t\t: Nov 14, 2023 22:13:20 UTC"), std::string::npos);
    EXPECT_NE(text.find("Source name\t\t\t: EventLog"), std::string::npos);
  }
  if (!ran) GTEST_SKIP() << "no peer reader installed (python3-evtx, libevtx-utils, libevt-utils)";
}

}  // namespace
