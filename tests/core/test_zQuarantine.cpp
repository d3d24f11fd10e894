// Deletion with the reboot fallback and the quarantine record, on simulated machines (and the
// fallback on this computer, which has no deletion at reboot).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zQVTKeys.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "platform/Faults.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "platform/WinSecurity.h"
#include "platform/WinSys.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "support/FakeScriptServices.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadHostFile;

// Each test first puts files and settings into sim, then calls Load, which starts the simulated
// machine and brings the process-wide state (settings, clock, filters, links, reboot flag, log
// hook) to known values. The destructor undoes that state. What the code under test did is read
// back in three ways: from the host's files, from the captured log, and from the list of renames
// pending for the next start.
class QuarantineTest : public ::testing::Test {
 protected:
  // Needs dir to exist already, which the order of the members guarantees.
  QuarantineTest() : sim(dir / "m") {}

  // The 64-bit switch goes into the settings before they are loaded. Files can still be added
  // later, but machine settings belong before this call.
  void Load(bool win64 = false) {
    if (win64) sim.Set("Machine", "Win64", "1");
    sim.Folder('C', "QVT");
    sim.Folder('C', "Program");  // the program's folder holds the seal key
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    InitThreadLogging();
    // The hook keeps a pointer to this fixture, so the destructor must remove it before the log
    // vector is gone.
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
    // Copied before the first change, so that the destructor can write back exactly what was
    // there.
    saved = ShellSettings();
    TShellSettings& s = ShellSettings();
    s.ProgramFolder = u"C:\\Program\\";
    s.QuarantineBaseFolder = u"C:\\QVT\\";
    // All options start off, and a test turns on only the one it is about.
    s.NQ = s.QrOnlyEXE = s.EncryptedQR = s.UseInfected = false;
    s.SleepScanTime = 0;
    ClearRebootNeeded();
    DeletedFilesList().Clear();
    ClearQuarantineFilter();
    TreatmentLinks() = TTreatmentLinks();
    // The clock stands at noon, the half day added to the date. Day folders are therefore called
    // 2023-06-22 and a record's date reads 22.06.2023 12:00:00, whenever the tests run.
    SetQuarantineClock([] { return EncodeDate(2023, 6, 22) + 0.5; });
  }
  // This body runs before the members are destroyed, so the simulated machine is still current
  // while the state is put back.
  ~QuarantineTest() override {
    SetQuarantineClock(nullptr);
    SetRedirectorsMode(0);
    TreatmentLinks() = TTreatmentLinks();
    ClearQuarantineFilter();
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    ShellSettings() = saved;
  }

  // Both the whole text and the level must match; part of a line does not count.
  bool Logged(const String& text, Integer level) const {
    for (auto& [m, l] : log)
      if (m == text && l == level) return true;
    return false;
  }
  std::string Host(const std::string& rel) { return sim.HostPath('C', rel); }
  // Looked up anew each time, because it belongs to the current machine. While a test has a second
  // machine in place, this answers for that one.
  platform::FaultInjector& Faults() { return *platform::Current().faults; }
  std::vector<platform::PendingRename>& Pending() { return platform::Current().pendingRenames; }
  static String Day() { return u"C:\\QVT\\Quarantine\\2023-06-22\\"; }
  // Pads the number to five digits: 2 with ".ini" gives qvt00002.ini in the folder of the fixed
  // day.
  static String Record(int n, const char16_t* ext) {
    String num = IntToStr(n);
    while (num.size() < 5) num = u"0" + num;
    return Day() + u"qvt" + num + ext;
  }

  // The order matters: sim is built inside dir, and machine comes from sim, so they are destroyed
  // in the opposite order.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::pair<String, Integer>> log;
  TShellSettings saved;
};

// ---- Deletion
// ------------------------------------------------------------------------------------

TEST_F(QuarantineTest, DeletionFallbackMatrix) {
  // One row for each outcome. A locked file that can be renamed to .bak counts as deleted, and the
  // .bak is scheduled. If the rename fails or the .bak name is taken, the file is scheduled under
  // its own name and the answer is false.
  struct Case {
    const char* name;
    bool lockDelete, lockRename, bakExists;
    bool result;
    const char16_t* scheduled;  // nullptr: nothing scheduled
    bool fileLeft, bakLeft;
  } cases[] = {
      {"free", false, false, false, true, nullptr, false, false},
      {"locked against delete", true, false, false, true, u"C:\\Data\\a.bak", false, true},
      {"neither delete nor rename", true, true, false, false, u"C:\\Data\\a.exe", true, false},
      {"bak present", true, false, true, false, u"C:\\Data\\a.exe", true, true},
  };
  sim.Folder('C', "Data");
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second row leaves its a.bak behind. Without this line the third row would start with the
    // name already taken.
    fs::remove(Host("Data/a.bak"));
    { std::ofstream(Host("Data/a.exe")) << "MZ data"; }
    if (c.bakExists) std::ofstream(Host("Data/a.bak")) << "older";
    // Locks of the row before must go first, since the two conditional lines below only add locks.
    Faults().Clear();
    if (c.lockDelete) Faults().LockAgainstDelete(u"C:\\Data\\a.exe");
    if (c.lockRename) Faults().LockAgainstRename(u"C:\\Data\\a.exe");
    Pending().clear();
    log.clear();
    ClearRebootNeeded();

    EXPECT_EQ(QVTDeleteFile(u"C:\\Data\\a.exe", true), c.result);
    EXPECT_EQ(fs::exists(Host("Data/a.exe")), c.fileLeft);
    EXPECT_EQ(fs::exists(Host("Data/a.bak")), c.bakLeft);
    if (c.scheduled) {
      ASSERT_EQ(Pending().size(), 1u);
      EXPECT_EQ(Pending()[0].from, c.scheduled);
      // A pending rename with an empty target means deletion at the next start.
      EXPECT_TRUE(Pending()[0].to.empty());
      EXPECT_TRUE(Logged(u">>>$QVT0214 " + String(c.scheduled) + u" $QVT0514", ltFinding));
      EXPECT_TRUE(IsRebootNeeded());
    } else {
      // A plain deletion leaves no trace: nothing pending, no reboot wanted and no log line.
      EXPECT_TRUE(Pending().empty());
      EXPECT_FALSE(IsRebootNeeded());
      EXPECT_TRUE(log.empty());
    }
  }
  Faults().Clear();
}

