#include "platform/RegHiveLog.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/StopQuery.h"

namespace platform {

namespace {

void MarvinBlock(uint32_t& p0, uint32_t& p1) {
  p1 ^= p0;
  p0 = std::rotl(p0, 20);
  p0 += p1;
  p1 = std::rotl(p1, 9);
  p1 ^= p0;
  p0 = std::rotl(p0, 27);
  p0 += p1;
  p1 = std::rotl(p1, 19);
}

String Num(uint64_t v) { return UTF8ToString(std::to_string(v)); }

// One checked entry of a log in the newer format.
struct Entry {
  uint32_t sequence = 0;
  uint32_t binsSize = 0;
  uint32_t flags = 0;
  const uint8_t* refs = nullptr;  // count pairs of offset and size
  uint32_t count = 0;
  const uint8_t* pages = nullptr;  // the pages' bytes, in the order of the list
  const HiveLog* log = nullptr;
};

bool BinsSizeOk(uint32_t size) { return size > 0 && size % 4096 == 0 && size <= kMaxHiveBinsSize; }

// What the hive a log gives may hold at the most: its bins can only grow by pages the logs carry,
// so a size beyond the hive's own bins and every byte of its logs is none a log can give (such an
// entry would make the recovery allocate and fill gigabytes from a log of a few kilobytes).
struct HiveBound {
  uint64_t bins = 0;  // the most the recovered hive bins may be
  String Text(uint32_t claimed) const {
    return u"gives a hive size of " + Num(claimed) +
           u" bytes, more than the hive and its logs hold (" + Num(bins) + u" bytes)";
  }
};

// The entries of a log in the newer format, up to the first that fails a check; a stop asked
// for between them ends the reading (AStopped).
void ReadEntries(const HiveLog& log, const HiveBound& bound, std::vector<Entry>& out,
                 std::vector<String>& notes, bool& AStopped) {
  const uint8_t* b = log.bytes.data();
  const uint64_t size = log.bytes.size();
  String who = UTF8ToString(log.name);
  for (uint64_t off = 512; off + 40 <= size;) {
    if (StopQueried()) {
      AStopped = true;
      return;
    }
    const uint8_t* e = b + off;
    if (std::memcmp(e, "HvLE", 4) != 0) break;  // the end of the entries
    uint64_t esize = GetLE32(e + 4);
    Entry en;
    en.flags = GetLE32(e + 8);
    en.sequence = GetLE32(e + 12);
    en.binsSize = GetLE32(e + 16);
    en.count = GetLE32(e + 20);
    en.log = &log;
    auto bad = [&](const char16_t* why) {
      notes.push_back(who + u": entry " + Num(en.sequence) + u" " + why + u"; the log ends there");
    };
    if (esize < 512 || esize % 512 != 0 || esize > size - off) return bad(u"has a bad size");
    if (Marvin32(e + 40, size_t(esize - 40), kHiveLogHashSeed) != GetLE64(e + 24) ||
        Marvin32(e, 32, kHiveLogHashSeed) != GetLE64(e + 32))
      return bad(u"does not match its hashes");
    if (!BinsSizeOk(en.binsSize)) return bad(u"gives a bad hive size");
    if (en.binsSize > bound.bins) return bad(bound.Text(en.binsSize).c_str());
    if (en.count == 0 || en.count > (esize - 40) / 8) return bad(u"has a bad page count");
    en.refs = e + 40;
    en.pages = en.refs + uint64_t(en.count) * 8;
    uint64_t room = esize - 40 - uint64_t(en.count) * 8, total = 0;
    for (uint32_t i = 0; i < en.count; ++i) {
      uint64_t at = GetLE32(en.refs + i * 8), len = GetLE32(en.refs + i * 8 + 4);
      if (len == 0 || at % 512 != 0 || len % 512 != 0 || at + len > en.binsSize)
        return bad(u"names a page outside the hive");
      total += len;
      if (total > room) return bad(u"names more pages than it holds");
    }
    out.push_back(en);
    off += esize;
  }
}

void ResizeBins(TBytes& hive, uint32_t binsSize) {
  hive.resize(kHiveBaseBlockSize + size_t(binsSize), 0);
}

// A hive block made clean by recovery: both sequence numbers, the size, a new checksum.
void FinishBaseBlock(TBytes& hive, uint32_t sequence, uint32_t binsSize) {
  PutLE32(&hive[kRegfPrimarySeq], sequence);
  PutLE32(&hive[kRegfSecondarySeq], sequence);
  PutLE32(&hive[kRegfBinsSize], binsSize);
  SetHiveBaseBlockChecksum(hive.data());
}

// The entries of one log in the newer format, as it stores them.
struct NewLog {
  const HiveLog* log = nullptr;
  uint32_t sequence = 0;  // its base block's
  std::vector<Entry> entries;
};

void ApplyEntry(TBytes& hive, const Entry& e) {
  ResizeBins(hive, e.binsSize);
  const uint8_t* data = e.pages;
  for (uint32_t i = 0; i < e.count; ++i) {
    uint32_t at = GetLE32(e.refs + i * 8), len = GetLE32(e.refs + i * 8 + 4);
    std::memcpy(&hive[kHiveBaseBlockSize + at], data, len);
    data += len;
  }
  PutLE32(&hive[kRegfFlags], e.flags);
}

bool ApplyNewFormat(TBytes& hive, std::vector<NewLog> logs, uint32_t secondary, HiveLogResult& r) {
  // The rule of the format, as Windows recovers a hive: a log whose base block's sequence number
  // is not below the hive's secondary one holds changes newer than the hive and is applied, its
  // entries in the order it stores them while each is one more than the one before; of two such
  // logs the older (by that number) first, the second only past the first one's last entry.
  std::vector<NewLog*> used;
  for (NewLog& l : logs) {
    if (l.sequence < secondary) {
      r.notes.push_back(UTF8ToString(l.log->name) + u": older than the hive (sequence " +
                        Num(l.sequence) + u", the hive's " + Num(secondary) + u"); not used");
      continue;
    }
    if (!l.entries.empty()) used.push_back(&l);
  }
  std::stable_sort(used.begin(), used.end(),
                   [](const NewLog* a, const NewLog* b) { return a->sequence < b->sequence; });
  bool any = false;
  uint32_t last = 0, binsSize = 0;
  for (NewLog* l : used) {
    for (const Entry& e : l->entries) {
      if (StopQueried()) {
        // What was applied so far is no state the hive was ever in: none of it is used.
        r.notes.push_back(u"the recovery was stopped; the logs are not applied");
        return false;
      }
      if (any && e.sequence <= last) continue;  // held by the log before
      if (any && e.sequence != last + 1) {
        r.notes.push_back(UTF8ToString(l->log->name) + u": entry " + Num(uint64_t(last) + 1) +
                          u" is missing from the logs; the entries after it are left out");
        break;
      }
      ApplyEntry(hive, e);
      any = true;
      last = e.sequence;
      binsSize = e.binsSize;
      ++r.entries;
    }
  }
  if (!any) return false;
  r.sequence = last + 1;
  FinishBaseBlock(hive, r.sequence, binsSize);
  return true;
}

bool ApplyOldFormat(TBytes& hive, const std::vector<const HiveLog*>& logs, uint32_t secondary,
                    const HiveBound& bound, HiveLogResult& r) {
  const HiveLog* best = nullptr;
  for (const HiveLog* log : logs) {
    const uint8_t* b = log->bytes.data();
    const uint64_t size = log->bytes.size();
    String who = UTF8ToString(log->name);
    uint32_t seq = GetLE32(b + kRegfPrimarySeq), binsSize = GetLE32(b + kRegfBinsSize);
    auto skip = [&](const String& why) { r.notes.push_back(who + u": " + why + u"; not used"); };
    if (seq != GetLE32(b + kRegfSecondarySeq)) {
      skip(u"its own write did not complete");
      continue;
    }
    if (seq < secondary) {
      skip(u"older than the hive");
      continue;
    }
    if (!BinsSizeOk(binsSize)) {
      skip(u"gives a bad hive size");
      continue;
    }
    if (binsSize > bound.bins) {
      skip(bound.Text(binsSize));
      continue;
    }
    uint64_t bitmap = binsSize / 4096;  // one bit per 512-byte sector
    if (size < 516 + bitmap || std::memcmp(b + 512, "DIRT", 4) != 0) {
      skip(u"has no dirty-sector bitmap");
      continue;
    }
    uint64_t dirty = 0;
    for (uint64_t i = 0; i < bitmap; ++i) dirty += uint64_t(__builtin_popcount(b[516 + i]));
    uint64_t start = (516 + bitmap + 511) / 512 * 512;
    if (start > size || dirty > (size - start) / 512) {
      skip(u"holds fewer sectors than its bitmap names");
      continue;
    }
    if (!best || seq > GetLE32(best->bytes.data() + kRegfPrimarySeq)) best = log;
  }
  if (!best) return false;
  const uint8_t* b = best->bytes.data();
  uint32_t binsSize = GetLE32(b + kRegfBinsSize);
  uint64_t bitmap = binsSize / 4096;
  const uint8_t* sector = b + (516 + bitmap + 511) / 512 * 512;
  ResizeBins(hive, binsSize);
  for (uint64_t bit = 0; bit < bitmap * 8; ++bit) {
    if (!(b[516 + bit / 8] & (1u << (bit % 8)))) continue;
    std::memcpy(&hive[kHiveBaseBlockSize + bit * 512], sector, 512);
    sector += 512;
  }
  r.entries = 1;
  r.sequence = GetLE32(b + kRegfPrimarySeq);
  FinishBaseBlock(hive, r.sequence, binsSize);
  return true;
}

}  // namespace

uint64_t Marvin32(const uint8_t* data, size_t size, uint64_t seed) {
  uint32_t p0 = uint32_t(seed), p1 = uint32_t(seed >> 32);
  for (; size >= 4; data += 4, size -= 4) {
    p0 += GetLE32(data);
    MarvinBlock(p0, p1);
  }
  switch (size) {
    case 0:
      p0 += 0x80u;
      break;
    case 1:
      p0 += 0x8000u | data[0];
      break;
    case 2:
      p0 += 0x800000u | GetLE16(data);
      break;
    default:
      p0 += 0x80000000u | (uint32_t(data[2]) << 16) | GetLE16(data);
      break;
  }
  MarvinBlock(p0, p1);
  MarvinBlock(p0, p1);
  return (uint64_t(p1) << 32) | p0;
}

uint32_t HiveBaseBlockChecksum(const uint8_t* block) {
  uint32_t sum = 0;
  for (int i = 0; i < 127; ++i) sum ^= GetLE32(block + i * 4);
  if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
  if (sum == 0) return 1;
  return sum;
}

bool HiveBaseBlockValid(const uint8_t* block, size_t size) {
  return size >= 512 && std::memcmp(block, "regf", 4) == 0 &&
         GetLE32(block + kRegfChecksum) == HiveBaseBlockChecksum(block);
}

void SetHiveBaseBlockChecksum(uint8_t* block) {
  PutLE32(block + kRegfChecksum, HiveBaseBlockChecksum(block));
}

HiveLogResult ApplyHiveLogs(TBytes& hive, const std::vector<HiveLog>& logs) {
  HiveLogResult r;
  if (hive.size() < kHiveBaseBlockSize || std::memcmp(hive.data(), "regf", 4) != 0) {
    r.notes.push_back(u"not a hive");
    return r;
  }
  const uint32_t secondary = GetLE32(&hive[kRegfSecondarySeq]);
  HiveBound bound;
  bound.bins = hive.size() - kHiveBaseBlockSize;
  for (const HiveLog& log : logs) bound.bins += log.bytes.size();
  bound.bins = std::min<uint64_t>(bound.bins, kMaxHiveBinsSize);
  bool stopped = false;
  std::vector<NewLog> newer;
  std::vector<const HiveLog*> old;
  for (const HiveLog& log : logs) {
    String who = UTF8ToString(log.name);
    if (!HiveBaseBlockValid(log.bytes.data(), log.bytes.size())) {
      r.notes.push_back(who + u": no valid base block; not used");
      continue;
    }
    uint32_t type = GetLE32(log.bytes.data() + kRegfFileType);
    if (type == 6) {
      NewLog l;
      l.log = &log;
      l.sequence = GetLE32(log.bytes.data() + kRegfPrimarySeq);
      ReadEntries(log, bound, l.entries, r.notes, stopped);
      if (stopped) {
        r.notes.push_back(u"the recovery was stopped; the logs are not applied");
        return r;
      }
      newer.push_back(std::move(l));
    } else if (type == 1 || type == 2)
      old.push_back(&log);
    else
      r.notes.push_back(who + u": file type " + Num(type) + u" is not a log; not used");
  }
  if (!newer.empty()) r.applied = ApplyNewFormat(hive, std::move(newer), secondary, r);
  if (!r.applied && !old.empty()) {
    if (StopQueried())
      r.notes.push_back(u"the recovery was stopped; the logs are not applied");
    else
      r.applied = ApplyOldFormat(hive, old, secondary, bound, r);
  }
  if (!r.applied && r.notes.empty()) r.notes.push_back(u"no log holds changes of the hive");
  return r;
}

}  // namespace platform
