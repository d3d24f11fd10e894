#pragma once
// 8-bit text in Windows code pages. Single-byte pages convert through tables built once per page;
// multi-byte pages (932, 936, 949, 950...) go through iconv with cached handles. A character that a
// page lacks becomes '?'; a byte that a single-byte page leaves undefined becomes the character of
// the same value (or the private-use U+F700 + byte where the page uses that value already), so
// that file names survive a round trip.

#include <cstdint>
#include <string_view>

#include "rtl/RtlTypes.h"

constexpr Cardinal CP_ACP = 0;    // the current ANSI code page
constexpr Cardinal CP_OEMCP = 1;  // the current OEM code page
constexpr Cardinal CP_UTF8 = 65001;

// Converts bytes in a code page to text; CP_ACP and CP_OEMCP mean the current pages.
String CodePageToString(std::string_view bytes, Cardinal codePage);
// Converts text to bytes in a code page; characters the page lacks become '?'.
AnsiString StringToCodePage(StringView text, Cardinal codePage);
// Converts text to bytes in a code page only when every character has its own byte sequence
// there: true and the bytes in AOut; false (AOut unchanged) when a character would be lost.
bool TryStringToCodePage(StringView text, Cardinal codePage, AnsiString& AOut);
// The name that HTML and XML declarations give a code page ("windows-1251", "utf-8", "KOI8-R",
// "Shift_JIS"...); empty for a page that has no such name.
std::string CodePageCharsetName(Cardinal codePage);
// True when the code page is known to this machine's converter.
bool IsCodePageSupported(Cardinal codePage);
// The iconv name of a Windows code page ("CP1251", "KOI8-R", "ISO-8859-5"...).
std::string CodePageIconvName(Cardinal codePage);

// The process-wide current pages (defaults 1252 and 850); the platform sets them from the machine.
void SetAnsiCodePage(Cardinal codePage);
Cardinal GetAnsiCodePage();
void SetOemCodePage(Cardinal codePage);
Cardinal GetOemCodePage();

String AnsiToString(std::string_view s);
AnsiString StringToAnsi(StringView s);
String OemToString(std::string_view s);
AnsiString StringToOem(StringView s);
