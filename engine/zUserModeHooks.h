#pragma once
// The user-mode hook check of the anti-rootkit run: for one DLL of the rootkit database, the
// exported functions as loaded in the own process are compared with the DLL's file on disk
// (redirected exports, modified code), then the own executable's import address table for that DLL
// with the DLL's exports. Findings go to the log and to the XML logger's tag "RK_UM"; with
// UserModeLock the own process's copy is repaired. Only the own process is examined and changed.
//
// The own process is the machine's: on a simulated machine the process [Processes] Self with its
// modules mapped as the loader maps them (reads and repairs go to that memory); the host and
// images have no Windows process, so every DLL takes the "not loaded" path. A DLL the own process
// has not loaded is mapped privately from its file for the check and dropped afterwards.

#include <string>

#include "platform/WinModule.h"
#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

class TPEImageLoader;

bool CheckUserModeHooks(const String& ASysDir, const String& ADllName, bool AUserModeLock,
                        const String& ACheckFunct, const String& ANoCheckFunct);
void CheckImportTableHooks(Cardinal AOwnModule, const String& AOwnExeName, const String& ADllName,
                           bool AUserModeLock, const String& ANoCheckFunct,
                           const String& ACheckFunct, TPEImageLoader& ADllImage,
                           Cardinal ADllModule);
// WriteProcessMemory; on the NT platform the same write through the native write of a private
// copy of ntdll.dll when that fails (the copy issues the system call itself, so an interception of
// the loaded ntdll.dll or of kernel32 does not see it). Where the machine runs no Windows process
// of ours the fall-back says "not available here" and answers false.
bool WriteProcessMemoryWithFallback(win::HANDLE AProcess, Cardinal AAddress, const void* ABuffer,
                                    win::SIZE_T& AWritten, win::SIZE_T ASize);

// True where the program runs as a Windows process on a Windows kernel: a simulated machine. The
// host runs Linux and an image runs nothing, so the checks of the own process, of its ntdll.dll
// and of the kernel cannot work there.
bool MachineRunsWindows();

// One export of a private, relocated copy of the system folder's ntdll.dll: its address in the
// copy and the entry its code reaches. The copy's code is never made executable or run here: the
// stand-in issues the system call that the export's stub makes (platform::PrivateNtdllEntry), which
// is what running the copy does. ADebug writes the loading steps as debug lines; AStep gets the
// number of the step reached. Entry is null when the file, the export or its stub is missing, and
// on a machine that does not run Windows.
struct TPrivateNtdllExport {
  Cardinal Address = 0;
  win::FARPROC Entry = nullptr;
};
TPrivateNtdllExport PrivateNtdllExport(const std::string& AName, bool ADebug, int& AStep);

// The own process as the checks see it.
// The load address of the module of that file (full path, else file name); 0 when not loaded.
// An empty name answers the own executable.
Cardinal OwnModuleHandle(const String& AFileName);
// The own executable's file name (empty when the machine has no own process).
String OwnExecutableName();
// The address an export of a module of the own process resolves to, read from its export
// directory in memory (GetProcAddress); 0 when missing or forwarded.
Cardinal OwnProcAddress(Cardinal AModule, const String& AName);
bool OwnReadMemory(Cardinal AAddress, void* ABuffer, Cardinal ASize);
bool OwnWriteMemory(Cardinal AAddress, const void* ABuffer, Cardinal ASize);
// A private mapping of a DLL file for a check (LoadLibraryW of a DLL the process has not loaded);
// 0 when the file is no PE image. Freed with OwnFreeLibrary.
Cardinal OwnLoadLibrary(const String& AFileName);
void OwnFreeLibrary(Cardinal AModule);

// The filter lists: lower-cased and trimmed, with a trailing "," when not empty.
String PrepareFunctionFilter(const String& AList);
// True when the name passes CheckFunct and NoCheckFunct (prepared lists).
bool FunctionPassesFilter(const String& AName, const String& ACheck, const String& ANoCheck);
