/*
 * Forwards three path calls unchanged to the global functions of the same names; the leading ::
 * stops each wrapper calling itself.
 */
#include "scripting/zScriptPaths.h"

#include "core/zPathMacros.h"

namespace qvtscript {

String ExpandPathMacros(const String& APath) { return ::ExpandPathMacros(APath); }
String NormalizeFileName(const String& AFileName) { return ::NormalizeFileName(AFileName); }
String CmdLineToFile(const String& ACmdLine) { return ::CmdLineToFile(ACmdLine); }

}  // namespace qvtscript
