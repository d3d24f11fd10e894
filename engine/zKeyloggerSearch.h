#pragma once
// The keylogger search: every module loaded into the own process is checked; one that the
// keylogger trace caught reacting to test keystrokes, one that is not a known system library
// ("keylogger.qvt") and a known system library loaded from an unexpected place are reported in
// the log, in the detected-objects list (kind 5), under the XML logger's tag "KEYLOGGER" and, when
// the scan's quarantine option is on, copied to quarantine. CalcKeyloggerScore feeds the import
// and export facts of a file to the (stub) neural network. Stage 5 of a scan and the script
// procedure SearchKeylogger run the search; the keylogger manager window uses the module check
// and the score.

#include <functional>

#include "rtl/RtlTypes.h"

class TModuleInfo;
class TSysDLLList;

// False when the keylogger database cannot be loaded (nothing else is done then).
bool SearchKeylogger();
// The own process's modules around the keylogger trace: AListed gets each module listed before
// the trace but the first (the program itself), then, when the trace changed the list, AAdded
// each module it brought in.
void TraceOwnModules(const std::function<void(const TModuleInfo&)>& AListed,
                     const std::function<void(const TModuleInfo&)>& AAdded);
// Judges and reports one module; the answer is not used.
bool CheckKeyloggerModule(const TModuleInfo& AModule);
void ReportKeyloggerModule(const String& AFileName, const String& AReason,
                           const TModuleInfo& AModule);
// -1 when the file is no PE image, the signature database has no "Keylogger" profile, the profile
// cannot be read as a network, or on an error; otherwise the network's output clamped to 0..100.
double CalcKeyloggerScore(const String& AFileName, bool ALog);

// The reason key for one module of the own process, empty when it is not suspicious:
// "$QVT0737" (loading its path gives another module), "$QVT0726" (not a known system library),
// "$QVT0728" (no expected folder), "$QVT0727" (loaded from another place). The expected folder is
// looked for in the system folder, then the SysWOW64 folder, then the Windows folder (the search's
// order), or with AWindowsBeforeWow64 the Windows folder before the SysWOW64 folder (the manager
// window's order); a later hit replaces an earlier one, and a module below the Windows folder's
// "WinSxS\x86_Microsoft" is accepted from its own folder.
String KeyloggerModuleReason(const TModuleInfo& AModule, const TSysDLLList& AKnown,
                             bool AWindowsBeforeWow64);
// The base address of the module loaded from that path in the own process; 0 when none.
uintptr_t OwnLoadedModuleBase(const String& APath);
// The program's own file (empty when the machine names none).
String KeyloggerProgramFile();
// How many modules the searches of this run reported.
Integer KeyloggerFindingCount();
