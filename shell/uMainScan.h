#pragma once
// Helpers of the file scan (shell/uMainScan.cpp) that other units and the tests use.

#include <unordered_map>

#include "engine/zQVTDecompress.h"
#include "rtl/RtlTypes.h"

// Where the "UNPACKED" copy of an extracted member (the chain's last level) goes: the program
// folder + "UNPACKED\" + the container type (before any ":") + "\" + the container's file name (a
// nested container's own name in the container that holds it; the copy numbered ANumber above 0
// with that number appended: the scan takes the first number whose path is free, nothing
// standing there and no earlier copy's file standing where it needs a folder) + "\" + the member's
// path inside the container. Every part that comes from the archive is made a safe component
// ("..", drive colons and separators cannot leave the folder).
String UnpackedCopyPath(const String& AProgramFolder, const TQVTArcInfoArray& AChain,
                        int ANumber = 0);
// The numbers of the copies one scan run found taken: for each copy path (without its number)
// that was taken, the first number not yet tried.
using TUnpackedNumbers = std::unordered_map<String, int>;
constexpr int kUnpackedNumbers = 100000;  // the numbers tried for one path

class TMain;

// Makes the engine thread's archive kernel and detected-objects list when the start has not made
// them, points the kernel's temporary files into the run's temporary folder and connects its
// callbacks to AMain. Every scan run does this first.
void PrepareScanObjects(TMain& AMain);
