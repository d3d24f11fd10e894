#pragma once
// The event-log files of a Windows installation, read from their bytes: the EVTX format of
// Windows Vista and later (a file header, 64 KB chunks of records, each record's event in binary
// XML with the chunk's templates and names) and the older EVT format (a header, then
// EVENTLOGRECORD blocks in a ring, an end record). Every size, offset and count is checked against
// the file, the chunk or the record it lies in; the binary XML is evaluated with a depth and a
// token budget, so no input makes the reader loop or read outside its bytes. An EVTX file is read
// as far as its header counts chunks (a dirty log's to the file's end, at most 65535 chunks, the
// rest said by Unread: every chunk written after the header was, unused chunks between them
// skipped), each chunk's records up to its free space (where only zeros follow a record up to
// there, the records end with it; the last one of a log not closed counts also when only its
// closing size copy is missing and its event is whole); a chunk or record that does not
// read, or fails its checksum (where Windows wrote one), is counted (Damaged) and read as far as
// it goes; the others stay readable. Elements of a template's definition carry a dependency id,
// elements elsewhere (events written without templates, embedded fragments) none, as Windows
// writes them. A stop asked for while
// the structure is read leaves the rest unread (Stopped; what was never looked at is not counted
// as damaged).

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

// Reads up to ASize bytes of the file at AOffset into ABuffer; answers how many were read.
using EventLogSource = std::function<size_t(uint64_t AOffset, uint8_t* ABuffer, size_t ASize)>;
// The first offset at or after AOffset that may hold data (the file's size when nothing after it
// does): the holes of a sparse file hold only zeros.
using EventLogDataAt = std::function<uint64_t(uint64_t AOffset)>;

// What the classic event-log interface tells of one record.
struct EventRecordFacts {
  uint32_t number = 0;         // the record number (EVTX: the record header's identifier)
  uint64_t eventRecordId = 0;  // EVTX: the EventRecordID its event names (a forwarded event's is
                               // the record's number in the log it came from)
  uint32_t timeGenerated = 0;  // seconds since 1970, UTC (EVTX: the event's TimeCreated)
  uint32_t timeWritten = 0;
  uint32_t eventId = 0;  // with its qualifiers in the high word
  uint16_t eventType =
      4;  // EVENTLOG_INFORMATION_TYPE, ERROR 1, WARNING 2, AUDIT SUCCESS 8/FAILURE 16
  uint16_t category = 0;
  String source, computer;
  std::vector<uint8_t> raw;  // EVT: the record as the file holds it (an EVENTLOGRECORD)
};

class EventLogFile {
 public:
  enum class Format { None, Evt, Evtx };

  EventLogFile();
  ~EventLogFile();
  EventLogFile(const EventLogFile&) = delete;
  EventLogFile& operator=(const EventLogFile&) = delete;

  // Reads the file's structure; false when it is neither an EVTX nor an EVT file. AStop is asked
  // every few chunks (or thousand records) while it is read. ADataAt (when given) lets the search
  // for chunks past the counted ones pass over the parts of the file that hold no data.
  bool Open(EventLogSource ASource, uint64_t ASize, std::function<bool()> AStop = {},
            EventLogDataAt ADataAt = {});
  Format format() const { return format_; }
  // The records that read, in the order of their numbers (the oldest first).
  size_t Count() const;
  // The record at that place of the order; false when it cannot be read (it is then counted as
  // damaged).
  bool Read(size_t AIndex, EventRecordFacts& AOut);
  // The place of the record with that number; false when there is none.
  bool IndexOf(uint32_t ANumber, size_t& AIndex) const;
  // The number of the record at that place (read from the file's structure, no record parsed).
  bool NumberAt(size_t AIndex, uint32_t& ANumber) const;
  // Chunks and records skipped because they do not read as their format says, and chunks that
  // fail their checksums (of the part that was read, when a stop cut the walk short).
  uint32_t Damaged() const { return damaged_; }
  // The structure was not read to its end: a stop was asked for. Count() is then only what was
  // read before it.
  bool Stopped() const { return stopped_; }
  // Bytes at the end of the file left unread: a log not closed (or whose header does not read)
  // is read to its file's end, but never past the largest log Windows keeps (65535 chunks).
  uint64_t Unread() const { return unread_; }

 private:
  struct Chunk {
    uint64_t offset = 0;
    uint64_t firstIndex = 0;        // the place of its first record in the whole order
    std::vector<uint32_t> offsets;  // of its records in the chunk, in their order
    std::vector<uint32_t> numbers;  // their numbers
  };
  bool OpenEvtx(uint64_t ASize);
  bool OpenEvt(uint64_t ASize);
  bool ReadEvtx(size_t AIndex, EventRecordFacts& AOut);
  bool ReadEvt(size_t AIndex, EventRecordFacts& AOut);
  bool LoadChunk(size_t AChunk);
  size_t Read(uint64_t AOffset, uint8_t* ABuffer, size_t ASize) const;
  bool Stop();

  EventLogSource source_;
  EventLogDataAt dataAt_;
  std::function<bool()> stop_;
  bool stopped_ = false;
  uint64_t size_ = 0;
  Format format_ = Format::None;
  uint32_t damaged_ = 0;
  uint64_t unread_ = 0;
  std::unordered_set<size_t> failed_;  // the records whose event did not evaluate
  // EVTX
  std::vector<Chunk> chunks_;  // in the order of their first record
  size_t cached_ = SIZE_MAX;   // the chunk in chunk_
  std::vector<uint8_t> chunk_;
  // EVT: each record's place in the file and its number, in the order of the numbers
  std::vector<std::pair<uint32_t, uint64_t>> evt_;
};

// The binary XML of one EVTX record (at ARecord of the chunk, ASize bytes): the facts of its
// System element. False when it does not evaluate; what was found until then stays in AOut.
// (For the fuzz target and the tests; EventLogFile uses it for every record it reads.)
bool EvtxRecordFacts(const uint8_t* AChunk, size_t AChunkSize, size_t ARecord, size_t ASize,
                     EventRecordFacts& AOut);

}  // namespace platform
