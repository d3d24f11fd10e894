/*
 * Checks the translation of Windows paths to host files and back: making a path full, resolving it
 * without regard to case, the error for each bad form, links, 64-bit redirection and names that
 * differ only in case. The fixture writes a small drive C to disk, a test adds what it needs and
 * then loads the machine. ResolveHostPath returns 0 or a Windows error and fills a ResolvedPath;
 * the form without a machine argument uses the current machine, which a ScopedMachine provides.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using platform::ResolvedPath;

// GoogleTest builds a new fixture for each test, so files, links and settings added by one test
// are not seen by another.
class PathMapTest : public ::testing::Test {
 protected:
  PathMapTest() : sim(dir / "m") {
    sim.File('C', "Windows/System32/Drivers/etc/hosts", "127.0.0.1 localhost\n");
    // Both system folders hold a kernel32.dll, so the redirection test chooses between two files
    // that exist and cannot pass through a missing one.
    sim.File('C', "Windows/SysWOW64/kernel32.dll", "32");
    sim.File('C', "Windows/System32/kernel32.dll", "64");
    sim.Folder('C', "Users/Tester");
    sim.Set("Machine", "CurrentDir", "C:\\Users\\");
  }
  // Must stay declared before sim, whose folder is made from it: members are built in this order
  // and destroyed in reverse.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
};

// The folders a and b are not on the drive and yet no error is expected: the result is worked out
// from the text, the current folder and the drive.
TEST_F(PathMapTest, FullPathNames) {
  auto m = sim.Load();
  // In "C:\a\b\..\c" the ".." removes b and leaves "C:\a\c". "c:/a//b/" gets an upper-case drive
  // letter, single backslashes and keeps its closing one.
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},
      {u"c:/a//b/", u"C:\\a\\b\\"},
      {u"C:\\a\\.\\b. ", u"C:\\a\\b"},  // trailing dots and blanks go
      {u"C:\\..\\..\\x", u"C:\\x"},     // never above the root
      {u"\\x", u"C:\\x"},               // the current drive's root
      {u"x\\y", u"C:\\Users\\x\\y"},    // the current folder
      {u"C:x", u"C:\\Users\\x"},        // the current folder of drive C
      {u"D:x", u"D:\\x"},               // another drive: its root
      {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
      {u"\\\\?\\C:\\a\\..", u"\\\\?\\C:\\a\\.."},  // taken as given
  };
  for (auto& c : cases) {
    // Set back for each row, so an error from an earlier path cannot show up under a later one.
    uint32_t err = 0;
    EXPECT_EQ(UTF8Encode(platform::FullPathName(*m, c.in, err)), UTF8Encode(c.out))
        << UTF8Encode(c.in);
    EXPECT_EQ(err, 0u);
  }
}

// Two spellings come out of one call: host has the names as they are on disk, full has them as the
// caller wrote them.
TEST_F(PathMapTest, ResolvesWithoutCaseAndKeepsTheGivenSpelling) {
  auto m = sim.Load();
  ResolvedPath rp;
  ASSERT_EQ(platform::ResolveHostPath(*m, u"c:\\WINDOWS\\system32\\DRIVERS\\Etc\\HOSTS", rp), 0u);
  EXPECT_TRUE(rp.exists);
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/System32/Drivers/etc/hosts"));
  EXPECT_EQ(UTF8Encode(rp.full), "C:\\WINDOWS\\system32\\DRIVERS\\Etc\\HOSTS");

  // A missing last component keeps its spelling below the real folders (so it can be created).
  ASSERT_EQ(platform::ResolveHostPath(*m, u"C:\\windows\\NewFile.TXT", rp), 0u);
  // A missing last name is no error: the call returns 0 and exists is false. A missing folder on
  // the way is an error, as ResolutionErrors shows.
  EXPECT_FALSE(rp.exists);
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/NewFile.TXT"));

  ASSERT_EQ(platform::ResolveHostPath(*m, u"\\\\?\\C:\\Windows\\System32", rp), 0u);
  EXPECT_TRUE(rp.exists);
  ASSERT_EQ(platform::ResolveHostPath(*m, u"C:\\", rp), 0u);
  EXPECT_TRUE(rp.isRoot);
}

// Asks for a missing name, creates it and asks again in other case. A resolver that kept the first
// answer, or an old listing of the folder, would still report it missing; the later rounds repeat
// this in a folder already searched.
TEST_F(PathMapTest, NewEntriesAreFoundWithoutCase) {
  auto m = sim.Load();
  ResolvedPath rp;
  for (int i = 0; i < 3; ++i) {
    std::string name = "Fresh" + std::to_string(i) + ".txt";
    ASSERT_EQ(platform::ResolveHostPath(*m, UTF8ToString("C:\\windows\\" + name), rp), 0u);
    EXPECT_FALSE(rp.exists);
    // Written straight to the host and not through the Windows file calls, so nothing tells the
    // resolver of the change. The stream closes at the end of the statement.
    std::ofstream(sim.HostPath('C', "Windows/" + name)) << "x";
    ASSERT_EQ(platform::ResolveHostPath(
                  *m, UTF8ToString("C:\\WINDOWS\\FRESH" + std::to_string(i) + ".TXT"), rp),
              0u);
    EXPECT_TRUE(rp.exists) << name;
    EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/" + name));
  }
}

TEST_F(PathMapTest, ResolutionErrors) {
  auto m = sim.Load();
  ResolvedPath rp;
  EXPECT_EQ(platform::ResolveHostPath(*m, u"C:\\NoSuchDir\\file.txt", rp),
            win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(platform::ResolveHostPath(*m, u"C:\\Windows\\System32\\Drivers\\etc\\hosts\\x", rp),
            win::ERROR_PATH_NOT_FOUND);  // a file on the way
  EXPECT_EQ(platform::ResolveHostPath(*m, u"Q:\\file.txt", rp), win::ERROR_PATH_NOT_FOUND);
  // The drive exists here, so the names are checked and "<" is refused. Without the drive the same
  // kind of path gives ERROR_PATH_NOT_FOUND, as the next test shows.
  EXPECT_EQ(platform::ResolveHostPath(*m, u"C:\\a<b", rp), win::ERROR_INVALID_NAME);
  EXPECT_EQ(platform::ResolveHostPath(*m, u"\\\\server\\share\\x", rp), win::ERROR_BAD_NETPATH);
  EXPECT_EQ(platform::ResolveHostPath(*m, u"", rp), win::ERROR_PATH_NOT_FOUND);
  // After "\\?\" the ".." is not folded away but taken as a name, and as a name it is invalid.
  // Without the prefix the path would stop at the drive's root.
  EXPECT_EQ(platform::ResolveHostPath(*m, u"\\\\?\\C:\\..\\..\\etc", rp), win::ERROR_INVALID_NAME);
}

// A machine without volumes holds no file; each form of path gets the error its resolution gives
// there (the drive is looked up before the names are checked), and SearchPathW finds nothing.
TEST(PathMapNoVolumes, EveryPathGetsItsError) {
  platform::Machine m;
  m.kind = platform::MachineKind::Simulated;
  // The current folder lies on a drive the machine does not have, so relative paths such as
  // "x.exe" and "\x" fail for want of the drive.
  m.currentDir = u"D:\\work\\";
  // The prefix decides the error. "1:\x" is a path whose drive is not found, but "\\?\1:\x" is a
  // malformed name; "\\server" lacks a share and is invalid, while "\\?\UNC/server" is already
  // taken as a network path.
  struct Case {
    const char16_t* in;
    uint32_t err;
  } cases[] = {
      {u"", win::ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows\\notepad.exe", win::ERROR_PATH_NOT_FOUND},
      {u"c:/a<b", win::ERROR_PATH_NOT_FOUND},
      {u"C:", win::ERROR_PATH_NOT_FOUND},
      {u"x.exe", win::ERROR_PATH_NOT_FOUND},
      {u"\\x", win::ERROR_PATH_NOT_FOUND},
      {u"1:\\x", win::ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\x", win::ERROR_BAD_NETPATH},
      {u"//server/share", win::ERROR_BAD_NETPATH},
      {u"\\\\server", win::ERROR_INVALID_NAME},
      {u"\\\\\\x", win::ERROR_INVALID_NAME},
      {u"\\\\", win::ERROR_INVALID_NAME},
      {u"\\\\.", win::ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\x", win::ERROR_FILE_NOT_FOUND},
      {u"//./x", win::ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\C:\\..\\x", win::ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\c:", win::ERROR_PATH_NOT_FOUND},
      {u"//?/C:/x", win::ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\unc\\server\\share", win::ERROR_BAD_NETPATH},
      {u"\\\\?\\UNC/server", win::ERROR_BAD_NETPATH},
      {u"\\\\?\\UNCx", win::ERROR_INVALID_NAME},
      {u"\\\\?\\C:x", win::ERROR_INVALID_NAME},
      {u"\\\\?\\1:\\x", win::ERROR_INVALID_NAME},
      {u"\\\\?\\C", win::ERROR_INVALID_NAME},
      {u"\\\\?\\", win::ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    ResolvedPath rp;
    EXPECT_EQ(platform::ResolveHostPath(m, c.in, rp), c.err) << UTF8Encode(c.in);
    EXPECT_FALSE(rp.exists);
  }
  // SearchPathW works on the current machine, so an empty one is put in place and the former kept
  // in old. The checks up to the exchange back use EXPECT: a failing ASSERT would leave the
  // function and skip putting it back.
  auto old = platform::ExchangeCurrent(std::make_unique<platform::Machine>());
  platform::Current().kind = platform::MachineKind::Simulated;
  char16_t buf[260];
  win::SetLastError(0);
  EXPECT_EQ(win::SearchPathW(nullptr, u"notepad.exe", nullptr, 260, buf, nullptr), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::SearchPathW(u"C:\\Windows", u"notepad", u".exe", 260, buf, nullptr), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  platform::ExchangeCurrent(std::move(old));
}

TEST_F(PathMapTest, LinksMayNotLeaveTheVolume) {
  testsupport::TempDir outside;
  // An absolute link to a folder outside the drive, and below it a relative one that stays inside.
  // Both are made before the machine is loaded.
  ASSERT_EQ(symlink(outside.path().c_str(), sim.HostPath('C', "out").c_str()), 0);
  ASSERT_EQ(symlink("Windows", sim.HostPath('C', "win").c_str()), 0);
  auto m = sim.Load();
  ResolvedPath rp;
  EXPECT_EQ(platform::ResolveHostPath(*m, u"C:\\out\\x.txt", rp), win::ERROR_ACCESS_DENIED);
  // The link itself is refused too, not only the names below it.
  EXPECT_EQ(platform::ResolveHostPath(*m, u"C:\\out", rp), win::ERROR_ACCESS_DENIED);
  // "WIN" finds the link "win" without case and follows it to the Windows folder, which is still
  // on the volume.
  EXPECT_EQ(platform::ResolveHostPath(*m, u"C:\\WIN\\system32\\kernel32.dll", rp), 0u);
  EXPECT_TRUE(rp.exists);
}

TEST_F(PathMapTest, HostPathsBecomeDrivePathsThroughTheLongestRoot) {
  // Drive D starts at C's own Users folder, so files below it lie under two roots. The longer root
  // wins: Users/Tester/a.txt becomes D:\Tester\a.txt and not C:\Users\Tester\a.txt.
  sim.Volume('D', "drive_c/Users");
  auto m = sim.Load();
  std::string c = sim.HostPath('C');
  EXPECT_EQ(UTF8Encode(platform::HostPathToDrivePath(*m, c + "/Windows/System32")),
            "C:\\Windows\\System32");
  EXPECT_EQ(UTF8Encode(platform::HostPathToDrivePath(*m, c + "/Users/Tester/a.txt")),
            "D:\\Tester\\a.txt");
  // The "." and ".." are worked out before roots are compared; what is left is exactly D's root,
  // which is shown with its backslash.
  EXPECT_EQ(UTF8Encode(platform::HostPathToDrivePath(*m, c + "/./Windows/../Users")), "D:\\");
  EXPECT_EQ(UTF8Encode(platform::HostPathToDrivePath(*m, c)), "C:\\");
  // A host path below none of the volumes gives an empty text.
  EXPECT_EQ(platform::HostPathToDrivePath(*m, "/definitely/not/in/the/machine"), u"");
}

TEST_F(PathMapTest, Wow64RedirectsSystem32ForThe32BitProcess) {
  sim.Set("Machine", "Win64", "1");
  // From here the calls take no machine: path resolution and the Wow64 functions both need the
  // loaded one to be current.
  testsupport::ScopedMachine sm(sim.Load());
  ResolvedPath rp;
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Windows\\System32\\kernel32.dll", rp), 0u);
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/SysWOW64/kernel32.dll"));
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Windows\\System32\\drivers\\etc\\hosts", rp),
            0u);  // exempt
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/System32/Drivers/etc/hosts"));
  // Sysnative is not a folder on the disk but the name by which a 32-bit process reaches the real
  // System32.
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Windows\\Sysnative\\kernel32.dll", rp), 0u);
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/System32/kernel32.dll"));

  // Receives the former redirection state, which has to be handed back to the revert call.
  void* old = nullptr;
  ASSERT_TRUE(win::Wow64DisableWow64FsRedirection(&old));
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Windows\\System32\\kernel32.dll", rp), 0u);
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/System32/kernel32.dll"));
  ASSERT_TRUE(win::Wow64RevertWow64FsRedirection(old));
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Windows\\System32\\kernel32.dll", rp), 0u);
  EXPECT_EQ(rp.host, sim.HostPath('C', "Windows/SysWOW64/kernel32.dll"));
}

// A fixed distance between cases would not do: U+0436 folds to U+0416, 0x20 lower, but U+0451 to
// U+0401, 0x50 lower. The two small sigmas, U+03C3 and U+03C2, both match U+03A3.
TEST(PathMapNames, FoldCoversLatinGreekAndCyrillic) {
  EXPECT_TRUE(platform::SameName(u"\u00E9t\u00E9", u"\u00C9T\u00C9"));
  EXPECT_TRUE(platform::SameName(u"\u0451\u0436", u"\u0401\u0416"));
  EXPECT_TRUE(platform::SameName(u"\u03C3\u03C2", u"\u03A3\u03A3"));
  EXPECT_FALSE(platform::SameName(u"abc", u"abd"));
}

}  // namespace

namespace {

// A decoy folder "Dir" beside the real "DIR" (names that differ only in case on the machine's
// disk): every path is read from the entry that holds the rest of it, the exact spelling first,
// also in a run's scope after paths that taught it the folders on the way in another order.
TEST_F(PathMapTest, ATwinFolderHidesNothingBelowTheOther) {
  sim.File('C', "Dir/decoy.txt", "decoy");
  sim.File('C', "DIR/Sub/real.txt", "real");
  sim.File('C', "DIR/Sub/other.txt", "other");
  // Win64 is not set for this machine, so the System32 rows below are expected in System32 itself.
  testsupport::ScopedMachine sm(sim.Load());
  // "C:\Dir\Sub\real.txt" matches Dir exactly, but only DIR holds Sub, so the search goes on
  // there. For "C:\Dir\none.txt" neither folder has the file and the exact spelling decides. The
  // repeated none.dll asks for a known miss again before a file that exists in the same folder.
  const struct {
    const char16_t* Path;
    uint32_t Error;
    const char* Host;  // below C:'s folder
    bool Exists;
  } steps[] = {
      {u"C:\\Dir\\decoy.txt", 0, "Dir/decoy.txt", true},
      {u"C:\\Dir\\Sub\\real.txt", 0, "DIR/Sub/real.txt", true},
      {u"C:\\Dir\\Sub\\other.txt", 0, "DIR/Sub/other.txt", true},
      {u"C:\\Dir\\Sub\\none.txt", 0, "DIR/Sub/none.txt", false},
      {u"C:\\dir\\decoy.txt", 0, "Dir/decoy.txt", true},
      {u"C:\\Dir\\none.txt", 0, "Dir/none.txt", false},
      {u"C:\\dir\\sub", 0, "DIR/Sub", true},
      {u"C:\\Dir\\Gone\\x", win::ERROR_PATH_NOT_FOUND, "", false},
      {u"C:\\Windows\\System32\\none.dll", 0, "Windows/System32/none.dll", false},
      {u"C:\\Windows\\System32\\none.dll", 0, "Windows/System32/none.dll", false},
      {u"C:\\Windows\\System32\\kernel32.dll", 0, "Windows/System32/kernel32.dll", true},
  };
  // The first pass resolves without a scope, the second within one for a run; the answers must be
  // the same.
  for (int scoped = 0; scoped < 2; ++scoped) {
    std::unique_ptr<platform::ResolveScope> run;
    if (scoped) run = std::make_unique<platform::ResolveScope>(platform::ResolveExtent::Run);
    // The second round meets whatever the scope has learnt from the first, so the order of the
    // rows cannot decide an answer.
    for (int twice = 0; twice < 2; ++twice)
      for (const auto& s : steps) {
        ResolvedPath rp;
        const uint32_t e = platform::ResolveHostPath(s.Path, rp);
        EXPECT_EQ(e, s.Error) << UTF8Encode(s.Path) << " scoped " << scoped;
        // After an error there is no host path to compare; the row for it has an empty one.
        if (e || s.Error) continue;
        EXPECT_EQ(rp.host, sim.HostPath('C', s.Host)) << UTF8Encode(s.Path) << " scoped " << scoped;
        EXPECT_EQ(rp.exists, s.Exists) << UTF8Encode(s.Path) << " scoped " << scoped;
      }
  }
}

// Which names a change may act on: the one spelt exactly, or the only one that answers; more
// than one answering and none spelt exactly gives them all, also for a name to be made in one of
// two twin folders.
TEST_F(PathMapTest, AChangeActsOnlyOnTheEntrySpeltExactly) {
  sim.File('C', "T/evil.dll", "1");
  sim.File('C', "T/Evil.dll", "2");
  sim.File('C', "T/one.txt", "3");
  sim.Folder('C', "F/Sub");
  sim.Folder('C', "F/SUB");
  sim.File('C', "F/SUB/x.txt", "4");
  testsupport::ScopedMachine sm(sim.Load());
  // The expected twins are compared in order, with capitals first: "Evil" before "evil", "SUB"
  // before "Sub".
  const struct {
    const char16_t* Path;
    std::vector<std::string> Twins;  // empty: the change may go ahead
  } cases[] = {
      {u"C:\\T\\evil.dll", {}},
      {u"C:\\T\\Evil.dll", {}},
      {u"C:\\T\\EVIL.DLL", {"C:\\T\\Evil.dll", "C:\\T\\evil.dll"}},
      {u"C:\\t\\ONE.txt", {}},
      {u"C:\\F\\Sub\\new.txt", {}},
      {u"C:\\F\\sub\\new.txt", {"C:\\F\\SUB\\new.txt", "C:\\F\\Sub\\new.txt"}},
      {u"C:\\F\\sub\\x.txt", {}},  // only one folder holds it
  };
  for (const auto& c : cases) {
    ResolvedPath rp;
    // Resolving succeeds even for an ambiguous name, so reading still works. It is CaseTwinsOf,
    // called with the result, that tells whether a change must be held back.
    ASSERT_EQ(platform::ResolveHostPath(c.Path, rp), 0u) << UTF8Encode(c.Path);
    std::vector<String> twins;
    EXPECT_EQ(platform::CaseTwinsOf(platform::Current(), rp, twins), !c.Twins.empty())
        << UTF8Encode(c.Path);
    std::vector<std::string> shown;
    for (const String& t : twins) shown.push_back(UTF8Encode(t));
    EXPECT_EQ(shown, c.Twins) << UTF8Encode(c.Path);
  }
}

}  // namespace
