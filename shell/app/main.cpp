// The executable qvt: hands its arguments to the shell's start. It runs without windows; a start
// where someone can see windows goes on in the windowed program beside it (qvt-windows). What the
// command line answers by itself (--help, --version, an option refused) and a start whose display
// cannot be opened stay here.

#include "platform/HostInfo.h"
#include "shell/app/ProgramEntry.h"
#include "shell/uLast.h"

int main(int argc, char** argv) {
  platform::ReserveDescriptorTable();
  const std::vector<String> args = ProgramArguments(argc, argv);
  if (!IsUnattendedSession() && StartNeedsWindows(args)) return StartWindowedProgram(argv);
  return RunProgram(ProgramPath(argc, argv), args);
}