// The scheduled line shows the file's display name: a control character in it is escaped, so the
// log keeps one line per file.
TEST_F(QuarantineTest, ScheduledLineShowsTheDisplayName) {
  sim.File('C', "Data/a\nb.bak", "MZ data");
  Load();
  // The lock and the schedule use the real name with the line break in it. Only the log line shows
  // <0A>.
  Faults().LockAgainstDelete(u"C:\\Data\\a\nb.bak");
  EXPECT_FALSE(QVTDeleteFile(u"C:\\Data\\a\nb.bak", true));
  ASSERT_EQ(Pending().size(), 1u);
  EXPECT_TRUE(Logged(u">>>$QVT0214 C:\\Data\\a<0A>b.bak $QVT0514", ltFinding));
  Faults().Clear();
}

// A ".bak" file already has the name the fallback would give it: it is not "renamed" to itself
// and counted deleted, it is scheduled under its own name and answers false.
TEST_F(QuarantineTest, LockedBakFileIsScheduledAsItStandsAndNotCountedDeleted) {
  sim.File('C', "Data/a.bak", "MZ data");
  Load();
  Faults().LockAgainstDelete(u"C:\\Data\\a.bak");
  EXPECT_FALSE(QVTDeleteFile(u"C:\\Data\\a.bak", true));
  EXPECT_TRUE(fs::exists(Host("Data/a.bak")));
  ASSERT_EQ(Pending().size(), 1u);
  // The same name as before: no second extension was added and no other record made.
  EXPECT_EQ(Pending()[0].from, u"C:\\Data\\a.bak");
  EXPECT_TRUE(Logged(u">>>$QVT0214 C:\\Data\\a.bak $QVT0514", ltFinding));
  EXPECT_TRUE(IsRebootNeeded());
  Faults().Clear();
}

// This computer has no deletion at reboot: a file it cannot delete keeps its name, the answer is
// false, the line says why, and no reboot is asked for.
TEST_F(QuarantineTest, OnThisComputerAnUndeletableFileIsSaidNotDeleted) {
  // This test does not use Load, so it installs the host machine and the log hook itself.
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  InitThreadLogging();
  ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
  ClearRebootNeeded();
  const fs::path file = fs::path(dir.path()) / "locked.exe";
  std::ofstream(file) << "MZ";
  const String name = platform::HostPathToDrivePath(file.string());
  // Asked directly and before any lock is set, scheduling is refused with "not supported". The
  // cause is the system, not the state of the file.
  EXPECT_FALSE(DeleteFileOnReboot(name));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
  // The lock goes to the host machine's own fault list, named by the drive form of the path, the
  // same form that is passed to the deletion.
  host->faults->LockAgainstDelete(name);
  EXPECT_FALSE(QVTDeleteFile(name, true));
  EXPECT_TRUE(fs::exists(file));
  // No rename took place either, unlike on the simulated machine, where a locked file becomes
  // .bak.
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "locked.bak"));
  // The host's own form, with the reason the deletion failed.
  bool said = false;
  // Only the start of the line is compared, up to the opening bracket, because the reason after it
  // depends on the system.
  for (const auto& [m, l] : log)
    said =
        said || (l == ltError && StartsStr(u"$QVT2371 " + UTF8ToString(file.string()) + u" (", m));
  EXPECT_TRUE(said);
  EXPECT_FALSE(IsRebootNeeded());
  EXPECT_TRUE(host->pendingRenames.empty());
  host->faults->Clear();
}

TEST_F(QuarantineTest, RebootFlagStaysSetWhenALaterSchedulingFails) {
  sim.File('C', "Data/a.exe", "x");
  Load();
  Faults().LockAgainstDelete(u"C:\\Data\\a.exe");
  // The file is locked against deletion only, so it is renamed to .bak and scheduled. That is why
  // the answer is true and the flag is set.
  ASSERT_TRUE(QVTDeleteFile(u"C:\\Data\\a.exe", false));
  ASSERT_TRUE(IsRebootNeeded());
  // Later deletions, plain or failing, leave it set.
  sim.File('C', "Data/b.exe", "y");
  EXPECT_TRUE(QVTDeleteFile(u"C:\\Data\\b.exe", false));
  EXPECT_TRUE(IsRebootNeeded());
  String bad = u"C:\\Data\\b\x01.exe";
  // The second half applies only where scheduling refuses this name with a control character. If
  // it is accepted, there is no failure to look at and the block is skipped.
  if (!DeleteFileOnReboot(bad)) {
    EXPECT_FALSE(QVTDeleteFile(bad, false));
    EXPECT_TRUE(IsRebootNeeded());
  }
  // Only an explicit clearing takes the flag back.
  ClearRebootNeeded();
  EXPECT_FALSE(IsRebootNeeded());
}

TEST_F(QuarantineTest, DelayedDeleteGoesIntoPendingFileRenameOperations) {
  sim.File('C', "Data/a.exe", "x");
  Load();
  // This lock stops the rename as well as the deletion, so the original name is what gets
  // scheduled.
  Faults().LockFile(u"C:\\Data\\a.exe");
  EXPECT_FALSE(QVTDeleteFile(u"C:\\Data\\a.exe", true));
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager"));
  String ops = reg.ReadMultiSZString(u"PendingFileRenameOperations");
  EXPECT_NE(ops.find(u"\\??\\C:\\Data\\a.exe"), String::npos);
  Faults().Clear();
}

