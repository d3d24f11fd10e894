#include "engine/zAntivirus.h"

#include <algorithm>
#include <cstring>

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

// The word index: for each of the four word positions, the signatures (by ordinal, that is by
// band and place in the band) whose word at that position has a given non-zero value. Every
// match, exact or partial, has at least one equal non-zero word, so a file is compared only with
// the signatures that share a word with it, and only those of bands whose size bounds cover it.
struct TAntivirus::TIndex {
  struct Slot {
    uint64_t key = 0;  // position << 32 | word; 0 marks an empty slot (words are never 0)
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t bandTab = UINT32_MAX;  // long lists: offset of their 129 band offsets in bandOffsets
  };
  static constexpr uint32_t kLongList = 64;

  std::vector<uint32_t> bandStart;  // 129: first ordinal of each band, then the total
  std::vector<uint8_t> bandOf;      // band (0-based) of each ordinal
  std::vector<Slot> slots;
  uint64_t mask = 0;
  std::vector<uint32_t> entries;
  std::vector<uint32_t> bandOffsets;
  std::vector<uint32_t> candidates;  // reused by every check

  static uint64_t Hash(uint64_t key) {
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return key;
  }
  const Slot* Find(uint64_t key) const {
    if (slots.empty()) return nullptr;
    for (uint64_t h = Hash(key) & mask;; h = (h + 1) & mask) {
      const Slot& s = slots[h];
      if (s.key == key) return &s;
      if (s.key == 0) return nullptr;
    }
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
  FSignList.clear();
  FNeuroNets.clear();
  FScriptList.clear();
  for (TSignListCluster& c : SignListClusters) {
    c.SignList.clear();
    c.SignCount = 0;
    c.SMin = 4294967295u;
    c.Smax = 0;
  }
  FIndex.reset();
  return true;
}

void TAntivirus::AddError(const String& AText) {
  String t = Trim(AText);
  if (!FLastError.empty()) FLastError += u";";
  FLastError += t;
}

bool TAntivirus::LoadBinDatabase() {
  MaxDbDate = 0;
  FMainDBDate = 0;
  FSignList.clear();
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

  // Records. The header's count is not trusted beyond the body: a body that ends early is a
  // damaged file; what was read before stays and the file still counts as loaded.
  bool complete = true;
  AnsiString prevName;
  String prevNameText;
  uint32_t prevSizeMin = 0;
  const int32_t count = f.Header.RecCount;
  FSignList.reserve(FSignList.size() +
                    std::min<size_t>(count > 0 ? size_t(count) : 0, f.Remaining() / 3));
  for (int32_t r = 0; r < count && complete; ++r) {
    complete = false;
    TVirusDescr d;
    uint8_t f1 = 0, f2 = 0;
    if (!f.ReadU8(f1)) break;
    if ((f1 & SIGF1_F2) && !f.ReadU8(f2)) break;
    if (!(f1 & SIGF1_SAME_NAME)) {
      uint8_t len = 0;
      if (!f.ReadU8(len)) break;
      AnsiString name;
      if (f1 & SIGF1_NAME_PREFIX) {
        uint8_t keep = 0;
        AnsiString tail;
        if (!f.ReadU8(keep)) break;
        if (len > 1 && !f.ReadBytes(size_t(len) - 1, tail)) break;
        name = prevName.substr(0, keep) + tail;
      } else if (!f.ReadBytes(len, name)) {
        break;
      }
      if (name != prevName) {
        prevName = std::move(name);
        prevNameText = NameToString(prevName);
      }
    }
    d.Name = prevNameText;
    if (f1 & SIGF1_SIZE_DELTA) {
      uint16_t delta = 0;
      if (!f.ReadU16(delta)) break;
      d.SizeMin = prevSizeMin + delta;
    } else if (!f.ReadU32(d.SizeMin)) {
      break;
    }
    if (f1 & SIGF1_ONE_SIZE) {
      d.SizeMax = d.SizeMin;
    } else if (f2 & SIGF2_SIZEMAX16) {
      uint16_t v = 0;
      if (!f.ReadU16(v)) break;
      d.SizeMax = v;
    } else if (!f.ReadU32(d.SizeMax)) {
      break;
    }
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i)
      if (!(f2 & (SIGF2_NO_SIGN0 << i))) ok = f.ReadU32(d.Sign[i]);
    if (!ok) break;
    if ((f1 & SIGF1_SCRIPT) && !f.ReadU32(d.Script)) break;
    d.ScanFlags = f1;
    prevSizeMin = d.SizeMin;
    FSignList.push_back(std::move(d));
    complete = true;
  }
  if (count < 0) complete = false;

