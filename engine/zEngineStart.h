#pragma once
// Engine start: InitEngine creates the calling thread's engine objects (engine thread context) in
// their fixed order and loads the databases that must be ready before the first scan;
// ReloadDatabases refreshes them after the updater installed new databases. Objects whose units
// are not part of the program yet are left out of the order; the start never fails for them.

#include "rtl/RtlTypes.h"

// Builds the calling thread's engine from the database folder (ShellSettings().DatabaseFolder);
// ALanguage is upper-cased and trimmed, ADriverMode is 0 (own drivers) or 1 (the PDN variants).
void InitEngine(const String& ALanguage, Byte ADriverMode);

// Reloads the databases of the calling thread's engine objects; true only when every load
// succeeded. Objects that are not there count as failed loads.
bool ReloadDatabases();

// True when the Windows major version is below 10 (set by InitEngine).
bool OlderWindows();
