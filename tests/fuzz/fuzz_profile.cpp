// fuzz-libs: shell
// A profile file from any bytes, as the start reads it (PROFILE= on the command line): the text
// read (its byte-order mark or the ANSI code page), each line merged into the option list (plain
// names, name=value lines, the scan lines kept one per value), the plain lines taken as names to
// scan, and the merged list checked as a command line. Nothing is run: a "NewDsk" line's second
// run, the scan and the script starts are recorded and dropped, the options are not applied.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "shell/uLast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String profile = fuzzsupport::WriteScratch("profile.prf", data, size);
  TStringList files;
  TLastLinks links;
  links.CheckDirectory = [](const String&, Integer) { return false; };
  links.ProcessSetup = [](const TStringList&) {};
  links.ScanFileList = &files;
  links.ArmRunScan = [] {};
  links.ArmRunScript = [](const String&) {};
  links.ProcessMessages = [] {};
  links.StartSecondRun = [](const std::vector<String>&) { return 0; };
  links.TerminateApplication = [](int) {};
  links.NotFound = [](const String&, bool) {};
  TLast last(std::move(links));
  last.FormCreate({u"PROFILE=" + profile}, String());
  std::vector<String> args;
  for (int i = 0; i < last.MergedList().Count() && i < 256; ++i)
    args.push_back(last.MergedList()[i]);
  CheckCommandLine(args);
  return 0;
}