  // Cure scripts: an 18-byte block whose signed count sits at its offset 10, then the entries.
  if (complete && f.Remaining() >= 18) {
    size_t blockStart = f.Pos();
    f.Seek(blockStart + 10);
    int32_t scripts = 0;
    f.ReadI32(scripts);
    f.Seek(blockStart + 18);
    if (scripts < 0) complete = false;
    for (int32_t i = 0; i < scripts && complete; ++i) {
      TQVTScript s;
      uint16_t len = 0;
      complete = f.ReadU32(s.ScriptID) && f.ReadU16(len) && f.ReadBytes(len, s.CompessedText);
      if (!complete) break;
      auto it = std::find_if(FScriptList.begin(), FScriptList.end(),
                             [&](const TQVTScript& e) { return e.ScriptID == s.ScriptID; });
      if (it != FScriptList.end())
        *it = std::move(s);
      else
        FScriptList.push_back(std::move(s));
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
    c.SignList.clear();
  }
  auto bandOf = [](uint32_t sizeMin) -> size_t {
    if (sizeMin <= kBandWidth) return 0;
    size_t b = (size_t(sizeMin) - 1) / kBandWidth;
    return b >= size_t(kBandCount) ? size_t(kBandCount - 1) : b;
  };
  for (const TVirusDescr& d : FSignList) ++SignListClusters[bandOf(d.SizeMin)].SignCount;
  for (TSignListCluster& c : SignListClusters) c.SignList.reserve(c.SignCount);
  for (TVirusDescr& d : FSignList) {
    TSignListCluster& c = SignListClusters[bandOf(d.SizeMin)];
    if (d.SizeMin < c.SMin) c.SMin = d.SizeMin;
    if (d.SizeMax > c.Smax) c.Smax = d.SizeMax;
    c.SignList.push_back(std::move(d));
  }
  FSignList.clear();
  FSignList.shrink_to_fit();
  BuildIndex();
}

void TAntivirus::BuildIndex() {
  auto idx = std::make_unique<TIndex>();
  idx->bandStart.resize(kBandCount + 1);
  uint32_t total = 0;
  for (int b = 0; b < kBandCount; ++b) {
    idx->bandStart[size_t(b)] = total;
    total += uint32_t(SignListClusters[size_t(b)].SignList.size());
  }
  idx->bandStart[kBandCount] = total;
  idx->bandOf.resize(total);
  struct Pair {
    uint64_t key;
    uint32_t ordinal;
  };
  std::vector<Pair> pairs;
  pairs.reserve(size_t(total) * 2);
  uint32_t o = 0;
  for (int b = 0; b < kBandCount; ++b) {
    for (const TVirusDescr& d : SignListClusters[size_t(b)].SignList) {
      idx->bandOf[o] = uint8_t(b);
      for (uint64_t p = 0; p < 4; ++p)
        if (d.Sign[p] != 0) pairs.push_back({(p << 32) | d.Sign[p], o});
      ++o;
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return a.key != b.key ? a.key < b.key : a.ordinal < b.ordinal;
  });
  size_t unique = 0;
  for (size_t i = 0; i < pairs.size(); ++i)
    if (i == 0 || pairs[i].key != pairs[i - 1].key) ++unique;
  size_t cap = 16;
  while (cap < unique * 2) cap <<= 1;
  idx->slots.assign(unique ? cap : 0, TIndex::Slot());
  idx->mask = cap - 1;
  idx->entries.resize(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) idx->entries[i] = pairs[i].ordinal;
  for (size_t i = 0; i < pairs.size();) {
    size_t j = i;
    while (j < pairs.size() && pairs[j].key == pairs[i].key) ++j;
    TIndex::Slot s;
    s.key = pairs[i].key;
    s.start = uint32_t(i);
    s.count = uint32_t(j - i);
    if (s.count > TIndex::kLongList) {
      // Long lists carry their band offsets, so that bands that cannot hold the file are jumped.
      s.bandTab = uint32_t(idx->bandOffsets.size());
      size_t e = i;
      for (int b = 0; b <= kBandCount; ++b) {
        while (e < j && idx->bandOf[pairs[e].ordinal] < b) ++e;
        idx->bandOffsets.push_back(uint32_t(e - i));
      }
    }
    uint64_t h = TIndex::Hash(s.key) & idx->mask;
    while (idx->slots[h].key != 0) h = (h + 1) & idx->mask;
    idx->slots[h] = s;
    i = j;
  }
  idx->candidates.reserve(64);
  FIndex = std::move(idx);
}

const TVirusDescr& TAntivirus::SignAt(uint32_t ordinal) const {
  uint8_t b = FIndex->bandOf[ordinal];
  return SignListClusters[b].SignList[ordinal - FIndex->bandStart[b]];
}

String TAntivirus::PartialName(const TVirusDescr& d, const TQVTFileInfo& fi) {
  String s = d.Name + u" (";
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
  std::vector<uint32_t>& cand = idx.candidates;
  cand.clear();
  for (uint64_t p = 0; p < 4; ++p) {
    uint32_t w = PEFileInfo.Sign[p];
    if (w == 0) continue;
    const TIndex::Slot* s = idx.Find((p << 32) | w);
    if (!s) continue;
    const uint32_t* e = idx.entries.data() + s->start;
    if (s->bandTab == UINT32_MAX) {
      for (uint32_t i = 0; i < s->count; ++i)
        if (cover[idx.bandOf[e[i]]]) cand.push_back(e[i]);
    } else {
      const uint32_t* off = idx.bandOffsets.data() + s->bandTab;
      for (int b = 0; b < kBandCount; ++b)
        if (cover[b])
          for (uint32_t i = off[b]; i < off[b + 1]; ++i) cand.push_back(e[i]);
    }
  }
  if (cand.empty()) return 0;
  std::sort(cand.begin(), cand.end());  // band order, as the bands are walked
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());

