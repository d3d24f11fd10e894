#include "engine/zAntivirus.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/zDBContainer.h"
#include "core/zPackedText.h"
#include "core/zSharedFunctions.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

String NumText(uint64_t v) {
  std::string s = std::to_string(v);
  return String(s.begin(), s.end());
}

String Hex8(uint32_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  String s(8, u'0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = char16_t(kHex[v & 15]);
  return s;
}

// Names are 8-bit text of the ANSI code page; plain ASCII needs no conversion.
String NameToString(const AnsiString& s) {
  for (char c : s)
    if (uint8_t(c) >= 0x80) return AnsiToString(s);
  return String(s.begin(), s.end());
}

}  // namespace

// The word index: the signatures (by index) whose word at a position has a given non-zero value.
// Every match, exact or partial, has at least one equal non-zero word, so a file is compared only
// with the signatures that share a word with it, and only those of bands whose size bounds cover
// it. The index is one array of entries grouped by a hash of (position, word) into buckets, each
// bucket's entries grouped by key in signature order: built by counting, without a general sort.
// A long run of one key carries the offsets of its bands, so that bands that cannot hold the
// file are jumped. An entry holds only the signature and the position: its word is the
// signature's own (the index costs 4 bytes a word, not 8).
struct TAntivirus::TIndex {
  struct Entry {
    uint32_t ref;  // signature index << 2 | position
  };
  static constexpr uint32_t kLongRun = 64;

  std::vector<uint32_t> bucketStart;  // buckets + 1
  uint64_t mask = 0;
  std::vector<Entry> entries;
  std::unordered_map<uint32_t, uint32_t> longRuns;  // run start -> its 129 band offsets
  std::vector<uint32_t> bandOffsets;
  std::vector<uint64_t> candidates;  // band << 32 | index, reused by every check

  static uint64_t Hash(uint32_t word, uint32_t pos) {
    uint64_t key = (uint64_t(pos) << 32) | word;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return key;
  }
};

TAntivirus::TAntivirus(const String& ADatabasePath) {
  FDatabasePath = NormalizeDir(ADatabasePath);
  for (int k = 1; k <= kBandCount; ++k) {
    TSignListCluster& c = SignListClusters[size_t(k - 1)];
    c.SizeMinMin = k == 1 ? 0 : uint32_t(k - 1) * kBandWidth + 1;
    c.SizeMinMax = k == kBandCount ? 4294967295u : uint32_t(k) * kBandWidth;
  }
}

TAntivirus::~TAntivirus() = default;

bool TAntivirus::ClearDatabase() {
  std::vector<TSign>().swap(FSigns);
  std::string().swap(FNames);
  FSignScripts.clear();
  FClustered = false;
  FNeuroNets.clear();
  FScriptList.clear();
  for (TSignListCluster& c : SignListClusters) {
    c.SignCount = 0;
    c.SMin = 4294967295u;
    c.Smax = 0;
  }
  FIndex.reset();
  return true;
}

int TAntivirus::BandOf(uint32_t sizeMin) {
  if (sizeMin <= kBandWidth) return 0;
  const uint32_t b = (sizeMin - 1) / kBandWidth;
  return b >= uint32_t(kBandCount) ? kBandCount - 1 : int(b);
}

uint32_t TAntivirus::ScriptOf(uint32_t index) const {
  if (!FSigns[index].HasScript) return 0;
  auto it = std::lower_bound(FSignScripts.begin(), FSignScripts.end(), std::make_pair(index, 0u));
  return it != FSignScripts.end() && it->first == index ? it->second : 0;
}

TVirusDescr TAntivirus::Describe(uint32_t index) const {
  const TSign& r = FSigns[index];
  TVirusDescr d;
  d.Name = NameToString(FNames.substr(r.NameOff, r.NameLen));
  d.SizeMin = r.SizeMin;
  d.SizeMax = r.SizeMax;
  std::copy(r.Sign, r.Sign + 4, d.Sign);
  d.ScanFlags = r.ScanFlags;
  d.Script = ScriptOf(index);
  return d;
}

TSignList TAntivirus::BandSignatures(int k) const {
  TSignList out;
  for (uint32_t i = 0; i < FSigns.size(); ++i)
    if (BandOf(FSigns[i].SizeMin) == k - 1) out.push_back(Describe(i));
  return out;
}

