#pragma once
// The path preparation the script functions used before core had it: forwards to core's
// ExpandPathMacros, NormalizeFileName and CmdLineToFile (core/zPathMacros.h). New code calls
// those directly; this unit goes once nothing includes it.

#include "rtl/RtlTypes.h"

namespace qvtscript {

String ExpandPathMacros(const String& APath);
String NormalizeFileName(const String& AFileName);
String CmdLineToFile(const String& ACmdLine);

}  // namespace qvtscript
