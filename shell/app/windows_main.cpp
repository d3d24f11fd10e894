// The executable qvt-windows: the program with its windows (qvt hands it every start where
// someone can see them).

#include "platform/HostInfo.h"
#include "shell/app/ProgramEntry.h"
#include "shell/ui/uStartWindows.h"

int main(int argc, char** argv) {
  platform::ReserveDescriptorTable();
  return RunWindowedProgram(ProgramPath(argc, argv), ProgramArguments(argc, argv));
}
