#pragma once
// The shell's folders of a user (Startup, AppData, Personal, Cookies...) and the common ones of the
// machine (Common Startup...) as Windows finds them: the value of "Shell Folders", which is only a
// cache Windows fills when it needs a folder (an offline hive may lack it: a Windows 7 NTUSER.DAT
// often has "User Shell Folders" alone); else the source value of "User Shell Folders", expanded
// with that user's own environment (%USERPROFILE% the profile folder the profile list gives the
// user, %APPDATA% and %LOCALAPPDATA% below it, the user's own Environment key, then the machine's);
// else the profile's standard folder of that name for the Windows version.

#include "platform/WinReg.h"
#include "rtl/RtlTypes.h"

struct TShellFolder {
  String Path;  // the folder, as the values name it (not checked for existence); empty: none
  // Windows keeps such a folder for this hive, and nothing here gives it (no value names it, and
  // the profile folder is not known): a folder not found, for the caller to say.
  bool NotFound = false;
};

// The shell folder AName of a hive: ARoot HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE with AUser
// empty, or HKEY_USERS with AUser the hive's subkey (a SID, ".DEFAULT"). Read in the registry's
// default view.
TShellFolder GetShellFolder(win::HKEY ARoot, const String& AUser, const String& AName);
// Its path alone (empty when none is known).
String ShellFolderPath(win::HKEY ARoot, const String& AUser, const String& AName);
