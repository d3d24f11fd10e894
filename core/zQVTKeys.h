#pragma once
// The fixed values of the system's own file formats, shared by the readers in the system and by
// the database builder (tools/qvtdb): the database key table and byte transform, the packed-text
// dictionary, and the scramble transforms of undo files (.zbk), snapshots (.frz) and the
// scrambled quarantine store (.dte). Changing any value here makes every existing file of that
// kind unreadable, so they are never changed.

#include <array>
#include <cstdint>
#include <string_view>

namespace qvtkeys {

// ---- Database container --------------------------------------------------------------------

constexpr size_t kDBHeaderSize = 30;
constexpr int kDBKeyRows = 5;

// Database key table: row 0 general databases, 1 kernel driver images, 2 the script editor's
// command reference, 3 manager configurations and backup scripts, 4 custom script databases.
inline constexpr uint8_t kDBKeyTable[kDBKeyRows][16] = {
    {0x3A, 0xC5, 0x17, 0x8E, 0x64, 0xB9, 0x02, 0xDF, 0x51, 0x2C, 0xF0, 0x9B, 0x46, 0x7D, 0xE3,
     0x18},
    {0xA1, 0x5E, 0x3F, 0xC8, 0x07, 0x94, 0x6B, 0xD2, 0x29, 0xEC, 0x80, 0x13, 0x7A, 0xB5, 0x4C,
     0xF6},
    {0x6D, 0x0B, 0xE8, 0x32, 0x9F, 0x54, 0xC1, 0x7E, 0xA6, 0x1D, 0x48, 0xF3, 0x85, 0x2A, 0xD7,
     0x60},
    {0xF4, 0x87, 0x2D, 0x59, 0xBE, 0x13, 0xA0, 0x6C, 0x35, 0xDA, 0x71, 0x0E, 0xC9, 0x42, 0x9B,
     0x26},
    {0x1C, 0xD9, 0x74, 0xA3, 0x50, 0x2F, 0xEB, 0x86, 0x0D, 0xB2, 0x67, 0xC4, 0x38, 0x95, 0x5A,
     0xE1},
};

// Position value of the database transform: mixes the byte's position with the header's
// scramble byte.
constexpr uint8_t DBPositionValue(uint32_t pos, uint8_t scramble) {
  return uint8_t(pos * 0x9Du + (pos >> 8) * 0x2Bu + uint32_t(scramble) * 0x3Bu + 0x5Cu);
}

constexpr uint8_t Rol8(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }
constexpr uint8_t Ror8(uint8_t v, int n) { return uint8_t((v >> n) | (v << (8 - n))); }

// Database body byte at file position pos: stored form to plain form (rotated left by 3,
// exclusive-or with the position value, complemented, exclusive-or with the row byte).
constexpr uint8_t DBDescrambleByte(uint8_t stored, uint32_t pos, uint8_t scramble, int row) {
  uint8_t v = Rol8(stored, 3);
  v = uint8_t(v ^ DBPositionValue(pos, scramble));
  v = uint8_t(~v);
  return uint8_t(v ^ kDBKeyTable[row][pos & 15]);
}

// The inverse, used by the builder.
constexpr uint8_t DBScrambleByte(uint8_t plain, uint32_t pos, uint8_t scramble, int row) {
  uint8_t v = uint8_t(plain ^ kDBKeyTable[row][pos & 15]);
  v = uint8_t(~v);
  v = uint8_t(v ^ DBPositionValue(pos, scramble));
  return Ror8(v, 3);
}

// The engine version as a six-byte real: 5.15.
inline constexpr uint8_t kEngineVersionReal48[6] = {0x83, 0xCD, 0xCC, 0xCC, 0xCC, 0x24};
constexpr double kEngineVersion = 5.15;

// ---- Packed text ---------------------------------------------------------------------------

constexpr int kPackedDictSize = 187;

// The word dictionary of packed text (codes 1 and 5): words that the names, cure scripts,
// script databases and rules use most. The builder packs with the same table.
inline constexpr std::array<std::string_view, kPackedDictSize> kPackedDict = {
    // 0: script structure
    "begin",
    "end;",
    "end.",
    "var",
    "const",
    "procedure ",
    "function ",
    "if ",
    " then",
    "else",
    // 10
    "while ",
    " do",
    "for ",
    " to ",
    "repeat",
    "until ",
    "not ",
    " and ",
    " or ",
    "exit;",
    // 20
    "string",
    "integer",
    "boolean",
    "true",
    "false",
    "Result",
    "OutRes",
    "AFileName",
    "AScriptName",
    "TStringList",
    // 30: file functions
    "DeleteFile(",
    "FileExists(",
    "QuarantineFile(",
    "DeleteFileMask(",
    "DeleteDirectory(",
    "DirectoryExists(",
    "CopyFile(",
    "RenameFile(",
    "GetFileSize(",
    "SearchFiles(",
    // 40
    "ExtractFileName(",
    "ExtractFilePath(",
    "NormalDir(",
    "CalkFileMD5(",
    "CheckFile(",
    "DeleteFileSecure(",
    "GetAttr(",
    "SetAttr(",
    "CreateDirectory(",
    "FSResetSecurity(",
    // 50: registry functions
    "RegKeyDel(",
    "RegKeyCreate(",
    "RegKeyParamDel(",
    "RegKeyStrParamWrite(",
    "RegKeyIntParamWrite(",
    "RegKeyStrParamRead(",
    "RegKeyIntParamRead(",
    "RegKeyExists(",
    "RegKeyParamExists(",
    "RegKeyEnumVal(",
    // 60
    "RegKeyEnumKey(",
    "RegKeyResetSecurity(",
    "BackupRegKey(",
    "ExpRegKey(",
    "RegKeyExistsEx(",
    // 65: services, processes, clean-up
    "ServiceExists(",
    "StopService(",
    "DeleteService(",
    "SetServiceStart(",
    "GetServiceFile(",
    // 70
    "TerminateProcessByName(",
    "KillProcess(",
    "ExecuteFile(",
    "RebootWindows(",
    "ExecuteSysClean;",
    "SysCleanAddFile(",
    "DelAutorunByFileName(",
    "DelWinlogonNotifyByFileName(",
    "DelSPIByFileName(",
    "DelBHO(",
    // 80
    "DelCLSID(",
    "CLSIDFileName(",
    "DeleteSchedulerTask(",
    "AddToLog(",
    "AddEvAlarmByName(",
    "AddEvAlarmByCLSID(",
    "BC_ImportAll;",
    "BC_Activate;",
    "BC_DeleteFile(",
    "BC_QrFile(",
    // 90
    "BC_DeleteSvc(",
    "BC_DeleteReg(",
    "SearchRootkit(",
    "SetQVTGuardStatus(",
    "ClearQuarantine;",
    "IntToStr(",
    "StrToIntDef(",
    "UpperCase(",
    "LowerCase(",
    "Trim(",
    // 100
    "Copy(",
    "Pos(",
    "Length(",
    "GetSystemDisk",
    "GetEnvironmentVariable(",
    // 105: registry roots and paths
    "HKEY_LOCAL_MACHINE",
    "HKEY_CURRENT_USER",
    "HKEY_CLASSES_ROOT",
    "HKEY_USERS",
    "HKLM",
    // 110
    "HKCU",
    "SOFTWARE\\",
    "Software\\",
    "Microsoft\\",
    "Windows\\",
    "Windows NT\\",
    "CurrentVersion\\",
    "Explorer\\",
    "Internet Explorer\\",
    "Policies\\",
    // 120
    "Run",
    "RunOnce",
    "RunServices",
    "Winlogon",
    "Notify\\",
    "Shell",
    "Userinit",
    "AppInit_DLLs",
    "Browser Helper Objects\\",
    "ShellServiceObjectDelayLoad",
    // 130
    "SYSTEM\\",
    "CurrentControlSet\\",
    "Services\\",
    "Control\\",
    "CLSID\\",
    "InprocServer32",
    "Image File Execution Options\\",
    "Debugger",
    "Classes\\",
    "Protocols\\",
    // 140
    "System32\\",
    "SysWOW64\\",
    "drivers\\",
    "Program Files\\",
    "Application Data\\",
    "Documents and Settings\\",
    "Local Settings\\",
    "Temp\\",
    "Start Menu\\",
    "Startup\\",
    // 150: file kinds
    ".exe",
    ".dll",
    ".sys",
    ".scr",
    ".com",
    ".pif",
    ".bat",
    ".cmd",
    ".vbs",
    ".js",
    // 160
    ".lnk",
    ".ini",
    ".tmp",
    "hosts",
    "explorer.exe",
    "svchost.exe",
    "rundll32.exe",
    "winlogon.exe",
    "services.exe",
    "userinit.exe",
    // 170: signature names
    "Trojan",
    "Backdoor",
    "Worm",
    "Virus",
    "Rootkit",
    "Downloader",
    "Dropper",
    "Spyware",
    "AdWare",
    "Keylogger",
    // 180
    "PSWTool",
    "Win32",
    "Win64",
    "Trojan.Win32.",
    "Backdoor.Win32.",
    "Trojan-Downloader.Win32.",
    "Trojan-PSW.Win32.",
};

constexpr bool PackedDictComplete() {
  for (auto w : kPackedDict)
    if (w.empty()) return false;
  return true;
}
static_assert(PackedDictComplete(), "every dictionary word is set");

// ---- Undo files (.zbk) ---------------------------------------------------------------------

// Fixed 15-byte table of the undo-file body transform, chosen by file position modulo 15.
inline constexpr uint8_t kBackupScrambleTable[15] = {0x6E, 0xA9, 0x14, 0xD3, 0x58, 0xBF, 0x27, 0x8A,
                                                     0xF1, 0x3C, 0x95, 0x0B, 0xC6, 0x72, 0xE4};

constexpr uint8_t BackupPositionValue(uint32_t pos, uint8_t codeNum) {
  return uint8_t(pos * 0x35u + (pos >> 9) * 0x17u + uint32_t(codeNum) * 0x6Bu + 0x21u);
}

// Writer: exclusive-or with the position value, add the table byte, complement, rotate right 5.
constexpr uint8_t BackupScrambleByte(uint8_t plain, uint32_t pos, uint8_t codeNum) {
  uint8_t v = uint8_t(plain ^ BackupPositionValue(pos, codeNum));
  v = uint8_t(v + kBackupScrambleTable[pos % 15]);
  v = uint8_t(~v);
  return Ror8(v, 5);
}

// Reader: the inverse steps.
constexpr uint8_t BackupDescrambleByte(uint8_t stored, uint32_t pos, uint8_t codeNum) {
  uint8_t v = Rol8(stored, 5);
  v = uint8_t(~v);
  v = uint8_t(v - kBackupScrambleTable[pos % 15]);
  return uint8_t(v ^ BackupPositionValue(pos, codeNum));
}

// ---- Snapshot files (.frz) -----------------------------------------------------------------

// The key byte written as code_num into every snapshot file; the reader takes the header's byte.
constexpr uint8_t kSnapshotKeyByte = 0x4B;

constexpr uint8_t SnapshotPositionValue(uint32_t pos, uint8_t codeNum) {
  return uint8_t(pos * 0xA7u + (pos >> 7) * 0x0Du + uint32_t(codeNum) * 0x59u + 0x93u);
}

// Writer: complement, exclusive-or with the position value, rotate left 2.
constexpr uint8_t SnapshotScrambleByte(uint8_t plain, uint32_t pos, uint8_t codeNum) {
  uint8_t v = uint8_t(~plain);
  v = uint8_t(v ^ SnapshotPositionValue(pos, codeNum));
  return Rol8(v, 2);
}

constexpr uint8_t SnapshotDescrambleByte(uint8_t stored, uint32_t pos, uint8_t codeNum) {
  uint8_t v = Ror8(stored, 2);
  v = uint8_t(v ^ SnapshotPositionValue(pos, codeNum));
  return uint8_t(~v);
}

// ---- Scrambled quarantine store (.dte) -----------------------------------------------------

// Every byte of a scrambled quarantine data file is combined by exclusive-or with this byte.
constexpr uint8_t kQuarantineKeyByte = 0xA7;

}  // namespace qvtkeys
