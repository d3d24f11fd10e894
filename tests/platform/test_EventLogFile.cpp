// The event-log file reader: EVTX files (several chunks, a template defined once per chunk and
// instanced by the other records, values substituted, embedded event data) and EVT files (a ring
// that wraps past the file's end, a log that was not closed), the facts of each record, and what
// damaged files leave readable. Where peer readers are installed (python-evtx, libevt), they
// read the same files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/EventLogFile.h"
#include "rtl/SysUtils.h"
#include "support/EventLogWriter.h"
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
  // The newer chunk first in the file, as a log that wrapped writes it.
  const std::string file = newer.substr(0, 4096) + newer.substr(4096) + older.substr(4096);
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, file));
  ASSERT_EQ(f.Count(), 20u);
  EventRecordFacts r;
  ASSERT_TRUE(f.Read(0, r));
  EXPECT_EQ(r.number, 1u);
  ASSERT_TRUE(f.Read(19, r));
  EXPECT_EQ(r.number, 20u);
}

// Damage: a chunk whose header checksum fails is skipped and counted, the others read; a record
// whose size is wrong ends its chunk; a file cut inside a chunk reads what is whole; XML that does
// not evaluate leaves the record header's facts.
TEST(EventLogFile, DamagedEvtxKeepsWhatReads) {
  std::string file = testsupport::EvtxFile(Events(30, 1), 10);
  std::string bad = file;
  bad[testsupport::EvtxChunkOffset(1) + 10] ^= 0x55;  // chunk 2's first record number
  EventLogFile f;
  ASSERT_TRUE(OpenBytes(f, bad));
  EXPECT_EQ(f.Count(), 20u);
  EXPECT_EQ(f.Damaged(), 1u);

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
  EXPECT_EQ(f.Damaged(), 1u);

  EXPECT_FALSE(OpenBytes(f, "not a log at all"));
  EXPECT_FALSE(OpenBytes(f, ""));
  ASSERT_TRUE(OpenBytes(f, file.substr(0, 4096)));  // a header without chunks: an empty log
  EXPECT_EQ(f.Count(), 0u);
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

// Peer readers read the writer's files as this reader does: python-evtx the EVTX file (the same
// records, times, sources and event data), libevt's evtexport the EVT ring.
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
  if (!ran) GTEST_SKIP() << "no peer reader installed (python3-evtx, libevt-utils)";
}

}  // namespace