void TAntivirus::AddError(const String& AText) {
  String t = Trim(AText);
  if (!FLastError.empty()) FLastError += u";";
  FLastError += t;
}

bool TAntivirus::LoadBinDatabase() {
  MaxDbDate = 0;
  FMainDBDate = 0;
  ClearDatabase();
  FLastError.clear();
  bool result = true;
  TStringList names;
  ListFilesByMask(FDatabasePath, u"main*.qvt", &names);
  for (int i = 0; i < names.Count() && result; ++i)
    result = LoadBinDatabaseFile(FDatabasePath + names[i], true);
  LoadBinDatabaseFile(FDatabasePath + u"daily.qvt", false);
  LoadBinNeuralFile(FDatabasePath + u"neural.qvt", true);
  ClasterizateDatabase();
  return result;
}

bool TAntivirus::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TBytes data;
  if (!LoadStreamFromFile(&data, AFileName)) return false;
  return LoadBinDatabaseData(std::move(data), AFileName, AMainBase);
}

bool TAntivirus::LoadBinDatabaseData(TBytes AData, const String& AFileName, bool AMainBase) {
  TQVTDBFile f;
  switch (f.OpenData(std::move(AData), DB_ROW_GENERAL)) {
    case TDBOpenResult::Ok:
      break;
    case TDBOpenResult::Damaged:
      AddError(DBErrorDamaged(AFileName));
      return false;
    default:
      return false;
  }
  const TDateTime date = f.Header.Date;
  if (!AMainBase && date < FMainDBDate) return false;  // a daily file older than the main files
  if (date > MaxDbDate) MaxDbDate = date;
  if (AMainBase && date > FMainDBDate) FMainDBDate = date;
  if (DBVersionTooNew(f.Header.MinVersion)) {
    AddError(DBErrorTooNew(AFileName));
    return false;
  }

  // Records, read straight from the decoded body into the compact arrays. The header's count is
  // not trusted beyond the body: a body that ends early is a damaged file; what was read before
  // stays and the file still counts as loaded.
  bool complete = true;
  const uint8_t* body = f.Data.data();
  const size_t end = f.Data.size();
  size_t pos = f.Pos();
  auto u8 = [&](uint8_t& v) {
    if (end - pos < 1) return false;
    v = body[pos++];
    return true;
  };
  auto u16 = [&](uint16_t& v) {
    if (end - pos < 2) return false;
    v = GetLE16(body + pos);
    pos += 2;
    return true;
  };
  auto u32 = [&](uint32_t& v) {
    if (end - pos < 4) return false;
    v = GetLE32(body + pos);
    pos += 4;
    return true;
  };
  // The previous name of this file: its place in the names block (names repeat from record to
  // record and are stored once per run).
  uint32_t prevOff = uint32_t(FNames.size()), prevLen = 0;
  uint32_t prevSizeMin = 0;
  std::string name;
  const int32_t count = f.Header.RecCount;
  if (count > 0) FSigns.reserve(FSigns.size() + std::min<size_t>(size_t(count), (end - pos) / 3));
  // Room for the names is reserved once, as much as twice the body (a name may repeat most of
  // the one before it): pages never written cost no memory, and the block is not copied (held
  // twice) as it grows. Names beyond that still fit, the block growing as usual.
  if (count > 0) FNames.reserve(FNames.size() + 2 * (end - pos));
  for (int32_t r = 0; r < count && complete; ++r) {
    complete = false;
    TSign d;
    uint8_t f1 = 0, f2 = 0;
    if (!u8(f1)) break;
    if ((f1 & SIGF1_F2) && !u8(f2)) break;
    if (!(f1 & SIGF1_SAME_NAME)) {
      uint8_t len = 0;
      if (!u8(len)) break;
      const char* prev = FNames.data() + prevOff;
      if (f1 & SIGF1_NAME_PREFIX) {
        uint8_t keep = 0;
        if (!u8(keep)) break;
        const size_t tail = len > 1 ? size_t(len) - 1 : 0;
        if (end - pos < tail) break;
        name.assign(prev, std::min<size_t>(keep, prevLen));
        name.append(reinterpret_cast<const char*>(body + pos), tail);
        pos += tail;
      } else {
        if (end - pos < len) break;
        name.assign(reinterpret_cast<const char*>(body + pos), len);
        pos += len;
      }
      if (name.size() != prevLen || name.compare(0, name.size(), prev, prevLen) != 0) {
        prevOff = uint32_t(FNames.size());
        prevLen = uint32_t(name.size());
        FNames += name;
      }
    }
    d.NameOff = prevOff;
    d.NameLen = uint16_t(prevLen);
    if (f1 & SIGF1_SIZE_DELTA) {
      uint16_t delta = 0;
      if (!u16(delta)) break;
      d.SizeMin = prevSizeMin + delta;
    } else if (!u32(d.SizeMin)) {
      break;
    }
    if (f1 & SIGF1_ONE_SIZE) {
      d.SizeMax = d.SizeMin;
    } else if (f2 & SIGF2_SIZEMAX16) {
      uint16_t v = 0;
      if (!u16(v)) break;
      d.SizeMax = v;
    } else if (!u32(d.SizeMax)) {
      break;
    }
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i)
      if (!(f2 & (SIGF2_NO_SIGN0 << i))) ok = u32(d.Sign[i]);
    if (!ok) break;
    uint32_t script = 0;
    if ((f1 & SIGF1_SCRIPT) && !u32(script)) break;
    d.ScanFlags = f1;
    prevSizeMin = d.SizeMin;
    if (script != 0) {
      d.HasScript = 1;
      FSignScripts.push_back({uint32_t(FSigns.size()), script});
    }
    FSigns.push_back(d);
    FClustered = false;
    complete = true;
  }
  if (count < 0) complete = false;
  f.Seek(pos);

  // Cure scripts: an 18-byte block whose signed count sits at its offset 10, then the entries.
  // An id already present is replaced where it stands.
  if (complete && f.Remaining() >= 18) {
    size_t blockStart = f.Pos();
    f.Seek(blockStart + 10);
    int32_t scripts = 0;
    f.ReadI32(scripts);
    f.Seek(blockStart + 18);
    if (scripts < 0) complete = false;
    std::unordered_map<uint32_t, size_t> byId;
    for (size_t i = 0; i < FScriptList.size(); ++i) byId.emplace(FScriptList[i].ScriptID, i);
    for (int32_t i = 0; i < scripts && complete; ++i) {
      TQVTScript sc;
      uint16_t len = 0;
      complete = f.ReadU32(sc.ScriptID) && f.ReadU16(len) && f.ReadBytes(len, sc.CompessedText);
      if (!complete) break;
      auto it = byId.find(sc.ScriptID);
      if (it != byId.end()) {
        FScriptList[it->second] = std::move(sc);
      } else {
        byId.emplace(sc.ScriptID, FScriptList.size());
        FScriptList.push_back(std::move(sc));
      }
    }
  }
  if (!complete) AddError(DBErrorDamaged(AFileName));
  return true;
}