// What names nothing on the machine: a file or a folder that is not there, and the names of this
// computer's files and devices outside the machine's volumes. Nothing is renamed or scheduled for
// them (no record in the pending renames), the answer is false, and the log says not found.
TEST_F(QuarantineTest, AMissingFileIsNeverScheduled) {
  sim.Folder('C', "Data");
  Load();
  // The names cover a missing file, a missing folder, a drive the machine does not have in two
  // spellings, a device path, a network share, a host path, and a disk and a volume opened as
  // devices.
  for (const char16_t* name :
       {u"C:\\Data\\none.exe", u"C:\\NoFolder\\none.exe", u"Z:\\etc\\passwd",
        u"\\??\\Z:\\etc\\passwd", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\etc\\passwd",
        u"\\\\localhost\\share\\etc\\passwd", u"/etc/passwd", u"\\\\.\\PhysicalDrive0",
        u"\\\\.\\C:"}) {
    SCOPED_TRACE(UTF8Encode(String(name)));
    Faults().LockFile(name);  // a lock on the name changes nothing: there is no file
    Pending().clear();
    log.clear();
    ClearRebootNeeded();
    EXPECT_FALSE(QVTDeleteFile(name, true));
    EXPECT_TRUE(Pending().empty());
    EXPECT_FALSE(IsRebootNeeded());
    EXPECT_TRUE(Logged(u"$QVT0478 " + String(name), ltError));
    // Exactly one line, so no second message about a failed rename or schedule may follow.
    EXPECT_EQ(log.size(), 1u);
    Faults().Clear();
  }
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // The key itself may be absent, which proves the same thing, so the value is checked only if the
  // key opens.
  if (reg.OpenKeyReadOnly(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager")) {
    EXPECT_FALSE(reg.ValueExists(u"PendingFileRenameOperations"));
  }
  EXPECT_FALSE(fs::exists(Host("Data/none.bak")));
}

// A folder is no file: refused with a line before anything of it changes (no ".bak" name, no
// scheduling, no reset of its security), on a simulated machine and on this computer, whether it
// is a folder or a link to one.
TEST_F(QuarantineTest, AFolderIsRefusedBeforeAnythingOfItChanges) {
  sim.File('C', "Data/sub/inner.exe", "MZ inner");
  Load();
  // Made directly on the host's disk, after the machine was loaded: the simulated volume reads
  // through to it.
  fs::create_directory_symlink(Host("Data/sub"), Host("Data/link"));
  const fs::path hostDir = fs::path(dir.path()) / "hostdir";
  fs::create_directories(hostDir / "in");
  std::ofstream(hostDir / "in" / "inner.exe") << "MZ";
  struct Case {
    const char* name;
    bool host;
    // The drive form is worked out inside the loop, once the host machine is the current one.
    String folder;  // empty: the host path's
    std::string onDisk, bak;
  } cases[] = {
      {"simulated folder", false, u"C:\\Data\\sub", Host("Data/sub"), Host("Data/sub.bak")},
      {"simulated link", false, u"C:\\Data\\link", Host("Data/link"), Host("Data/link.bak")},
      {"this computer", true, u"", (hostDir / "in").string(), (hostDir / "in.bak").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so the host machine ends with its row and the simulated one is
    // current again.
    std::unique_ptr<testsupport::ScopedMachine> host;
    if (c.host) {
      host = std::make_unique<testsupport::ScopedMachine>(platform::MakeHostMachine());
      InitThreadLogging();
      ThreadLogger()->OnAddToLog = [this](const String& m, Integer l) { log.emplace_back(m, l); };
    }
    const String folder = c.host ? platform::HostPathToDrivePath(c.onDisk) : c.folder;
    log.clear();
    ClearRebootNeeded();
    EXPECT_FALSE(QVTDeleteFile(folder, true));
    // symlink_status looks at the link itself. A plain exists would follow it and would miss a
    // link that had been replaced or left dangling.
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.onDisk)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.bak)));
    EXPECT_TRUE(platform::Current().pendingRenames.empty());
    EXPECT_FALSE(IsRebootNeeded());
    win::ACL acl;
    bool nullDacl = false;
    // False means that no access list was ever applied to the folder, so its security was not
    // touched.
    EXPECT_FALSE(platform::AppliedDacl(win::SE_FILE_OBJECT, folder, acl, nullDacl));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, u"$QVT6580 " + DisplayFileName(folder));
    EXPECT_EQ(log[0].second, ltError);
  }
  // The content behind the link and inside the folders must have survived as well.
  EXPECT_TRUE(fs::exists(Host("Data/sub/inner.exe")));
  EXPECT_TRUE(fs::exists(hostDir / "in" / "inner.exe"));
}

TEST_F(QuarantineTest, SecurityResetNeverOpensToEveryone) {
  sim.File('C', "Data/a.exe", "x");
  Load();
  // Denied access is what makes the deletion reset the file's security, which is the step under
  // test. The deletion's own answer is not checked.
  Faults().DenyAccess(u"C:\\Data\\a.exe");
  QVTDeleteFile(u"C:\\Data\\a.exe", true);
  win::ACL acl;
  // Starts as true, the bad value, so the check below cannot pass merely because nothing was
  // filled in. A null access list would let everyone in.
  bool nullDacl = true;
  ASSERT_TRUE(platform::AppliedDacl(win::SE_FILE_OBJECT, u"C:\\Data\\a.exe", acl, nullDacl));
  EXPECT_FALSE(nullDacl);
  ASSERT_FALSE(acl.entries.empty());
  for (auto& e : acl.entries) {
    EXPECT_NE(e.trusteeSid, win::SID_EVERYONE);
    // Just two trustees are allowed, the administrators and the local system. The list must also
    // not be empty, or this loop would check nothing.
    EXPECT_TRUE(e.trusteeSid == win::SID_ADMINISTRATORS || e.trusteeSid == win::SID_LOCAL_SYSTEM);
  }
  Faults().Clear();

  {
    // The block closes the key before its security is reset.
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.CreateKey(u"SOFTWARE\\Evil"));
  }
  EXPECT_TRUE(ResetRegKeySecurity(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Evil"));
  ASSERT_TRUE(
      platform::AppliedDacl(win::SE_REGISTRY_KEY, u"MACHINE\\SOFTWARE\\Evil", acl, nullDacl));
  EXPECT_FALSE(nullDacl);
  // A key that does not exist gives false and is not created on the way.
  EXPECT_FALSE(ResetRegKeySecurity(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoSuchKey"));
}

// ---- Quarantine records
// --------------------------------------------------------------------------

TEST_F(QuarantineTest, RecordHoldsTheDescription) {
  sim.File('C', "Data/v.exe", "MZ virus body");
  Load();
  // Supplies the date that the record shows as MainAVBase. The hook is cleared again by the
  // destructor.
  TreatmentLinks().MainAVBaseDate = [] { return EncodeDate(2023, 6, 1); };
  ASSERT_TRUE(win::SetFileAttributesW(u"C:\\Data\\v.exe", win::FILE_ATTRIBUTE_ARCHIVE) ||
              true);  // attributes only where the host keeps them
  ASSERT_TRUE(CopyToInfected(u"C:\\Data\\v.exe", u"Trojan.Test", u"Quarantine"));
  ASSERT_TRUE(PathExists(Record(1, u".dta")));
  EXPECT_EQ(ReadHostFile(Host("QVT/Quarantine/2023-06-22/qvt00001.dta")), "MZ virus body");
  TIniFile ini(Record(1, u".ini"));
  TStringList keys;
  // The keys are compared as a list, so their order in the file is fixed too, with Seal at the
  // end. A new key has to be added to this list.
  ini.ReadSection(u"InfectedFile", keys);
  std::vector<String> names;
  for (int i = 0; i < keys.Count(); ++i) names.push_back(keys[i]);
  std::vector<String> want = {u"Src",     u"Infected",      u"Virus",       u"QDate",
                              u"Size",    u"MD5",           u"FileDate",    u"QVTVer",
                              u"Attr",    u"MainAVBase",    u"Encrypted",   u"Is64",
                              u"Machine", u"MachineFolder", u"MachineName", u"Seal"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Src", u""), u"C:\\Data\\v.exe");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Infected", u""), u"qvt00001.dta");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Virus", u""), u"Trojan.Test");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"QDate", u""), u"22.06.2023 12:00:00");
  // "MZ virus body" is 13 bytes long.
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Size", u""), u"13");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"MD5", u"").size(), 32u);
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"QVTVer", u""), u"5.77");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Attr", u"").size(), 4u);
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"MainAVBase", u""), u"01.06.2023 00:00:00");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Encrypted", u""), u"0");
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Is64", u""), u"0");
  EXPECT_TRUE(Logged(u"$QVT1113 (C:\\Data\\v.exe)", ltInfo));
  // The data file keeps the source's modification time.
  auto delta = fs::last_write_time(Host("Data/v.exe")) -
               fs::last_write_time(Host("QVT/Quarantine/2023-06-22/qvt00001.dta"));
  // The difference may go either way and may be up to a microsecond, which allows for rounding
  // when the time is copied.
  EXPECT_LT(std::chrono::abs(delta), std::chrono::microseconds(1));
}

