#pragma once
// TRegistry: the system's registry access class. One open key at a time; key paths relative to it
// or to the root; extra access flags (the 64-bit view) or-ed into every mask; optional redirection
// of HKEY_CURRENT_USER to a user's hive under HKEY_USERS; whole-tree deletion, key copy and move.
// Value reads and writes raise ERegistryException, key operations answer a Boolean.

#include "platform/WinReg.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

enum TRegDataType : Byte {
  rdUnknown,
  rdString,
  rdExpandString,
  rdInteger,
  rdBinary,
  rdMultyString
};

#pragma pack(push, 1)
struct TRegDataInfo {
  TRegDataType RegData = rdUnknown;
  Integer DataSize = 0;
};
#pragma pack(pop)

struct TRegKeyInfo {
  Integer NumSubKeys = 0;
  Integer MaxSubKeyLen = 0;
  Integer NumValues = 0;
  Integer MaxValueLen = 0;
  Integer MaxDataLen = 0;
  win::FILETIME FileTime;
};

// Unit-level defaults, process-wide: the extra access flags and the user SID every new registry
// object starts with.
extern Cardinal RegDefaultExtAccesFlags;
extern String RegDefaultUserSID;

// RegDeleteKeyExW as bound by name at start; null where the system lacks it.
using TRegDeleteKeyExW = win::LSTATUS (*)(win::HKEY, win::LPCWSTR, win::REGSAM, win::DWORD);
extern TRegDeleteKeyExW RegDeleteKeyExWEntry;

TRegDataType DataTypeToRegData(win::DWORD value);
win::DWORD RegDataToDataType(TRegDataType value);

class TRegistry {
 public:
  TRegistry();
  virtual ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  void CloseKey();
  bool CreateKey(const String& Key);
  bool DeleteKey(const String& Key);
  bool DeleteValue(const String& Name);
  bool GetDataInfo(const String& ValueName, TRegDataInfo& Value);
  Integer GetDataSize(const String& ValueName);
  TRegDataType GetDataType(const String& ValueName);
  bool GetKeyInfo(TRegKeyInfo& Value);
  void GetKeyNames(TStrings& Strings);
  void GetValueNames(TStrings& Strings);
  bool KeyExists(const String& Key);
  bool OpenKey(const String& Key, bool CanCreate);
  bool OpenKeyReadOnly(const String& Key);
  bool ValueExists(const String& Name);
  void MoveKey(const String& OldName, const String& NewName, bool Delete);

  String ReadString(const String& Name);
  // The type of a value and, for a text (rdString or rdExpandString), the text ReadString gives,
  // asked of the registry once; false (rdUnknown) when the value cannot be read.
  bool ReadTextValue(const String& Name, TRegDataType& AType, String& AText);
  String ReadStringDef(const String& Name, const String& ADefVal);
  Integer ReadInteger(const String& Name);
  Integer ReadBinaryData(const String& Name, void* Buffer, Integer BufSize);
  String ReadMultiSZString(const String& Name);
  void WriteString(const String& Name, const String& Value);
  void WriteExpandString(const String& Name, const String& Value);
  void WriteMultySZString(const String& Name, const String& Value);
  void WriteInteger(const String& Name, Integer Value);
  void WriteBinaryData(const String& Name, const void* Buffer, Integer BufSize);

  // Properties.
  win::HKEY CurrentKey() const { return FCurrentKey; }
  win::HKEY RootKey() const { return FRootKey; }
  void SetRootKey(win::HKEY Value);
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool Value) { FLazyWrite = Value; }
  const String& CurrentPath() const { return FCurrentPath; }
  Cardinal Access() const { return FAccess; }
  void SetAccess(Cardinal Value) { FAccess = Value | ExtAccesFlags; }
  const String& UserSID() const { return FUserSID; }
  void SetUserSID(const String& Value) { FUserSID = Value; }

  // Extra access bits or-ed into every mask (KEY_WOW64_64KEY for the 64-bit view).
  Cardinal ExtAccesFlags = 0;

 protected:
  void ChangeKey(win::HKEY Value, const String& Path);
  win::HKEY GetBaseKey(bool Relative) const;
  win::HKEY GetKey(const String& Key);
  void SetCurrentKey(win::HKEY Value) { FCurrentKey = Value; }
  // Strips a leading "\" (absolute path) and puts the user SID before a path taken from the root.
  String ResolvePath(const String& Key, bool& Relative) const;
  Integer GetData(const String& Name, void* Buffer, Integer BufSize, TRegDataType& RegData);
  void PutData(const String& Name, const void* Buffer, Integer BufSize, TRegDataType RegData);
  void MoveValue(win::HKEY SrcKey, win::HKEY DestKey, const String& Name);
  void CopyValues(win::HKEY SrcKey, win::HKEY DestKey);
  void CopyKeys(win::HKEY SrcKey, win::HKEY DestKey);

 private:
  win::HKEY FCurrentKey = nullptr;
  win::HKEY FRootKey = nullptr;
  bool FLazyWrite = true;
  String FCurrentPath;
  Cardinal FAccess = 0;
  String FUserSID;
  bool FAutoreplaceKeyMode = false;
};

// Writes every changed hive of the examined machine to its file now (an image's registry lives in
// its hive files; nothing is pending on other machines) and logs each hive that could not be
// written at the error level. True when every change is on disk.
bool CommitMachineRegistry();

// The log line of a registry change that was just made (a value written, a key or value deleted):
// said at once where the change is in the registry itself (this computer's and a simulated
// machine's registry, held in memory); where it waits for its hive file (an image), held until
// CommitMachineRegistry has written that file, then said as it stands, or, when the write failed,
// said as not written ($QVT6909) and once more as it stands should a later commit write it.
void LogRegistryChange(const String& AText, Integer ALevel);
