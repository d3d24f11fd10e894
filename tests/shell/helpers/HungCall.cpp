// A program held in a call that never looks at the stop, the stand-in for a read on a dead disk
// that never returns: the program's signal handling as the program's start installs it (the
// handlers before the libraries' initialisation, the application object, the signal thread), its
// private temporary folder made with a file in it, then the main thread blocked in a read that
// nothing ever answers. Only the second signal's end from the signal thread ends it (the first
// one's Exit command, queued for the blocked thread, never runs). test_StopEndToEnd runs it.

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <fstream>

#include "platform/Machine.h"
#include "shell/app/ProgramEntry.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TSignalExit signalExit([] {}, [] { QCoreApplication::exit(0); });
  std::ofstream(platform::RunTempDir() + "/work.tmp") << "half done";
  int never[2];
  if (pipe(never) != 0) return 1;
  char c = 0;
  while (read(never[0], &c, 1) < 0 && errno == EINTR) {
  }
  return 1;  // cannot happen: nothing writes to the pipe
}
