#pragma once
// Engine start: InitEngine creates the calling thread's engine objects (engine thread context) in
// their fixed order and loads the databases that must be ready before the first scan;
// ReloadDatabases refreshes them after the updater installed new databases. InitEngine also sets
// core's treatment links (clean-file check through the file-result cache, signature date, cure
// scripts). Objects whose units are not part of the program yet are left out of the order and the
// start never fails for them: the command-line parser (TParserAR), the neural network
// (TWizardNeuralNetwork), the driver clients and the XML logger (TXMLLogger).

#include "rtl/RtlTypes.h"

// Builds the calling thread's engine from the database folder (ShellSettings().DatabaseFolder);
// ALanguage is upper-cased and trimmed, ADriverMode is 0 (own drivers) or 1 (the PDN variants).
void InitEngine(const String& ALanguage, Byte ADriverMode);

// Reloads the databases of the calling thread's engine objects; true only when every load
// succeeded. Objects that are not there count as failed loads.
bool ReloadDatabases();

// True when the Windows major version is below 10 (set by InitEngine).
bool OlderWindows();
