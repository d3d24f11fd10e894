#pragma once
// What both executables (qvt and qvt-windows) begin with; each main file includes it once (and so
// does the tests' stand-in that takes signals as they do).

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uStart.h"

namespace {

// The earliest moment a program of its own can act: before the libraries' initialisation. A
// signal that comes while they load is then counted, not answered by the default handler.
void TakeSignalsEarly(int, char**, char**) { InstallSignalHandlers(); }

__attribute__((section(".preinit_array"),
               used)) void (*const kTakeSignalsEarly)(int, char**, char**) = TakeSignalsEarly;

// The arguments without the executable's name.
[[maybe_unused]] std::vector<String> ProgramArguments(int argc, char** argv) {
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(UTF8ToString(argv[i]));
  return args;
}

// The executable's path as it was started.
[[maybe_unused]] std::string ProgramPath(int argc, char** argv) {
  return argc > 0 ? argv[0] : std::string();
}

}  // namespace
