#pragma once
// The keylogger hunter: code of the own process that reacts to keystrokes. RunKeyloggerTrace
// splices up to 24 keyboard, window and file functions of the own process with 5-byte jumps,
// replays keyboard, mouse and message input, records each call with the address it came from and
// removes the splices; GetModuleTraceResult turns the calls that came from one module into a
// translated verdict.
//
// The own process is the machine's (platform/WinKeyTrace.h): on a simulated machine the splices are
// written into the mapped images of the own process's user32.dll and kernel32.dll, the input
// reaches the modules the machine describes, and a module's call is recorded when the entry point
// it calls holds our jump. The host and images have no Windows process: the trace answers false
// and records nothing. Host memory is never patched.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtl/RtlTypes.h"

// One splice. The byte buffers hold x86 code exactly as it is written into the process.
struct TInterceptInfo {
  String LibraryName;
  String FunctionName;
  Cardinal FunctionAddr = 0;  // the spliced entry point
  Cardinal HookAddr = 0;      // the handler
  uint8_t FunctCode[21] = {};  // the saved entry bytes
  uint8_t FunctCodeSize = 0;   // whole instructions, at least 5
  uint8_t HookBuf[21] = {};    // trampoline: the saved instructions, then E9 back to the entry
  uint8_t HookJMP[5] = {};     // E9 and the displacement from the entry to the handler
  Cardinal HookBufAddr = 0;    // where the trampoline lives in the process
};

struct TTraceDopInfo {
  uint32_t dwData = 0;  // a handle argument
  String stData;        // a name argument, trimmed and lower-cased
};

struct TTraceInfo {
  uintptr_t CallPrt = 0;  // the return address minus 6
  Integer Mode = 0;       // the trace phase, 1..4
  Integer Breackpoint = 0;  // the call code of the spliced function
  Integer RptCount = 0;
  std::vector<TTraceDopInfo> DopInfo;
};

// Runs one trace; true when it ran on the NT platform in a process that can be traced.
bool RunKeyloggerTrace();
// The translated verdict for one module; empty when nothing of it was recorded.
String GetModuleTraceResult(uintptr_t ModuleBase, uint32_t ModuleSize);

// ---- Parts used by the trace, open for tests ----

// The length of one 32-bit x86 instruction at ACode (at most AAvail bytes readable); 0 when it
// cannot be decoded or runs past AAvail. AOpcode, when given, receives the opcode byte's position.
int GetInstructionLength(const uint8_t* ACode, size_t AAvail, const uint8_t** AOpcode = nullptr);
// Fills FunctCode, FunctCodeSize, HookBuf and HookJMP from the entry bytes (FunctionAddr, HookAddr
// and HookBufAddr set); false when the entry cannot be spliced (undecodable, more than 16 bytes,
// a short relative jump among the saved instructions).
bool BuildIntercept(TInterceptInfo& AInfo, const uint8_t* AEntry, size_t AAvail);
// Hook n (1..45) is on in the mask: the setup option KHM, else 45 times "1".
bool IsTraceHookEnabled(int n);
// The trace of the last run.
const std::vector<TTraceInfo>& KeyloggerTrace();
void ClearKeyloggerTrace();
// The trace phase (0 recording off).
void SetTracePhase(Integer APhase);
Integer TracePhase();
// Records one call (Algorithms of the handlers); nothing while the phase is 0 or the engine
// context's suspension counter is above 0.
void RecordTraceCall(uintptr_t AReturnAddr, Integer ACode, uint32_t AdwData, const String& AstData);
