#pragma once
// The runtime of the expert-system rules (engine/zESUserScript.h) on the script language's engine:
// each rule host gets an engine of its own whose parent scope is the process-wide standard library,
// its seven token functions registered by declaration with one handler, compiled programs kept for
// the rule host's cache and run again without compiling.

#include <memory>

#include "engine/zESUserScript.h"

// Installs the runtime for the rule hosts created afterwards (engine start creates the engine
// thread's rule host, so this runs before InitEngine); calling it again changes nothing.
void RegisterESScriptRuntime();

// A runtime of its own (what the installed factory makes).
std::unique_ptr<TESScriptRuntime> NewESScriptRuntime();
