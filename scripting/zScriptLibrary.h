#pragma once
// The script function library: every entry (249: the three methods of TFileSearch and the global
// functions) as one declaration text, in the order of its groups, and the registration of the whole
// library into a run's engine, every entry bound to the host's dispatch by upper-cased name.
//
// Handlers: each group file adds the branches it builds to the one branch table (ScriptBranches,
// filled in zScriptLibrary.cpp at the marked place). A library entry without a branch is still
// registered, so check-only compiles accept it; calling it ends the run with a run-time error
// naming the function as not available.

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rtl/RtlTypes.h"

class TStrings;

namespace pascal {
struct CompiledProgram;
class Call;
class Engine;
class Scope;
class Value;
}  // namespace pascal

class TQvtUserScript;

// The groups of the library, in registration order.
enum class TScriptGroup : uint8_t {
  General,
  Registry,
  FileBuffer,
  Processes,
  ComCleanup,
  Services,
  BootClean,
  Files,
  FileSearch,  // the methods of the class TFileSearch
  Deletion,
  Quarantine,
  Report,
  RegBackup,
  Environment,
  Network,
  Senders,
  Account,
  Batch,
  NestedRuns,
};

struct TScriptLibEntry {
  TScriptGroup Group;
  const char16_t* Declaration;  // registered exactly so
};

// The whole library, in group order.
const std::vector<TScriptLibEntry>& ScriptLibrary();
// The name of an entry as its declaration writes it.
String ScriptEntryName(const TScriptLibEntry& AEntry);
// The entry of a name (any case); nullptr when the library has none.
const TScriptLibEntry* FindScriptLibEntry(const String& AName);

// What a branch does before it runs (the dispatch convention of its group).
enum class TStopTest : uint8_t {
  None,          // no stop test
  Test,          // the stop request ends the run first
  PumpThenTest,  // pending window messages are processed, then the stop test
};

using TScriptHandler = pascal::Value (*)(TQvtUserScript& AHost, pascal::Call& ACall);

struct TScriptBranch {
  TScriptHandler Fn = nullptr;
  TStopTest Stop = TStopTest::Test;
  // A failure inside is logged ("$QVT0654 " + NAME + ", $QVT0631 - " + message) and the result
  // stays empty, instead of ending the run (the general functions).
  bool LogFailure = false;
};

// Upper-cased name -> branch.
using TScriptBranchTable = std::unordered_map<String, TScriptBranch>;
const TScriptBranchTable& ScriptBranches();

// Registers TFileSearch and every global function of the library into the scope; each entry calls
// AHost.Dispatch.
void RegisterScriptLibrary(TQvtUserScript& AHost, pascal::Scope& AScope);

// The global functions of the library (with the type DWord) registered once, in a scope whose
// parent is the standard library: the parent of every run's engine, so that a run does not parse
// the declarations again. Its entries reach the host that runs the engine (BindScriptEngine).
const std::shared_ptr<const pascal::Scope>& ScriptLibraryScope();
// Registers TFileSearch into a run's scope (the registrar's, or the placeholder).
void RegisterFileSearchForRun(TQvtUserScript& AHost, pascal::Scope& AScope);
// The host whose runs an engine serves; a call from an engine without a host is a run-time error.
void BindScriptEngine(const pascal::Engine* AEngine, TQvtUserScript* AHost);
void UnbindScriptEngine(const pascal::Engine* AEngine);

// Registration of the class TFileSearch (its native part and its three methods). Until a
// registrar is set, the class is registered with its ancestor TComponent and the three methods
// reach the dispatch like every other entry.
using TFileSearchRegistrar = std::function<void(TQvtUserScript& AHost, pascal::Scope& AScope)>;
void SetFileSearchRegistrar(TFileSearchRegistrar ARegistrar);
bool HasFileSearchRegistrar();

// The run-time error of an entry that no branch serves.
String NotAvailableMessage(const String& AName);

// The string list a TStrings argument names; nullptr for nil or a missing argument.
TStrings* ScriptListArg(pascal::Call& ACall, size_t AIndex);

// The script's own outputs (reports, logs, lists, archives, extraction targets, downloads, the
// destination of a copy, the folders it makes) are named as the user names files: each function
// passes such a name through core's UserFileName, so that a path of this computer
// ("/tmp/out/q.zip") is that file on every machine; the files it reads or deletes stay names of
// the examined machine.
// The folder of a file name, made when the name has one and it is missing.
void ForceFileFolder(const String& AFileName);
// An output the script asked for that is not on disk: said at the normal level (the message and
// the name as the log shows names) and counted in the run's exit code.
void ScriptOutputNotWritten(const String& AMessage, const String& AName);

// True when this build runs the entry: a branch serves it (the methods of TFileSearch: once their
// registrar is set).
bool ScriptEntryBuilt(const TScriptLibEntry& AEntry);

// The calls of a compiled text to library functions that this build cannot run, in source order:
// the name as declared and the position of the call.
struct TUnbuiltScriptCall {
  String Name;
  Integer Line = 0;
  Integer Col = 0;
};
std::vector<TUnbuiltScriptCall> UnbuiltScriptCalls(const pascal::CompiledProgram& AProgram);
