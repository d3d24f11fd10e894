#pragma once
// Texts that name files turned into paths of existing files: the system's path macros,
// environment variables, NT prefixes and leading roots, whole command lines with a launcher in
// front and arguments behind, names without folder or extension, and the server files of COM
// classes. Also single registry values read in one call, the process's privileges, and small file
// and time facts. None of these routines raises.

#include <array>
#include <span>

#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "rtl/RtlTypes.h"

// The path macros ("%AppData%", "%SystemRoot%", "%PF32%", "%Tmp%"...) replaced, ignoring case;
// the input is not trimmed.
String ExpandPathMacros(const String& Path);
// Trimmed; in the 64-bit file view "%programfiles%" and "%commonprogramfiles%" become the 64-bit
// folders; a remaining "%" is expanded from the machine's environment (trimmed).
String ExpandEnvPath(const String& Path);
// NT and URL prefixes removed, doubled separators made single, "$(runtime.*)" and leading roots
// ("\SystemRoot\", "system32\", "\WINDOWS\"...) and the Windows folder macros replaced,
// environment variables expanded.
String NormalizeFileName(const String& FileName);
// The file a command line starts: quotes, launchers ("rundll32.exe ", "cmd.exe /c"...) and
// arguments removed, a bare name found along the search path.
String CmdLineToFile(const String& CmdLine);
// The existing file a command line names, tried in several forms (DefaultExt with its dot:
// ".exe", ".dll", ".sys"); the best text found when none exists.
String ResolveCmdLineFile(const String& CmdLine, const String& DefaultExt);
// A path of an existing file or folder as the file system spells it ("c:\windows\explorer.exe"
// gives "C:\Windows\explorer.exe"): the drive letter in capitals, each component as its folder
// lists it; from the first component that is not found (or holds a wildcard) on, as given.
String PathAsSpelledOnDisk(const String& APath);
// The registered server of a COM class (InprocServer32, LocalServer32, InprocServer; the user's
// classes first), trimmed, as stored otherwise; empty when not registered.
String GetCLSIDServerFile(const String& CLSID);

// ---- The one reading of a COM class's server file ----------------------------------------------

// The subkeys of a class key whose default values name the class's server file, in the order the
// class look-up of the collectors (CLSIDFileName) and the clean-up after deletion read them.
inline constexpr std::array<const char16_t*, 3> kCLSIDServerSubkeys = {
    u"InprocServer32", u"LocalServer32", u"LocalServer"};
// A class id as the class keys name it: trimmed, one leading "{" and one trailing "}" removed.
String CLSIDWithoutBraces(const String& ACLSID);
// The server file the class key AClassKey (below ARoot) names: the default value of the first of
// ASubkeys that opens read-only and holds a text that is not empty (with ATrimmed: not blank, and
// trimmed); a value that cannot be read as text is passed over. As stored: not expanded, not
// resolved; empty when the class key is missing or no subkey names a file.
String ReadCLSIDServer(win::HKEY ARoot, const String& AClassKey,
                       std::span<const char16_t* const> ASubkeys, bool ATrimmed);

// One value read read-only; Flags: extra access flags of the registry object (-1: its defaults,
// so the reading follows the redirectors mode). Empty / -1 when missing or not of that kind.
String ReadRegString(win::HKEY Root, const String& Key, const String& ValueName, Integer Flags);
Integer ReadRegInteger(win::HKEY Root, const String& Key, const String& ValueName, Integer Flags);

// Enables (Enable) or removes the privilege in the process token; LastError gets the error code
// after the adjustment; the answer is the adjustment's own success (also when the privilege is not
// held); false when the token or the name cannot be had.
bool AdjustProcessPrivilege(const String& Name, bool Enable, win::DWORD& LastError);
// AdjustProcessPrivilege, but false whenever LastError is not 0.
bool SetPrivilege(const String& Name, bool Enable);

// False as soon as the folder holds an entry other than "." and ".."; true otherwise, also when
// it cannot be listed.
bool IsFolderEmpty(const String& Folder);
// Flushes the buffers of the volume "\\.\<letter>:"; failures are ignored.
void FlushVolumeBuffers(char16_t DriveLetter);

// The facts of one directory entry (the search record of FindFileInfo).
struct TSearchRec {
  Integer Attr = 0;
  Int64 Size = 0;
  String Name;
  win::WIN32_FIND_DATAW FindData;
};
// One directory look-up with all attributes, closed at once; true when found.
bool FindFileInfo(const String& FileName, TSearchRec& SearchRec);

// A UTC file time as a local date-time value.
TDateTime ConvertFileTimeToLocal(const win::FILETIME& FileTime);
// The boot time (native time-of-day query) in local time; 0 when the query fails.
TDateTime GetSystemBootTime();
