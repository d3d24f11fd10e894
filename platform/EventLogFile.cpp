#include "platform/EventLogFile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "rtl/SysUtils.h"

namespace platform {

namespace {

// ---- bytes ----

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

uint32_t FileTimeToUnix(uint64_t ft) {
  if (ft <= kUnixEpochFileTime) return 0;
  const uint64_t s = (ft - kUnixEpochFileTime) / 10000000u;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

uint32_t CivilToUnix(int y, int mo, int d, int h, int mi, int s) {
  if (y < 1970 || y > 2105 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    return 0;
  const int64_t t = DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s;
  return t < 0 || t > 0xFFFFFFFFll ? 0 : uint32_t(t);
}

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z]" as XML writes a time; 0 when it is not one.
uint32_t IsoTimeToUnix(const String& t) {
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > t.size()) return false;
    out = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < u'0' || t[i] > u'9') return false;
      out = out * 10 + (t[i] - u'0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
      !num(17, 2, s))
    return 0;
  return CivilToUnix(y, mo, d, h, mi, s);
}

bool ParseNumber(const String& s, uint64_t& out) {
  String t = Trim(s);
  if (t.empty()) return false;
  out = 0;
  size_t i = 0;
  int base = 10;
  if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    base = 16;
    i = 2;
  }
  for (; i < t.size(); ++i) {
    int v = -1;
    const char16_t c = t[i];
    if (c >= u'0' && c <= u'9') v = c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') v = c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') v = c - u'A' + 10;
    if (v < 0) return false;
    out = out * uint64_t(base) + uint64_t(v);
  }
  return true;
}

