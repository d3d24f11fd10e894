/*
 * Finds known signatures in a memory buffer and judges collected token values against detection
 * rules. LoadBinDatabase must run first: it fills the signature lists, grouped by their first two
 * bytes, and the rule list. ScanBuf then reports each signature hit through OnMemSignFound, while
 * Detect checks the rules against the values in NeuroTokenList and reports names through
 * OnMemSuspFound. Nothing here turns hits into tokens; that link is left to whoever handles the
 * callbacks.
 */
#include "engine/zMemScan.h"

#include <zlib.h>

#include "core/zDBContainer.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

// ---- TTokenList ----

namespace {

// Names are stored and searched through this same key, which is what makes token lookups ignore
// case.
String TokenKey(const String& s) { return AnsiUpperCase(s); }

// Reads a 16-bit count and then that many criteria. A failure midway leaves the items read so far
// in list, so the caller has to drop the whole record. A count of 0 is valid and gives an empty
// list.
bool ReadCriteria(TQVTDBFile& db, TMemDetectCrArray& list) {
  uint16_t n = 0;
  if (!db.ReadU16(n)) return false;
  for (uint16_t k = 0; k < n; ++k) {
    TMemDetectCr c;
    if (!db.ReadText8(c.Token) || !db.ReadU8(c.CmpCode) || !db.ReadU8(c.CmpPar)) return false;
    list.push_back(std::move(c));
  }
  return true;
}

}  // namespace

int TTokenList::IndexOf(const String& AName) const {
  auto it = FIndex.find(TokenKey(AName));
  return it == FIndex.end() ? -1 : it->second;
}

// Does not look for an existing name. With a duplicate, emplace keeps the first index, so IndexOf
// goes on finding the old row, while the prefix sums count both. SetToken is the way to update a
// value.
int TTokenList::Add(const String& AName, Integer AValue) {
  const int i = int(FNames.size());
  String key = TokenKey(AName);
  FIndex.emplace(key, i);
  FNames.push_back(AName);
  FUpper.push_back(std::move(key));
  FValues.push_back(AValue);
  return i;
}

int TTokenList::SetToken(const String& AName, Integer AValue) {
  int i = IndexOf(AName);
  if (i < 0) return Add(AName, AValue);
  FValues[size_t(i)] = AValue;
  return i;
}

// With AB1 = 2 and ab2 = 3, the prefix "ab" gives 5. A token shorter than the prefix compares
// unequal and is skipped. An empty prefix gives 0 instead of the total of the whole list.
Integer TTokenList::SumByPrefix(const String& APrefix) const {
  if (APrefix.empty()) return 0;
  const String p = TokenKey(APrefix);
  Integer sum = 0;
  for (size_t i = 0; i < FUpper.size(); ++i)
    if (FUpper[i].compare(0, p.size(), p) == 0) sum += FValues[i];
  return sum;
}

Integer TTokenList::CountByPrefix(const String& APrefix) const {
  if (APrefix.empty()) return 0;
  const String p = TokenKey(APrefix);
  Integer n = 0;
  for (const auto& u : FUpper)
    if (u.compare(0, p.size(), p) == 0) ++n;
  return n;
}

// The three vectors run in parallel and FIndex holds positions in them, so they have to be emptied
// together.
void TTokenList::Clear() {
  FNames.clear();
  FUpper.clear();
  FValues.clear();
  FIndex.clear();
}

// ---- signatures ----

uint32_t MemSignCRC(const uint8_t* data, size_t n) {
  // Bytes are folded into this small buffer so the scanned memory stays unchanged and nothing is
  // allocated: 300 bytes go through as 256 and then 44.
  uint8_t buf[256];
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    const size_t k = n < sizeof buf ? n : sizeof buf;
    for (size_t j = 0; j < k; ++j) buf[j] = MemFoldByte(data[j]);
    crc = crc32(crc, buf, uInt(k));
    data += k;
    n -= k;
  }
  // Complementing cancels the final inversion zlib applies, and the CRCs in the database are
  // compared in this form. Zero bytes therefore give 0xFFFFFFFF.
  return ~uint32_t(crc);
}

