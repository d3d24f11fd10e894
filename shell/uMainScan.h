#pragma once
// Helpers of the file scan (shell/uMainScan.cpp) that other units and the tests use.

#include "engine/zQVTDecompress.h"
#include "rtl/RtlTypes.h"

// Where the "UNPACKED" copy of an extracted member goes: the program folder + "UNPACKED\" + the
// container type (before any ":") + "\" + the container's file name (then with "1", "2", ...
// appended until the path is free) + "\" + the member's path inside the container. Every part
// that comes from the archive is made a safe component ("..", drive colons and separators cannot
// leave the folder). Empty when no free name was found.
String UnpackedCopyPath(const String& AProgramFolder, const TQVTArcInfo& ALast);