// Every record names the machine its file was taken from: a file of a simulated machine or of an
// image by the machine's folder and name; a file of this computer (the host examined, or a file
// the user named while another machine is examined) by its host path, with this computer's name.
TEST_F(QuarantineTest, RecordsNameTheMachineTheirFileCameFrom) {
  sim.Set("Machine", "ComputerName", "SIMPC").File('C', "Data/v.exe", "MZ virus");
  Load();
  const fs::path hostFile = fs::path(dir.path()) / "host" / "evil.exe";
  testsupport::WriteHostFile(hostFile.string(), "MZ host");
  const std::string hostName = UTF8Encode(platform::Host().hostName);
  // Joins the four origin keys into one text, with "-" for a key that is absent, so that one
  // comparison also shows which keys must not be written.
  auto keys = [](const String& AIni) {
    TIniFile ini(AIni);
    std::string all;
    for (const char16_t* k : {u"Machine", u"MachineFolder", u"MachineName", u"HostSrc"})
      all += UTF8Encode(k) + "=" + UTF8Encode(ini.ReadString(u"InfectedFile", k, u"-")) + ";";
    return all;
  };
  // The record holds the resolved folder. Without canonical, a temporary folder reached through a
  // link would not compare equal.
  const std::string simFolder = fs::canonical(sim.folder()).string();
  const fs::path program = fs::path(dir.path()) / "program";  // the seal key's folder
  fs::create_directories(program);
  ASSERT_TRUE(CopyToInfected(u"C:\\Data\\v.exe", u"x", u"Quarantine"));
  EXPECT_EQ(keys(Record(1, u".ini")),
            "Machine=Simulated;MachineFolder=" + simFolder + ";MachineName=SIMPC;HostSrc=-;");
  // A file of this computer that the user named, on the simulated machine.
  ASSERT_TRUE(CopyToInfected(UserFileName(UTF8ToString(hostFile.string())), u"x", u"Quarantine"));
  // A file of the host gives HostSrc and no MachineFolder, even though the simulated machine is
  // current. The origin belongs to the file, not to the machine being examined.
  EXPECT_EQ(keys(Record(2, u".ini")), "Machine=Host;MachineFolder=-;MachineName=" + hostName +
                                          ";HostSrc=" + hostFile.string() + ";");
  {
    // An image.
    testsupport::ImageFixture image(dir / "img");
    image.File("Data/v.exe", "MZ image");
    testsupport::ScopedMachine onImage(image.Load());
    // The store lies on the host, outside the image, and UserFileName gives the form in which such
    // a path is used while the image is examined.
    ShellSettings().QuarantineBaseFolder =
        NormalizeDir(UserFileName(UTF8ToString(dir / "store"), true));
    ShellSettings().ProgramFolder =
        NormalizeDir(UserFileName(UTF8ToString(program.string()), true));
    ASSERT_TRUE(CopyToInfected(u"C:\\Data\\v.exe", u"x", u"Quarantine"));
    EXPECT_EQ(keys(ShellSettings().QuarantineBaseFolder + u"Quarantine\\2023-06-22\\qvt00001.ini"),
              "Machine=Image;MachineFolder=" + fs::canonical(image.root()).string() +
                  ";MachineName=" + UTF8Encode(platform::Current().os.computerName) +
                  ";HostSrc=-;");
  }
  {
    // This computer.
    testsupport::ScopedMachine host(platform::MakeHostMachine());
    // The same store folder as in the image block, spelled for the host machine. It already holds
    // record 1, so the next record gets number 2.
    ShellSettings().QuarantineBaseFolder =
        NormalizeDir(platform::HostPathToDrivePath(dir / "store"));
    ShellSettings().ProgramFolder = NormalizeDir(platform::HostPathToDrivePath(program.string()));
    ASSERT_TRUE(
        CopyToInfected(platform::HostPathToDrivePath(hostFile.string()), u"x", u"Quarantine"));
    EXPECT_EQ(keys(ShellSettings().QuarantineBaseFolder + u"Quarantine\\2023-06-22\\qvt00002.ini"),
              "Machine=Host;MachineFolder=-;MachineName=" + hostName +
                  ";HostSrc=" + hostFile.string() + ";");
  }
}

// A record of the same name taken from another machine, or one that does not say its machine,
// does not hold this machine's file: the file is stored anew (a delete that follows keeps it).
TEST_F(QuarantineTest, TheSameNameOfAnotherMachineIsStoredAnew) {
  sim.File('C', "Data/a.exe", "MZ mine");
  // Everything fits this file except the machine's folder. Record 2 below has no machine keys at
  // all, so neither of them may be taken as the stored copy.
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00001.ini",
           "[InfectedFile]\r\nSrc=C:\\Data\\a.exe\r\nInfected=qvt00001.dta\r\nIs64=0\r\n"
           "Machine=Simulated\r\nMachineFolder=/elsewhere/machine\r\n");
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00001.dta", "MZ other");
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00002.ini",
           "[InfectedFile]\r\nSrc=C:\\Data\\a.exe\r\nInfected=qvt00002.dta\r\nIs64=0\r\n");
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00002.dta", "MZ unknown");
  Load();
  EXPECT_EQ(StoreQuarantineRecordEx(u"C:\\Data\\a.exe", u"x", u"Quarantine", false),
            TQuarantineResult::Stored);
  // Numbers 1 and 2 stay in use by the foreign records, whose data is not overwritten.
  EXPECT_EQ(ReadHostFile(Host("QVT/Quarantine/2023-06-22/qvt00003.dta")), "MZ mine");
  // The record just written names this machine, so the same request now finds it.
  EXPECT_EQ(StoreQuarantineRecordEx(u"C:\\Data\\a.exe", u"x", u"Quarantine", false),
            TQuarantineResult::AlreadyStored);
}

