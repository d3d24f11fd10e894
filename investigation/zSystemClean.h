#pragma once
// The registry clean-up after deletion: every reference that still names a deleted file (COM
// class servers, autostart entries, Winlogon notification packages, services, Winsock providers,
// print extensions, scheduled tasks) is removed, then the "exc" wizard runs. Also the COM class
// look-ups the collectors share and the report of a suspicious file found by their heuristics.

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Removes the references to the files of AFiles (full names); always 0.
Integer ExtSystemClean(const TStrings& AFiles, const TGUILink& AGUILink,
                       const TSetupLink& ASetupLink);

// The class is registered as an Internet Explorer bar, extension, toolbar or URL search hook.
bool BHOExists(const String& ACLSID);
// HKEY_CLASSES_ROOT has "CLSID\{id}" (id given without braces); false for an empty id.
bool CLSIDExists(const String& ACLSID);
// The server file of a class as stored, following TreatAs links; empty above depth 10.
String CLSIDFileName(const String& ACLSID, Integer ADepth);

// Reports a suspicious file (log, detected-objects list, quarantine when asked); true when
// reported.
bool AddEvAlarmByName(const String& AFileName, const String& AName, const String& AHintList);
bool AddEvAlarmByCLSID(const String& ACLSID, const String& AName, const String& AHintList);
