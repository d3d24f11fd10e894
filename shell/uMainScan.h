#pragma once
// Helpers of the file scan (shell/uMainScan.cpp) that other units and the tests use.

#include "engine/zQVTDecompress.h"
#include "rtl/RtlTypes.h"

// Where the "UNPACKED" copy of an extracted member goes: the program folder + "UNPACKED\" + the
// container type (before any ":") + "\" + the container's file name (then with "1", "2", ...
// appended until the path is free: nothing stands there, and no earlier copy's file stands where
// it needs a folder) + "\" + the member's path inside the container. Every part that comes from
// the archive is made a safe component ("..", drive colons and separators cannot leave the
// folder). Empty when no free name was found.
String UnpackedCopyPath(const String& AProgramFolder, const TQVTArcInfo& ALast);

class TMain;

// Makes the engine thread's archive kernel and detected-objects list when the start has not made
// them, points the kernel's temporary files into the run's temporary folder and connects its
// callbacks to AMain. Every scan run does this first.
void PrepareScanObjects(TMain& AMain);