TEST_F(QuarantineTest, NumberingAndRepeats) {
  sim.File('C', "Data/a.exe", "MZa").File('C', "Data/b.exe", "MZb");
  // Numbers 1 and 3 are taken. The first new record fills the gap at 2, and the next one gets 4.
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00001.ini",
           "[InfectedFile]\r\nSrc=C:\\other1.exe\r\n");
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00003.ini",
           "[InfectedFile]\r\nSrc=C:\\other3.exe\r\n");
  Load();
  EXPECT_TRUE(StoreQuarantineRecord(u"C:\\Data\\a.exe", u"x", u"Quarantine", false));
  EXPECT_TRUE(PathExists(Record(2, u".ini")));
  // The same file again on the same day (any letter case): nothing new, CopyToInfected still true.
  EXPECT_FALSE(StoreQuarantineRecord(u"c:\\data\\A.EXE", u"x", u"Quarantine", false));
  // The two calls answer differently for a repeat: storing says false because nothing new was
  // written, copying says true because the file is in the store.
  EXPECT_TRUE(CopyToInfected(u"C:\\Data\\a.exe", u"x", u"Quarantine"));
  EXPECT_FALSE(PathExists(Record(4, u".ini")));
  EXPECT_TRUE(StoreQuarantineRecord(u"C:\\Data\\b.exe", u"x", u"Quarantine", false));
  EXPECT_TRUE(PathExists(Record(4, u".ini")));
  // Past midnight the next record goes to the new day's folder, starting at 1.
  SetQuarantineClock([] { return EncodeDate(2023, 6, 23) + 0.0001; });
  // 0.0001 of a day is about nine seconds past midnight. The repeat check and the numbering both
  // look at one day's folder only, so the same file is stored again as number 1.
  EXPECT_TRUE(StoreQuarantineRecord(u"C:\\Data\\a.exe", u"x", u"Quarantine", false));
  EXPECT_TRUE(PathExists(u"C:\\QVT\\Quarantine\\2023-06-23\\qvt00001.ini"));
  // With true as the second argument the folder has no day part.
  EXPECT_EQ(GetQuarantineDir(u"Backup", true), u"C:\\QVT\\Backup\\");
}

// What a run ended in the middle of a record left: a description cut off before its last key, a
// whole description whose data file is missing, the temporary name of a description. None of them
// counts as the file being stored; the next quarantine writes a whole record.
TEST_F(QuarantineTest, ARecordCutOffByAKillIsNoStoredFile) {
  sim.File('C', "Data/a.exe", "MZa").File('C', "Data/b.exe", "MZb");
  // The data file for this one exists, but the description ends before the Is64 and machine keys.
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00001.ini",
           "[InfectedFile]\r\nSrc=C:\\Data\\a.exe\r\nInfected=qvt00001.dta\r\n");
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00001.dta", "MZa");
  // The opposite case: the description names this very machine, but there is no qvt00002.dta
  // beside it.
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00002.ini",
           "[InfectedFile]\r\nSrc=C:\\Data\\b.exe\r\nInfected=qvt00002.dta\r\nIs64=0\r\n"
           "Machine=Simulated\r\nMachineFolder=" +
               fs::canonical(sim.folder()).string() + "\r\nMachineName=SIMPC\r\n");
  sim.File('C', "QVT/Quarantine/2023-06-22/qvt00003.ini.new", "[InfectedFile]\r\nSrc=C:\\x");
  Load();
  EXPECT_EQ(StoreQuarantineRecordEx(u"C:\\Data\\a.exe", u"x", u"Quarantine", false),
            TQuarantineResult::Stored);
  EXPECT_EQ(StoreQuarantineRecordEx(u"C:\\Data\\b.exe", u"x", u"Quarantine", false),
            TQuarantineResult::Stored);
  // The broken records keep numbers 1 and 2, so the whole ones follow as 3 and 4. The leftover
  // qvt00003.ini.new does not block number 3.
  TIniFile a(Record(3, u".ini")), b(Record(4, u".ini"));
  EXPECT_EQ(a.ReadString(u"InfectedFile", u"Src", u""), u"C:\\Data\\a.exe");
  EXPECT_EQ(b.ReadString(u"InfectedFile", u"Src", u""), u"C:\\Data\\b.exe");
  EXPECT_FALSE(PathExists(Record(3, u".ini.new")));  // the left-over went with the new record
  // Whole now: the next request finds them.
  EXPECT_EQ(StoreQuarantineRecordEx(u"C:\\Data\\a.exe", u"x", u"Quarantine", false),
            TQuarantineResult::AlreadyStored);
}

TEST_F(QuarantineTest, WhatIsNeverQuarantined) {
  sim.File('C', "Program/own.exe", "MZ own")
      .File('C', "Data/note.txt", "text")
      .File('C', "Data/f.exe", "MZ f");
  sim.File('C', "Data/clean.exe", "MZ clean");
  Load();
  // The program's own file answers true without being stored, and so does the file with a good
  // signature below. The caller cannot tell this from a real copy.
  EXPECT_TRUE(CopyToInfected(u"C:\\Program\\own.exe", u"x", u"Quarantine"));
  // The hook answers 0 for a file with a recognised signature. The -1 for other names lets the
  // checks go on.
  TreatmentLinks().CheckFileSign = [](const String& f) {
    return f == u"C:\\Data\\clean.exe" ? 0 : -1;
  };
  EXPECT_TRUE(CopyToInfected(u"C:\\Data\\clean.exe", u"x", u"Quarantine"));
  // The filter ignores letter case and takes wildcards: F.* in capitals catches f.exe. Unlike the
  // two cases above, a filtered file answers false.
  AddQuarantineFilter(u"C:\\DATA\\F.*");
  EXPECT_FALSE(CopyToInfected(u"C:\\Data\\f.exe", u"x", u"Quarantine"));
  EXPECT_TRUE(Logged(u"[CopyToInfected]: Filter C:\\Data\\f.exe", ltPlain));
  ShellSettings().QrOnlyEXE = true;
  EXPECT_FALSE(StoreQuarantineRecord(u"C:\\Data\\note.txt", u"x", u"Quarantine", false));
  // None of the four requests left a file. The day's folder itself has to exist here, because
  // is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(Host("QVT/Quarantine/2023-06-22")));
}

