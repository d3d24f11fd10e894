// What a scan finds and does, through the real program (a copy of the built program folder,
// offscreen, RUN=Y): the findings of the stages besides the file scan in the exit code and the
// summary, a "Scan=" folder named with a path macro, and the registrations that still name a file
// the scan deleted from an offline Windows disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/RegHive.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/PeWriter.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

using testsupport::kEicar;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A DLL whose exports each begin with "mov edi, edi; push ebp; mov ebp, esp" (0x20 bytes apart
// from RVA 0x1000); AAt gets the file offset of the first export's code.
std::vector<uint8_t> Dll(const std::string& AName, uint32_t ABase,
                         const std::vector<std::string>& AExports, uint32_t* AAt = nullptr) {
  testsupport::PeWriter w;
  w.imageBase = ABase;
  w.characteristics = 0x2102;
  std::vector<uint8_t> text(0x1000, 0xCC);
  for (size_t i = 0; i < AExports.size(); ++i) {
    const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x5D, 0xC3};
    std::copy(std::begin(code), std::end(code), text.begin() + 0x20 * i);
    w.exports.push_back({AExports[i], uint32_t(0x1000 + 0x20 * i)});
  }
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.exportDllName = AName;
  std::vector<uint8_t> file = w.Build();
  if (AAt) *AAt = w.layout().sections.at(".text").fileOffset;
  return file;
}

class FindingsEndToEnd : public testsupport::ProgramTest {};