TMemScanBase::TMemScanBase(const String& ADatabasePath)
    : FDatabasePath(ADatabasePath), FOwnTokens(std::make_unique<TTokenList>()) {
  // Starts on the object's own list, but it is a plain pointer without ownership; GetTokenValue
  // also copes with null.
  NeuroTokenList = FOwnTokens.get();
}

TMemScanBase::~TMemScanBase() = default;

void TMemScanBase::ClearArray() {
  // The lists and the bit set must be cleared together, because ScanBuf takes a set bit as proof
  // that the list exists.
  FSignLists.clear();
  FHasSigns.fill(0);
  MemDetectBase.clear();
}

TMemSignArray& TMemScanBase::SignList(uint8_t AFirst, uint8_t ASecond) {
  // The two bytes form a 16-bit key whose bit is set in an array of 64-bit words. Bytes 0x4D and
  // 0x5A give 0x4D5A = 19802, which is word 309, bit 26. A call creates the list even if nothing
  // is added to it.
  const uint16_t key = uint16_t(AFirst * 256 + ASecond);
  FHasSigns[key >> 6] |= uint64_t(1) << (key & 63);
  return FSignLists[key];
}

bool TMemScanBase::LoadBinDatabase() {
  ClearArray();
  // Both results are taken before they are combined, so a failure of the first file does not keep
  // the second from loading.
  const bool a = LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFile(FDatabasePath + u"neuralm.qvt", true); });
  const bool b = LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFileD(FDatabasePath + u"neurald.qvt", true); });
  return a && b;
}

bool TMemScanBase::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  // A file counts whole or not at all: the signatures go into their lists only when every record
  // was read.
  std::vector<std::pair<uint32_t, TMemSign>> read;
  // A record with an empty name belongs to the last name read before it, so the order of records
  // matters; "Main" serves until a first name appears.
  String name = u"Main";
  if (!db.ReadRecords(db.Header.RecCount, read, [&](std::pair<uint32_t, TMemSign>& r) {
        AnsiString n;
        uint8_t k1 = 0, k2 = 0, len = 0;
        TMemSign& s = r.second;
        if (!db.ReadText8(n) || !db.ReadU16(s.ID) || !db.ReadU8(k1) || !db.ReadU8(k2) ||
            !db.ReadU8(len) || !db.ReadU32(s.CRC))
          return false;
        if (!n.empty()) name = AnsiToString(n);
        s.Name = name;
        s.CRCLength = len;
        r.first = uint32_t(k1) * 256 + k2;
        return true;
      })) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  // Takes the key apart again: the high byte is the first signature byte, the low byte the second.
  // File order is kept within a list.
  for (auto& [key, s] : read) SignList(uint8_t(key >> 8), uint8_t(key)).push_back(std::move(s));
  return true;
}

bool TMemScanBase::LoadBinDatabaseFileD(const String& AFileName, bool) {
  // Cleared before opening, so after a failure there are no rules at all rather than those of an
  // earlier load.
  MemDetectBase.clear();
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  std::vector<TMemDetectRec> read;
  if (!db.ReadRecords(db.Header.RecCount, read, [&](TMemDetectRec& r) {
        return db.ReadText8(r.Name) && db.ReadI32(r.SMin) && db.ReadI32(r.SMax) &&
               ReadCriteria(db, r.MainDetect) && ReadCriteria(db, r.DopDetect) &&
               ReadCriteria(db, r.LockDetect);
      })) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  MemDetectBase = std::move(read);
  return true;
}

bool TMemScanBase::ScanBuf(const TBytes& Buf) { return ScanBuf(Buf.data(), Buf.size()); }

