#pragma once
// Script library, group: processes and program start (the process list of a run, terminating
// processes, ExecuteFile and ExecuteFileOUT with waits and exit codes, GetLastExitCode).
// The run's ProcessList holds one entry per process as "<PID>=<ExeFileName>". On the host a
// script ends only processes of the program's own user, never the program or one of its parents.

#include "scripting/zScriptLibrary.h"

void AddProcessScriptFunctions(TScriptBranchTable& ATable);