// A machine whose own process has an intercepted export, a library that records keystrokes and a
// Trojan's port open: the file scan finds nothing, and the run is not clean all the same.
TEST_F(FindingsEndToEnd, RootkitKeyloggerAndTrojanPortMakeTheRunNotClean) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  uint32_t at = 0;
  std::vector<uint8_t> k32 =
      Dll("kernel32.dll", 0x7C800000, {"CreateFileW", "WriteFile", "GetModuleFileNameW"}, &at);
  sim.File('C', "Windows/system32/kernel32.dll", Str(k32));
  // In memory CreateFileW jumps out of the library.
  std::vector<uint8_t> hooked = k32;
  const uint32_t target = 0x10001000u - (0x7C801000u + 5);
  hooked[at] = 0xE9;
  for (int i = 0; i < 4; ++i) hooked[at + 1 + i] = uint8_t(target >> (8 * i));
  sim.File('C', "QVT/kernel32.mem", Str(hooked));
  sim.File('C', "Windows/system32/user32.dll",
           Str(Dll("user32.dll", 0x77D40000,
                   {"GetKeyState", "ToAscii", "SendMessageW", "CallNextHookEx"})));
  sim.File('C', "Spy/klog.dll", Str(Dll("klog.dll", 0x10000000, {"InstallKeyboardHook"})));
  sim.File('C', "QVT/qvt.exe", Str(Dll("qvt.exe", 0x400000, {})));
  sim.File('C', "data/readme.txt", "nothing here\n");
  sim.Set("Processes", "Self", "500");
  sim.Set("Process.500", "PID", "500")
      .Set("Process.500", "Image", "C:\\QVT\\qvt.exe")
      .Set("Process.500", "Module1", "C:\\Windows\\system32\\kernel32.dll")
      .Set("Process.500", "Module1.Memory", "C:\\QVT\\kernel32.mem")
      .Set("Process.500", "Module2", "C:\\Windows\\system32\\user32.dll")
      .Set("Process.500", "Module3", "C:\\Spy\\klog.dll")
      .Set(
          "Process.500", "Module3.KeyTrace",
          "GetKeyState; ToAscii; CallNextHookEx; CreateFileW C:\\Keys.log; WriteFile C:\\Keys.log");
  sim.Set("Tcp.1", "Local", "0.0.0.0:31337").Set("Tcp.1", "State", "LISTEN");
  sim.Set("Tcp.1", "PID", "500");
  sim.WriteIni();
  const std::vector<std::string> stages{
      "RUN=Y",           "MACHINE=" + sim.folder(), "ScanProcess=N",
      "ScanSystem=N",    "ScanSystemIPU=N",         "CheckLSP=N",
      "RootKitDetect=Y", "KeyloggerSearch=Y",       "SearchTrojanPorts=Y",
      "C:\\data"};
  ProgramResult r = Run(stages);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2) << Log();
  EXPECT_TRUE(HasLine(log, "viruses 0, suspicious 0")) << Log();
  EXPECT_TRUE(HasLine(log, "kernel32.dll:CreateFileW")) << Log();
  EXPECT_TRUE(HasLine(log, "klog.dll")) << Log();
  EXPECT_TRUE(HasLine(log, "31337")) << Log();
  EXPECT_TRUE(HasLine(log, "Other findings of the run (see above), in the stages: 1, 5, 6"))
      << Log();

  // The same machine with the three searches off is clean.
  r = Run({"RUN=Y", "MACHINE=" + sim.folder(), "ScanProcess=N", "ScanSystem=N", "ScanSystemIPU=N",
           "CheckLSP=N", "RootKitDetect=N", "KeyloggerSearch=N", "SearchTrojanPorts=N",
           "C:\\data"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << Log();
  EXPECT_FALSE(HasLine(log, "Other findings")) << Log();
}

// "Scan=" with a path macro names the machine's own folder, as the folder's plain name does.
TEST_F(FindingsEndToEnd, ScanFolderNamedWithAPathMacro) {
  testsupport::SimMachine sim((fs::path(tmp.path()) / "m").string());
  sim.File('C', "Windows/Temp/eicar.com", kEicar);
  sim.WriteIni();
  for (const char* folder : {"Scan=%SystemRoot%\\Temp", "Scan=C:\\Windows\\Temp"}) {
    ProgramResult r = Run({"RUN=Y", "MACHINE=" + sim.folder(), "ScanProcess=N", "ScanSystem=N",
                           "ScanSystemIPU=N", "RootKitDetect=N", "KeyloggerSearch=N", folder});
    ASSERT_FALSE(r.timedOut) << folder;
    EXPECT_EQ(r.exitCode, 1) << folder << "\n" << r.err;
    EXPECT_TRUE(HasLine(log, "eicar.com >>>>> Virus.DOS.EICAR-Test-File.a")) << folder;
    EXPECT_FALSE(HasLine(log, "Not found")) << folder;
  }
}

// A scan that deletes a library and a task definition of an offline Windows disk removes the
// Winlogon notification package that names the library by its bare name, and the task's entries
// in the task scheduler's cache; what names other files stays.
TEST_F(FindingsEndToEnd, DeletedFilesLeaveNoRegistrationsOnAnImage) {
  const fs::path root = fs::path(tmp.path()) / "image";
  testsupport::ImageFixture img(root.string());
  img.File("Windows/System32/notify.dll", kEicar);
  img.File("Windows/System32/good.dll", "MZ clean");
  img.File("Windows/System32/Tasks/EvilTask", kEicar);
  const String notify =
      u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\";
  img.Text(notify + u"evilpkg", u"DllName", u"notify.dll");
  img.Text(notify + u"goodpkg", u"DllName", u"good.dll");
  const String cache =
      u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
  img.Text(cache + u"Tree\\EvilTask", u"ID", u"{E0000000-0000-0000-0000-000000000001}");
  img.Text(cache + u"Tasks\\{E0000000-0000-0000-0000-000000000001}", u"Path", u"\\EvilTask");
  img.Text(cache + u"Tree\\GoodTask", u"ID", u"{D0000000-0000-0000-0000-000000000001}");
  img.Load().reset();  // writes the hives
  ProgramResult r = Run({"RUN=Y", "MACHINE=" + root.string(), "DelVir=Y", "ScanProcess=N",
                         "ScanSystem=N", "ScanSystemIPU=N", "RootKitDetect=N", "KeyloggerSearch=N",
                         "SCANFILE=C:\\Windows\\System32\\notify.dll",
                         "SCANFILE=C:\\Windows\\System32\\Tasks\\EvilTask"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << Log();
  EXPECT_FALSE(fs::exists(root / "Windows/System32/notify.dll"));
  EXPECT_FALSE(fs::exists(root / "Windows/System32/Tasks/EvilTask"));
  EXPECT_TRUE(HasLine(log, "Entry of the deleted file removed: ", "notify.dll")) << Log();
  String msg;
  auto software = platform::OpenHiveFile((root / "Windows/System32/config/SOFTWARE").string(), msg);
  ASSERT_TRUE(software) << UTF8Encode(msg);
  // A key of the SOFTWARE hive by its path as the image sees it ("HKLM\SOFTWARE\...").
  auto key = [&](const String& APath) {
    String rest = APath.substr(String(u"HKLM\\SOFTWARE\\").size());
    platform::RegHive::Node node = software->Root();
    for (size_t from = 0; node;) {
      const size_t to = rest.find(u'\\', from);
      node = software->FindChild(node, rest.substr(from, to - from));
      if (to == String::npos) break;
      from = to + 1;
    }
    return node != 0;
  };
  EXPECT_FALSE(key(notify + u"evilpkg"));
  EXPECT_TRUE(key(notify + u"goodpkg"));
  EXPECT_FALSE(key(cache + u"Tree\\EvilTask"));
  EXPECT_FALSE(key(cache + u"Tasks\\{E0000000-0000-0000-0000-000000000001}"));
  EXPECT_TRUE(key(cache + u"Tree\\GoodTask"));
}

}  // namespace
