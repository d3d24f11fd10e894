#pragma once
// Registry and service facts: driver service registration and the native driver load, the
// per-machine name of the system's kernel drivers, native key names, the export of a key in
// REGEDIT4 syntax, the registry editor at a key, the Program Files folders, the install date of
// Windows and the HOSTS file.

#include <functional>

#include "platform/WinReg.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// The driver's service key HKLM "SYSTEM\CurrentControlSet\Services\" + AServiceName with
// DisplayName, ImagePath "\??\" + AFileName, Start, Type 1 (kernel driver) and ErrorControl 0.
// 1 when the key cannot be opened or created, else 0; the registry object's exceptions pass.
Integer RegisterDriverService(const String& AFileName, const String& AServiceName,
                              const String& ADisplayName, Byte AStart);
// Deletes the service key with its subkeys; 0, also when no such key was there, else 5 (the key
// stays).
Integer UnregisterDriverService(const String& AServiceName);
// The native driver load and unload of the service key
// "\Registry\Machine\System\CurrentControlSet\Services\" + name; 0 is success.
win::LONG LoadDriverNative(const String& AServiceName);
win::LONG UnloadDriverNative(const String& AServiceName);

// The per-machine driver and service name of the driver ADriverIndex (1 main, 2 self-guard,
// 3 process monitor, 4 boot cleaner), ALength characters. The same on every run of one machine.
// Index 0 has no name: raises EQVTSvcName.
class EQVTSvcName : public Exception {
 public:
  using Exception::Exception;
};
AnsiString GetQVTSvcName(Integer ALength, Integer ADriverIndex);

// "HKLM\x" -> "\Registry\Machine\x", "HKCU\x" -> "\Registry\User\x" (no SID is added); any other
// root is dropped; a path without "\" comes back unchanged.
String RegPathToNative(const String& AKeyPath);
// The key's native name with the current user's hive as "HKCU\", the machine's classes as "HKCR\"
// and the machine as "HKLM\"; empty when the native key query is unbound or fails.
String GetRegKeyNameByHandle(win::HKEY AKey);
// The native name of the current user's hive with a trailing "\" ("\REGISTRY\USER\<SID>\"),
// found once per machine.
String CurrentUserRegPrefix();

// Appends the key and its subtree in REGEDIT4 syntax (callers write "REGEDIT4" first themselves);
// values that cannot be read are skipped. Always 0.
Integer ExportRegKey(win::HKEY ARoot, const String& AKey, TStrings& ALines);
// The same lines handed over one by one as they are made, so that a large export is never held
// whole (AAfterOtherLines: lines were written before, so the first key is set off by a blank line).
using TRegExportLine = std::function<void(const String&)>;
Integer ExportRegKey(win::HKEY ARoot, const String& AKey, const TRegExportLine& AOnLine,
                     bool AAfterOtherLines);

// Shows a key (and a value) in the Windows registry editor. The editor's window cannot exist on
// this platform, so this ends where the editor's window is not found.
void OpenRegeditAtKey(bool AStart, const String& AKey, const String& AValueName);

// ProgramFilesDir / CommonFilesDir of HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion" in the
// default view, NormalizeDir form.
String GetProgramFilesDir();
String GetCommonFilesDir();
// InstallDate (seconds since 1970, 64-bit registry view) plus the whole hours of the time zone;
// 0 when it is missing, unreadable or 0.
TDateTime GetWindowsInstallDate();
// The HOSTS file: the system folder's "Drivers\Etc\hosts", or the folder that Tcpip's
// DataBasePath names when that folder exists.
String GetHostsFileName();
