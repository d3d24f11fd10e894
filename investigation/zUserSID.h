#pragma once
// The current user's security identifier as text, read from the calling thread's token (else the
// process token), and the text form of a binary SID.

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

// "S-1-" + the identifier authority (decimal, or "0x" and twelve hexadecimal digits when either of
// its first two bytes is set) + "-" and each sub-authority. ABufSize is the caller's buffer in
// bytes: one smaller than 56 + 24 x (number of sub-authorities) fails, with the size needed put
// into it. False for an invalid SID.
bool SIDToText(const void* ASid, String& AText, win::DWORD& ABufSize);
// The user SID of the thread's token (the process token when the thread has none), trimmed and
// upper-cased; empty on any failure.
String GetCurrentUserSID();
