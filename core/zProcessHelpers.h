#pragma once
// Process, window and handle helpers: the image path and the command line of a process read from
// its process environment block, the process id of a process handle or a window, window captions
// and window counts, the file name of an open handle and renaming through it, the forced unloading
// of a module from another process and the jump patch in the own process. No routine raises;
// failures answer "?", empty texts, 0 or false as each says.
//
// The native functions come from the native API binding (zNativeAPI), bound here on first use when
// the program has not bound them yet. On a simulated machine every routine works on the machine's
// processes and memory. The host keeps no process environment blocks: the image path and the
// command line come from what /proc gives (the same limits apply), there are no windows, and code
// cannot be run in another process (UnloadModuleFromProcess answers false with
// ERROR_NOT_SUPPORTED). An image machine runs nothing.

#include <cstdint>
#include <functional>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

// A process, thread or file handle closed on every way out (nothing for a null or invalid one).
class TProcessHandle {
 public:
  explicit TProcessHandle(win::HANDLE h) : h_(h) {}
  ~TProcessHandle();
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;
  win::HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  win::HANDLE h_;
};

// The image path of a process that could not be read.
inline constexpr char16_t kUnknownProcessImage[] = u"?";
// The byte lengths of an image path or a command line read from a process that are believed: a
// length outside them counts as unreadable.
constexpr Cardinal kProcessTextMinBytes = 1;
constexpr Cardinal kProcessTextMaxBytes = 10000;
// The sizes of the code written by UnloadModuleFromProcess and WriteJumpPatch.
constexpr size_t kUnloadStubSize = 15;
constexpr size_t kJumpPatchSize = 6;
// How long UnloadModuleFromProcess waits for its thread.
constexpr Cardinal kUnloadWaitMs = 5000;

// The address of an export of "kernel32.dll" in the own process (its image in the own process's
// memory); 0 when the own process has no such module or export.
Cardinal GetKernel32ProcAddress(const String& AName);

// The image path from the process environment block; "?" when a step fails (the process cannot
// be opened for query and memory reading, or the length is outside the limits).
String GetProcessImagePath(Cardinal AProcessID);
String GetProcessImagePathByHandle(win::HANDLE AProcess);
// The command line from the process environment block (the process opened with all access, the
// NT platform only, the id in the basic information checked); empty on any failure.
String GetProcessCommandLine(Cardinal AProcessID);
// The process id of the basic information; 0 on failure.
Cardinal GetProcessIDByHandle(win::HANDLE AProcess);
// The file name of the first module of the process (process status functions on NT, tool help
// otherwise); empty when the list is empty or cannot be read.
String GetProcessMainModule(Cardinal AProcessID);

Cardinal GetWindowProcessID(win::HWND AWnd);
// The window text, at most 255 characters.
String GetWindowCaption(win::HWND AWnd);
// The top-level windows of the process, from the first in Z order to the last; only the visible
// ones when asked.
Integer GetProcessWindowCount(Cardinal AProcessID, bool AOnlyVisible);

// The name of an open file below its volume ("\dir\file"), at most 256 characters; empty when the
// native query fails.
String GetFileNameByHandleNative(win::HANDLE AHandle);
// Renames the file of an open handle (opened with DELETE access) through the native set-information
// call; "\??\" goes before a name that does not begin with it. The record is as long as the name
// needs. False for a blank name, a missing native function or a refused rename.
bool NtRenameFileByHandle(win::HANDLE AHandle, const String& ANewName);

// Calls FreeLibrary on the module in the process until that fails, from a 15-byte stub run in a
// thread of the process (waited for at most 5000 ms; the stub's memory is released only when the
// thread ended). True once the thread was started and waited for; false with the reason in
// GetLastError otherwise (ERROR_NOT_SUPPORTED where code cannot be run in another process).
bool UnloadModuleFromProcess(Cardinal AProcessID, Cardinal AModule);
// Writes the jump patch at AAddress of the own process (E9, the displacement to ATarget, 90).
bool WriteJumpPatch(Cardinal AAddress, Cardinal ATarget);

// The code of the two routines above, for the checks that look for it.
void BuildUnloadStub(uint8_t (&AStub)[kUnloadStubSize], Cardinal AStubAddress, Cardinal AModule,
                     Cardinal AFreeLibrary);
void BuildJumpPatch(uint8_t (&APatch)[kJumpPatchSize], Cardinal AAddress, Cardinal ATarget);

// The address an export of a 32-bit module image resolves to, read from its export directory
// through ARead (the module's memory); 0 when missing, forwarded or unreadable.
using TReadMemory = std::function<bool(Cardinal AAddress, void* ABuffer, Cardinal ASize)>;
Cardinal FindModuleExport(const TReadMemory& ARead, Cardinal AModule, const String& AName);
