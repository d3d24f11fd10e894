/*
 * Turns the build's date and time constants into program strings.
 */
#include "core/zBuildStamp.h"

#include "zBuildStampValue.inc"

String ProgramBuildDate() { return QVT_BUILD_DATE; }

String ProgramBuildStamp() { return String(QVT_BUILD_DATE) + u"  " + QVT_BUILD_TIME; }
