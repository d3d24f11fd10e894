#pragma once
// Small facts about the machine: an identity hash that stays the same between runs, the computer's
// name and IPv4 address, the true Windows version and the product type, and the full name of an
// open file handle. Nothing here raises: failures give empty texts, "X" parts, 0 or false.

#include "platform/WinSys.h"
#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

// MD5 (upper-case hexadecimal) of the volume serial number of the Windows folder's drive in
// unsigned decimal ("X" when unreadable) followed by the upper-cased computer name, as ANSI text.
String GetComputerHash();
// The computer name; empty on error.
String GetComputerNameStr();
// The first IPv4 address the computer name resolves to, dotted; empty when it does not resolve.
String GetComputerIP();
// The extended version record (284 bytes) from the native version call, else from GetVersionExW;
// false when neither answers.
bool GetOSVersionInfo(win::OSVERSIONINFOEXW& AInfo);
// GetProductInfo (bound by name) for the version of GetOSVersionInfo; 0 when missing or failing.
Cardinal GetWindowsProductType();
// The handle's full path by GetFinalPathNameByHandleW (bound by name), "\\?\" removed; empty
// when the call fails (with a debug line) or does not exist.
String zGetFileNameFromHandle2(win::HANDLE AHandle);
// The fallback: the name of a one-byte mapped view, its device turned into a drive letter; the
// device path when no drive matches; empty when the file cannot be mapped (an empty file).
String zGetFileNameFromHandle(win::HANDLE AHandle);
