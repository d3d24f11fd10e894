/*
 * Records registry state under a backup id before it is changed, and puts it back on request. The
 * AddBackup methods read the registry and hand what they find to AddItem, which appends it to
 * FBackupDB together with the machine examined at that moment; UndoChanges walks the list
 * backwards and writes the old state. SaveBackupDB serializes the list, then deflates, scrambles
 * and sums it; LoadBackupDB undoes these steps in the opposite order. Recording has to come before
 * the change, and the order of the list carries meaning, so entries must not be sorted.
 */
#include "core/zBackupEngine.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <random>

#include "core/zLogSystem.h"
#include "core/zQVTKeys.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "platform/WinReg.h"
#include "rtl/SysUtils.h"

namespace {

// AddItem puts this in front of X1 when the default access flags ask for the 64-bit registry view;
// UndoChanges takes it off again and opens the same view.
const String kX64Marker = u"!X64!";
// A text's length is stored in a 16-bit word, so this is the longest text the format can hold.
constexpr size_t kMaxTextUnits = 65535;
// The record stream of an undo file is never larger than this (a damaged body cannot make the
// reader allocate without bound).
constexpr size_t kMaxBody = size_t(256) << 20;
// Key trees deeper than this are not followed further.
constexpr int kMaxKeyDepth = 512;
constexpr uint8_t kMinQvtVersion[6] = {0x83, 0, 0, 0, 0, 0x20};

// Stored ids are compared with plain ==, so ids are normalized here first: " fix1 " and "FIX1"
// name the same records.
String NormId(const String& AId) { return AnsiUpperCase(Trim(AId)); }

bool SameMachine(const TRecordOrigin& A, const TRecordOrigin& B) {
  return A.Machine == B.Machine && A.Folder == B.Folder && A.Name == B.Name;
}

// Root texts of key records use the short root names.
String ShortRootName(const String& ARoot) {
  String r = ReplaceText(ARoot, u"HKEY_LOCAL_MACHINE", u"HKLM");
  r = ReplaceText(r, u"HKEY_CLASSES_ROOT", u"HKCR");
  r = ReplaceText(r, u"HKEY_CURRENT_USER", u"HKCU");
  return ReplaceText(r, u"HKEY_CURRENT_CONFIG", u"HKCC");
}

// Cuts the marker off in place. Afterwards only the result tells that it was there, so a caller
// that needs the registry view must use it.
bool StripX64(String& AText) {
  if (!StartsText(kX64Marker, AText)) return false;
  AText.erase(0, kX64Marker.size());
  return true;
}

// The generator is seeded once, on the first call. Both bounds are inclusive, so 255 is never
// drawn.
uint8_t RandomCodeNum() {
  static std::mt19937 gen(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return uint8_t(std::uniform_int_distribution<int>(0, 254)(gen));
}

// Writes the length in code units, then the units, all little-endian: "AB" becomes 02 00 41 00 42
// 00. The length is cut to 16 bits, so the caller must have refused longer texts.
void PutText(TBytes& AOut, const String& AText) {
  size_t n = AText.size();
  uint8_t b[2];
  PutLE16(b, uint16_t(n));
  AOut.insert(AOut.end(), b, b + 2);
  for (char16_t ch : AText) {
    PutLE16(b, uint16_t(ch));
    AOut.insert(AOut.end(), b, b + 2);
  }
}

// Bounded reader over the record stream.
struct TRecReader {
  const uint8_t* P;
  size_t N;
  size_t Pos = 0;
  bool Word16(uint16_t& v) {
    // Pos never passes N, so the unsigned subtraction cannot wrap.
    if (N - Pos < 2) return false;
    v = GetLE16(P + Pos);
    Pos += 2;
    return true;
  }
  bool Text(String& s) {
    uint16_t n;
    if (!Word16(n)) return false;
    // Checked before the resize, so a false length allocates nothing. With 7 bytes left, 3 units
    // fit and a length of 4 is refused. The length word is already consumed by then, so reading
    // must stop after a failure.
    if ((N - Pos) / 2 < n) return false;
    s.resize(n);
    for (size_t i = 0; i < n; ++i) s[i] = char16_t(GetLE16(P + Pos + 2 * i));
    Pos += size_t(n) * 2;
    return true;
  }
};

bool DeflateRaw(const TBytes& AIn, TBytes& AOut) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // Negative window bits select raw deflate, without zlib header or trailer; InflateRaw has to use
  // the same setting. The zeroed stream structure selects zlib's default allocators.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // With room for the worst case, a single Z_FINISH call completes the stream; the buffer is then
  // cut to the bytes really written.
  AOut.resize(deflateBound(&zs, uLong(AIn.size())));
  zs.next_in = const_cast<Bytef*>(AIn.data());
  zs.avail_in = uInt(AIn.size());
  zs.next_out = AOut.data();
  zs.avail_out = uInt(AOut.size());
  int rc = deflate(&zs, Z_FINISH);
  AOut.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool InflateRaw(const uint8_t* ASrc, size_t ALen, TBytes& AOut) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  AOut.clear();
  zs.next_in = const_cast<Bytef*>(ASrc);
  zs.avail_in = uInt(ALen);
  int rc = Z_OK;
  uint8_t chunk[65536];
  while (rc != Z_STREAM_END) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    size_t got = sizeof chunk - zs.avail_out;
    // Tested before the chunk is appended, so the output never grows past the limit. The error
    // code makes the function answer false.
    if (AOut.size() + got > kMaxBody) {
      rc = Z_MEM_ERROR;
      break;
    }
    AOut.insert(AOut.end(), chunk, chunk + got);
    if (rc == Z_OK && got == 0 && zs.avail_in == 0) break;  // input ends early
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

String BytesToBackupText(const uint8_t* AData, size_t ASize) {
  String s(ASize, u'\0');
  // Even positions fill the low byte of a unit, odd ones the high byte: 01 02 03 gives the units
  // 0x0201, 0x0003, 0x0000. The text keeps one character per byte so that its length still tells
  // the byte count, odd counts included.
  for (size_t i = 0; i < ASize; ++i)
    s[i / 2] = char16_t(s[i / 2] | (uint16_t(AData[i]) << ((i & 1) * 8)));
  return s;
}

TBytes BackupTextToBytes(const String& AText) {
  TBytes b(AText.size());
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(uint16_t(AText[i / 2]) >> ((i & 1) * 8));
  return b;
}

uint32_t BackupFileChecksum(const uint8_t* AData, size_t ASize) {
  uint32_t sum = 0;
  for (size_t i = 0; i < ASize; ++i) {
    // Leaving the field out gives the same sum before and after the checksum is stored in it, so
    // saving and loading can share this function.
    if (i >= 24 && i < 28) continue;
    sum += uint32_t(i) * AData[i];
  }
  return sum;
}

TZBackupEngine::TZBackupEngine() = default;
TZBackupEngine::~TZBackupEngine() = default;

void TZBackupEngine::SetBackupId(const String& AValue) { FBackupId = NormId(AValue); }

bool TZBackupEngine::Recording(const String& ARoot, const String& AKey) const {
  return FBackupEnabled && StrToRootKey(ARoot) != nullptr && !Trim(AKey).empty();
}

// AReg must already be open on AKey; ARoot and AKey are only copied into the record. An exception
// ends here, so one unreadable value does not stop the recording of the others.
void TZBackupEngine::BackupValue(TRegistry& AReg, const String& ARoot, const String& AKey,
                                 const String& AParamName) {
  try {
    switch (AReg.GetDataType(AParamName)) {
      case rdString:
        AddItem(brString, FBackupId, ARoot, AKey, AParamName,
                AReg.ReadStringDef(AParamName, String()));
        return;
      case rdExpandString:
        AddItem(brExpandString, FBackupId, ARoot, AKey, AParamName,
                AReg.ReadStringDef(AParamName, String()));
        return;
      case rdInteger:
        AddItem(brInteger, FBackupId, ARoot, AKey, AParamName,
                IntToStr(AReg.ReadInteger(AParamName)));
        return;
      default:
        break;
    }
    // Multi-strings, binary and every other type: the raw bytes and the value's real type.
    win::DWORD type = 0, size = 0;
    // The first call passes no buffer and only asks for the size; the second one fetches the data.
    if (win::RegQueryValueExW(AReg.CurrentKey(), AParamName.c_str(), nullptr, &type, nullptr,
                              &size) != win::ERROR_SUCCESS)
      return;
    TBytes data(size);
    if (win::RegQueryValueExW(AReg.CurrentKey(), AParamName.c_str(), nullptr, &type, data.data(),
                              &size) != win::ERROR_SUCCESS)
      return;
    // The second call reports the size it really delivered, which may be smaller if the value
    // changed in between.
    data.resize(size);
    AddItem(type == win::REG_MULTI_SZ ? brMultiString : brBinary, FBackupId, ARoot, AKey,
            AParamName, BytesToBackupText(data.data(), data.size()));
  } catch (...) {
  }
}

bool TZBackupEngine::AddBackupChangeParam(const String& ARoot, const String& AKey,
                                          const String& AParamName) {
  if (!Recording(ARoot, AKey)) return false;
  try {
    TRegistry reg;
    if (!SetRootKeyByName(reg, ARoot)) return false;
    if (!reg.OpenKeyReadOnly(AKey)) return false;
    // A value that is missing now must be missing again after the undo, so its absence is recorded
    // too. If the key cannot be opened, nothing is recorded.
    if (!reg.ValueExists(AParamName))
      AddItem(brNoValue, FBackupId, ARoot, AKey, AParamName, String());
    else
      BackupValue(reg, ARoot, AKey, AParamName);
  } catch (...) {
  }
  return false;
}

bool TZBackupEngine::AddBackupDeleteParam(const String& ARoot, const String& AKey,
                                          const String& AParamName) {
  if (!Recording(ARoot, AKey)) return false;
  try {
    TRegistry reg;
    if (!SetRootKeyByName(reg, ARoot)) return false;
    // Deleting a value that does not exist changes nothing, so that case needs no record.
    if (reg.OpenKeyReadOnly(AKey) && reg.ValueExists(AParamName))
      BackupValue(reg, ARoot, AKey, AParamName);
  } catch (...) {
  }
  return false;
}

bool TZBackupEngine::AddBackupCreateKey(const String& ARoot, const String& AKey) {
  if (!Recording(ARoot, AKey)) return false;
  try {
    TRegistry reg;
    if (!SetRootKeyByName(reg, ARoot)) return false;
    // Only a missing key is recorded. A record for an existing key would make the undo delete a
    // key, with its contents, that was there before.
    if (!reg.KeyExists(AKey))
      AddItem(brDeleteKey, FBackupId, ShortRootName(ARoot), AKey, String(), String());
  } catch (...) {
  }
  return false;
}

bool TZBackupEngine::AddBackupDeleteKey(const String& ARoot, const String& AKey) {
  if (!Recording(ARoot, AKey)) return false;
  try {
    TRegistry reg;
    if (!SetRootKeyByName(reg, ARoot)) return false;
    if (reg.KeyExists(AKey)) BackupRegKey(ARoot, AKey);
  } catch (...) {
  }
  return false;
}

// Replay runs backwards, so a subkey's values are written before the records of its parent. That
// works because UndoChanges creates the key when it writes a value; the brCreateKey record brings
// back keys that hold no values.
void TZBackupEngine::BackupKeyTree(const String& ARoot, const String& AKey, int ADepth) {
  if (ADepth > kMaxKeyDepth) return;
  TStringList subkeys;
  try {
    TRegistry reg;
    if (!SetRootKeyByName(reg, ARoot) || !reg.OpenKeyReadOnly(AKey)) return;
    AddItem(brCreateKey, FBackupId, ShortRootName(ARoot), AKey, String(), String());
    TStringList values;
    reg.GetValueNames(values);
    for (int i = 0; i < values.Count(); ++i) BackupValue(reg, ARoot, AKey, values[i]);
    reg.GetKeyNames(subkeys);
  } catch (...) {
    return;
  }
  // Avoids a doubled separator: both "Software" and "Software\" lead to "Software\Sub".
  bool delim = !AKey.empty() && (AKey.back() == u'\\' || AKey.back() == u'/');
  for (int i = 0; i < subkeys.Count(); ++i)
    if (!subkeys[i].empty())  // an empty name would open the key itself again
      BackupKeyTree(ARoot, delim ? AKey + subkeys[i] : AKey + u"\\" + subkeys[i], ADepth + 1);
}

bool TZBackupEngine::BackupRegKey(const String& ARoot, const String& AKey) {
  if (!FBackupEnabled || AKey.empty()) return false;
  // An unknown root records nothing, yet the answer is still true.
  if (StrToRootKey(ARoot) != nullptr) BackupKeyTree(ARoot, AKey, 0);
  return true;
}

bool TZBackupEngine::AddScripts(const String& ACheckScript, const String& AUndoScript,
                                const String& AEndUndoScript) {
  if (!FBackupEnabled) return false;
  return AddorReplaceItem(brScripts, FBackupId, ACheckScript, AUndoScript, AEndUndoScript,
                          String());
}

bool TZBackupEngine::AddItem(Word ARecType, const String& ABackupId, const String& AX1,
                             const String& AX2, const String& AX3, const String& AX4) {
  try {
    auto rec = std::make_unique<TBackupRec>();
    rec->RecType = ARecType;
    // The marker goes in front of X1 for each record type, script records included, where X1 is
    // the check script and not a root.
    rec->X1 = (RegDefaultExtAccesFlags & win::KEY_WOW64_64KEY) ? kX64Marker + AX1 : AX1;
    rec->X2 = AX2;
    rec->X3 = AX3;
    rec->X4 = AX4;
    // The machine is fixed at the time of recording, so examining another one later does not
    // change whom the record belongs to.
    FBackupDB.push_back({NormId(ABackupId), std::move(rec), ExaminedMachineOrigin()});
    return true;
  } catch (...) {
    return false;
  }
}

bool TZBackupEngine::AddorReplaceItem(Word ARecType, const String& ABackupId, const String& AX1,
                                      const String& AX2, const String& AX3, const String& AX4) {
  String id = NormId(ABackupId);
  // The first match keeps its place in the list and only its texts are replaced. Without a match a
  // new record is appended.
  for (auto& e : FBackupDB)
    if (e.BackupId == id && e.Rec->RecType == ARecType) {
      e.Rec->X1 = AX1;
      e.Rec->X2 = AX2;
      e.Rec->X3 = AX3;
      e.Rec->X4 = AX4;
      return true;
    }
  return AddItem(ARecType, id, AX1, AX2, AX3, AX4);
}

bool TZBackupEngine::BackUpExists(const String& ABackupId) const {
  String id = NormId(ABackupId);
  if (id.empty()) return false;
  for (auto& e : FBackupDB)
    if (e.BackupId == id) return true;
  return false;
}

std::vector<TRecordOrigin> TZBackupEngine::MachinesOf(const String& ABackupId) const {
  const String id = NormId(ABackupId);
  std::vector<TRecordOrigin> machines;
  for (const auto& e : FBackupDB)
    if (e.BackupId == id &&
        std::none_of(machines.begin(), machines.end(),
                     [&](const TRecordOrigin& m) { return SameMachine(m, e.Machine); }))
      machines.push_back(e.Machine);
  return machines;
}

bool TZBackupEngine::DeleteChanges(const String& ABackupId) {
  String id = NormId(ABackupId);
  std::erase_if(FBackupDB,
                [&](const TEntry& e) { return e.BackupId == id && IsExaminedMachine(e.Machine); });
  return true;
}

void TZBackupEngine::TakeRecords(TZBackupEngine& AFrom, int AFirst) {
  // A store cannot take from itself: appending could reallocate the vector that the iterators
  // point into.
  if (&AFrom == this || AFirst < 0 || AFirst >= AFrom.Count()) return;
  auto first = AFrom.FBackupDB.begin() + AFirst;
  std::move(first, AFrom.FBackupDB.end(), std::back_inserter(FBackupDB));
  // The moved entries hold null record pointers, which other methods dereference, so they have to
  // leave the source at once.
  AFrom.FBackupDB.erase(first, AFrom.FBackupDB.end());
}

void TZBackupEngine::CopyRecords(const TZBackupEngine& AFrom, int AFirst) {
  // Copying from itself would never end, since each append also raises the size the loop runs to.
  if (&AFrom == this || AFirst < 0) return;
  for (size_t i = size_t(AFirst); i < AFrom.FBackupDB.size(); ++i)
    FBackupDB.push_back({AFrom.FBackupDB[i].BackupId,
                         std::make_unique<TBackupRec>(*AFrom.FBackupDB[i].Rec),
                         AFrom.FBackupDB[i].Machine});
}

bool TZBackupEngine::DeleteItem(Integer AIndx) {
  if (AIndx < 0 || AIndx >= Integer(FBackupDB.size())) return false;
  FBackupDB.erase(FBackupDB.begin() + AIndx);
  return true;
}

bool TZBackupEngine::ClearDB() {
  FBackupDB.clear();
  return true;
}

bool TZBackupEngine::SaveBackupDB(TMemoryStream& AStream) {
  AStream.Clear();
  TBytes body;
  int32_t count = 0;
  // Appends one record: the type word, then the id and X1 to X4. LoadBackupDB reads them in
  // exactly this order.
  auto put = [&](Word AType, const String* const(&ATexts)[5]) {
    uint8_t t[2];
    PutLE16(t, AType);
    body.insert(body.end(), t, t + 2);
    for (const String* s : ATexts) PutText(body, *s);
    // Machine records are counted as well, because the loader's loop runs over both kinds.
    ++count;
  };
  // The machine said for each id so far: a machine record goes before the first record of an id
  // and wherever the machine of its records changes.
  std::vector<std::pair<String, TRecordOrigin>> said;
  for (auto& e : FBackupDB) {
    const TBackupRec& r = *e.Rec;
    const String* texts[] = {&e.BackupId, &r.X1, &r.X2, &r.X3, &r.X4};
    bool fits = true;
    for (const String* s : texts)
      if (s->size() > kMaxTextUnits) fits = false;
    if (!fits) {
      AddToDebugLog(u"SaveBackupDB: record of " + e.BackupId + u" left out, a text is too long");
      continue;
    }
    auto at = std::find_if(said.begin(), said.end(),
                           [&](const auto& p) { return p.first == e.BackupId; });
    const bool known = at != said.end();
    // A known id needs a machine record only when its machine changes; a new id needs one unless
    // the machine is Unknown, which is what the loader assumes anyway. Two records made on the
    // host and a third on an image are saved as machine, record, record, machine, record.
    if (known ? !SameMachine(at->second, e.Machine)
              : e.Machine.Machine != TRecordMachine::Unknown) {
      const String kind = RecordMachineWord(e.Machine.Machine), empty;
      const String* machine[] = {&e.BackupId, &kind, &e.Machine.Folder, &e.Machine.Name, &empty};
      if (e.Machine.Folder.size() <= kMaxTextUnits && e.Machine.Name.size() <= kMaxTextUnits) {
        put(brMachine, machine);
        if (known)
          at->second = e.Machine;
        else
          said.emplace_back(e.BackupId, e.Machine);
      }
    }
    put(r.RecType, texts);
  }
  TBytes packed;
  if (!DeflateRaw(body, packed)) return false;

  TBytes file(kBackupFileHeaderSize + packed.size());
  std::memcpy(file.data(), "BACKUP", 6);
  PutLEDouble(file.data() + 6, Now());
  std::memcpy(file.data() + 14, kMinQvtVersion, 6);
  PutLE32(file.data() + 20, uint32_t(count));
  PutLE32(file.data() + 24, 0);
  uint8_t code = RandomCodeNum();
  file[28] = code;
  for (size_t i = 0; i < packed.size(); ++i) {
    // The transform depends on the position in the file, not in the packed data, so the first
    // packed byte has position 29. The loader must count the same way.
    uint32_t pos = uint32_t(kBackupFileHeaderSize + i);
    file[pos] = qvtkeys::BackupScrambleByte(packed[i], pos, code);
  }
  // Comes last, because the sum covers the header and the scrambled body as they are written.
  PutLE32(file.data() + 24, BackupFileChecksum(file.data(), file.size()));
  AStream.WriteBuffer(file.data(), Int64(file.size()));
  AStream.SetPosition(0);
  return true;
}

bool TZBackupEngine::LoadBackupDB(TMemoryStream& AStream) {
  FLastError.clear();
  const uint8_t* data = AStream.Memory();
  size_t size = size_t(AStream.Size());
  if (size < kBackupFileHeaderSize) {
    FLastError = u"undo file too short";
    AddToDebugLog(u"LoadBackupDB: " + FLastError);
    return false;
  }
  TBackupFileHeader h;
  h.Sign.assign(reinterpret_cast<const char*>(data), 6);
  h.DateTime = GetLEDouble(data + 6);
  std::memcpy(h.MinQvtVersion, data + 14, 6);
  h.RecCount = int32_t(GetLE32(data + 20));
  h.CRC = GetLE32(data + 24);
  h.code_num = data[28];
  // Checked on the bytes as stored, before anything is descrambled or inflated.
  if (BackupFileChecksum(data, size) != h.CRC) {
    FLastError = u"undo file checksum mismatch";
    AddToDebugLog(u"LoadBackupDB: " + FLastError);
    return false;
  }
  TBytes packed(data + kBackupFileHeaderSize, data + size);
  for (size_t i = 0; i < packed.size(); ++i) {
    uint32_t pos = uint32_t(kBackupFileHeaderSize + i);
    packed[i] = qvtkeys::BackupDescrambleByte(packed[i], pos, h.code_num);
  }
  TBytes body;
  if (!InflateRaw(packed.data(), packed.size(), body)) {
    FLastError = u"undo file body damaged";
    AddToDebugLog(u"LoadBackupDB: " + FLastError);
    return false;
  }
  // The body must hold exactly the records the header counts: a body that ends early, or has
  // bytes after the last record, is a damaged file (a damaged body can inflate by chance), and it
  // never replaces the records held.
  std::vector<TEntry> records;
  std::vector<std::pair<String, TRecordOrigin>> machines;  // the machine of each id's records
  TRecReader rd{body.data(), body.size()};
  // A negative count skips the loop and is reported as damaged records.
  bool complete = h.RecCount >= 0;
  for (int32_t i = 0; complete && i < h.RecCount; ++i) {
    uint16_t type = 0;
    String id;
    auto rec = std::make_unique<TBackupRec>();
    // The && chain stops at the first failed read, so nothing is read from a position that is no
    // longer at a field start.
    complete = rd.Word16(type) && rd.Text(id) && rd.Text(rec->X1) && rd.Text(rec->X2) &&
               rd.Text(rec->X3) && rd.Text(rec->X4);
    rec->RecType = type;
    if (!complete) break;
    id = NormId(id);
    auto at = std::find_if(machines.begin(), machines.end(),
                           [&](const auto& p) { return p.first == id; });
    // Machine records only set the origin for later records of their id and are not kept. A file
    // with one machine record and three others has a RecCount of 4, while Count() gives 3.
    if (type == brMachine) {
      // Saved as held: a machine held in memory (no folder) is named as one.
      const TRecordOrigin m = RecordOriginOf(rec->X1, rec->X2, rec->X3, true);
      if (at != machines.end())
        at->second = m;
      else
        machines.emplace_back(id, m);
      continue;
    }
    // Without an earlier machine record the origin stays at its default, Unknown.
    records.push_back({id, std::move(rec), at != machines.end() ? at->second : TRecordOrigin()});
  }
  if (!complete || rd.Pos != body.size()) {
    FLastError = u"undo file records damaged";
    AddToDebugLog(u"LoadBackupDB: " + FLastError);
    return false;
  }
  // Reached only when the whole file was read, so a failed load leaves both the records and the
  // header of the last good load in place.
  FBackupDB = std::move(records);
  BackupFileHeader = h;
  return true;
}

bool TZBackupEngine::SetRootKeyByName(TRegistry& Reg, const String& AName) {
  win::HKEY root = StrToRootKey(AName);
  if (root == nullptr) return false;
  Reg.SetRootKey(root);
  return true;
}

Cardinal TZBackupEngine::UndoChanges(const String& ABackupId, bool ADeleteItems) {
  String id = NormId(ABackupId);
  String endUndo;
  for (auto& e : FBackupDB) {
    if (e.BackupId != id || e.Rec->RecType != brScripts || !IsExaminedMachine(e.Machine)) continue;
    TBackupRec& r = *e.Rec;
    // The marker that AddItem added would otherwise become part of the script text. This changes
    // the stored record itself; a second call finds no marker and does nothing.
    StripX64(r.X1);
    if (!Trim(r.X1).empty() && FOnCallScript) {
      Cardinal res = FOnCallScript(r.X1 + u" begin OutRes := IntToStr(Check); end.");
      // A non-zero check result ends the undo before any record is replayed or deleted.
      if (res != 0) return res;
    }
    // An undo script takes the place of the registry replay: its result is returned at once, and
    // ADeleteItems has no effect on this path.
    if (!Trim(r.X2).empty() && FOnCallScript)
      return FOnCallScript(r.X2 + u" begin OutRes := IntToStr(DoUndo); end.");
    endUndo = r.X3;
  }

  int errors = 0;
  // Newest first matters when a value was changed twice: going from 1 to 2 to 3 recorded 1 and
  // then 2, so the replay writes 2 and then 1 and ends at the original. Testing before
  // decrementing lets the unsigned index reach 0 without wrapping.
  for (size_t i = FBackupDB.size(); i-- > 0;) {
    const TEntry& e = FBackupDB[i];
    if (e.BackupId != id || !IsExaminedMachine(e.Machine)) continue;
    const TBackupRec& r = *e.Rec;
    try {
      TRegistry reg;
      String root = r.X1;
      // Opens the view the record was made in; otherwise the undo could write to the other half of
      // a redirected key.
      reg.ExtAccesFlags = StripX64(root) ? win::KEY_WOW64_64KEY : win::KEY_WOW64_32KEY;
      reg.SetAccess(win::KEY_ALL_ACCESS);
      switch (r.RecType) {
        case brCreateKey:
          if (!SetRootKeyByName(reg, root)) {
            ++errors;
            break;
          }
          reg.CreateKey(r.X2);
          break;
        case brNoValue:
          if (!SetRootKeyByName(reg, root)) {
            ++errors;
            break;
          }
          // The key is opened without creating it: if it is gone, the value is gone too.
          if (reg.OpenKey(r.X2, false) && reg.ValueExists(r.X3)) reg.DeleteValue(r.X3);
          break;
        case brInteger:
        case brString:
        case brExpandString:
        case brMultiString:
        case brBinary: {
          // Creates the key if it is missing, which restoring a deleted tree relies on.
          if (!SetRootKeyByName(reg, root) || !reg.OpenKey(r.X2, true)) {
            ++errors;
            break;
          }
          if (reg.ValueExists(r.X3)) reg.DeleteValue(r.X3);
          if (r.RecType == brInteger)
            reg.WriteInteger(r.X3, StrToInt(r.X4));
          else if (r.RecType == brString)
            reg.WriteString(r.X3, r.X4);
          else if (r.RecType == brExpandString)
            reg.WriteExpandString(r.X3, r.X4);
          else {
            TBytes bytes = BackupTextToBytes(r.X4);
            win::DWORD type = r.RecType == brMultiString ? win::REG_MULTI_SZ : win::REG_BINARY;
            if (win::RegSetValueExW(reg.CurrentKey(), r.X3.c_str(), 0, type, bytes.data(),
                                    win::DWORD(bytes.size())) != win::ERROR_SUCCESS)
              ++errors;
          }
          break;
        }
        case brDeleteKey:
          if (!SetRootKeyByName(reg, root)) {
            ++errors;
            break;
          }
          if (reg.KeyExists(r.X2)) reg.DeleteKey(r.X2);
          break;
        // Script records end up here; the first loop has already dealt with them.
        default:
          break;
      }
    } catch (...) {
      // A record that throws is counted, and the older ones are still replayed.
      ++errors;
    }
  }

  Cardinal result = 0;
  // Runs after the registry has been restored, so the script sees the old state.
  if (!Trim(endUndo).empty() && FOnCallScript)
    result = FOnCallScript(endUndo + u" begin OutRes := IntToStr(DoUndo); end.");
  if (ADeleteItems) DeleteChanges(id);
  // Failed records show up only in this log line; the returned value comes from the script alone.
  AddToDebugLog(u"UndoChanges ID=" + id + u", error count=" + IntToStr(errors));
  return result;
}