String Utf16Text(const uint8_t* p, size_t chars) {
  String s;
  s.reserve(chars);
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = char16_t(U16(p + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// ---- binary XML ----

constexpr int kMaxDepth = 12;            // templates and embedded fragments within each other
constexpr size_t kTokenBudget = 200000;  // tokens of one record, every template included
constexpr uint32_t kMaxSubstitutions = 4096;

struct Val {
  enum Kind { None, Text, Number, Time } kind = None;
  String text;
  uint64_t n = 0;  // Number: the value; Time: a file time
};

struct Subst {
  size_t off = 0, size = 0;
  uint8_t type = 0;
};

// The facts of the System element, as the walk finds them.
struct SystemFacts {
  String provider, eventSource, computer;
  uint64_t eventId = 0, qualifiers = 0, level = 4, task = 0, keywords = 0;
  uint32_t created = 0;
  bool haveCreated = false;
  uint64_t recordId = 0;
  bool haveRecordId = false;
};

class BinXml {
 public:
  BinXml(const uint8_t* AChunk, size_t ASize, SystemFacts& AOut)
      : c_(AChunk), n_(ASize), out_(AOut) {}

  // After a walk: elements were read, and every one that began has ended (the event's XML is
  // there to its last closing tag).
  bool Closed() const { return elements_ > 0 && stack_.empty(); }

  // The tokens from APos to AEnd (chunk offsets), with the values of the template instance
  // that holds them (none outside a template). ASubs is given for the fragment of a template's
  // definition, whose elements carry a dependency id; an element anywhere else (a record's own
  // fragment, an embedded fragment of binary XML) has none.
  bool Fragment(size_t APos, size_t AEnd, const std::vector<Subst>* ASubs, int ADepth) {
    if (ADepth > kMaxDepth || AEnd > n_ || APos > AEnd) return false;
    size_t pos = APos;
    while (pos < AEnd) {
      if (budget_ == 0) return false;
      --budget_;
      const uint8_t token = c_[pos];
      const uint8_t base = token & 0xBF;  // without the "more follows" flag
      auto need = [&](size_t n) { return AEnd - pos >= n; };
      switch (base) {
        case 0x00:  // end of the fragment
          return true;
        case 0x0F:  // fragment header: version and flags
          if (!need(4)) return false;
          pos += 4;
          break;
        case 0x01: {  // start of an element
          // The token, a dependency id (in a template's definition only), the element's size,
          // its name's offset, the name itself when it stands here, then (with attributes) the
          // size of its attribute list.
          const size_t header = ASubs ? 11 : 9;
          if (!need(header)) return false;
          const uint32_t nameOff = U32(c_ + pos + header - 4);
          size_t p = pos + header;
          String name;
          if (!Name(nameOff, p, AEnd, name)) return false;
          if (token & 0x40) {
            if (AEnd - p < 4) return false;
            p += 4;  // the size of its attributes
          }
          if (stack_.size() >= 256) return false;
          ++elements_;
          stack_.push_back(std::move(name));
          attr_.clear();
          pos = p;
          break;
        }
        case 0x02:  // the start tag closes, content follows
          attr_.clear();
          ++pos;
          break;
        case 0x03:  // an empty element closes
        case 0x04:  // an element ends
          if (!stack_.empty()) stack_.pop_back();
          attr_.clear();
          ++pos;
          break;
        case 0x05: {  // a literal value: only text is written so
          if (!need(4) || c_[pos + 1] != 0x01) return false;
          const size_t chars = U16(c_ + pos + 2);
          if (!need(4 + 2 * chars)) return false;
          Val v;
          v.kind = Val::Text;
          v.text = Utf16Text(c_ + pos + 4, chars);
          Deliver(v);
          pos += 4 + 2 * chars;
          break;
        }
        case 0x06: {  // an attribute; its value follows
          if (!need(5)) return false;
          size_t p = pos + 5;
          String name;
          if (!Name(U32(c_ + pos + 1), p, AEnd, name)) return false;
          attr_ = std::move(name);
          pos = p;
          break;
        }
        case 0x07: {  // CDATA
          if (!need(3)) return false;
          const size_t chars = U16(c_ + pos + 1);
          if (!need(3 + 2 * chars)) return false;
          Val v;
          v.kind = Val::Text;
          v.text = Utf16Text(c_ + pos + 3, chars);
          Deliver(v);
          pos += 3 + 2 * chars;
          break;
        }
        case 0x08: {  // a character reference
          if (!need(3)) return false;
          Val v;
          v.kind = Val::Text;
          v.text = String(1, char16_t(U16(c_ + pos + 1)));
          Deliver(v);
          pos += 3;
          break;
        }
        case 0x09:    // an entity reference
        case 0x0A: {  // a processing instruction's target
          if (!need(5)) return false;
          size_t p = pos + 5;
          String name;
          if (!Name(U32(c_ + pos + 1), p, AEnd, name)) return false;
          if (base == 0x09) {
            static const std::pair<const char16_t*, char16_t> kEntities[] = {
                {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
            for (const auto& [e, ch] : kEntities)
              if (name == e) {
                Val v;
                v.kind = Val::Text;
                v.text = String(1, ch);
                Deliver(v);
              }
          }
          pos = p;
          break;
        }
        case 0x0B: {  // a processing instruction's data
          if (!need(3)) return false;
          const size_t chars = U16(c_ + pos + 1);
          if (!need(3 + 2 * chars)) return false;
          pos += 3 + 2 * chars;
          break;
        }
        case 0x0C: {  // a template instance
          size_t next = 0;
          if (!Instance(pos, AEnd, ADepth, next)) return false;
          pos = next;
          break;
        }
        case 0x0D:    // a substitution
        case 0x0E: {  // an optional substitution
          if (!need(4)) return false;
          const uint16_t id = U16(c_ + pos + 1);
          pos += 4;
          if (!ASubs || id >= ASubs->size()) break;
          const Subst& s = (*ASubs)[id];
          if (s.type == 0x21) {  // an embedded fragment of binary XML
            if (!Fragment(s.off, s.off + s.size, nullptr, ADepth + 1)) return false;
          } else if (s.size > 0) {
            Deliver(Typed(s));
          }
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

 private:
  // A name of the chunk's name table: at AOff; when it stands inline (at AInline), AInline moves
  // past it.
  bool Name(uint32_t AOff, size_t& AInline, size_t AEnd, String& AName) {
    if (uint64_t(AOff) + 8 > n_) return false;
    const size_t chars = U16(c_ + AOff + 6);
    const size_t size = 8 + 2 * chars + 2;
    if (uint64_t(AOff) + size > n_) return false;
    AName = Utf16Text(c_ + AOff + 8, chars);
    if (AOff == AInline) {
      if (AEnd - AInline < size) return false;
      AInline += size;
    }
    return true;
  }

  // A template instance at APos: the template's definition (inline or earlier in the chunk), then
  // the values of this instance; the definition's fragment is walked with them. ANext: the place
  // after the instance.
  bool Instance(size_t APos, size_t AEnd, int ADepth, size_t& ANext) {
    if (AEnd - APos < 10) return false;
    const uint32_t defOff = U32(c_ + APos + 6);
    size_t p = APos + 10;
    if (defOff == p) {  // the definition stands here
      if (AEnd - p < 24) return false;
      const uint32_t size = U32(c_ + p + 20);
      if (AEnd - p - 24 < size) return false;
      p += 24 + size;
    }
    if (AEnd - p < 4) return false;
    const uint32_t count = U32(c_ + p);
    if (count > kMaxSubstitutions || (AEnd - p - 4) / 4 < count) return false;
    std::vector<Subst> subs(count);
    size_t q = p + 4 + 4 * size_t(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* d = c_ + p + 4 + 4 * size_t(i);
      subs[i].size = U16(d);
      subs[i].type = d[2];
      subs[i].off = q;
      if (AEnd - q < subs[i].size) return false;
      q += subs[i].size;
    }
    ANext = q;
    if (uint64_t(defOff) + 24 > n_) return false;
    const uint32_t size = U32(c_ + defOff + 20);
    if (n_ - defOff - 24 < size) return false;
    return Fragment(defOff + 24, defOff + 24 + size, &subs, ADepth + 1);
  }

  Val Typed(const Subst& s) const {
    Val v;
    const uint8_t* p = c_ + s.off;
    auto number = [&](size_t n) {
      if (s.size < n) return;
      v.kind = Val::Number;
      v.n = n == 1 ? p[0] : n == 2 ? U16(p) : n == 4 ? U32(p) : U64(p);
    };
    switch (s.type) {
      case 0x01:
        v.kind = Val::Text;
        v.text = Utf16Text(p, s.size / 2);
        break;
      case 0x02:
        v.kind = Val::Text;
        for (size_t i = 0; i < s.size && p[i]; ++i) v.text.push_back(char16_t(p[i]));
        break;
      case 0x03:
      case 0x04:
        number(1);
        break;
      case 0x05:
      case 0x06:
        number(2);
        break;
      case 0x07:
      case 0x08:
      case 0x0D:
      case 0x14:
        number(4);
        break;
      case 0x09:
      case 0x0A:
      case 0x15:
        number(8);
        break;
      case 0x11:
        if (s.size >= 8) {
          v.kind = Val::Time;
          v.n = U64(p);
        }
        break;
      case 0x12:  // SYSTEMTIME
        if (s.size >= 16) {
          const uint32_t t =
              CivilToUnix(U16(p), U16(p + 2), U16(p + 6), U16(p + 8), U16(p + 10), U16(p + 12));
          if (t) {
            v.kind = Val::Time;
            v.n = kUnixEpochFileTime + uint64_t(t) * 10000000u;
          }
        }
        break;
      default:
        break;
    }
    return v;
  }

  static bool AsNumber(const Val& v, uint64_t& out) {
    if (v.kind == Val::Number) {
      out = v.n;
      return true;
    }
    return v.kind == Val::Text && ParseNumber(v.text, out);
  }

  // A value found inside Event/System/<element> (as its text or as one of its attributes).
  void Deliver(const Val& v) {
    if (stack_.size() != 3 || stack_[0] != u"Event" || stack_[1] != u"System") return;
    const String& e = stack_[2];
    uint64_t n = 0;
    if (!attr_.empty()) {
      if (e == u"Provider" && attr_ == u"Name" && v.kind == Val::Text) out_.provider += v.text;
      if (e == u"Provider" && attr_ == u"EventSourceName" && v.kind == Val::Text)
        out_.eventSource += v.text;
      if (e == u"EventID" && attr_ == u"Qualifiers" && AsNumber(v, n)) out_.qualifiers = n;
      if (e == u"TimeCreated" && attr_ == u"SystemTime") {
        const uint32_t t = v.kind == Val::Time   ? FileTimeToUnix(v.n)
                           : v.kind == Val::Text ? IsoTimeToUnix(Trim(v.text))
                                                 : 0;
        if (t) {
          out_.created = t;
          out_.haveCreated = true;
        }
      }
      return;
    }
    if (e == u"EventID" && AsNumber(v, n)) out_.eventId = n;
    if (e == u"Level" && AsNumber(v, n)) out_.level = n;
    if (e == u"Task" && AsNumber(v, n)) out_.task = n;
    if (e == u"Keywords" && AsNumber(v, n)) out_.keywords = n;
    if (e == u"Computer" && v.kind == Val::Text) out_.computer += v.text;
    if (e == u"EventRecordID" && AsNumber(v, n)) {
      out_.recordId = n;
      out_.haveRecordId = true;
    }
  }

  const uint8_t* c_;
  size_t n_;
  SystemFacts& out_;
  size_t elements_ = 0;
  std::vector<String> stack_;
  String attr_;
  size_t budget_ = kTokenBudget;
};

// ---- EVTX ----

constexpr size_t kEvtxHeader = 4096;
constexpr size_t kChunk = 65536;
constexpr size_t kChunkHeader = 512;
constexpr size_t kRecordHeader = 24;
constexpr uint32_t kChunkNoCrc32 = 0x4;  // the chunk's flags: its checksums were not written
constexpr uint32_t kFileDirty = 0x1;     // the file header's flags: the log was not closed
constexpr uint32_t kFileNoCrc32 = 0x4;   // ... its checksums were not written
constexpr uint64_t kMaxChunks = 0xFFFF;  // of the largest log Windows keeps

bool ChunkHeaderValid(const uint8_t* c) {
  uint32_t crc = Crc32(c, 120);
  crc = Crc32(c + 128, kChunkHeader - 128, crc);
  return crc == U32(c + 124);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// ---- EVT ----

constexpr size_t kEvtHeader = 0x30;
constexpr size_t kEvtRecordMin = 56;
constexpr uint32_t kEvtSignature = 0x654C664C;  // "LfLe"
constexpr uint32_t kEvtMaxRecord = 0x10000000;  // 256 MB: no record is larger

}  // namespace

namespace {

// The facts of one record (see EvtxRecordFacts); AWhole: its event's XML is there to its end,
// with its time.
bool RecordFacts(const uint8_t* AChunk, size_t AChunkSize, size_t ARecord, size_t ASize,
                 EventRecordFacts& AOut, bool& AWhole) {
  AWhole = false;
  if (ARecord > AChunkSize || AChunkSize - ARecord < ASize || ASize < kRecordHeader + 4)
    return false;
  const uint8_t* r = AChunk + ARecord;
  AOut.number = uint32_t(U64(r + 8));
  AOut.timeWritten = FileTimeToUnix(U64(r + 16));
  AOut.timeGenerated = AOut.timeWritten;
  SystemFacts f;
  BinXml x(AChunk, AChunkSize, f);
  const bool ok = x.Fragment(ARecord + kRecordHeader, ARecord + ASize - 4, nullptr, 0);
  AWhole = ok && x.Closed() && f.haveCreated;
  if (f.haveRecordId) AOut.eventRecordId = f.recordId;
  if (f.haveCreated) AOut.timeGenerated = f.created;
  AOut.eventId = uint32_t(f.eventId & 0xFFFF) | uint32_t(f.qualifiers & 0xFFFF) << 16;
  AOut.category = uint16_t(f.task);
  if (f.keywords & 0x0020000000000000ull)
    AOut.eventType = 8;  // audit success
  else if (f.keywords & 0x0010000000000000ull)
    AOut.eventType = 16;  // audit failure
  else if (f.level == 1 || f.level == 2)
    AOut.eventType = 1;
  else if (f.level == 3)
    AOut.eventType = 2;
  else
    AOut.eventType = 4;
  AOut.source = f.eventSource.empty() ? f.provider : f.eventSource;
  AOut.computer = f.computer;
  return ok;
}

}  // namespace

bool EvtxRecordFacts(const uint8_t* AChunk, size_t AChunkSize, size_t ARecord, size_t ASize,
                     EventRecordFacts& AOut) {
  bool whole = false;
  return RecordFacts(AChunk, AChunkSize, ARecord, ASize, AOut, whole);
}

EventLogFile::EventLogFile() = default;
EventLogFile::~EventLogFile() = default;

size_t EventLogFile::Read(uint64_t AOffset, uint8_t* ABuffer, size_t ASize) const {
  if (AOffset >= size_) return 0;
  ASize = size_t(std::min<uint64_t>(ASize, size_ - AOffset));
  size_t done = 0;
  while (done < ASize) {
    const size_t n = source_(AOffset + done, ABuffer + done, ASize - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool EventLogFile::Open(EventLogSource ASource, uint64_t ASize, std::function<bool()> AStop,
                        EventLogDataAt ADataAt) {
  source_ = std::move(ASource);
  dataAt_ = std::move(ADataAt);
  stop_ = std::move(AStop);
  stopped_ = false;
  size_ = ASize;
  format_ = Format::None;
  damaged_ = 0;
  unread_ = 0;
  failed_.clear();
  chunks_.clear();
  evt_.clear();
  cached_ = SIZE_MAX;
  uint8_t head[8] = {};
  if (Read(0, head, 8) != 8) return false;
  if (std::memcmp(head, "ElfFile", 8) == 0) return OpenEvtx(ASize);
  if (U32(head) == kEvtHeader && U32(head + 4) == kEvtSignature) return OpenEvt(ASize);
  return false;
}

bool EventLogFile::Stop() {
  // The rest is left unread: said by Stopped, not counted as damage (it was never looked at).
  if (!stopped_ && stop_ && stop_()) stopped_ = true;
  return stopped_;
}

bool EventLogFile::OpenEvtx(uint64_t ASize) {
  format_ = Format::Evtx;
  const uint64_t inFile = ASize > kEvtxHeader ? (ASize - kEvtxHeader) / kChunk : 0;
  bool tail = ASize > kEvtxHeader && (ASize - kEvtxHeader) % kChunk;  // a chunk cut short
  bool missing = false;  // chunks the header counts are not in the file
  // The file header says how many chunks the log has: the walk goes no further, however large
  // the file (a sparse copy, a log file grown past its log). A log that was not closed (dirty)
  // may have filled chunks its header does not count yet, with chunks not in use between them
  // (zeros): every chunk that follows, up to the file's end, is read, as Windows reads a dirty
  // log. A header that fails its checksum tells nothing: the file's chunks count then, all of
  // them. A header whose flags say its checksums were not written (NO_CRC32) is taken as it is.
  uint8_t h[128];
  uint64_t counted = 0;
  bool beyond = true;  // chunks past the counted ones are read to the file's end
  if (Read(0, h, sizeof h) == sizeof h &&
      ((U32(h + 120) & kFileNoCrc32) != 0 || Crc32(h, 120) == U32(h + 124))) {
    counted = std::min<uint64_t>(U16(h + 42), inFile);
    missing = U16(h + 42) > inFile;
    beyond = (U32(h + 120) & kFileDirty) != 0;
  } else {
    counted = 0;
    ++damaged_;
  }
  // Read past the counted chunks, the walk still ends where the largest log Windows keeps ends
  // (its size setting goes up to 4 GB less one chunk: 65535 chunks, what the header's count can
  // say): whatever the file holds behind that is no part of a log, and is said as not read (a
  // chunk cut short there is part of it).
  uint64_t last = counted;
  if (beyond) {
    last = std::min<uint64_t>(inFile, kMaxChunks);
    const uint64_t end = kEvtxHeader + last * kChunk;
    if (ASize > end && inFile >= kMaxChunks) {
      unread_ = ASize - end;
      tail = false;
    }
  }
  if (tail || missing) ++damaged_;
  std::vector<uint8_t> c(kChunk);
  for (uint64_t i = 0; i < last; ++i) {
    if (i % 16 == 0 && Stop()) break;
    uint64_t offset = kEvtxHeader + i * kChunk;
    if (i >= counted && dataAt_) {
      // Past the counted chunks the walk looks for chunks written after the header: what holds no
      // data (a hole of a sparse file) holds none.
      const uint64_t data = dataAt_(offset);
      if (data >= ASize) break;
      if (data >= offset + kChunk) {
        i = (data - kEvtxHeader) / kChunk;
        if (i >= last) break;
        offset = kEvtxHeader + i * kChunk;
      }
    }
    if (Read(offset, c.data(), kChunk) != kChunk) {
      ++damaged_;
      break;
    }
    const bool chunk = std::memcmp(c.data(), "ElfChnk", 8) == 0;
    if (i >= counted && !chunk) continue;  // past the counted chunks: one not in use
    if (AllZero(c.data(), 8)) continue;    // a chunk the log has not used yet
    if (!chunk) {
      ++damaged_;
      continue;
    }
    // Windows marks a chunk whose checksums it did not write (NO_CRC32); any other chunk whose
    // header or records fail their checksum is read as far as its records go, and counted as
    // damaged. Its records end where its free space begins: what lies behind is left from before
    // the chunk was used again.
    const bool noCrc = (U32(c.data() + 120) & kChunkNoCrc32) != 0;
    const uint32_t freeSpace = U32(c.data() + 48);
    const bool freeSpaceFits = freeSpace >= kChunkHeader && freeSpace <= kChunk;
    bool damaged =
        !noCrc && (!ChunkHeaderValid(c.data()) || !freeSpaceFits ||
                   Crc32(c.data() + kChunkHeader, freeSpace - kChunkHeader) != U32(c.data() + 52));
    const size_t end = freeSpace > kChunk ? kChunk : freeSpace;
    Chunk ch;
    ch.offset = offset;
    size_t at = kChunkHeader;
    bool broken = false;
    // Zeros from `from` up to the free space: no record follows there (the chunk's records end
    // before the free space says, as Windows leaves a chunk it wrote last).
    auto noRecordFrom = [&](size_t from) {
      return from <= end && AllZero(c.data() + from, end - from);
    };
    while (at < end && at + kRecordHeader + 4 <= kChunk) {
      const uint8_t* r = c.data() + at;
      if (U32(r) != 0x00002A2A) break;
      const uint32_t size = U32(r + 4);
      if (size < kRecordHeader + 4 || size > kChunk - at) {
        broken = true;
        break;
      }
      if (U32(r + size - 4) != size) {
        // The last record of a log that was not closed may lack only the copy of its size that
        // ends it (still 0: written last). It counts when its event is there whole; any other
        // record whose ends disagree ends the chunk.
        EventRecordFacts facts;
        bool whole = false;
        // It ends where the chunk's free space begins, or only zeros follow it up to there.
        const bool lastOne = at + size == end || noRecordFrom(at + size);
        if (!lastOne || U32(r + size - 4) != 0 ||
            !RecordFacts(c.data(), kChunk, at, size, facts, whole) || !whole) {
          broken = true;
          break;
        }
      }
      ch.offsets.push_back(uint32_t(at));
      ch.numbers.push_back(uint32_t(U64(r + 8)));
      at += size;
    }
    // Room left before the free space that holds no record: only zeros after a record are none.
    if (at < end && (ch.offsets.empty() || !noRecordFrom(at))) broken = true;
    // A record that does not read, or records that end before the chunk says they do: the chunk
    // is counted once, whatever is wrong with it.
    if (broken || damaged) ++damaged_;
    if (!ch.offsets.empty()) chunks_.push_back(std::move(ch));
  }
  // The chunks of a ring are in the order they were written: by their first record.
  std::stable_sort(chunks_.begin(), chunks_.end(),
                   [](const Chunk& a, const Chunk& b) { return a.numbers[0] < b.numbers[0]; });
  uint64_t first = 0;
  for (Chunk& ch : chunks_) {
    ch.firstIndex = first;
    first += ch.offsets.size();
  }
  return true;
}

bool EventLogFile::OpenEvt(uint64_t ASize) {
  format_ = Format::Evt;
  uint8_t h[kEvtHeader];
  if (Read(0, h, kEvtHeader) != kEvtHeader || U32(h + 44) != kEvtHeader) {
    ++damaged_;
    return true;
  }
  const uint64_t ring = ASize > kEvtHeader ? ASize - kEvtHeader : 0;
  if (ring < kEvtRecordMin) return true;
  // Reads bytes of the ring: past the file's end they continue after the header.
  auto ringRead = [&](uint64_t pos, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (pos >= ASize) pos = kEvtHeader + (pos - ASize) % ring;
      const size_t part = size_t(std::min<uint64_t>(n - done, ASize - pos));
      if (Read(pos, out + done, part) != part) return false;
      done += part;
      pos += part;
    }
    return true;
  };
  auto ringPos = [&](uint64_t pos) {
    return pos >= ASize ? kEvtHeader + (pos - ASize) % ring : pos;
  };
  uint64_t start = U32(h + 16);
  // A log that was not closed (a copy of a running system's log) keeps its true start in the
  // end record: look for it.
  if ((U32(h + 36) & 1) || start < kEvtHeader || start >= ASize) {
    std::vector<uint8_t> buf(65536 + 40);
    for (uint64_t pos = kEvtHeader; pos < ASize; pos += 65536) {
      if (Stop()) return true;
      const size_t got = Read(pos, buf.data(), buf.size());
      bool found = false;
      for (size_t i = 0; i + 40 <= got && i < 65536; i += 4) {
        const uint8_t* e = buf.data() + i;
        if (U32(e) == 0x28 && U32(e + 4) == 0x11111111 && U32(e + 8) == 0x22222222 &&
            U32(e + 12) == 0x33333333 && U32(e + 16) == 0x44444444 && U32(e + 36) == 0x28) {
          start = U32(e + 20);
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  if (start < kEvtHeader || start >= ASize) {
    ++damaged_;
    return true;
  }
  uint64_t pos = start, walked = 0;
  while (walked + kEvtRecordMin <= ring && evt_.size() < ring / kEvtRecordMin) {
    if (evt_.size() % 4096 == 0 && Stop()) break;
    uint8_t r[16];
    if (!ringRead(pos, r, 16)) break;
    const uint32_t length = U32(r);
    if (length == 0x28 && U32(r + 4) == 0x11111111) break;  // the end record
    if (length == 0x27) {  // padding before the end of the file: the ring goes on after the header
      const uint64_t p = ringPos(pos);
      const uint64_t skip = ASize - p;
      pos = kEvtHeader;
      walked += skip;
      continue;
    }
    if (length < kEvtRecordMin || length > ring - walked || length > kEvtMaxRecord ||
        U32(r + 4) != kEvtSignature) {
      ++damaged_;
      break;
    }
    uint8_t tail[4];
    if (!ringRead(pos + length - 4, tail, 4) || U32(tail) != length) {
      ++damaged_;
      break;
    }
    evt_.push_back({U32(r + 8), ringPos(pos)});
    pos = ringPos(pos + length);
    walked += length;
  }
  std::stable_sort(evt_.begin(), evt_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

size_t EventLogFile::Count() const {
  if (format_ == Format::Evt) return evt_.size();
  return chunks_.empty() ? 0 : size_t(chunks_.back().firstIndex + chunks_.back().offsets.size());
}

bool EventLogFile::IndexOf(uint32_t ANumber, size_t& AIndex) const {
  if (format_ == Format::Evt) {
    auto it = std::lower_bound(evt_.begin(), evt_.end(), ANumber,
                               [](const auto& e, uint32_t n) { return e.first < n; });
    if (it == evt_.end() || it->first != ANumber) return false;
    AIndex = size_t(it - evt_.begin());
    return true;
  }
  // The last chunk that begins at or before the number holds it, if any does.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), ANumber,
                             [](uint32_t n, const Chunk& c) { return n < c.numbers[0]; });
  if (it == chunks_.begin()) return false;
  --it;
  for (size_t i = 0; i < it->numbers.size(); ++i)
    if (it->numbers[i] == ANumber) {
      AIndex = size_t(it->firstIndex + i);
      return true;
    }
  return false;
}

bool EventLogFile::NumberAt(size_t AIndex, uint32_t& ANumber) const {
  if (format_ == Format::Evt) {
    if (AIndex >= evt_.size()) return false;
    ANumber = evt_[AIndex].first;
    return true;
  }
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), uint64_t(AIndex),
                             [](uint64_t i, const Chunk& c) { return i < c.firstIndex; });
  if (it == chunks_.begin()) return false;
  --it;
  const size_t k = size_t(AIndex - it->firstIndex);
  if (k >= it->numbers.size()) return false;
  ANumber = it->numbers[k];
  return true;
}

bool EventLogFile::Read(size_t AIndex, EventRecordFacts& AOut) {
  AOut = EventRecordFacts();
  return format_ == Format::Evt ? ReadEvt(AIndex, AOut) : ReadEvtx(AIndex, AOut);
}

bool EventLogFile::LoadChunk(size_t AChunk) {
  if (cached_ == AChunk) return true;
  chunk_.resize(kChunk);
  if (Read(chunks_[AChunk].offset, chunk_.data(), kChunk) != kChunk) return false;
  cached_ = AChunk;
  return true;
}

bool EventLogFile::ReadEvtx(size_t AIndex, EventRecordFacts& AOut) {
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), uint64_t(AIndex),
                             [](uint64_t i, const Chunk& c) { return i < c.firstIndex; });
  if (it == chunks_.begin()) return false;
  --it;
  const size_t k = size_t(AIndex - it->firstIndex);
  if (k >= it->offsets.size() || !LoadChunk(size_t(it - chunks_.begin()))) return false;
  const uint32_t at = it->offsets[k];
  const uint32_t size = U32(chunk_.data() + at + 4);
  // A record that does not evaluate is damage of the log, counted once however often it is read.
  if (!EvtxRecordFacts(chunk_.data(), chunk_.size(), at, size, AOut) &&
      failed_.insert(AIndex).second)
    ++damaged_;
  AOut.number = it->numbers[k];
  return true;  // the record header's facts stand even where its XML does not evaluate
}

bool EventLogFile::ReadEvt(size_t AIndex, EventRecordFacts& AOut) {
  if (AIndex >= evt_.size()) return false;
  const uint64_t ring = size_ - kEvtHeader;
  uint64_t pos = evt_[AIndex].second;
  uint8_t head[4];
  // The length may itself be split by the ring's end.
  auto ringRead = [&](uint64_t p, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (p >= size_) p = kEvtHeader + (p - size_) % ring;
      const size_t part = size_t(std::min<uint64_t>(n - done, size_ - p));
      if (Read(p, out + done, part) != part) return false;
      done += part;
      p += part;
    }
    return true;
  };
  if (!ringRead(pos, head, 4)) return false;
  const uint32_t length = U32(head);
  if (length < kEvtRecordMin || length > kEvtMaxRecord || length > ring) return false;
  AOut.raw.resize(length);
  if (!ringRead(pos, AOut.raw.data(), length)) return false;
  const uint8_t* r = AOut.raw.data();
  AOut.number = U32(r + 8);
  AOut.timeGenerated = U32(r + 12);
  AOut.timeWritten = U32(r + 16);
  AOut.eventId = U32(r + 20);
  AOut.eventType = U16(r + 24);
  AOut.category = U16(r + 28);
  size_t end = length - 4;
  const uint32_t strings = U32(r + 36);
  if (strings >= kEvtRecordMin && strings < end) end = strings;
  size_t at = kEvtRecordMin;
  auto text = [&](String& out) {
    while (at + 2 <= end) {
      const char16_t c = char16_t(U16(r + at));
      at += 2;
      if (!c) return;
      out.push_back(c);
    }
  };
  text(AOut.source);
  text(AOut.computer);
  return true;
}

}  // namespace platform
