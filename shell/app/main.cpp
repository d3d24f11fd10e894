// The executable qvt: hands its arguments to the shell's start. It runs without windows; a start
// where someone can see windows goes on in the windowed program beside it (qvt-windows).

#include "shell/app/ProgramEntry.h"
#include "shell/uLast.h"

int main(int argc, char** argv) {
  if (!IsUnattendedSession()) return StartWindowedProgram(argv);
  return RunProgram(ProgramPath(argc, argv), ProgramArguments(argc, argv));
}
