#pragma once
// Path preparation of the script functions: the path macros (%SystemRoot%, %System32%, %WinDir%,
// %SysDisk%, %SYSTEMDRIVE%, %PF%, %PF32%, %Tmp%, the shell folders and profile folders), the file
// name clean-up and the file part of a command line. Interim versions kept in this namespace so
// that they cannot meet core's routines of the same names; the script functions move to those
// once core offers them.

#include "rtl/RtlTypes.h"

namespace qvtscript {

// The text with every path macro replaced (letter case ignored); not trimmed.
String ExpandPathMacros(const String& APath);
// The file path cleaned of URL and device prefixes, doubled separators and system-root forms.
String NormalizeFileName(const String& AFileName);
// The file part of a command line: quotes, launcher prefixes and argument tails removed.
String CmdLineToFile(const String& ACmdLine);

}  // namespace qvtscript