TEST_F(QuarantineTest, ScrambledStoreRoundTrip) {
  std::string body;
  // 70000 bytes are more than 64 KiB, and the added i >> 8 keeps the pattern from repeating every
  // 256 bytes, so a block copied twice or out of place would show.
  for (int i = 0; i < 70000; ++i) body += char(i * 7 + (i >> 8));
  sim.File('C', "Data/s.exe", body);
  Load();
  ShellSettings().EncryptedQR = true;
  ASSERT_TRUE(CopyToInfected(u"C:\\Data\\s.exe", u"x", u"Quarantine"));
  ASSERT_TRUE(PathExists(Record(1, u".dte")));
  EXPECT_FALSE(PathExists(Record(1, u".dta")));
  std::string stored = ReadHostFile(Host("QVT/Quarantine/2023-06-22/qvt00001.dte"));
  ASSERT_EQ(stored.size(), body.size());
  EXPECT_NE(stored, body);
  TIniFile ini(Record(1, u".ini"));
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"Encrypted", u""), u"1");
  // MD5 describes the original and EncryptedMD5 the stored bytes, so either one can be checked
  // without the other.
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"MD5", u""), CalkFileMD5(u"C:\\Data\\s.exe"));
  EXPECT_EQ(ini.ReadString(u"InfectedFile", u"EncryptedMD5", u""), CalkFileMD5(Record(1, u".dte")));
  // Restore: the data file back through the same routine.
  String data;
  ASSERT_TRUE(QuarantineDataFileName(Record(1, u".ini"), data));
  EXPECT_EQ(data, Record(1, u".dte"));
  {
    TFileStream in(data, fmOpenRead);
    TFileStream out(u"C:\\Data\\restored.exe", fmCreate);
    // The count 0 stands for the whole stream. The scrambling combines each byte with a fixed key
    // byte by XOR, so running it a second time restores the original.
    EXPECT_EQ(CopyStreamScrambled(in, out, true, 0), Int64(body.size()));
  }
  EXPECT_EQ(ReadHostFile(Host("Data/restored.exe")), body);
}

TEST_F(QuarantineTest, CopyCountsAndShortReads) {
  TBytes src(100);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  TMemoryStream in(src), out;
  in.SetPosition(10);
  // Copies 20 bytes from the current position, so bytes 10 to 29.
  EXPECT_EQ(CopyStreamScrambled(in, out, false, 20), 20);
  EXPECT_EQ(out.Bytes(), TBytes(src.begin() + 10, src.begin() + 30));
  TMemoryStream all;
  // The stream stands at 30 after the copy above, yet all 100 bytes arrive: a count of 0 starts
  // from the beginning, whatever the position.
  EXPECT_EQ(CopyStreamScrambled(in, all, true, 0), 100);
  EXPECT_EQ(all.Bytes()[5], uint8_t(5 ^ qvtkeys::kQuarantineKeyByte));
  TMemoryStream dst;
  in.SetPosition(90);
  // Only 10 bytes remain after position 90. A request for 20 throws instead of returning a short
  // count, so a truncated copy cannot pass for a whole one.
  EXPECT_THROW(CopyStreamScrambled(in, dst, false, 20), Exception);
}

TEST_F(QuarantineTest, RecordNamesNeverLeaveTheFolder) {
  Load();
  // The Infected value must be a bare file name. Parent steps, a drive, a subfolder written with a
  // forward slash and an empty value are all refused.
  struct Case {
    const char* infected;
    bool ok;
  } cases[] = {{"qvt00001.dta", true},  {"..\\..\\Windows\\x.dll", false},
               {"C:\\evil.dll", false}, {"sub/x", false},
               {"..", false},           {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infected);
    // The temporary stream closes at the end of the statement, so the description is complete on
    // disk before it is read.
    std::ofstream(Host("QVT/r.ini")) << "[InfectedFile]\r\nInfected=" << c.infected << "\r\n";
    String data;
    EXPECT_EQ(QuarantineDataFileName(u"C:\\QVT\\r.ini", data), c.ok);
    if (c.ok) {
      // An accepted name is joined to the folder of the description, not to a store folder taken
      // from the settings.
      EXPECT_EQ(data, u"C:\\QVT\\" + UTF8ToString(c.infected));
    }
  }
}

TEST_F(QuarantineTest, SixtyFourBitPass) {
  // Two different files behind one name: a 32-bit program that asks for system32 is led to
  // SysWOW64.
  sim.File('C', "Windows/system32/evil.dll", "MZ native")
      .File('C', "Windows/SysWOW64/evil.dll", "MZ wow");
  sim.File('C', "Windows/system32/drivers/etc/hosts", "127.0.0.1 x");
  Load(true);
  ASSERT_TRUE(IsWow64());
  // One request makes two records. The first pass goes through the redirection and stores "MZ wow"
  // with Is64=0; the second goes without it and stores "MZ native" with Is64=1.
  ASSERT_TRUE(CopyToInfected(u"C:\\Windows\\system32\\evil.dll", u"x", u"Quarantine"));
  TIniFile r1(Record(1, u".ini")), r2(Record(2, u".ini"));
  EXPECT_EQ(r1.ReadString(u"InfectedFile", u"Is64", u""), u"0");
  EXPECT_EQ(r2.ReadString(u"InfectedFile", u"Is64", u""), u"1");
  EXPECT_EQ(ReadHostFile(Host("QVT/Quarantine/2023-06-22/qvt00001.dta")), "MZ wow");
  EXPECT_EQ(ReadHostFile(Host("QVT/Quarantine/2023-06-22/qvt00002.dta")), "MZ native");
  // The redirection must be back in its normal mode after the second pass, or later file access
  // would see the other folder.
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // Windows does not redirect drivers\etc, so both passes would meet the same file, and only one
  // record is made.
  ASSERT_TRUE(CopyToInfected(u"C:\\Windows\\system32\\drivers\\etc\\hosts", u"x", u"Quarantine"));
  EXPECT_TRUE(PathExists(Record(3, u".ini")));
  EXPECT_FALSE(PathExists(Record(4, u".ini")));
}

// ---- Treatment of a detected file
// ----------------------------------------------------------------

