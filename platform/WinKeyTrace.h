#pragma once
// Keyboard, mouse and message input replayed into the own process, as a simulated machine answers
// it. Nothing of the host is ever hooked or sent input: on the host and on images there is no
// Windows process to type into, so the facility is not available there.
//
// A simulated machine says in the own process's section ([Processes] Self) which module reacts
// to the replayed input and how:
//
//   Module2=C:\Program Files\Spy\klog.dll
//   Module2.KeyTrace=GetKeyState; ToAscii; CreateFileW C:\keys.log; WriteFile C:\keys.log; 4:SendMessageW 0x10010
//   Module3=C:\Windows\system32\msctf.dll
//   Module3.LoadsOnKeys=1
//
// KeyTrace lists the calls the module makes for each stimulus event, separated by ";": a function
// name, optionally preceded by the phase of the stimulus ("1:" keyboard, the default; "2:" mouse;
// "4:" messages) and followed, after a blank, by its argument (a window handle number, a file name,
// or the file name of a module of the own process). Each call comes from its own call site inside
// the module. LoadsOnKeys=1 keeps a module out of the process's module list until input has been
// replayed into the process once.

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

struct KeyTraceCall {
  uint64_t returnAddress = 0;  // the address after the calling instruction, inside the module
  int phase = 1;               // 1 keyboard, 2 mouse, 4 messages
  std::string function;        // as written
  String argument;             // trimmed, as written
};

// True on a simulated machine whose own process is in its process table.
bool KeyTraceAvailable();
// The calls of the own process's modules, in module and list order; empty when not available.
std::vector<KeyTraceCall> KeyTraceCalls();
// Input was replayed into the own process: from now on the modules marked LoadsOnKeys are loaded.
void NoteKeysTyped();
bool KeysTyped();

}  // namespace platform
