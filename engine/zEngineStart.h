#pragma once
// Engine start: InitEngine creates the calling thread's engine objects (engine thread context) in
// their fixed order and loads the databases that must be ready before the first scan;
// ReloadDatabases refreshes them after the updater installed new databases. InitEngine also sets
// core's treatment links (clean-file check through the file-result cache, signature date, cure
// scripts). Objects whose units are not part of the program yet are left out of the order and the
// start never fails for them: the driver clients. The command-line parser (TParserAR) and the XML
// logger (TXMLLogger) belong to the investigation layer above the engine: that layer registers
// their factories (SetEngineStartFactories) before InitEngine; without them their slots stay empty.

#include <functional>

#include "core/zEngineContext.h"
#include "rtl/RtlTypes.h"

// What engine start asks of the layers above it. Every member may be empty.
struct TEngineStartFactories {
  // A command-line parser for the database folder, not loaded.
  std::function<TOwned<TParserAR>(const String& ADatabasePath)> CreateParserAR;
  // Reloads the parser's rules ("par.qvt"); the answer of the load.
  std::function<bool(TParserAR& AParser)> ReloadParserAR;
  std::function<TOwned<TXMLLogger>()> CreateXMLLogger;
};

// Replaces the registered factories (an empty set removes them).
void SetEngineStartFactories(TEngineStartFactories AFactories);

// Builds the calling thread's engine from the database folder (ShellSettings().DatabaseFolder);
// ALanguage is upper-cased and trimmed, ADriverMode is 0 (own drivers) or 1 (the PDN variants).
void InitEngine(const String& ALanguage, Byte ADriverMode);

// Reloads the databases of the calling thread's engine objects; true only when every load
// succeeded. Objects that are not there count as failed loads.
bool ReloadDatabases();

// True when the Windows major version is below 10 (set by InitEngine).
bool OlderWindows();
// Sets the flag as engine start does (tests that do not run engine start).
void SetOlderWindows(bool AValue);