bool TAntivirus::LoadBinNeuralFile(const String& AFileName, bool /*AMainBase*/) {
  TQVTDBFile f;
  if (!f.OpenChecked(AFileName, DB_ROW_GENERAL, [this](const String& e) { AddError(e); }))
    return false;
  for (int32_t r = 0; r < f.Header.RecCount; ++r) {
    uint8_t nameLen = 0;
    uint16_t profLen = 0;
    AnsiString name;
    TQVTNeuro n;
    if (!f.ReadU8(nameLen) || !f.ReadBytes(nameLen, name) || !f.ReadU16(profLen) ||
        !f.ReadBytes(profLen, n.NeuroProfile)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    n.Name = NameToString(name);
    FNeuroNets.push_back(std::move(n));
  }
  return f.Header.RecCount >= 0;
}

void TAntivirus::ClasterizateDatabase() {
  for (TSignListCluster& c : SignListClusters) {
    c.SMin = 4294967295u;
    c.Smax = 0;
    c.SignCount = 0;
  }
  for (const TSign& d : FSigns) {
    TSignListCluster& c = SignListClusters[size_t(BandOf(d.SizeMin))];
    ++c.SignCount;
    if (d.SizeMin < c.SMin) c.SMin = d.SizeMin;
    if (d.SizeMax > c.Smax) c.Smax = d.SizeMax;
  }
  FSigns.shrink_to_fit();
  FNames.shrink_to_fit();
  FSignScripts.shrink_to_fit();
  FClustered = true;
  BuildIndex();
}

void TAntivirus::BuildIndex() {
  auto idx = std::make_unique<TIndex>();
  size_t pairs = 0;
  for (const TSign& d : FSigns)
    for (int p = 0; p < 4; ++p) pairs += d.Sign[p] != 0;
  size_t buckets = 16;
  while (buckets < pairs / 2) buckets <<= 1;
  idx->mask = buckets - 1;
  // Count per bucket, then place from the ends backwards: each bucket's entries come out in
  // signature order and bucketStart holds the starts.
  std::vector<uint32_t>& start = idx->bucketStart;
  start.assign(buckets + 1, 0);
  for (const TSign& d : FSigns)
    for (uint32_t p = 0; p < 4; ++p)
      if (d.Sign[p]) ++start[(TIndex::Hash(d.Sign[p], p) & idx->mask) + 1];
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  idx->entries.resize(pairs);
  for (size_t b = buckets; b > 0; --b) start[b] = start[b - 1];
  start[0] = 0;
  // start[b + 1] now is the start of bucket b: fill forwards, leaving it at the bucket's end.
  for (uint32_t i = 0; i < FSigns.size(); ++i) {
    const TSign& d = FSigns[i];
    for (uint32_t p = 0; p < 4; ++p)
      if (d.Sign[p]) {
        const uint64_t b = TIndex::Hash(d.Sign[p], p) & idx->mask;
        idx->entries[start[b + 1]++] = {(i << 2) | p};
      }
  }
  // Within a bucket, one key's entries together (a stable insertion sort of a few entries).
  auto key = [this](const TIndex::Entry& e) {
    return (uint64_t(e.ref & 3) << 32) | FSigns[e.ref >> 2].Sign[e.ref & 3];
  };
  for (size_t b = 0; b < buckets; ++b) {
    if (start[b + 1] == start[b]) continue;  // empty (with no entries at all, data() is null)
    TIndex::Entry* first = idx->entries.data() + start[b];
    TIndex::Entry* last = idx->entries.data() + start[b + 1];
    for (TIndex::Entry* e = first + 1; e < last; ++e) {
      if (key(*(e - 1)) <= key(*e)) continue;
      TIndex::Entry v = *e;
      TIndex::Entry* q = e;
      while (q > first && key(*(q - 1)) > key(v)) {
        *q = *(q - 1);
        --q;
      }
      *q = v;
    }
    // Long runs of one key are put in band order (stably) with their band offsets.
    for (TIndex::Entry* r = first; r < last;) {
      TIndex::Entry* q = r;
      while (q < last && key(*q) == key(*r)) ++q;
      const uint32_t n = uint32_t(q - r);
      if (n > TIndex::kLongRun) {
        std::vector<uint32_t> off(kBandCount + 1, 0);
        for (TIndex::Entry* e = r; e < q; ++e)
          ++off[size_t(BandOf(FSigns[e->ref >> 2].SizeMin)) + 1];
        for (int k = 0; k < kBandCount; ++k) off[size_t(k) + 1] += off[size_t(k)];
        std::vector<TIndex::Entry> sorted(n);
        std::vector<uint32_t> fill(off.begin(), off.end() - 1);
        for (TIndex::Entry* e = r; e < q; ++e)
          sorted[fill[size_t(BandOf(FSigns[e->ref >> 2].SizeMin))]++] = *e;
        std::copy(sorted.begin(), sorted.end(), r);
        idx->longRuns.emplace(uint32_t(r - idx->entries.data()), uint32_t(idx->bandOffsets.size()));
        idx->bandOffsets.insert(idx->bandOffsets.end(), off.begin(), off.end());
      }
      r = q;
    }
  }
  idx->candidates.reserve(64);
  FIndex = std::move(idx);
}

String TAntivirus::PartialName(const String& name, const TQVTFileInfo& fi) {
  String s = name + u" (";
  for (uint32_t w : fi.Sign) s += u" " + Hex8(w);
  s += u" ";
  std::string size = std::to_string(fi.Size);
  s += String(size.begin(), size.end());
  s += u")";
  return s;
}

int TAntivirus::CheckFile(const TQVTFileInfo& PEFileInfo, TVirusDescr& AVirusDescr) {
  FVirusName.clear();
  FVirusUnregisterDLL = false;
  if (!FIndex || PEFileInfo.Size < 0) return 0;
  const uint32_t size = uint32_t(PEFileInfo.Size);
  bool cover[kBandCount];
  bool any = false;
  for (int b = 0; b < kBandCount; ++b) {
    const TSignListCluster& c = SignListClusters[size_t(b)];
    cover[b] = c.SMin <= size && size <= c.Smax;
    any |= cover[b];
  }
  if (!any) return 0;

  TIndex& idx = *FIndex;
  std::vector<uint64_t>& cand = idx.candidates;
  cand.clear();
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t w = PEFileInfo.Sign[p];
    if (w == 0) continue;
    const uint64_t b = TIndex::Hash(w, p) & idx.mask;
    const TIndex::Entry* e = idx.entries.data() + idx.bucketStart[b];
    const TIndex::Entry* last = idx.entries.data() + idx.bucketStart[b + 1];
    auto same = [&](const TIndex::Entry& x) {
      return (x.ref & 3) == p && FSigns[x.ref >> 2].Sign[p] == w;
    };
    while (e < last && !same(*e)) ++e;
    const TIndex::Entry* r = e;
    while (e < last && same(*e)) ++e;
    const uint32_t n = uint32_t(e - r);
    if (n == 0) continue;
    auto add = [&](const TIndex::Entry& x, int band) {
      cand.push_back((uint64_t(band) << 32) | (x.ref >> 2));
    };
    if (n > TIndex::kLongRun) {
      const uint32_t* off =
          idx.bandOffsets.data() + idx.longRuns.at(uint32_t(r - idx.entries.data()));
      for (int k = 0; k < kBandCount; ++k)
        if (cover[k])
          for (uint32_t i = off[k]; i < off[k + 1]; ++i) add(r[i], k);
    } else {
      for (const TIndex::Entry* x = r; x < e; ++x) {
        const int band = BandOf(FSigns[x->ref >> 2].SizeMin);
        if (cover[band]) add(*x, band);
      }
    }
  }
  if (cand.empty()) return 0;
  std::sort(cand.begin(), cand.end());  // band order, as the bands are walked
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());

  int64_t partial = -1;
  for (uint64_t c : cand) {
    const uint32_t i = uint32_t(c);
    const TSign& d = FSigns[i];
    if (d.SizeMin > size || size > d.SizeMax) continue;
    int k = 0, j = 0;
    for (int w = 0; w < 4; ++w) {
      if (d.Sign[w] == 0) continue;
      ++k;
      if (d.Sign[w] == PEFileInfo.Sign[w]) ++j;
    }
    if (k > 0 && j == k) {
      AVirusDescr = Describe(i);
      FVirusName = AVirusDescr.Name;
      return 1;
    }
    if (k > 0 && j > 0 && j < k && j >= 3 - FEvLevel && !(d.ScanFlags & SIGF1_NO_PARTIAL))
      partial = int64_t(i);
  }
  if (partial < 0) return 0;
  AVirusDescr = Describe(uint32_t(partial));
  FVirusName = PartialName(AVirusDescr.Name, PEFileInfo);
  return 2;
}

String TAntivirus::GetCureScript(uint32_t AScript) const {
  if (AScript == 0) return String();
  for (auto it = FScriptList.rbegin(); it != FScriptList.rend(); ++it)
    if (it->ScriptID == AScript) return AnsiToString(ExpandPackedString(it->CompessedText));
  return String();
}

String TAntivirus::GetNeuroProfile(const String& AName) const {
  String want = AnsiLowerCase(Trim(AName));
  for (const TQVTNeuro& n : FNeuroNets)
    if (AnsiLowerCase(n.Name) == want) return AnsiToString(ExpandPackedString(n.NeuroProfile));
  return String();
}

bool TAntivirus::UnregisterLibrary(const String& /*AFileName*/) { return false; }

uint32_t TAntivirus::SignCount() const { return uint32_t(FSigns.size()); }

String TAntivirus::VirBaseDescription() const {
  return u"$QVT0954 - " + NumText(SignCount()) + u", $QVT0493 - " + NumText(uint64_t(NNCount())) +
         u", $QVT0426 - " + NumText(uint64_t(CureScrCount())) + u", $QVT0071 " +
         FormatDateTime(u"dd.mm.yyyy hh:nn", MaxDbDate);
}
