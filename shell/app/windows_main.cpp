// The executable qvt-windows: the program with its windows (qvt hands it every start where
// someone can see them).

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uStart.h"
#include "shell/ui/uStartWindows.h"

namespace {

// As in qvt: signals are counted from before the libraries' initialisation.
void TakeSignalsEarly(int, char**, char**) { InstallSignalHandlers(); }

}  // namespace

__attribute__((section(".preinit_array"),
               used)) void (*const kTakeSignalsEarly)(int, char**, char**) = TakeSignalsEarly;

int main(int argc, char** argv) {
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(UTF8ToString(argv[i]));
  return RunWindowedProgram(argc > 0 ? std::string(argv[0]) : std::string(), args);
}
