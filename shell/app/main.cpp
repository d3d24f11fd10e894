// The executable qvt: hands its arguments to the shell's start. It runs without windows; a start
// where someone can see windows goes on in the windowed program beside it (qvt-windows).

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uLast.h"
#include "shell/uStart.h"

namespace {

// The earliest moment a program of its own can act: before the libraries' initialisation. A
// signal that comes while they load is then counted, not answered by the default handler.
void TakeSignalsEarly(int, char**, char**) { InstallSignalHandlers(); }

}  // namespace

__attribute__((section(".preinit_array"),
               used)) void (*const kTakeSignalsEarly)(int, char**, char**) = TakeSignalsEarly;

int main(int argc, char** argv) {
  if (!IsUnattendedSession()) return StartWindowedProgram(argv);
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(UTF8ToString(argv[i]));
  return RunProgram(argc > 0 ? std::string(argv[0]) : std::string(), args);
}
