#pragma once
// Small facts about the machine and its files: the date text of items, reports and records,
// rights and session, the search path, string resources of modules (and their ".mui" files),
// processes' image names, NTFS streams, windows, the shell, empty ZIP files and the event logs.

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// "DD.MM.YYYY HH:NN:SS".
String DateTimeToText(TDateTime ADateTime);
// Parses "DD.MM.YYYY HH:NN:SS" (date format and separators fixed); 0 when the text does not parse.
TDateTime TextToDateTime(const String& AText);

// The token of the thread (else of the process) holds the built-in Administrators group, not
// deny-only. NT only; false on any failure.
bool IsAdmin();
// CheckTokenMembership with the built-in Administrators group. NT only.
bool IsAdminGroupMember();
// IsAdminGroupMember, and from Windows 6.0 on the process token's elevation (class 20) is 1 or 2.
bool IsElevated();
// NT, and SESSIONNAME is set and (trimmed, upper-cased) is not "CONSOLE".
bool IsTermSession();

// SearchPathW on the standard search path (AExt: the default extension, none when empty); the
// input unchanged when not found or when the path needs more than 500 characters.
String SearchFilePath(const String& AFileName, const String& AExt);
// SHA-1 of the file as upper-case hexadecimal ("X" when it cannot be read).
String GetFileSHA1(const String& AFileName);
// String resource |AId| of the module (found as ResolveCmdLineFile finds it, default extension
// ".dll"), read from its string tables, else from its ".mui" file in the language folder beside
// it; at most 2047 characters, trimmed; empty when anything fails.
String LoadModuleString(const String& AModule, Integer AId);
// "@module,id" (also "@module,-id") as that module's string; any other text, an id of 0 or an
// empty string gives the text itself.
String ResolveIndirectString(const String& AText);
// The workgroup or domain name (NetWkstaGetInfo level 100); empty where it is not available.
String GetComputerDomain();
// The full image name of a process; empty when unknown.
String GetProcessImageNameByHandle(win::HANDLE AProcess);
String GetProcessImageFileName(win::DWORD APid);
// The NTFS streams of a file (":name:$DATA", the main stream as "::$DATA"); false when the file
// cannot be opened or the stream query is not available.
bool GetFileStreamList(const String& AFileName, TStrings& AList);
// The existence tests of names on the examined machine, the one place every unit asks (an empty
// name is nothing): DirExists, GetFileAttributesW succeeds and has the folder attribute;
// FileExistsW, it succeeds without the folder attribute; PathExists, a file or a folder.
bool DirExists(const String& APath);
bool FileExistsW(const String& APath);
bool PathExists(const String& APath);
// Tells the shell and its windows to refresh; false when the shell windows collection is not
// available.
bool RefreshExplorer();
// The window's text (WM_GETTEXT with a 100 ms timeout), trimmed.
String GetWindowTextTimeout(win::HWND AWindow);
// Creates the file holding the 22-byte end record of an empty ZIP archive; false on any error.
bool CreateEmptyZipFile(const String& AFileName);
// The record count and the generation times (UTC) of the oldest and newest record of the named
// event log; all 0 and false when the log cannot be opened, or when a stop ended the reading of
// its file before its end (said in the log).
bool GetEventLogInfo(const String& ALogName, Integer& ACount, TDateTime& AOldest,
                     TDateTime& ANewest);