  const TVirusDescr* partial = nullptr;
  for (uint32_t o : cand) {
    const TVirusDescr& d = SignAt(o);
    if (d.SizeMin > size || size > d.SizeMax) continue;
    int k = 0, j = 0;
    for (int i = 0; i < 4; ++i) {
      if (d.Sign[i] == 0) continue;
      ++k;
      if (d.Sign[i] == PEFileInfo.Sign[i]) ++j;
    }
    if (k > 0 && j == k) {
      FVirusName = d.Name;
      AVirusDescr = d;
      return 1;
    }
    if (k > 0 && j > 0 && j < k && j >= 3 - FEvLevel && !(d.ScanFlags & SIGF1_NO_PARTIAL))
      partial = &d;
  }
  if (!partial) return 0;
  AVirusDescr = *partial;
  FVirusName = PartialName(*partial, PEFileInfo);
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

uint32_t TAntivirus::SignCount() const {
  uint32_t n = uint32_t(FSignList.size());
  for (const TSignListCluster& c : SignListClusters) n += c.SignCount;
  return n;
}

String TAntivirus::VirBaseDescription() const {
  return u"$QVT0954 - " + NumText(SignCount()) + u", $QVT0493 - " + NumText(uint64_t(NNCount())) +
         u", $QVT0426 - " + NumText(uint64_t(CureScrCount())) + u", $QVT0071 " +
         FormatDateTime(u"dd.mm.yyyy hh:nn", MaxDbDate);
}
