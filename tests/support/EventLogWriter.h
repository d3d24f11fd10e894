#pragma once
// Event-log files for tests, laid out as Windows writes them: EVTX (a file header, 64 KB chunks
// with their checksums, records whose events are binary XML: a template defined in the chunk's
// first record and instanced by the others, its values substituted, an embedded fragment for the
// event data; or an event written whole without templates) and the older EVT (a header,
// EVENTLOGRECORD blocks in a ring that may wrap past the file's end, the end record; a log not
// closed keeps a stale start in its header).

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct EvtxEvent {
  uint64_t recordId = 1;
  uint64_t created = 0;  // TimeCreated, a file time (UTC)
  uint64_t written = 0;  // the record header's time (0: the same as created)
  uint16_t eventId = 0;
  uint8_t level = 4;
  uint16_t task = 0;
  uint64_t keywords = 0x8000000000000000ull;
  std::u16string provider = u"Service Control Manager";
  std::u16string computer = u"WINPC";
  std::u16string data = u"parameter";
  // False: the event written without templates, every element and value in the record itself (as
  // forwarded events and some channels are), its elements without dependency ids.
  bool templated = true;
};

// perChunk: records in each chunk (a new chunk, with its own template, after that many).
std::string EvtxFile(const std::vector<EvtxEvent>& AEvents, size_t APerChunk = 64);
// The offset of chunk i in such a file.
inline size_t EvtxChunkOffset(size_t i) { return 4096 + i * 65536; }
// The file header's flags (1 dirty: the log was not closed, 2 full, 4 no checksums written) and
// chunk count set; its checksum written anew, or zero where the flags say none was written.
void EvtxSetHeader(std::string& AFile, uint32_t AFlags, uint16_t AChunkCount);
// ACount chunks not in use (zeros) put in front of chunk AAt, as a log that wrote its chunks
// out of order leaves them.
void EvtxInsertUnusedChunks(std::string& AFile, size_t AAt, size_t ACount);
// Moves the free space of chunk i ADelta bytes further (the bytes between its last record and the
// free space stay as they are, zeros in a chunk not full), its checksums made anew: a chunk
// whose records end before its free space says, as Windows leaves the chunk it wrote last.
void EvtxMoveFreeSpace(std::string& AFile, size_t AChunk, uint32_t ADelta);

struct EvtEvent {
  uint32_t number = 1;
  uint32_t generated = 0, written = 0;  // seconds since 1970 (UTC)
  uint32_t eventId = 0;
  uint16_t type = 4, category = 0;
  std::u16string source = u"EventLog", computer = u"XPPC";
};

// The records from AStart of the ring (at least 0x30); a ring that reaches the file's end goes on
// after the header (a record split there). ADirty: the log was not closed (its header's start is
// stale, the end record holds the true one).
std::string EvtFile(const std::vector<EvtEvent>& AEvents, uint32_t AFileSize, uint32_t AStart,
                    bool ADirty);

// A file time of a moment given as seconds since 1970 (UTC).
inline uint64_t FileTimeOfUnix(uint64_t ASeconds) {
  return 116444736000000000ull + ASeconds * 10000000ull;
}

}  // namespace testsupport
