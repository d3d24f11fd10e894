#pragma once
// The program's build stamp, set when it was built: the date as "DD.MM.YYYY" (the About window's
// and --version's version line) and the date, two blanks and the time "H:NN:SS" (the system-check
// report's QVTBuildDate).

#include "rtl/RtlTypes.h"

String ProgramBuildDate();
String ProgramBuildStamp();
