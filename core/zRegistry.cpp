/*
 * Wraps the Win32 registry calls in an object that holds one open key, and keeps back log lines
 * about registry changes until the hive they touched is on disk. A path goes through ResolvePath,
 * which decides between root and current key and may put a user SID in front; ChangeKey then takes
 * over the opened handle and the value methods work on it. Typed reads and writes pass through
 * GetData and PutData, which throw on failure. Tree copies and deletes make other handles current
 * for a while and put the old one back on leaving. LogRegistryChange queues lines under a mutex,
 * and CommitMachineRegistry flushes the registry before it releases them.
 */
#include "core/zRegistry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/zLogSystem.h"
#include "core/zRunShortfalls.h"
#include "platform/Machine.h"
#include "platform/RegistryStore.h"

using namespace win;

// Copied into each TRegistry by its constructor, so a change here reaches only objects made
// afterwards.
Cardinal RegDefaultExtAccesFlags = 0;
// Read by the constructor. When set, HKEY_CURRENT_USER is served from this user's branch of
// HKEY_USERS.
String RegDefaultUserSID;
// The stand-in offers RegDeleteKeyExW on every machine; tests clear the entry for the old path.
TRegDeleteKeyExW RegDeleteKeyExWEntry = &win::RegDeleteKeyExW;