TEST_F(QuarantineTest, FailedCopyKeepsTheFile) {
  sim.File('C', "Data/locked.exe", std::string(5000, 'L'));
  Load();
  ShellSettings().UseInfected = true;
  // Someone holds the file open without sharing; the raw-volume copy is not offered either.
  win::HANDLE h = win::CreateFileW(u"C:\\Data\\locked.exe", win::GENERIC_READ, 0, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  // A share mode of 0 in the call above keeps every other opening out until the handle is closed.
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  testsupport::RecordingScriptHost host;
  // Offers a script for any number, so the empty list of runs below shows that the cure was held
  // back by the failed copy and not by a missing script.
  TreatmentLinks().GetCureScript = [](Cardinal) { return String(u"begin end."); };
  EXPECT_FALSE(CopyToInfected(u"C:\\Data\\locked.exe", u"x", u"Infected"));
  // The copy is a condition for the deletion: if it fails, the file stays, is not listed as
  // deleted and is not scheduled.
  EXPECT_FALSE(DeleteInfectedFile(u"C:\\Data\\locked.exe", u"Trojan", 7, false));
  win::CloseHandle(h);
  EXPECT_TRUE(fs::exists(Host("Data/locked.exe")));
  EXPECT_EQ(ReadHostFile(Host("Data/locked.exe")), std::string(5000, 'L'));
  EXPECT_EQ(DeletedFilesList().Count(), 0);
  EXPECT_TRUE(host.runs.empty());
  EXPECT_FALSE(IsRebootNeeded());
  fs::path day = Host("QVT/Infected/2023-06-22");
  // The day's folder may have been created before the copy failed, but no partial record may
  // remain in it.
  EXPECT_TRUE(!fs::exists(day) || fs::is_empty(day));
  EXPECT_TRUE(Logged(u"$QVT0663 (C:\\Data\\locked.exe) [x32]", ltError));
  EXPECT_TRUE(Logged(u" $QVT0328 [x32]", ltError));
}

// The raw volume's copy is for a file that is there but cannot be opened: a missing file and a
// name outside the machine's volumes are said not found and never lead to a raw volume; a locked
// file does.
TEST_F(QuarantineTest, AMissingFileOrAnOutsideNameNeverReachesTheRawVolume) {
  // Lets this machine offer the raw volume. Otherwise an unchanged counter would prove nothing
  // about the names below.
  sim.Set("Volumes", "C.Raw", "1");
  sim.File('C', "Data/locked.exe", std::string(9000, 'L'));
  Load();
  platform::FaultInjector& faults = Faults();
  // The starting count. The loop requires it to stay the same, and the locked file at the end
  // requires it to grow.
  const uint32_t opensBefore = faults.RawVolumeOpens();
  for (const char16_t* name :
       {u"C:\\Data\\none.exe", u"C:\\NoFolder\\none.exe", u"Z:\\etc\\passwd",
        u"\\??\\Z:\\etc\\passwd", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Data\\locked.exe",
        u"\\\\localhost\\share\\etc\\passwd", u"\\\\.\\PhysicalDrive0", u"\\\\.\\C:",
        u"\\\\.\\C:\\Data\\locked.exe"}) {
    SCOPED_TRACE(UTF8Encode(String(name)));
    log.clear();
    EXPECT_EQ(StoreQuarantineRecordEx(name, u"x", u"Quarantine", false), TQuarantineResult::Failed);
    // The whole log is compared, so a second line, for example about trying the volume, would fail
    // the test.
    EXPECT_EQ(log, (std::vector<std::pair<String, Integer>>{
                       {u"$QVT0478 " + String(name) + u" [x32]", ltError}}));
    EXPECT_EQ(faults.RawVolumeOpens(), opensBefore);
  }
  EXPECT_FALSE(fs::exists(Host("QVT/Quarantine")));  // no store folder made for them
  // Someone holds the file open without sharing: its clusters are read from the volume.
  win::HANDLE h = win::CreateFileW(u"C:\\Data\\locked.exe", win::GENERIC_READ, 0, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  log.clear();
  EXPECT_EQ(StoreQuarantineRecordEx(u"C:\\Data\\locked.exe", u"x", u"Quarantine", false),
            TQuarantineResult::Stored);
  win::CloseHandle(h);
  EXPECT_GT(faults.RawVolumeOpens(), opensBefore);
  EXPECT_TRUE(Logged(u" $QVT0327 [x32]", ltInfo));
  // 9000 is not a multiple of 512, so the file's last cluster is only partly filled. The copy has
  // to stop at the file's size and not at the end of the cluster.
  EXPECT_EQ(ReadHostFile(Host("QVT/Quarantine/2023-06-22/qvt00001.dta")), std::string(9000, 'L'));
}

TEST_F(QuarantineTest, FilteredFileIsDeletedWithoutItsCopy) {
  sim.File('C', "Data/v.exe", "MZ virus");
  Load();
  ShellSettings().UseInfected = true;
  AddQuarantineFilter(u"c:\\data\\*.exe");
  // A filter is a decision, not a failure: the copy is skipped and the deletion goes ahead, while
  // a copy that fails keeps the file.
  EXPECT_TRUE(DeleteInfectedFile(u"C:\\Data\\v.exe", u"Trojan", 0, false));
  EXPECT_FALSE(fs::exists(Host("Data/v.exe")));
  EXPECT_FALSE(fs::exists(Host("QVT/Infected")));
  EXPECT_TRUE(Logged(u"[CopyToInfected]: Filter C:\\Data\\v.exe", ltPlain));
  EXPECT_EQ(DeletedFilesList().Count(), 1);
}

TEST_F(QuarantineTest, StoreFoldersLoseOnlyTheirRecordFiles) {
  Load();
  fs::path day = Host("QVT/Quarantine/2023-06-22");
  fs::create_directories(day / "sub");
  fs::create_directories(fs::path(Host("Other")));
  // A mix of names: record files including one in capitals, .dat files that go only on request, a
  // foreign text file, and a record in a subfolder.
  for (const char* f :
       {"qvt00001.INI", "qvt00001.dta", "qvt00002.dte", "old.dat", "notes.txt", "sub/qvt00003.ini"})
    std::ofstream(day / f) << "x";
  std::ofstream(fs::path(Host("Other")) / "x.ini") << "not ours";
  // A linked folder and a linked file with a record's extension. Following either one would reach
  // files outside the store.
  fs::create_directory_symlink(Host("Other"), day / "linked");
  fs::create_symlink(fs::path(Host("Other")) / "x.ini", day / "link.ini");
  // One folder, without ".dat": the rest stays, and so does the folder.
  EXPECT_FALSE(DeleteQuarantineFolder(Day(), false, false));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(day)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link.ini", "linked", "notes.txt", "old.dat", "sub"}));
  // The whole tree with ".dat": links are neither followed nor deleted.
  fs::remove(day / "notes.txt");
  // Still false: the two links remain, so the folder cannot be removed. The subfolder, emptied of
  // its record, is gone.
  EXPECT_FALSE(DeleteQuarantineFolder(u"C:\\QVT\\Quarantine", true, true));
  EXPECT_FALSE(fs::exists(day / "sub"));
  EXPECT_TRUE(fs::exists(fs::path(Host("Other")) / "x.ini"));
  fs::remove(day / "linked");
  fs::remove(day / "link.ini");
  // With the links gone the whole tree can go. The trailing backslash makes no difference.
  EXPECT_TRUE(DeleteQuarantineFolder(u"C:\\QVT\\Quarantine\\", true, true));
  EXPECT_FALSE(fs::exists(Host("QVT/Quarantine")));
  // A link in place of the folder itself is left alone.
  fs::create_directory_symlink(Host("Other"), Host("QVT/Infected"));
  EXPECT_FALSE(DeleteQuarantineFolder(u"C:\\QVT\\Infected", true, true));
  EXPECT_TRUE(fs::exists(fs::path(Host("Other")) / "x.ini"));
}

TEST_F(QuarantineTest, DeleteInfectedFileCopiesDeletesAndCures) {
  sim.File('C', "Data/v.dll", "MZ dll").File('C', "Data/other.dll", "MZ other");
  // Two registered classes, one for each DLL. The first path is quoted and in another letter case,
  // so it matches only if both are evened out.
  sim.RegFile("classes.reg",
              "REGEDIT4\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-"
              "000000000001}\\InprocServer32]\r\n"
              "@=\"\\\"c:\\\\data\\\\V.DLL\\\"\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-"
              "000000000002}\\InprocServer32]\r\n"
              "@=\"C:\\\\Data\\\\other.dll\"\r\n");
  Load();
  ShellSettings().UseInfected = true;
  testsupport::RecordingScriptHost host;
  bool goneWhileCuring = false;
  // Runs at the moment the cure script is started and notes whether the file is gone by then,
  // which proves the order of deletion before cure.
  host.onExecute = [&](const testsupport::RecordingScriptHost::Run&) {
    goneWhileCuring = !PathExists(u"C:\\Data\\v.dll");
  };
  TreatmentLinks().GetCureScript = [](Cardinal id) {
    return id == 7 ? String(u"begin end.") : String();
  };

  // Copy, deletion, registry cleaning and cure in one call. The result of each is checked on its
  // own below.
  EXPECT_TRUE(DeleteInfectedFile(u"C:\\Data\\v.dll", u"Trojan.Dll", 7, true));
  EXPECT_FALSE(fs::exists(Host("Data/v.dll")));
  EXPECT_EQ(ReadHostFile(Host("QVT/Infected/2023-06-22/qvt00001.dta")), "MZ dll");
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].FileName, u"C:\\Data\\v.dll");
  EXPECT_EQ(host.runs[0].Script, u"begin end.");
  EXPECT_TRUE(host.runs[0].ScriptName.empty());
  EXPECT_FALSE(host.runs[0].CheckNoRun);
  EXPECT_TRUE(goneWhileCuring);
  TRegistry reg;
  reg.SetRootKey(win::HKEY_CLASSES_ROOT);
  // Only the class whose server is the deleted file goes; the class of other.dll has to stay.
  // Classes root shows the keys that were loaded under SOFTWARE\Classes.
  EXPECT_FALSE(reg.KeyExists(u"CLSID\\{11111111-0000-0000-0000-000000000001}"));
  EXPECT_TRUE(reg.KeyExists(u"CLSID\\{11111111-0000-0000-0000-000000000002}"));

  // The deleted-files list holds each file once.
  sim.File('C', "Data/v.dll", "MZ again");
  // The number 0 has no cure script, so the count of runs stays at one. The file has been deleted
  // twice by now but is listed once.
  EXPECT_TRUE(DeleteInfectedFile(u"C:\\Data\\v.dll", u"Trojan.Dll", 0, false));
  ASSERT_EQ(DeletedFilesList().Count(), 1);
  EXPECT_EQ(DeletedFilesList()[0], u"C:\\Data\\v.dll");
  EXPECT_EQ(host.runs.size(), 1u);
}