bool TMemScanBase::ScanBuf(const uint8_t* Buf, size_t Size) {
  // A buffer too short to scan is not an error. The result is true in every case and does not tell
  // whether something was found.
  if (Size < kMinScanSize || !Buf) return true;
  const size_t last = Size - kMinScanSize;
  if (FSignLists.empty()) return true;
  for (size_t i = 0; i <= last; ++i) {
    const uint16_t key = uint16_t(MemFoldByte(Buf[i]) * 256 + MemFoldByte(Buf[i + 1]));
    // A cheap bit test that spares the map lookup at offsets where no signature can begin.
    // SignList sets the bit along with the list, so the find below cannot miss.
    if (!((FHasSigns[key >> 6] >> (key & 63)) & 1)) continue;
    const TMemSignArray& list = FSignLists.find(key)->second;
    // No real length is -1, so the first signature that fits computes its CRC. Later ones reuse it
    // as long as the length stays the same, which pays off when equal lengths stand together.
    int lastLen = -1;
    uint32_t crc = 0;
    for (const TMemSign& s : list) {
      // The CRC covers the bytes after the two key bytes and may reach exactly to the end: with
      // Size 100 and i 90, length 8 is checked and length 9 is skipped.
      if (i + 2 + s.CRCLength > Size) continue;
      if (int(s.CRCLength) != lastLen) {
        crc = MemSignCRC(Buf + i + 2, s.CRCLength);
        lastLen = s.CRCLength;
      }
      if (crc == s.CRC && OnMemSignFound) OnMemSignFound(s, uint32_t(i));
    }
  }
  return true;
}

Integer TMemScanBase::GetTokenValue(const String& AName, Integer ADefault) const {
  String name = AnsiUpperCase(Trim(AName));
  bool boolForm = false, groupForm = false;
  // The suffix # is removed before $, so both work together only as "$#". With ABC1 = 2 and ABC2 =
  // 3, "abc$" gives 5 and "abc$#" gives 1.
  if (!name.empty() && name.back() == u'#') {
    name.pop_back();
    boolForm = true;
  }
  if (!name.empty() && name.back() == u'$') {
    name.pop_back();
    groupForm = true;
  }
  Integer v;
  if (groupForm) {
    v = NeuroTokenList ? NeuroTokenList->SumByPrefix(name) : 0;
  } else {
    const int i = NeuroTokenList ? NeuroTokenList->IndexOf(name) : -1;
    // The default is returned as it is, not reduced to 0 or 1 by #. A group never uses it: without
    // matching tokens its sum is 0.
    if (i < 0) return ADefault;
    v = NeuroTokenList->Values(i);
  }
  if (boolForm && v != 0) v = 1;
  return v;
}

bool TMemScanBase::CheckCriteria(const TMemDetectCrArray& AList) const {
  // An empty list does not hold, so a rule lacking main or additional criteria can never fire.
  if (AList.empty()) return false;
  for (const auto& c : AList) {
    // A missing token counts as 0, so a criterion such as "equal to 0" holds for a token that was
    // never set.
    const Integer v = GetTokenValue(AnsiToString(c.Token), 0);
    const Integer p = c.CmpPar;
    bool holds;
    switch (c.CmpCode) {
      case 0:
      case 6:
        holds = v == p;
        break;
      case 1:
        holds = v >= p;
        break;
      case 2:
        holds = v <= p;
        break;
      case 3:
        holds = v > p;
        break;
      case 4:
        holds = v < p;
        break;
      case 5:
        holds = v != p;
        break;
      default:
        // An unknown comparison code makes the whole list fail.
        holds = false;
    }
    if (!holds) return false;
  }
  return true;
}

bool TMemScanBase::Detect() {
  bool any = false;
  for (const auto& r : MemDetectBase) {
    // Both lists must hold in full, and a lock list that holds in full suppresses the rule; one
    // lock criterion that fails is enough to let it through. Rules are independent, so one call
    // can report several names.
    if (CheckCriteria(r.MainDetect) && CheckCriteria(r.DopDetect) &&
        (r.LockDetect.empty() || !CheckCriteria(r.LockDetect))) {
      AddSusp(r.Name);
      any = true;
    }
  }
  return any;
}

void TMemScanBase::AddSusp(const String& AVirName) {
  if (OnMemSuspFound) OnMemSuspFound(AVirName);
}

uint32_t TMemScanBase::SignCount() const {
  size_t n = 0;
  for (const auto& [key, l] : FSignLists) n += l.size();
  return uint32_t(n);
}