namespace {

[[noreturn]] void ReadError(const String& Name) {
  throw ERegistryException(u"Invalid data type for '" + Name + u"'");
}

// An empty path counts as relative and so names the current key, or the root when no key is open.
bool IsRelative(const String& Value) { return !(!Value.empty() && Value[0] == u'\\'); }

// Far-East locales report name lengths in bytes of the multi-byte form.
bool FarEastLocale() {
  int cp = platform::Current().os.ansiCodePage;
  return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// The pointer lives only as long as the string, so callers keep the resolved path in a local
// variable during the API call.
const char16_t* NamePtr(const String& s) { return s.c_str(); }

// Closes a key opened for a copy when the copy leaves.
struct KeyCloser {
  HKEY k;
  // Runs also when a copy step throws or skips to the next subkey, so handles do not pile up
  // during the recursion.
  ~KeyCloser() { RegCloseKey(k); }
};

}  // namespace

// A type without a case, such as REG_QWORD, becomes rdUnknown; the string and integer readers
// refuse that, ReadBinaryData accepts it.
TRegDataType DataTypeToRegData(DWORD value) {
  switch (value) {
    case REG_SZ:
      return rdString;
    case REG_EXPAND_SZ:
      return rdExpandString;
    case REG_DWORD:
      return rdInteger;
    case REG_BINARY:
      return rdBinary;
    case REG_MULTI_SZ:
      return rdMultyString;
    default:
      return rdUnknown;
  }
}

DWORD RegDataToDataType(TRegDataType value) {
  switch (value) {
    case rdString:
      return REG_SZ;
    case rdExpandString:
      return REG_EXPAND_SZ;
    case rdInteger:
      return REG_DWORD;
    case rdBinary:
      return REG_BINARY;
    case rdMultyString:
      return REG_MULTI_SZ;
    default:
      return REG_NONE;
  }
}

TRegistry::TRegistry() {
  FAutoreplaceKeyMode = false;
  // Must be set before SetRootKey, which decides by it whether to redirect the root.
  FUserSID = RegDefaultUserSID;
  SetRootKey(HKEY_CURRENT_USER);
  ExtAccesFlags = RegDefaultExtAccesFlags;
  // FAccess is the mask for OpenKey and GetKey, while CreateKey asks for full access by itself.
  FAccess = ExtAccesFlags | KEY_ALL_ACCESS;
  FLazyWrite = true;
}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::CloseKey() {
  if (FCurrentKey) {
    // The flush needs a live handle, so it comes before the close. With FLazyWrite set, the system
    // chooses when to write.
    if (!FLazyWrite) RegFlushKey(FCurrentKey);
    RegCloseKey(FCurrentKey);
    FCurrentKey = nullptr;
    FCurrentPath.clear();
  }
}

// With FUserSID "S-1-5-21-1", HKEY_CURRENT_USER becomes HKEY_USERS and ResolvePath turns
// "\Software" into "S-1-5-21-1\Software". Other roots are taken as given, and the flag is cleared
// first so that no SID is put before their paths.
void TRegistry::SetRootKey(HKEY Value) {
  FAutoreplaceKeyMode = false;
  FRootKey = Value;
  if (Value == HKEY_CURRENT_USER && !FUserSID.empty()) {
    FRootKey = HKEY_USERS;
    FAutoreplaceKeyMode = true;
  }
  // The open key belongs to the former root, so relative paths must not go on resolving against
  // it.
  CloseKey();
}

// Takes ownership of Value and closes the previous key. Callers open Value and build Path
// beforehand, because a relative open still needs the old handle and CloseKey empties
// FCurrentPath.
void TRegistry::ChangeKey(HKEY Value, const String& Path) {
  CloseKey();
  FCurrentKey = Value;
  FCurrentPath = Path;
}

HKEY TRegistry::GetBaseKey(bool Relative) const {
  return (FCurrentKey == nullptr || !Relative) ? FRootKey : FCurrentKey;
}

// Returns the path without its leading backslash, as the API expects, and reports through Relative
// which base it belongs to. Callers pass the same Relative to GetBaseKey, otherwise path and base
// no longer match.
String TRegistry::ResolvePath(const String& Key, bool& Relative) const {
  String S = Key;
  Relative = IsRelative(S);
  if (!Relative) S.erase(0, 1);
  // Paths taken from an open key are already below the user's hive.
  if (FAutoreplaceKeyMode && GetBaseKey(Relative) == FRootKey) S = FUserSID + u"\\" + S;
  return S;
}

// Leaves the current key alone and returns a handle that the caller must close, or null on
// failure. The rights come from FAccess, which KeyExists narrows for the length of its call.
HKEY TRegistry::GetKey(const String& Key) {
  bool Relative;
  String S = ResolvePath(Key, Relative);
  HKEY Result = nullptr;
  if (RegOpenKeyExW(GetBaseKey(Relative), NamePtr(S), 0, FAccess, &Result) != ERROR_SUCCESS)
    Result = nullptr;
  return Result;
}

// An existing key counts as success. Failure is thrown, so the result is never false, and the
// current key stays as it was.
bool TRegistry::CreateKey(const String& Key) {
  bool Relative;
  String S = ResolvePath(Key, Relative);
  HKEY TempKey = nullptr;
  DWORD Disposition = 0;
  bool Result = RegCreateKeyExW(GetBaseKey(Relative), NamePtr(S), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, ExtAccesFlags | KEY_ALL_ACCESS, nullptr,
                                &TempKey, &Disposition) == ERROR_SUCCESS;
  if (Result)
    RegCloseKey(TempKey);
  else
    throw ERegistryException(u"Failed to create key " + Key);
  return Result;
}

bool TRegistry::OpenKey(const String& Key, bool CanCreate) {
  bool Relative;
  String S = ResolvePath(Key, Relative);
  HKEY TempKey = nullptr;
  bool Result;
  // An empty path means the base key itself, which can only be opened, so CanCreate is ignored for
  // it.
  if (!CanCreate || S.empty()) {
    Result = RegOpenKeyExW(GetBaseKey(Relative), NamePtr(S), 0, FAccess, &TempKey) == ERROR_SUCCESS;
  } else {
    DWORD Disposition = 0;
    Result = RegCreateKeyExW(GetBaseKey(Relative), NamePtr(S), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             FAccess, nullptr, &TempKey, &Disposition) == ERROR_SUCCESS;
  }
  if (Result) {
    // Below an open "Software", the key "Run" gives the path "Software\Run". This has to happen
    // before ChangeKey clears FCurrentPath.
    if (FCurrentKey != nullptr && Relative) S = FCurrentPath + u"\\" + S;
    ChangeKey(TempKey, S);
  }
  return Result;
}

bool TRegistry::OpenKeyReadOnly(const String& Key) {
  bool Relative;
  String S = ResolvePath(Key, Relative);
  // Ordered from most to fewest rights: the second mask does without change notification, the
  // third also without listing subkeys. A key opened by the third may therefore give its values
  // but not its subkey names.
  const Cardinal masks[] = {KEY_READ, READ_CONTROL | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
                            KEY_QUERY_VALUE};
  for (Cardinal mask : masks) {
    HKEY TempKey = nullptr;
    if (RegOpenKeyExW(GetBaseKey(Relative), NamePtr(S), 0, mask | ExtAccesFlags, &TempKey) ==
        ERROR_SUCCESS) {
      SetAccess(mask);
      if (FCurrentKey != nullptr && Relative) S = FCurrentPath + u"\\" + S;
      ChangeKey(TempKey, S);
      return true;
    }
  }
  return false;
}

// Works from the bottom up, since the API refuses to delete a key that still has subkeys. Failures
// of child deletions are not collected; a child that remains makes the deletion of its parent
// fail, and that gives the false result.
bool TRegistry::DeleteKey(const String& Key) {
  bool Relative;
  String S = ResolvePath(Key, Relative);
  HKEY OldKey = FCurrentKey;
  HKEY DelKey = GetKey(Key);
  if (DelKey != nullptr) {
    // The old current key must be back before the final delete below, where GetBaseKey is asked
    // again for the parent of S. The end of the enclosing block sees to that, also after an
    // exception.
    struct Restore {
      TRegistry* self;
      HKEY old, del;
      ~Restore() {
        self->SetCurrentKey(old);
        RegCloseKey(del);
      }
    } restore{this, OldKey, DelKey};
    SetCurrentKey(DelKey);
    TRegKeyInfo Info;
    if (GetKeyInfo(Info)) {
      std::vector<char16_t> buf(size_t(Info.MaxSubKeyLen) + 1);
      // Counts down because each deletion moves later subkeys forward. Of three subkeys, 2, 1 and
      // 0 are removed in turn; counting up, the second step would pass over one.
      for (Integer I = Info.NumSubKeys - 1; I >= 0; --I) {
        // On entry the length includes room for the ending zero, on return it does not, so it is
        // set anew for each call.
        DWORD Len = DWORD(Info.MaxSubKeyLen + 1);
        if (RegEnumKeyExW(DelKey, DWORD(I), buf.data(), &Len, nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS)
          DeleteKey(String(buf.data(), Len));
      }
    }
  }
  // The extended call also takes the access flags, so the key is deleted in the view it was opened
  // in; RegDeleteKeyW has no parameter for them.
  if (RegDeleteKeyExWEntry)
    return RegDeleteKeyExWEntry(GetBaseKey(Relative), NamePtr(S), ExtAccesFlags, 0) ==
           ERROR_SUCCESS;
  return RegDeleteKeyW(GetBaseKey(Relative), NamePtr(S)) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(const String& Name) {
  return RegDeleteValueW(FCurrentKey, NamePtr(Name)) == ERROR_SUCCESS;
}

bool TRegistry::GetKeyInfo(TRegKeyInfo& Value) {
  Value = TRegKeyInfo();
  DWORD subKeys = 0, maxSub = 0, values = 0, maxValue = 0, maxData = 0;
  bool Result =
      RegQueryInfoKeyW(FCurrentKey, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                       &maxValue, &maxData, nullptr, &Value.FileTime) == ERROR_SUCCESS;
  if (!Result) {
    // A failed query leaves a cleared record, so callers that ignore the result see zero counts.
    Value = TRegKeyInfo();
    return false;
  }
  Value.NumSubKeys = Integer(subKeys);
  Value.MaxSubKeyLen = Integer(maxSub);
  Value.NumValues = Integer(values);
  Value.MaxValueLen = Integer(maxValue);
  Value.MaxDataLen = Integer(maxData);
  // Doubles only the name lengths, which serve as buffer sizes: 20 becomes 40. The counts that
  // drive the loops stay as reported.
  if (FarEastLocale()) {
    Value.MaxSubKeyLen *= 2;
    Value.MaxValueLen *= 2;
  }
  return true;
}

// The list is empty both for a key without subkeys and when the key cannot be queried. Names that
// fail to enumerate are skipped.
void TRegistry::GetKeyNames(TStrings& Strings) {
  Strings.Clear();
  TRegKeyInfo Info;
  if (!GetKeyInfo(Info)) return;
  std::vector<char16_t> S(size_t(Info.MaxSubKeyLen) + 1);
  for (Integer I = 0; I < Info.NumSubKeys; ++I) {
    DWORD Len = DWORD(Info.MaxSubKeyLen + 1);
    if (RegEnumKeyExW(FCurrentKey, DWORD(I), S.data(), &Len, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS)
      Strings.Add(String(S.data(), Len));
  }
}

void TRegistry::GetValueNames(TStrings& Strings) {
  Strings.Clear();
  TRegKeyInfo Info;
  if (!GetKeyInfo(Info)) return;
  std::vector<char16_t> S(size_t(Info.MaxValueLen) + 1);
  for (Integer I = 0; I < Info.NumValues; ++I) {
    DWORD Len = DWORD(Info.MaxValueLen + 1);
    if (RegEnumValueW(FCurrentKey, DWORD(I), S.data(), &Len, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS)
      Strings.Add(String(S.data(), Len));
  }
}

// Asks without a buffer, which yields type and size in bytes but no data. On failure the type is
// rdUnknown and the size 0.
bool TRegistry::GetDataInfo(const String& ValueName, TRegDataInfo& Value) {
  Value = TRegDataInfo();
  DWORD DataType = 0, DataSize = 0;
  bool Result = RegQueryValueExW(FCurrentKey, NamePtr(ValueName), nullptr, &DataType, nullptr,
                                 &DataSize) == ERROR_SUCCESS;
  Value.RegData = DataTypeToRegData(DataType);
  Value.DataSize = Integer(DataSize);
  return Result;
}

// -1 means the value cannot be queried, 0 that it exists without data.
Integer TRegistry::GetDataSize(const String& ValueName) {
  TRegDataInfo Info;
  return GetDataInfo(ValueName, Info) ? Info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(const String& ValueName) {
  TRegDataInfo Info;
  return GetDataInfo(ValueName, Info) ? Info.RegData : rdUnknown;
}

bool TRegistry::ValueExists(const String& Name) {
  TRegDataInfo Info;
  return GetDataInfo(Name, Info);
}

// Asks only for reading rights, so a key the user may not write still counts as existing. FAccess
// is put back on leaving.
bool TRegistry::KeyExists(const String& Key) {
  Cardinal OldAccess = FAccess;
  struct Restore {
    Cardinal& access;
    Cardinal old;
    ~Restore() { access = old; }
  } restore{FAccess, OldAccess};
  FAccess = ExtAccesFlags | READ_CONTROL | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  HKEY TempKey = GetKey(Key);
  if (TempKey != nullptr) RegCloseKey(TempKey);
  return TempKey != nullptr;
}

// BufSize is in bytes and is a hard limit: a larger value throws instead of being cut. Returns the
// bytes actually read.
Integer TRegistry::GetData(const String& Name, void* Buffer, Integer BufSize,
                           TRegDataType& RegData) {
  DWORD DataType = REG_NONE;
  DWORD Size = DWORD(BufSize);
  if (RegQueryValueExW(FCurrentKey, NamePtr(Name), nullptr, &DataType, static_cast<BYTE*>(Buffer),
                       &Size) != ERROR_SUCCESS)
    throw ERegistryException(u"Failed to get data for '" + Name + u"'");
  RegData = DataTypeToRegData(DataType);
  return Integer(Size);
}

void TRegistry::PutData(const String& Name, const void* Buffer, Integer BufSize,
                        TRegDataType RegData) {
  DWORD DataType = RegDataToDataType(RegData);
  if (RegSetValueExW(FCurrentKey, NamePtr(Name), 0, DataType, static_cast<const BYTE*>(Buffer),
                     DWORD(BufSize)) != ERROR_SUCCESS)
    throw ERegistryException(u"Failed to set data for '" + Name + u"'");
}

void TRegistry::WriteString(const String& Name, const String& Value) {
  // The size is in bytes of UTF-16 and includes the ending zero: "ab" is stored as 6 bytes.
  PutData(Name, Value.c_str(), Integer((Value.size() + 1) * 2), rdString);
}

void TRegistry::WriteExpandString(const String& Name, const String& Value) {
  PutData(Name, Value.c_str(), Integer((Value.size() + 1) * 2), rdExpandString);
}

// Adds a single zero at the end, so Value must already close each item with its own. The items "a"
// and "b", passed as four characters, are stored as 10 bytes with the double zero that ends such a
// list.
void TRegistry::WriteMultySZString(const String& Name, const String& Value) {
  PutData(Name, Value.c_str(), Integer((Value.size() + 1) * 2), rdMultyString);
}

void TRegistry::WriteInteger(const String& Name, Integer Value) {
  uint8_t b[4];
  // REG_DWORD is stored with the low byte first, whatever the byte order of the host.
  PutLE32(b, uint32_t(Value));
  PutData(Name, b, 4, rdInteger);
}

void TRegistry::WriteBinaryData(const String& Name, const void* Buffer, Integer BufSize) {
  PutData(Name, Buffer, BufSize, rdBinary);
}

// A missing or empty value gives an empty string, while a value of another type throws. So does
// one that grows between the size query and the read.
String TRegistry::ReadString(const String& Name) {
  Integer Len = GetDataSize(Name);
  if (Len <= 0) return String();
  // The whole value is read; an odd last byte is not part of a character.
  std::vector<char16_t> buf((size_t(Len) + 1) / 2 + 1, u'\0');
  TRegDataType RegData;
  GetData(Name, buf.data(), Len, RegData);
  if (RegData != rdString && RegData != rdExpandString) ReadError(Name);
  String Result(buf.data(), size_t(Len) / 2);
  if (auto z = Result.find(u'\0'); z != String::npos) Result.resize(z);
  return Result;
}

// Reads type and text without throwing for registry errors. False means the value could not be
// read; true with empty text may also mean another type, so callers look at AType.
bool TRegistry::ReadTextValue(const String& Name, TRegDataType& AType, String& AText) {
  AText.clear();
  AType = rdUnknown;
  // Room for most values on the stack; a longer one is asked again with room for all of it.
  char16_t room[256];
  std::vector<char16_t> more;
  const char16_t* data = room;
  DWORD type = REG_NONE, size = sizeof room;
  LSTATUS r = RegQueryValueExW(FCurrentKey, NamePtr(Name), nullptr, &type,
                               reinterpret_cast<BYTE*>(room), &size);
  // The value can grow between two calls, hence the repeats, at most four. A reported size of 601
  // bytes gives 301 characters, or 602 bytes, so an odd size still fits.
  for (int tries = 0; r == ERROR_MORE_DATA && tries < 4; ++tries) {
    more.assign(size_t(size) / 2 + 1, u'\0');
    data = more.data();
    size = DWORD(more.size() * 2);
    r = RegQueryValueExW(FCurrentKey, NamePtr(Name), nullptr, &type,
                         reinterpret_cast<BYTE*>(more.data()), &size);
  }
  if (r != ERROR_SUCCESS) return false;
  AType = DataTypeToRegData(type);
  if (AType != rdString && AType != rdExpandString) return true;
  // As ReadString: an odd last byte is not part of a character, the text ends at a zero.
  AText.assign(data, size_t(size) / 2);
  if (auto z = AText.find(u'\0'); z != String::npos) AText.resize(z);
  return true;
}

// The default stands in for reads that throw, such as one of a REG_DWORD. A missing or empty value
// does not throw in ReadString and comes back as an empty string.
String TRegistry::ReadStringDef(const String& Name, const String& ADefVal) {
  try {
    return ReadString(Name);
  } catch (...) {
    return ADefVal;
  }
}

// Unlike ReadString, this throws for a missing value. Data shorter than 4 bytes leaves the upper
// bytes zero.
Integer TRegistry::ReadInteger(const String& Name) {
  uint8_t b[4] = {};
  TRegDataType RegData;
  GetData(Name, b, 4, RegData);
  if (RegData != rdInteger) ReadError(Name);
  return Integer(GetLE32(b));
}

// Returns the size in bytes, or 0 for a missing value. Strings, integers and data larger than
// BufSize throw before anything is copied.
Integer TRegistry::ReadBinaryData(const String& Name, void* Buffer, Integer BufSize) {
  TRegDataInfo Info;
  if (!GetDataInfo(Name, Info)) return 0;
  Integer Result = Info.DataSize;
  TRegDataType RegData = Info.RegData;
  if ((RegData == rdBinary || RegData == rdUnknown || RegData == rdMultyString) &&
      Result <= BufSize)
    GetData(Name, Buffer, Result, RegData);
  else
    ReadError(Name);
  return Result;
}

// Keeps the zeros between and after the items, so the caller does the splitting: 10 stored bytes
// come back as 5 characters.
String TRegistry::ReadMultiSZString(const String& Name) {
  Integer Len = GetDataSize(Name);
  if (Len <= 0) return String();
  std::vector<char16_t> buf((size_t(Len) + 1) / 2, u'\0');
  ReadBinaryData(Name, buf.data(), Len);
  return String(buf.data(), size_t(Len) / 2);
}

// Copies the value and leaves the source in place. GetData and PutData act on the current key, so
// the handle is switched between them.
void TRegistry::MoveValue(HKEY SrcKey, HKEY DestKey, const String& Name) {
  HKEY OldKey = FCurrentKey;
  struct Restore {
    TRegistry* self;
    HKEY old;
    ~Restore() { self->SetCurrentKey(old); }
  } restore{this, OldKey};
  SetCurrentKey(SrcKey);
  Integer Len = GetDataSize(Name);
  if (Len > 0) {
    std::vector<uint8_t> Buffer(static_cast<size_t>(Len));
    TRegDataType RegData;
    Len = GetData(Name, Buffer.data(), Len, RegData);
    SetCurrentKey(DestKey);
    PutData(Name, Buffer.data(), Len, RegData);
  }
}

void TRegistry::CopyValues(HKEY SrcKey, HKEY DestKey) {
  HKEY SaveKey = FCurrentKey;
  struct Restore {
    TRegistry* self;
    HKEY old;
    ~Restore() { self->SetCurrentKey(old); }
  } restore{this, SaveKey};
  SetCurrentKey(SrcKey);
  TRegKeyInfo KeyInfo;
  if (!GetKeyInfo(KeyInfo)) return;
  // The default value is copied by its empty name. When it is not set, its size is -1 and
  // MoveValue passes over it.
  MoveValue(SrcKey, DestKey, String());
  std::vector<char16_t> S(size_t(KeyInfo.MaxValueLen) + 1);
  for (Integer I = 0; I < KeyInfo.NumValues; ++I) {
    DWORD Len = DWORD(KeyInfo.MaxValueLen + 1);
    if (RegEnumValueW(SrcKey, DWORD(I), S.data(), &Len, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS)
      MoveValue(SrcKey, DestKey, String(S.data(), Len));
  }
}

void TRegistry::CopyKeys(HKEY SrcKey, HKEY DestKey) {
  HKEY SaveKey = FCurrentKey;
  struct Restore {
    TRegistry* self;
    HKEY old;
    ~Restore() { self->SetCurrentKey(old); }
  } restore{this, SaveKey};
  SetCurrentKey(SrcKey);
  TRegKeyInfo Info;
  if (!GetKeyInfo(Info)) return;
  std::vector<char16_t> S(size_t(Info.MaxSubKeyLen) + 1);
  for (Integer I = 0; I < Info.NumSubKeys; ++I) {
    DWORD Len = DWORD(Info.MaxSubKeyLen + 1);
    if (RegEnumKeyExW(SrcKey, DWORD(I), S.data(), &Len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      continue;
    String Name(S.data(), Len);
    SetCurrentKey(SrcKey);  // every subkey is opened from the source
    HKEY SubSrcKey = GetKey(Name);
    if (SubSrcKey == nullptr) continue;
    const KeyCloser closeSrc{SubSrcKey};
    // CreateKey and GetKey resolve the bare name against the current key, so the destination must
    // be current for both.
    SetCurrentKey(DestKey);
    CreateKey(Name);
    HKEY SubDestKey = GetKey(Name);
    if (SubDestKey == nullptr) continue;
    const KeyCloser closeDest{SubDestKey};
    CopyValues(SubSrcKey, SubDestKey);
    CopyKeys(SubSrcKey, SubDestKey);
  }
}

// Does nothing when the source is missing or the target exists, so two keys are never merged, and
// the caller gets no report. GetKey opens the target with FAccess, which must allow writing.
void TRegistry::MoveKey(const String& OldName, const String& NewName, bool Delete) {
  if (!KeyExists(OldName) || KeyExists(NewName)) return;
  HKEY SrcKey = GetKey(OldName);
  if (SrcKey == nullptr) return;
  const KeyCloser closeSrc{SrcKey};
  CreateKey(NewName);
  HKEY DestKey = GetKey(NewName);
  if (DestKey == nullptr) return;
  const KeyCloser closeDest{DestKey};
  CopyValues(SrcKey, DestKey);
  CopyKeys(SrcKey, DestKey);
  // Comes last, so that an exception during the copy leaves the source whole.
  if (Delete) DeleteKey(OldName);
}

namespace {

// The lines of changes that wait for their hive file: the machine and hive they are kept in (only
// compared, never used), the line, and whether a failed write of that hive was said already.
struct THeldChangeLine {
  // Lines of another machine stay queued until a commit runs with that machine current.
  uint64_t Machine = 0;
  const platform::RegHive* Hive = nullptr;
  String Text;
  Integer Level = 0;
  bool FailureSaid = false;
};

// Guards g_held and g_seenStamp.
std::mutex g_heldMu;
std::vector<THeldChangeLine> g_held;
uint64_t g_seenStamp = ~uint64_t(0);  // the change stamp at the last line of a change

}  // namespace

// Call it after the change it describes, since the hive is taken from the registry's latest
// change. If stamp 7 was seen and a change made it 8, the line waits; a second line at 8 goes
// straight to the log. So does a line whose hive has no file.
void LogRegistryChange(const String& AText, Integer ALevel) {
  platform::Machine& m = platform::Current();
  const platform::RegHive* hive = nullptr;
  if (m.registry) {
    std::lock_guard lock(g_heldMu);
    const uint64_t stamp = m.registry->ChangeStamp();
    // A line after which the registry did not change is about no registry change (a file the
    // same step removed): nothing of it waits.
    if (stamp != g_seenStamp) {
      g_seenStamp = stamp;
      const platform::RegHive* last = m.registry->LastChangedHive();
      if (last && !last->FileName().empty()) hive = last;
    }
    if (hive) {
      g_held.push_back({m.instanceId, hive, AText, ALevel, false});
      return;
    }
  }
  AddToLog(AText, ALevel);
}

bool CommitMachineRegistry() {
  platform::Machine& m = platform::Current();
  if (!m.registry) return true;
  // Messages from earlier flushes are still in the list, so only those from this index on are new.
  const size_t before = m.registry->Messages().size();
  std::vector<const platform::RegHive*> failed;
  const bool ok = m.registry->FlushAll(&failed);
  const auto& messages = m.registry->Messages();
  for (size_t i = before; i < messages.size(); ++i) AddToLog(messages[i], 10);
  // Changes that did not reach their hive file were not made: the run counts them, and a step
  // that made them learns why.
  if (!ok) NoteNotWritten(messages.size() > before ? messages[before] : String());
  // The lines of the changes now on disk, and of those whose hive could not be written.
  std::vector<std::pair<String, Integer>> say;
  {
    std::lock_guard lock(g_heldMu);
    for (auto it = g_held.begin(); it != g_held.end();) {
      if (it->Machine != m.instanceId) {
        ++it;
        continue;
      }
      const bool lost = std::find(failed.begin(), failed.end(), it->Hive) != failed.end();
      if (!lost) {
        say.emplace_back(it->Text, it->Level);
        it = g_held.erase(it);
        continue;
      }
      // A line whose hive failed is reported as an error once and stays queued. After two failed
      // commits and a good one, the log has one error line and then the plain line at its own
      // level.
      if (!it->FailureSaid) say.emplace_back(u"$QVT6909 " + it->Text, ltError);
      it->FailureSaid = true;
      ++it;
    }
  }
  for (const auto& [text, level] : say) AddToLog(text, level);
  return ok;
}
