// The executable qvt: hands its arguments to the shell's start.

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"
#include "shell/uStart.h"

int main(int argc, char** argv) {
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(UTF8ToString(argv[i]));
  return RunProgram(argc > 0 ? std::string(argv[0]) : std::string(), args);
}
