// fuzz-libs: investigation
// The text files of an examined Windows that the collectors read, on a simulated machine made once:
// byte 0 picks what the rest becomes. 0: the HOSTS file (the hosts collector: Refresh, both
// reports); 1: win.ini and 2: system.ini (the autostart collector's INI entries: Refresh, both
// reports); 3: a task file of the Tasks folder (UTF-16 after its byte-order mark: the XML fields
// of its actions, both reports, then the task switched off and on again, which rewrites its
// Settings, and read once more); 4: wininit.ini (a deletion at the next start added to its
// "[rename]" section, which must then be in the file). Nothing may crash, hang or write outside
// the machine.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/zQuarantine.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zInvHOSTS.h"
#include "investigation/zInvTaskScheduler.h"
#include "platform/Machine.h"
#include "rtl/Classes.h"

namespace {

std::string MachineFolder() {
  static const std::string folder = [] {
    const std::string f = fuzzsupport::ScratchHostPath("machine");
    for (const char* d :
         {"", "/drive_c", "/drive_c/Windows", "/drive_c/Windows/System32",
          "/drive_c/Windows/System32/drivers", "/drive_c/Windows/System32/drivers/etc",
          "/drive_c/Windows/System32/Tasks"})
      mkdir((f + d).c_str(), 0700);
    if (FILE* ini = std::fopen((f + "/machine.ini").c_str(), "wb")) {
      std::fputs("[Machine]\nComputerName=FUZZ\nVersion=6.1.7601\n", ini);
      std::fclose(ini);
    }
    platform::ExchangeCurrent(platform::LoadMachine(f));
    return f;
  }();
  return folder;
}

void Put(const std::string& rel, const uint8_t* data, size_t size, bool utf16) {
  if (FILE* f = std::fopen((MachineFolder() + "/drive_c/" + rel).c_str(), "wb")) {
    if (utf16) std::fwrite("\xFF\xFE", 1, 2, f);
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void Reports(TBaseInvestigate& c) {
  TStringList html, xml;
  c.CreateHTMLReport(html, false);
  c.CreateXMLReport(xml, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MachineFolder();
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      Put("Windows/System32/drivers/etc/hosts", rest, n, false);
      THostsInvestigate hosts;
      hosts.Refresh();
      Reports(hosts);
      break;
    }
    case 1:
    case 2: {
      Put("Windows/win.ini", nullptr, 0, false);
      Put("Windows/system.ini", nullptr, 0, false);
      Put(data[0] % 5 == 1 ? "Windows/win.ini" : "Windows/system.ini", rest, n, false);
      TAutorunInvestigate autoruns;
      autoruns.CollectInfo = false;
      autoruns.Refresh();
      Reports(autoruns);
      break;
    }
    case 4: {
      Put("Windows/wininit.ini", rest, n, false);
      if (AddWininitRename(u"C:\\Windows\\wininit.ini", u"C:\\gone.exe")) {
        TStringList lines;
        lines.LoadFromFile(u"C:\\Windows\\wininit.ini");
        if (lines.IndexOf(u"NUL=C:\\gone.exe") < 0) abort();
      }
      break;
    }
    default: {
      Put("Windows/System32/Tasks/fuzz", rest, n, true);
      TTaskSchedulerInvestigate tasks;
      tasks.CollectInfo = false;
      tasks.Refresh();
      Reports(tasks);
      for (int i = 0; i < tasks.Items->Count() && i < 4; ++i) {
        const String uid = tasks.Items->Items(i)->UID;
        tasks.DisableItem(uid);
        tasks.EnableItem(uid);
      }
      TTaskSchedulerInvestigate again;
      again.CollectInfo = false;
      again.Refresh();
      break;
    }
  }
  return 0;
}