TEST_F(QuarantineTest, StorageFolders) {
  sim.Set("Machine", "ComputerName", "TESTPC");
  Load();
  EXPECT_EQ(GetQuarantineDir(u"Quarantine", false), u"C:\\QVT\\Quarantine\\2023-06-22\\");
  // With this option on, the computer's name becomes a folder of its own, before the day if there
  // is one. Several computers can then share one store.
  ShellSettings().NQ = true;
  EXPECT_EQ(GetQuarantineDir(u"Infected", false), u"C:\\QVT\\Infected\\TESTPC\\2023-06-22\\");
  EXPECT_EQ(GetQuarantineDir(u"Backup", true), u"C:\\QVT\\Backup\\TESTPC\\");
  // Without a base folder the store falls back to the program's own folder.
  ShellSettings().QuarantineBaseFolder.clear();
  ShellSettings().NQ = false;
  EXPECT_EQ(GetQuarantineDir(u"Backup", true), u"C:\\Program\\Backup\\");
}

// ---- The program's settings file, shared by every run of this computer

TEST_F(QuarantineTest, TwoRunsAtOnceKeepEachOthersSettings) {
  Load();
  const String file = u"C:\\QVT\\qvt.ini";
  // Written before the two processes start, so that it also shows whether older settings survive
  // their writes.
  ASSERT_TRUE(UpdateSettingsFile(
      file, [](TCustomIniFile& ini) { ini.WriteString(u"Update", u"Proxy", u"proxy:3128"); }));
  // Two processes, each writing keys of its own, one write at a time as the program does.
  constexpr int kWrites = 150;
  std::vector<pid_t> children;
  for (int run = 0; run < 2; ++run) {
    // Real processes and not threads, since the file must be guarded between separate runs of the
    // program.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs neither the remaining tests nor the fixture's
    // destructor, which would remove the folder that the others still use.
    if (pid == 0) {
      bool all = true;
      for (int i = 0; i < kWrites; ++i)
        all =
            UpdateSettingsFile(file,
                               [&](TCustomIniFile& ini) {
                                 // Each process writes its own section, one key per update. An
                                 // update that read the file before the other's write and saved
                                 // after it would lose that key.
                                 ini.WriteInteger(u"Run" + IntToStr(run), u"Key" + IntToStr(i), i);
                               }) &&
            all;
      ::_exit(all ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child reports a single failed update through its exit code, because its own test checks
    // would not reach the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString(u"Update", u"Proxy", u""), u"proxy:3128");
  for (int run = 0; run < 2; ++run)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(ini.ReadInteger(u"Run" + IntToStr(run), u"Key" + IntToStr(i), -1), i)
          << "run " << run << ", key " << i;
}

TEST_F(QuarantineTest, ASettingsFileThatCannotBeWrittenIsSaidAndKeepsWhatItHeld) {
  Load();
  // A folder stands where the file's new copy goes: the file is not replaced.
  sim.File('C', "QVT/qvt.ini", "[Main]\r\nAdvancedMode=1\r\n");
  // The folder has something in it, so it cannot simply be removed or replaced to make way for the
  // new copy.
  fs::create_directories(Host("QVT/qvt.ini.new/x"));
  String why;
  EXPECT_FALSE(UpdateSettingsFile(
      u"C:\\QVT\\qvt.ini",
      [](TCustomIniFile& ini) { ini.WriteBool(u"Main", u"AdvancedMode", false); }, &why));
  // The caller gets a reason along with the false answer.
  EXPECT_FALSE(why.empty());
  // Compared byte for byte: the old file must not be emptied or partly rewritten when the update
  // fails.
  EXPECT_EQ(ReadHostFile(Host("QVT/qvt.ini")), "[Main]\r\nAdvancedMode=1\r\n");
}

}  // namespace
