/*
 * Runs the secure deletion routines on a simulated drive C: and checks what they leave behind:
 * bytes, names, times, access lists and log lines. A formula is a row of one-letter steps carried
 * out from left to right; a file stays in place unless a step deletes it, but an empty formula
 * deletes it as well. Many refusals and errors do not change the result of the call and show up
 * just in the debug log, so the fixture collects the log lines of its thread. Tests that look for
 * the absence of a line clear that list first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/zLogSystem.h"
#include "core/zSecureDelete.h"
#include "core/zSysFacts.h"
#include "platform/Faults.h"
#include "platform/WinFile.h"
#include "platform/WinSecurity.h"
#include "platform/WinSys.h"
#include "rtl/Classes.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Puts an empty folder C:\Data on a fresh machine and sends the debug log of the thread into log.
class SecureDeleteTest : public ::testing::Test {
 protected:
  SecureDeleteTest() : sim(dir / "m") {
    sim.Folder('C', "Data");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    // Has to run before ThreadLogger is used below, and the flag has to be on for debug lines to
    // reach the callback.
    InitThreadLogging();
    savedDebug = DebugLogEnabled;
    DebugLogEnabled = true;
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { log.push_back(m); };
  }
  ~SecureDeleteTest() override {
    // The callback holds this object and writes to its log, so it must be taken off before the
    // members are destroyed.
    if (ThreadLogger()) ThreadLogger()->OnAddToDebugLog = nullptr;
    DebugLogEnabled = savedDebug;
  }
  static String Win(const char16_t* name) { return String(u"C:\\Data\\") + name; }
  void Put(const String& name, const TBytes& data) {
    ASSERT_TRUE(WriteFileBytes(name, data.data(), data.size()));
  }
  TBytes Get(const String& name) {
    TBytes b;
    ReadFileBytes(name, b);
    return b;
  }
  // Looks for a part of a line in everything collected since the last log.clear().
  bool Logged(const String& text) const {
    for (auto& m : log)
      if (m.find(text) != String::npos) return true;
    return false;
  }
  // Works out the block size that the align steps should use: sectors per cluster times bytes per
  // sector, held between 2048 and 51200. 8 * 512 = 4096 stays, 1 * 512 is raised to 2048, and 128
  // * 512 = 65536 is cut to 51200. If the query fails or gives zero, 16384 is taken.
  Int64 Block() {
    win::DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    Int64 b = win::GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &fc, &tc) ? Int64(spc) * bps : 16384;
    return std::clamp<Int64>(b == 0 ? 16384 : b, 2048, 51200);
  }

  // The order matters: sim is built in a folder below dir, and machine is loaded from sim.
  // Destruction runs the other way round, so the folder goes last.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<String> log;
  bool savedDebug = false;
};

// Blanks are removed inside and outside brackets and letters are raised, so steps may be written
// in either case and with spaces.
TEST_F(SecureDeleteTest, FormulaPreparation) {
  EXPECT_EQ(PrepareSecureFormula(u" r x "), u"RX");
  EXPECT_EQ(PrepareSecureFormula(u"b(0a, ff)"), u"B(0A,FF)");
}

// Each step on a small file, checked byte by byte (nothing deletes the file here).
TEST_F(SecureDeleteTest, OverwriteStepsOneByOne) {
  // The B step repeats its list over the file: three entries over seven bytes end with the first
  // one again, and zz, which is not hexadecimal, counts as 00. N inverts each byte, 81 to 7E. K
  // flips the low seven bits of bytes whose top bit is set, 81 to FE and FF to 80, and leaves 00
  // and 7F as they are. T and C leave an empty file.
  struct Case {
    const char16_t* formula;
    TBytes before, after;
  } cases[] = {
      {u"0", {1, 2, 3}, {0, 0, 0}},
      {u"1", {1, 2, 3}, {0xFF, 0xFF, 0xFF}},
      {u"5", {1, 2}, {0x55, 0x55}},
      {u"6", {1, 2}, {0xAA, 0xAA}},
      {u"B(0A,FF,zz)", {1, 2, 3, 4, 5, 6, 7}, {0x0A, 0xFF, 0x00, 0x0A, 0xFF, 0x00, 0x0A}},
      {u"b( 0a , 1 )", {9, 9, 9}, {0x0A, 0x01, 0x0A}},
      {u"N", {0x00, 0x81, 0xFF, 0x7F}, {0xFF, 0x7E, 0x00, 0x80}},
      {u"K", {0x00, 0x81, 0xFF, 0x7F}, {0x00, 0xFE, 0x80, 0x7F}},
      {u"T", {1, 2, 3}, {}},
      {u"C", {1, 2, 3}, {}},
      {u"F S Q", {1, 2, 3}, {1, 2, 3}},  // flushes; unknown letters are ignored
  };
  for (auto& c : cases) {
    Put(Win(u"f.bin"), c.before);
    EXPECT_TRUE(DeleteFileSecure(Win(u"f.bin"), c.formula, false, nullptr))
        << UTF8Encode(c.formula);
    EXPECT_EQ(Get(Win(u"f.bin")), c.after) << UTF8Encode(c.formula);
  }
  // The file starts full of 0xFF, a value the random step does not produce, so one byte left
  // unwritten would be counted below.
  Put(Win(u"r.bin"), TBytes(5000, 0xFF));
  DeleteFileSecure(Win(u"r.bin"), u"R", false, nullptr);
  TBytes r = Get(Win(u"r.bin"));
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(std::count(r.begin(), r.end(), 0xFF), 0);  // random bytes are 0 to 254
}

// Both steps lengthen the file to a whole block. After Z the old content is still at the front and
// the byte right behind it is zero.
TEST_F(SecureDeleteTest, AlignStepsGrowToTheBlock) {
  Int64 block = Block();
  Put(Win(u"a.bin"), {1, 2, 3});
  DeleteFileSecure(Win(u"a.bin"), u"A", false, nullptr);
  EXPECT_EQ(Int64(Get(Win(u"a.bin")).size()), block);
  Put(Win(u"z.bin"), {1, 2, 3});
  DeleteFileSecure(Win(u"z.bin"), u"Z", false, nullptr);
  TBytes z = Get(Win(u"z.bin"));
  ASSERT_EQ(Int64(z.size()), block);
  EXPECT_EQ(z[0], 1);
  EXPECT_EQ(z[3], 0);
  // a file that is already a multiple grows by one block
  DeleteFileSecure(Win(u"z.bin"), u"A", false, nullptr);
  EXPECT_EQ(Int64(Get(Win(u"z.bin")).size()), 2 * block);
}

// A pattern without its opening bracket fails before anything is written. A missing closing
// bracket also gives false, even when a valid step stands before it.
TEST_F(SecureDeleteTest, MalformedPatternEndsWithFalse) {
  Put(Win(u"f.bin"), {1, 2, 3});
  EXPECT_FALSE(DeleteFileSecure(Win(u"f.bin"), u"B01X", false, nullptr));
  EXPECT_EQ(Get(Win(u"f.bin")), (TBytes{1, 2, 3}));
  EXPECT_FALSE(DeleteFileSecure(Win(u"f.bin"), u"0B(01", false, nullptr));
}

TEST_F(SecureDeleteTest, DeleteStepsAndEmptyFormula) {
  Put(Win(u"x.bin"), {1, 2, 3});
  EXPECT_TRUE(DeleteFileSecure(Win(u"x.bin"), u"0X", false, nullptr));
  EXPECT_FALSE(PathExists(Win(u"x.bin")));
  EXPECT_TRUE(Logged(u"DeleteFile OK"));
  Put(Win(u"d.bin"), {1});
  DeleteFileSecure(Win(u"d.bin"), u"D", false, nullptr);
  EXPECT_FALSE(PathExists(Win(u"d.bin")));
  Put(Win(u"e.bin"), {1});
  EXPECT_TRUE(DeleteFileSecure(Win(u"e.bin"), u"", false, nullptr));
  EXPECT_FALSE(PathExists(Win(u"e.bin")));
  // "E" stops the formula once the file is gone
  Put(Win(u"s.bin"), {1});
  // Put and earlier calls may have left lines; after this, a "FillFileEx start" could come only
  // from the 0 behind the E.
  log.clear();
  DeleteFileSecure(Win(u"s.bin"), u"XE0", false, nullptr);
  EXPECT_FALSE(Logged(u"FillFileEx start"));
}

// The callback is asked in two roles: fpoCheck before the file is opened, and fpoProtectedDelete
// when the deletion is handed over to it. Answering false keeps the content unchanged.
TEST_F(SecureDeleteTest, ProtectionCallbackRefusesAndTakesOver) {
  Put(Win(u"p.bin"), {1, 2, 3});
  std::vector<std::pair<String, TFileProtectOperations>> calls;
  bool allow = false;
  TOnProtectFileCheck cb = [&](const String& name, const String& full, Cardinal,
                               TFileProtectOperations ops) {
    // A check is recorded with the full name and a protected delete with the name as the caller
    // passed it; the comparisons below rely on this.
    calls.emplace_back(ops == fpoCheck ? full : name, ops);
    return allow;
  };
  // "!" asks the callback once and ends the formula when refused. Neither 0 nor X runs, and the
  // result is still true.
  EXPECT_TRUE(DeleteFileSecure(Win(u"p.bin"), u"!0X", false, cb));
  EXPECT_TRUE(Logged(u"CheckFileAccess ERROR, delete operations disabled"));
  EXPECT_EQ(Get(Win(u"p.bin")), (TBytes{1, 2, 3}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, TFileProtectOperations(fpoCheck));
  EXPECT_TRUE(EndsText(u"Data\\p.bin", calls[0].first));

  // without "!" the overwrite fails at opening and the delete goes to the callback
  calls.clear();
  DeleteFileSecure(Win(u"p.bin"), u"0X", false, cb);
  EXPECT_EQ(Get(Win(u"p.bin")), (TBytes{1, 2, 3}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::make_pair(Win(u"p.bin"), TFileProtectOperations(fpoProtectedDelete)));

  // allowed: the overwrite happens
  allow = true;
  DeleteFileSecure(Win(u"p.bin"), u"!1", false, cb);
  EXPECT_EQ(Get(Win(u"p.bin")), (TBytes{0xFF, 0xFF, 0xFF}));
}

// The new name is random, so the test finds it by its shape: dots stay in their places and the
// other characters become letters from A to W.
TEST_F(SecureDeleteTest, RenameKeepsDots) {
  Put(Win(u"a.b.c"), {1});
  DeleteFileSecure(Win(u"a.b.c"), u"Y", false, nullptr);
  EXPECT_FALSE(PathExists(Win(u"a.b.c")));
  String name;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW(Win(u"*").c_str(), &fd);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  do {
    String n(fd.cFileName);
    if (n.size() == 5 && n[1] == u'.' && n[3] == u'.') name = n;
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
  ASSERT_EQ(name.size(), 5u);
  for (size_t i : {0, 2, 4}) EXPECT_TRUE(name[i] >= u'A' && name[i] <= u'W');
  EXPECT_EQ(RandomSecureName(u"ab.c").size(), 4u);
  // renamed, then deleted under the new name
  Put(Win(u"q.txt"), {1});
  log.clear();
  // The X has to work on the name that Y has just given, not on the one passed in.
  DeleteFileSecure(Win(u"q.txt"), u"YX", false, nullptr);
  EXPECT_FALSE(Logged(u"DeleteFile error - file exists after delete"));
}

// The rename steps give the file (or the folder) one random moment of the last ten years as its
// times, so that its old times do not survive.
TEST_F(SecureDeleteTest, RenameResetsTheTimes) {
  // File times count units of 100 nanoseconds, so a day is 86400 * 10000000.
  constexpr uint64_t kDay = 864000000000ull;
  const uint64_t old = 126227808000000000ull;  // 1 January 2001
  auto setTimes = [&](const String& name, bool folder) {
    // Windows opens a folder for a handle only with FILE_FLAG_BACKUP_SEMANTICS.
    win::HANDLE h =
        win::CreateFileW(name.c_str(), win::FILE_WRITE_ATTRIBUTES, 0, nullptr, win::OPEN_EXISTING,
                         folder ? win::FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    win::FILETIME t{win::DWORD(old), win::DWORD(old >> 32)};
    EXPECT_TRUE(win::SetFileTime(h, &t, &t, &t));
    win::CloseHandle(h);
  };
  auto only = [&](const String& folder) {  // the one entry of the folder
    win::WIN32_FIND_DATAW fd, found{};
    win::HANDLE h = win::FindFirstFileW((folder + u"\\*").c_str(), &fd);
    EXPECT_NE(h, win::INVALID_HANDLE_VALUE);
    do
      if (String(fd.cFileName) != u"." && String(fd.cFileName) != u"..") found = fd;
    while (win::FindNextFileW(h, &fd));
    win::FindClose(h);
    return found;
  };
  auto value = [](const win::FILETIME& t) {
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  // Accepts times from 3650 days back to one day ahead. The days are added to the older side
  // rather than subtracted, as the values are unsigned.
  auto recent = [&](const win::FILETIME& t) {
    return value(t) + 3650 * kDay > value(now) && value(t) < value(now) + kDay;
  };
  // The file and the folder get separate parents, so that the lookup of the one entry finds them
  // under their new random names.
  sim.Folder('C', "Data/f");
  sim.Folder('C', "Data/p/d");
  Put(Win(u"f\\old.txt"), {1, 2, 3});
  setTimes(Win(u"f\\old.txt"), false);
  setTimes(Win(u"p\\d"), true);
  DeleteFileSecure(Win(u"f\\old.txt"), u"Y", false, nullptr);
  EXPECT_TRUE(Logged(u"ResetFileMeta OK"));
  const win::WIN32_FIND_DATAW file = only(Win(u"f"));
  EXPECT_NE(String(file.cFileName), u"old.txt");
  EXPECT_TRUE(recent(file.ftLastWriteTime));
  // Equal times show that one moment was drawn for the file and not one for each field.
  EXPECT_EQ(value(file.ftLastAccessTime), value(file.ftLastWriteTime));
  EXPECT_TRUE(DeleteDirectorySecure(Win(u"p\\d"), u"W"));
  EXPECT_TRUE(Logged(u"ResetDirMeta OK"));
  const win::WIN32_FIND_DATAW folder = only(Win(u"p"));
  EXPECT_TRUE(recent(folder.ftLastWriteTime)) << UTF8Encode(String(folder.cFileName));
  // A file that cannot be opened: the line says so.
  platform::Current().faults->DenyAccess(Win(u"f\\") + String(file.cFileName));
  log.clear();
  DeleteFileSecure(Win(u"f\\") + String(file.cFileName), u"Y", false, nullptr);
  EXPECT_TRUE(Logged(u"ResetFileMeta - error open file, 5"));
  platform::Current().faults->Clear();
}

// An empty folder is renamed and removed. A folder with a file in it stays with its content, yet
// the call answers true and the log alone tells. A folder that does not exist gives false.
TEST_F(SecureDeleteTest, Folders) {
  sim.Folder('C', "Data/empty");
  sim.Folder('C', "Data/full");
  Put(Win(u"full\\f.txt"), {1});
  EXPECT_TRUE(DeleteDirectorySecure(Win(u"empty"), u"YX"));
  EXPECT_FALSE(PathExists(Win(u"empty")));
  EXPECT_TRUE(Logged(u"DeleteDirectorySecure - rename OK"));
  EXPECT_TRUE(DeleteDirectorySecure(Win(u"full"), u"YX"));
  EXPECT_TRUE(PathExists(Win(u"full\\f.txt")));
  EXPECT_TRUE(Logged(u"not empty !"));
  EXPECT_FALSE(DeleteDirectorySecure(Win(u"gone"), u"E"));
}

// Mode 0xFF00 creates the file, while mode 2 needs an existing one. Modes 3 and 0x52 are refused
// although the file is there by then. The first stream is closed by its own block before the file
// is opened again.
TEST_F(SecureDeleteTest, StreamModes) {
  EXPECT_THROW(TNoChacheFileStream(Win(u"none"), 2), EFOpenError);
  { TNoChacheFileStream s(Win(u"new"), 0xFF00); }
  EXPECT_TRUE(PathExists(Win(u"new")));
  EXPECT_THROW(TNoChacheFileStream(Win(u"new"), 3), EFOpenError);
  EXPECT_THROW(TNoChacheFileStream(Win(u"new"), 0x52), EFOpenError);
  TNoChacheFileStream r(Win(u"new"), 0x40);
  EXPECT_EQ(r.Size(), 0);
}

// The access-control reset of the deletion routines grants Administrators and SYSTEM, never
// everyone (a null DACL).
TEST_F(SecureDeleteTest, PermissionResetNeverOpensToEveryone) {
  Put(Win(u"acl.bin"), {1});
  DeleteFileSecure(Win(u"acl.bin"), u"P", false, nullptr);
  win::ACL dacl;
  // Starts as true, so the check below fails unless the query really reports a list.
  bool nullDacl = true;
  // The list may be recorded under the name as passed or under its upper-case form, and either one
  // counts.
  ASSERT_TRUE(platform::AppliedDacl(win::SE_FILE_OBJECT, Win(u"acl.bin"), dacl, nullDacl) ||
              platform::AppliedDacl(win::SE_FILE_OBJECT, u"C:\\DATA\\ACL.BIN", dacl, nullDacl));
  EXPECT_FALSE(nullDacl);
  for (auto& e : dacl.entries) EXPECT_NE(e.trusteeSid, String(win::SID_EVERYONE));
  bool admins = false, system = false;
  for (auto& e : dacl.entries) {
    admins = admins || e.trusteeSid == win::SID_ADMINISTRATORS;
    system = system || e.trusteeSid == win::SID_LOCAL_SYSTEM;
  }
  EXPECT_TRUE(admins && system);
}

}  // namespace
