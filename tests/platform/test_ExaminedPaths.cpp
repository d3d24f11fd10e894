// An examined machine reaches its own volumes only. What its data names outside them, in any of
// the forms Windows knows, is not there: it is never looked up, read, changed or removed. The
// files of this computer that the user names (outputs, option folders) are reached through the
// machine's view of them, and nothing beside them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/Machine.h"
#include "platform/MachineEnv.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "support/HostWatch.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

String Windows(const std::string& AHostPath) {
  String s = UTF8ToString(AHostPath);
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

// Every way a name of this computer can be spelt in a machine's data.
std::vector<String> ForeignForms(const std::string& AFile) {
  const String w = Windows(AFile);  // "\tmp\...\host\secret.exe"
  return {u"Z:" + w,
          u"z:" + w,
          u"\\??\\Z:" + w,
          u"\\\\?\\Z:" + w,
          u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1" + w,
          u"\\\\?\\UNC\\localhost\\root" + w,
          u"\\\\localhost\\root" + w,
          u"\\\\.\\Z:" + w,
          UTF8ToString(AFile),  // "/tmp/..." is the current drive's "\tmp\..."
          u"Z:\\dev\\zero",
          u"Z:\\etc\\passwd"};
}

void ExpectNotThere(const String& AName) {
  const std::string name = UTF8Encode(AName);
  EXPECT_EQ(GetFileAttributesW(AName.c_str()), INVALID_FILE_ATTRIBUTES) << name;
  for (DWORD access : {GENERIC_READ, GENERIC_WRITE})
    EXPECT_EQ(
        CreateFileW(AName.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE)
        << name;
  EXPECT_EQ(CreateFileW(AName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE)
      << name;
  EXPECT_FALSE(DeleteFileW(AName.c_str())) << name;
  EXPECT_FALSE(MoveFileW(AName.c_str(), u"C:\\moved.exe")) << name;
  EXPECT_FALSE(SetFileAttributesW(AName.c_str(), FILE_ATTRIBUTE_HIDDEN)) << name;
  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileW(AName.c_str(), &fd), INVALID_HANDLE_VALUE) << name;
}

bool Writes(const String& AName) {
  HANDLE h = CreateFileW(AName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = WriteFile(h, "x", 1, &n, nullptr) && n == 1;
  CloseHandle(h);
  return ok;
}

TEST(ExaminedPaths, NamesOfThisComputerInAMachinesDataAreNotThere) {
  testsupport::TempDir dir;
  const std::string host = dir / "host";
  fs::create_directories(host + "/sub");
  testsupport::WriteHostFile(host + "/secret.exe", "MZ secret");
  testsupport::WriteHostFile(host + "/sub/lib.dll", "MZ lib");
  ASSERT_EQ(mkfifo((host + "/pipe").c_str(), 0600), 0);
  testsupport::ImageFixture image(dir / "img");
  testsupport::SimMachine sim(dir / "sim");
  sim.Folder('C', "Windows");
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "image" : "simulated machine");
    testsupport::ScopedMachine machine(kind == 0 ? image.Load() : sim.Load());
    testsupport::HostWatch watch(host);
    ASSERT_TRUE(watch.Watching());
    for (const std::string& f : {host + "/secret.exe", host + "/sub/lib.dll", host + "/pipe"})
      for (const String& form : ForeignForms(f)) ExpectNotThere(form);
    // Out of the drives the program gives the machine (its temporary folder, its own folder) by
    // the escape of a "/" byte, which would add "../" to the host path.
    String climb = u"..";
    for (int i = 0; i < 12; ++i) climb += u"\xDC2F..";
    for (char c : host + "/secret.exe") climb += c == '/' ? u'\xDC2F' : char16_t(c);
    for (const platform::Volume& v : machine->volumes)
      if (v.own) ExpectNotThere(String(1, v.letter) + u":\\" + climb);
    for (const String& folder : {u"Z:" + Windows(host), u"Z:" + Windows(host) + u"\\sub"}) {
      std::unique_ptr<platform::WalkFolder> walk;
      EXPECT_NE(platform::WalkFolder::Open(folder, walk), 0u) << UTF8Encode(folder);
      WIN32_FIND_DATAW fd;
      EXPECT_EQ(FindFirstFileW((folder + u"\\*").c_str(), &fd), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(platform::HostPathToDrivePath(host + "/secret.exe"), u"");
    EXPECT_EQ(watch.Events(), std::vector<std::string>{});
    EXPECT_EQ(watch.ReadFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(testsupport::ReadHostFile(host + "/secret.exe"), "MZ secret");
}

// What the user names is this computer's on every machine: a file with its companions (the
// report's .xml, the temporary name it is written under) and the folders on the way; a folder
// with all it holds. Nothing else of this computer is reached, and the view is no drive.
TEST(ExaminedPaths, WhatTheUserNamesIsReachedAndNothingBesideIt) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "out");
  testsupport::WriteHostFile(dir / "out/other.txt", "other");
  testsupport::ImageFixture image(dir / "img");
  testsupport::ScopedMachine machine(image.Load());
  const platform::Volume* view = machine->UserView();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(GetLogicalDrives() & (1u << (view->letter - u'A')));

  const String report = platform::UserHostPathToDrivePath(dir / "out/new/r.htm", false);
  ASSERT_EQ(report, String(1, view->letter) + u":\\" + view->gate + Windows(dir / "out/new/r.htm"));
  const String folder = ExtractFilePath(report);
  EXPECT_TRUE(CreateDirectoryW(ExcludeTrailingPathDelimiter(folder).c_str(), nullptr));
  for (const char16_t* name : {u"r.htm", u"r.xml", u"r.htm.new", u"R.ZIP"})
    EXPECT_TRUE(Writes(folder + name)) << UTF8Encode(name);
  EXPECT_FALSE(Writes(folder + u"rr.htm"));
  EXPECT_TRUE(MoveFileExW((folder + u"r.htm.new").c_str(), (folder + u"r.htm").c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(testsupport::ReadHostFile(dir / "out/new/r.htm"), "x");
  // The folder on the way lists only what leads to the named file.
  const String out = ExtractFilePath(ExcludeTrailingPathDelimiter(folder));
  ExpectNotThere(out + u"other.txt");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((out + u"*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<String> names;
  do names.push_back(platform::FindDataName(fd));
  while (FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(names, (std::vector<String>{u".", u"..", u"new"}));

  // A folder the user names, with all it holds.
  const String store = platform::UserHostPathToDrivePath(dir / "out", true);
  EXPECT_NE(GetFileAttributesW((store + u"\\other.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  std::unique_ptr<platform::WalkFolder> walk;
  EXPECT_EQ(platform::WalkFolder::Open(store, walk), 0u);
  // A file inside one of the machine's volumes is named through that volume.
  EXPECT_EQ(platform::UserHostPathToDrivePath(image.root() + "/Users/Bob/x.htm", false),
            u"C:\\Users\\Bob\\x.htm");
}

// The drives the program gives a machine for this computer's folders (its temporary folder, its
// own folder, the view of what the user named) hold nothing but a gate made anew for every load:
// every name the machine's data can spell there by the drive's letter alone is not there, and what
// the program names through the gate works.
TEST(ExaminedPaths, ThisComputersDrivesAreReachedOnlyThroughTheirGates) {
  testsupport::TempDir dir;
  const std::string named = dir / "out/r.htm";
  testsupport::WriteHostFile(named, "report");
  // A folder in the run's temporary folder, as the program's temporary files are.
  const std::string probe = platform::RunTempDir() + "/probe-" + std::to_string(getpid());
  const String probeName = UTF8ToString(probe.substr(probe.rfind('/') + 1));
  testsupport::WriteHostFile(probe + "/x.exe", "MZ temp");
  testsupport::ImageFixture image(dir / "img");
  testsupport::SimMachine sim(dir / "sim");
  sim.Folder('C', "Windows");
  std::set<String> gates;
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "image" : "simulated machine");
    testsupport::ScopedMachine machine(kind == 0 ? image.Load() : sim.Load());
    const platform::Volume *temp = nullptr, *program = nullptr, *view = machine->UserView();
    for (const platform::Volume& v : machine->volumes) {
      if (v.label == u"TEMP" && v.own) temp = &v;
      if (v.label == u"PROGRAM" && v.own) program = &v;
    }
    ASSERT_TRUE(temp && program && view);
    const String viewed = platform::UserHostPathToDrivePath(named, false);
    const String t(1, temp->letter), u(1, program->letter), z(1, view->letter);
    const String exe = UTF8ToString(fs::read_symlink("/proc/self/exe").filename().string());
    // Gates are random, one for each drive and each load.
    for (const platform::Volume* v : {temp, program, view}) {
      EXPECT_EQ(v->gate.size(), 17u);
      EXPECT_EQ(v->gate.substr(0, 4), u"qvt-");
      EXPECT_TRUE(gates.insert(v->gate).second);
    }

    // What the program names itself through the gates.
    char16_t buf[1024];
    DWORD n = GetTempPathW(1024, buf);
    EXPECT_EQ(String(buf, n), t + u":\\" + temp->gate + u"\\");
    const String inTemp = String(buf, n) + probeName + u"\\x.exe";
    EXPECT_NE(GetFileAttributesW(inTemp.c_str()), INVALID_FILE_ATTRIBUTES);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((String(buf, n) + probeName + u"*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::FindDataName(fd), probeName);
    FindClose(h);
    n = GetModuleFileNameW(nullptr, buf, 1024);
    const String self(buf, n);
    EXPECT_EQ(self, u + u":\\" + program->gate + u"\\" + exe);
    EXPECT_NE(GetFileAttributesW(self.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(viewed, z + u":\\" + view->gate + Windows(named));
    HANDLE r = CreateFileW(viewed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    CloseHandle(r);
    std::unique_ptr<platform::WalkFolder> walk;
    EXPECT_EQ(platform::WalkFolder::Open(t + u":\\" + temp->gate + u"\\" + probeName, walk), 0u);
    // Shown as the host paths they stand for, whether or not they are there.
    std::string host;
    EXPECT_TRUE(platform::GatedHostPath(*machine, inTemp, host));
    EXPECT_EQ(host, probe + "/x.exe");
    EXPECT_TRUE(platform::GatedHostPath(*machine, viewed + u".new\\a", host));
    EXPECT_EQ(host, named + ".new/a");
    EXPECT_FALSE(platform::GatedHostPath(*machine, t + u":\\" + probeName, host));
    EXPECT_FALSE(platform::GatedHostPath(*machine, u"C:\\Windows", host));

    // Every way the machine's data can name them without the gate: not there, never looked up.
    testsupport::HostWatch watch(probe);
    ASSERT_TRUE(watch.Watching());
    const String wrongGate = u"qvt-aaaaaaaaaaaaa";
    String tempEnv;
    ASSERT_TRUE(machine->GetEnv(u"TEMP", tempEnv));
    const String expanded =
        platform::ExpandEnvironment(*machine, u"%TEMP%\\" + probeName + u"\\x.exe");
    EXPECT_EQ(expanded.substr(0, 3), u"C:\\") << UTF8Encode(expanded);
    for (const String& form : std::vector<String>{
             t + u":\\",
             t + u":",
             t + u":\\" + probeName + u"\\x.exe",
             u"\\\\?\\" + t + u":\\" + probeName + u"\\x.exe",
             u"\\??\\" + t + u":\\" + probeName + u"\\x.exe",
             t + u":\\" + wrongGate + u"\\" + probeName + u"\\x.exe",
             t + u":\\" + program->gate + u"\\" + probeName + u"\\x.exe",
             t + u":\\" + temp->gate + u"\\..\\" + probeName + u"\\x.exe",
             t + u":\\" + temp->gate + u"\\" + probeName + u"\\..\\..\\" + probeName + u"\\x.exe",
             u"\\\\?\\" + t + u":\\" + temp->gate + u"\\..\\" + probeName + u"\\x.exe",
             u"\\\\.\\" + t + u":",
             u + u":\\",
             u + u":\\" + exe,
             u + u":\\BASE\\x",
             u + u":\\" + temp->gate + u"\\" + exe,
             z + u":\\",
             z + u":" + Windows(named),
             z + u":\\" + temp->gate + Windows(named),
             z + u":\\" + view->gate + u"\\..\\" + Windows(named).substr(1),
             u"\\\\.\\" + z + u":",
             expanded,
         })
      ExpectNotThere(form);
    for (const String& root : {t, u, z}) {
      WIN32_FIND_DATAW found;
      EXPECT_EQ(FindFirstFileW((root + u":\\*").c_str(), &found), INVALID_HANDLE_VALUE);
      std::unique_ptr<platform::WalkFolder> w;
      EXPECT_NE(platform::WalkFolder::Open(root + u":\\", w), 0u);
      // No drive of the machine: not listed, no device.
      EXPECT_FALSE(GetLogicalDrives() & (1u << (root[0] - u'A')));
      EXPECT_EQ(QueryDosDeviceW((root + u":").c_str(), buf, 1024), 0u);
    }
    EXPECT_EQ(watch.Events(), std::vector<std::string>{});
    EXPECT_EQ(watch.ReadFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(testsupport::ReadHostFile(probe + "/x.exe"), "MZ temp");
  fs::remove_all(probe);
}

}  // namespace
