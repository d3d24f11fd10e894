#pragma once
// The anti-rootkit run: the user-mode hook check over the rootkit database's DLLs, the kernel-mode
// checks and the IRP check, and the search for hidden processes and services by comparing what
// different sources report (the process-status list, the native query, a private copy of
// ntdll.dll, handle and window owners, the service control manager, the registry and the
// process-monitor driver), before and after the repairs. Stage 1 of a scan and the script
// procedure SearchRootkit call it. Findings are log lines, detected-objects entries of kind 4 and
// XML logger items.

#include "engine/zKernelModules.h"
#include "rtl/RtlTypes.h"

// The run; answers false (callers ignore it). Nothing is raised.
bool SearchRootkit(bool AUserModeLock, bool AKernelModeLock);

// Name (the image path when one is known) and process id of every entry of the native process
// query (class 5) of the loaded ntdll.dll; true when at least one entry was walked.
bool CreateProcessListByQSI(TNamedNumberList& AList);
// The same query through a private, relocated copy of the system folder's ntdll.dll (NT, Windows
// before 10), which an interception of the loaded ntdll.dll cannot filter; true when entries were
// walked. Only a machine that runs Windows has one (see PrivateNtdllExport).
bool CreateProcessListByNtdllCopy(TNamedNumberList& AList);
// Processes that own handles or top-level windows but are missing from the private (else the
// native) process list.
bool SearchHiddenProcesses(TNamedNumberList& AList);
// The cross-check with the process-monitor driver (driver mode 0).
void CheckProcessMonitorLists();
