#pragma once
// The check of a script text by the installed antimalware product through amsi.dll, bound by
// name at run time. Where the library or one of its entry points is missing (always on Linux,
// unless a provider was registered in the machine's module table) the check answers -1.

#include <cstdint>

#include "rtl/RtlTypes.h"

// The entry points as amsi.dll exports them.
using HAMSICONTEXT = void*;
using HAMSISESSION = void*;
using TAmsiInitialize = int32_t (*)(const char16_t* appName, HAMSICONTEXT* amsiContext);
using TAmsiUninitialize = void (*)(HAMSICONTEXT amsiContext);
using TAmsiOpenSession = int32_t (*)(HAMSICONTEXT amsiContext, HAMSISESSION* amsiSession);
using TAmsiCloseSession = void (*)(HAMSICONTEXT amsiContext, HAMSISESSION amsiSession);
using TAmsiScanBuffer = int32_t (*)(HAMSICONTEXT amsiContext, void* buffer, uint32_t length,
                                    const char16_t* contentName, HAMSISESSION amsiSession,
                                    int32_t* result);
using TAmsiScanString = int32_t (*)(HAMSICONTEXT amsiContext, const char16_t* string,
                                    const char16_t* contentName, HAMSISESSION amsiSession,
                                    int32_t* result);

// True at once when bound; otherwise loads "amsi.dll" and binds the six entry points (all or none).
bool LoadAmsiAPI();
// Frees the library when loaded and clears the entry points; true.
bool UnloadAmsiAPI();

// 0 clean, 1 not detected, 2 detected (AMSI result 32768), -1 amsi.dll or an entry point missing,
// -2 initialisation failed, -3 no session, -4 the string scan failed, -5 the buffer scan failed or
// answered another result. Callers pass "QVT" and "QVT User Script".
Integer AmsiScanText(const String& AText, const String& AAppName, const String& AContentName);

// The step every way of running a user's script (the script editor's Run, SCRIPT= on the command
// line) takes before the run: AmsiScanText with "QVT" and "QVT User Script", the debug line
// ADebugPrefix + "AMSI Check, Res = " + the answer, and a line at the normal level when no
// antimalware product could check the text (the script then runs unchecked; where the machine
// has no antimalware scan interface at all, that line is said once to the thread's log). Answers the
// AmsiScanText code; 2 (detected) means the script must not run.
Integer AmsiCheckUserScript(const String& AText, const String& ADebugPrefix);
