// Every file of a disk is reachable: host names of any bytes round-trip through the system's
// UTF-16 names, paths beyond the system's length limit resolve, and walks go relative to their
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using namespace win;
using platform::HostNameToString;
using platform::StringToHostName;

TEST(HostNames, EveryByteSequenceHasOneFormThatGivesItBack) {
  struct Case {
    std::string host;
    String expected;
  } cases[] = {
      {"plain.txt", u"plain.txt"},
      {"\xd0\x9f\xd1\x80.txt", u"\u041f\u0440.txt"},  // valid UTF-8 stays text
      {"\xf0\x9f\x98\x80", u"\U0001F600"},            // a pair
      {"\xff.bin", u"\xdcff.bin"},                    // not UTF-8
      {"\xef\xbf\xbd.bin", u"\ufffd.bin"},            // U+FFFD itself: another name
      {"\xc0\xaf", u"\xdcc0\xdcaf"},                  // overlong
      {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},        // an encoded surrogate
      {"\xe2\x82", u"\xdce2\xdc82"},                  // cut short
      {"a:b",
       u"a\xdc3a"
       u"b"},  // characters Windows refuses
      {"back\\slash*?", u"back\xdc5cslash\xdc2a\xdc3f"},
      {"ctl\x01", u"ctl\xdc01"},
      {"dot.", u"dot\xdc2e"},  // Windows would drop these
      {"blank. ", u"blank\xdc2e\xdc20"},
      {"...", u"\xdc2e\xdc2e\xdc2e"},
      {" lead", u" lead"},
  };
  std::set<String> forms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const String w = HostNameToString(c.host);
    EXPECT_EQ(w, c.expected);
    EXPECT_EQ(StringToHostName(w), c.host);
    EXPECT_TRUE(forms.insert(w).second);
  }
  // Random names: the form always gives the bytes back, and distinct bytes never share a form.
  std::mt19937 rng(7);
  std::set<std::string> names;
  std::set<String> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string n(1 + rng() % 12, ' ');
    for (char& ch : n) {
      ch = char(1 + rng() % 255);
      if (ch == '/') ch = 'x';
    }
    if (!names.insert(n).second) continue;
    const String w = HostNameToString(n);
    ASSERT_EQ(StringToHostName(w), n);
    ASSERT_TRUE(seen.insert(w).second);
    // The shown form gives the bytes back too.
    ASSERT_EQ(StringToHostName(platform::HostTextToString(n)), n);
  }
  // Shown, a path keeps what Windows refuses and escapes only what is not UTF-8.
  EXPECT_EQ(platform::HostTextToString("/d\xff/a:b./\xd0\x9f "), u"/d\xdcff/a:b./\u041f ");
  EXPECT_EQ(platform::HostPathToString("d\xff/x."), u"d\xdcff/x\xdc2e");
}

class ReachTest : public ::testing::Test {
 protected:
  ReachTest() : sim(dir / "m") {
    sim.Folder('C', "Data");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }
  std::string Host(const std::string& rel) { return sim.HostPath('C', rel); }
  static std::string ReadVia(const String& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<" + std::to_string(GetLastError()) + ">";
    char buf[256];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(ReachTest, NamesThatAreNotTextAreListedOpenedAndDeletedAsThemselves) {
  // Among them a decoy whose name is what a lossy conversion makes of the first.
  const std::vector<std::string> names = {
      "\xff.bin", "\xef\xbf\xbd.bin", "a:b", "back\\slash", "ctl\x01", "dot.", "dot"};
  for (const std::string& n : names) std::ofstream(Host("Data/" + n)) << "content of " << n;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(u"C:\\Data\\*", &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::set<String> listed;
  do {
    String n = fd.cFileName;
    if (n != u"." && n != u"..") listed.insert(n);
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  ASSERT_EQ(listed.size(), names.size());
  for (const String& n : listed) {
    const std::string host = StringToHostName(n);
    SCOPED_TRACE(host);
    EXPECT_EQ(ReadVia(u"C:\\Data\\" + n), "content of " + host);
  }
  // A name Windows would cut ("dot.") is removed as itself, the decoy "dot" stays.
  EXPECT_TRUE(DeleteFileW((u"C:\\Data\\" + HostNameToString("dot.")).c_str()));
  EXPECT_NE(access(Host("Data/dot").c_str(), F_OK), -1);
  EXPECT_EQ(access(Host("Data/dot.").c_str(), F_OK), -1);
  EXPECT_TRUE(DeleteFileW((u"C:\\Data\\" + HostNameToString("\xff.bin")).c_str()));
  EXPECT_EQ(access(Host("Data/\xff.bin").c_str(), F_OK), -1);
  EXPECT_NE(access(Host("Data/\xef\xbf\xbd.bin").c_str(), F_OK), -1);
}

TEST_F(ReachTest, PathsBeyondTheSystemLimitResolveAndStayInsideTheVolume) {
  // 120 levels of 48 characters: about 5,900 characters.
  const std::string comp(48, 'd');
  const std::string deep = testsupport::MakeDeepFolders(Host("Data"), comp, 120);
  ASSERT_FALSE(deep.empty());
  ASSERT_GT(deep.size(), 5800u);
  String win = u"C:\\Data";
  for (int i = 0; i < 120; ++i) win += u"\\" + String(comp.begin(), comp.end());
  const String file = win + u"\\Deep.TXT";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "deep", 4, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadVia(win + u"\\deep.txt"), "deep");  // found without case down there too
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a));
  EXPECT_EQ(a.nFileSizeLow, 4u);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((win + u"\\*.txt").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(String(fd.cFileName), u"Deep.TXT");
  FindClose(f);
  // A link down there may not lead out of the volume.
  testsupport::TempDir outside;
  std::ofstream(outside / "secret") << "outside";
  const String link = win + u"\\out";
  {
    std::shared_ptr<platform::HostAnchor> anchor;
    std::string reach = platform::ReachableHostPath(deep, anchor);
    ASSERT_FALSE(reach.empty());
    ASSERT_EQ(symlink((outside / "secret").c_str(), (reach + "/out").c_str()), 0);
  }
  EXPECT_EQ(ReadVia(link), "<" + std::to_string(ERROR_ACCESS_DENIED) + ">");
  {
    std::shared_ptr<platform::HostAnchor> anchor;
    std::string reach = platform::ReachableHostPath(deep, anchor);
    ASSERT_EQ(symlink(outside.path().c_str(), (reach + "/outdir").c_str()), 0);
  }
  EXPECT_EQ(ReadVia(win + u"\\outdir\\secret"), "<" + std::to_string(ERROR_ACCESS_DENIED) + ">");
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ReachTest, WalksListInSearchOrderAndOpenRelativeToTheirFolder) {
  sim.File('C', "Data/w/b.txt", "b");
  sim.File('C', "Data/w/A.txt", "a");
  sim.Folder('C', "Data/w/Sub");
  ASSERT_EQ(symlink("A.txt", Host("Data/w/link").c_str()), 0);
  ASSERT_EQ(symlink("Sub", Host("Data/w/dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("Data/w/fifo").c_str(), 0600), 0);
  std::unique_ptr<platform::WalkFolder> w;
  ASSERT_EQ(platform::WalkFolder::Open(u"C:\\DATA\\W", w), 0u);
  EXPECT_EQ(w->Path(), u"C:\\DATA\\W\\");
  std::vector<platform::WalkFolder::Entry> entries;
  ASSERT_EQ(w->List(entries), 0u);
  using K = platform::WalkFolder::Kind;
  std::vector<std::pair<String, K>> got;
  for (const auto& e : entries) got.push_back({e.name, e.kind});
  const std::vector<std::pair<String, K>> want = {{u"A.txt", K::File},   {u"b.txt", K::File},
                                                  {u"dirlink", K::Link}, {u"fifo", K::Other},
                                                  {u"link", K::Link},    {u"Sub", K::Folder}};
  EXPECT_EQ(got, want);
  platform::HostFile hf;
  ASSERT_EQ(w->OpenFile(entries[0], hf), 0u);
  EXPECT_EQ(hf.size, 1);
  char c = 0;
  EXPECT_EQ(pread(hf.fd, &c, 1, 0), 1);
  EXPECT_EQ(c, 'a');
  platform::CloseHostFile(hf);
  // Links and FIFOs are never opened as files, a link never as a folder.
  EXPECT_EQ(w->OpenFile(entries[3], hf), ERROR_BAD_FILE_TYPE);
  EXPECT_EQ(w->OpenFile(entries[4], hf), ERROR_BAD_FILE_TYPE);
  std::unique_ptr<platform::WalkFolder> sub;
  EXPECT_EQ(w->OpenFolder(entries[2], sub), ERROR_ACCESS_DENIED);
  ASSERT_EQ(w->OpenFolder(entries[5], sub), 0u);
  EXPECT_EQ(sub->Path(), u"C:\\DATA\\W\\Sub\\");
  // A walk goes beyond the path limit.
  const std::string deep =
      testsupport::MakeDeepFolders(Host("Data/w/Sub"), std::string(200, 'x'), 30);
  ASSERT_FALSE(deep.empty());
  {
    std::shared_ptr<platform::HostAnchor> anchor;
    std::ofstream(platform::ReachableHostPath(deep, anchor) + "/leaf") << "leaf";
  }
  std::unique_ptr<platform::WalkFolder> cur = std::move(sub);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(cur->List(entries), 0u);
    ASSERT_EQ(entries.size(), 1u);
    std::unique_ptr<platform::WalkFolder> next;
    ASSERT_EQ(cur->OpenFolder(entries[0], next), 0u);
    cur = std::move(next);
  }
  ASSERT_EQ(cur->List(entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(cur->OpenFile(entries[0], hf), 0u);
  EXPECT_EQ(hf.size, 4);
  platform::CloseHostFile(hf);
}

TEST_F(ReachTest, AScopeResolvesOnceUntilTheProcessChangesAFile) {
  sim.File('C', "Data/x.txt", "x");
  platform::ResolvedPath rp;
  platform::ResolveScope scope;
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Data\\x.txt", rp), 0u);
  EXPECT_TRUE(rp.exists);
  EXPECT_FALSE(rp.fromScope);
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Data\\x.txt", rp), 0u);
  EXPECT_TRUE(rp.fromScope);
  // A change of the process ends what the scope held.
  EXPECT_TRUE(DeleteFileW(u"C:\\Data\\x.txt"));
  ASSERT_EQ(platform::ResolveHostPath(u"C:\\Data\\x.txt", rp), 0u);
  EXPECT_FALSE(rp.fromScope);
  EXPECT_FALSE(rp.exists);
}

// Inside a run a file's facts come from its first resolution, but never while the process may
// write the file through a handle it holds, nor after it wrote it so.
TEST_F(ReachTest, ARunReportsTheSizeAFileHasWhileAndAfterTheProcessWritesIt) {
  sim.File('C', "Data/w.log", "1");
  platform::ResolveScope run(platform::ResolveExtent::Run);
  auto sizes = [] {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(u"C:\\data\\W.LOG", &fd);
    if (h == INVALID_HANDLE_VALUE) return std::make_pair(-1L, -1L);
    FindClose(h);
    WIN32_FILE_ATTRIBUTE_DATA ad{};
    if (!GetFileAttributesExW(u"C:\\Data\\w.log", GetFileExInfoStandard, &ad))
      return std::make_pair(long(fd.nFileSizeLow), -1L);
    return std::make_pair(long(fd.nFileSizeLow), long(ad.nFileSizeLow));
  };
  EXPECT_NE(GetFileAttributesW(u"C:\\Data\\w.log"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(sizes(), std::make_pair(1L, 1L));
  platform::HostFile w;
  ASSERT_EQ(platform::OpenHostFile(u"C:\\Data\\w.log", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, w),
            0u);
  EXPECT_EQ(sizes(), std::make_pair(1L, 1L));
  ASSERT_EQ(pwrite(w.fd, "2345", 4, 1), 4);
  EXPECT_EQ(sizes(), std::make_pair(5L, 5L));
  ASSERT_EQ(pwrite(w.fd, "6789", 4, 5), 4);
  platform::CloseHostFile(w);
  EXPECT_EQ(sizes(), std::make_pair(9L, 9L));
}

// A run reads a file it opens again from a copy: each reader with its own position, the share
// rules as for the file, the file's new bytes once the process changed it, the file itself
// outside a run.
TEST_F(ReachTest, ARunReadsAFileOpenedAgainFromACopyUntilTheProcessChangesIt) {
  sim.File('C', "Data/p.exe", "MZ first");
  struct stat onDisk {};
  ASSERT_EQ(stat(Host("Data/p.exe").c_str(), &onDisk), 0);
  auto open = [](platform::HostFile& f, uint32_t share = FILE_SHARE_READ) {
    return platform::OpenHostFile(u"C:\\Data\\p.exe", GENERIC_READ, share, OPEN_EXISTING, 0, f);
  };
  auto fromCopy = [&](const platform::HostFile& f) {
    struct stat st {};
    return fstat(f.fd, &st) == 0 && st.st_ino != onDisk.st_ino;
  };
  auto head = [](const platform::HostFile& f, size_t n) {
    std::string b(n, '\0');
    return std::string(b.data(), size_t(std::max<ssize_t>(0, read(f.fd, b.data(), n))));
  };
  platform::HostFile f;
  ASSERT_EQ(open(f), 0u);
  EXPECT_FALSE(fromCopy(f));  // no scope
  platform::CloseHostFile(f);
  {
    platform::ResolveScope run(platform::ResolveExtent::Run);
    platform::HostFile a, b, c;
    ASSERT_EQ(open(a), 0u);
    EXPECT_FALSE(fromCopy(a));  // opened once
    ASSERT_EQ(open(b), 0u);
    ASSERT_EQ(open(c), 0u);
    EXPECT_TRUE(fromCopy(b) && fromCopy(c));
    EXPECT_EQ(b.size, 8);
    EXPECT_EQ(head(b, 2), "MZ");
    EXPECT_EQ(head(c, 8), "MZ first");
    EXPECT_EQ(head(b, 6), " first");
    platform::HostFile refused;
    HANDLE sole = CreateFileW(u"C:\\Data\\p.exe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    EXPECT_EQ(sole, INVALID_HANDLE_VALUE);  // the readers share reading only
    platform::CloseHostFile(a);
    platform::CloseHostFile(b);
    platform::CloseHostFile(c);
    sole = CreateFileW(u"C:\\Data\\p.exe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sole, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(refused), ERROR_SHARING_VIOLATION);
    CloseHandle(sole);

    HANDLE w = CreateFileW(u"C:\\Data\\p.exe", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, "MZ second", 9, &n, nullptr));
    CloseHandle(w);
    platform::HostFile d;
    ASSERT_EQ(open(d), 0u);
    EXPECT_EQ(d.size, 9);
    EXPECT_EQ(head(d, 9), "MZ second");
    platform::CloseHostFile(d);
  }
}

// A run's scope walks each folder once for all the paths below it: every answer is the one an
// unscoped resolution gives, asked in any order, in both views of a 64-bit machine, through
// spellings the disk does not use and past folders that are missing or are files.
TEST(RunScope, AnswersAsEveryPathAloneAndSeesTheProcessChangeFiles) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.Set("Machine", "Win64", "1");
  sim.File('C', "Windows/System32/kernel32.dll", "64");
  sim.File('C', "Windows/SysWOW64/kernel32.dll", "32");
  sim.File('C', "Program Files/Vendor/App/app.exe", "app");
  sim.File('C', "Program Files/Vendor/readme.txt", "r");
  testsupport::ScopedMachine machine(sim.Load());
  std::vector<String> paths = {u"C:\\Program Files\\Vendor\\App\\app.exe",
                               u"c:\\program files\\vendor\\app\\APP.EXE",
                               u"C:\\PROGRAM FILES\\Vendor\\App\\none.exe",
                               u"C:\\Program Files\\Vendor\\Gone\\x.exe",
                               u"C:\\program files\\vendor\\gone\\y\\z.exe",
                               u"C:\\Program Files\\Vendor\\readme.txt\\x",
                               u"C:\\Windows\\system32\\kernel32.dll",
                               u"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL",
                               u"C:\\Windows\\Sysnative\\kernel32.dll",
                               u"C:\\Windows\\System32\\none.dll",
                               u"C:\\Program Files\\Vendor\\App",
                               u"C:\\Program Files\\Vendor\\App\\..\\App\\app.exe",
                               u"Q:\\nothing",
                               u"C:\\bad|name\\x"};
  // Names in folders listed already, there and not, and in the drive's root; texts relative to
  // the current folder.
  for (const char16_t* p :
       {u"C:\\Windows\\System32\\other.dll", u"C:\\Windows\\System32\\Kernel32.DLL",
        u"C:\\none.txt", u"C:\\PROGRAM FILES", u"c:\\windows\\system32\\", u"kernel32.dll",
        u"Vendor\\App\\app.exe", u"..\\readme.txt", u"none.exe"})
    paths.push_back(p);
  struct Answer {
    uint32_t err;
    std::string host;
    bool exists;
    bool operator==(const Answer& o) const {
      return err == o.err && host == o.host && exists == o.exists;
    }
  };
  auto ask = [](const String& p) {
    platform::ResolvedPath rp;
    const uint32_t err = platform::ResolveHostPath(p, rp);
    return Answer{err, err ? std::string() : rp.host, rp.exists};
  };
  std::vector<Answer> alone[2];  // [1] with the redirection switch on
  for (int on = 0; on < 2; ++on) {
    platform::SetWow64Redirection(on == 1);
    for (const String& p : paths) alone[on].push_back(ask(p));
  }
  EXPECT_EQ(alone[1][6].host, sim.HostPath('C', "Windows/SysWOW64/kernel32.dll"));
  EXPECT_EQ(alone[0][6].host, sim.HostPath('C', "Windows/System32/kernel32.dll"));
  EXPECT_EQ(alone[1][8].host, sim.HostPath('C', "Windows/System32/kernel32.dll"));
  {
    // The collectors switch views between their passes, inside one scope.
    platform::ResolveScope run(platform::ResolveExtent::Run);
    for (int round = 0; round < 4; ++round) {
      const int on = round % 2;
      platform::SetWow64Redirection(on == 1);
      for (size_t i = paths.size(); i-- > 0;)
        EXPECT_TRUE(ask(paths[i]) == alone[on][i]) << UTF8Encode(paths[i]) << " round " << round;
    }
  }
  platform::SetWow64Redirection(true);
  // A text relative to the current folder leads where it leads from the folder current at the
  // time, inside a scope too.
  for (const char16_t* cwd : {u"C:\\Program Files", u"C:\\Program Files\\Vendor\\App",
                              u"C:\\Windows\\System32", u"C:\\Program Files"}) {
    ASSERT_TRUE(SetCurrentDirectoryW(cwd));
    std::vector<Answer> here;
    for (const String& p : paths) here.push_back(ask(p));
    platform::ResolveScope run(platform::ResolveExtent::Run);
    for (int round = 0; round < 2; ++round)
      for (size_t i = paths.size(); i-- > 0;)
        EXPECT_TRUE(ask(paths[i]) == here[i])
            << UTF8Encode(paths[i]) << " from " << UTF8Encode(cwd);
  }
  {
    platform::ResolveScope run(platform::ResolveExtent::Run);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Program Files\\Vendor\\App"));
    EXPECT_TRUE(ask(u"app.exe").exists);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Program Files\\Vendor"));
    EXPECT_FALSE(ask(u"app.exe").exists);
    EXPECT_TRUE(ask(u"readme.txt").exists);
  }

  // A folder the scope found missing is there once the process has made it.
  platform::ResolveScope run(platform::ResolveExtent::Run);
  EXPECT_EQ(ask(u"C:\\Program Files\\Vendor\\Gone\\x.exe").err, ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\Vendor\\Gone", nullptr));
  const Answer made = ask(u"C:\\Program Files\\Vendor\\Gone\\x.exe");
  EXPECT_EQ(made.err, 0u);
  EXPECT_FALSE(made.exists);
  // A call chain's scope inside the run shares what the run knows.
  {
    platform::ResolveScope chain;
    platform::ResolvedPath rp;
    ASSERT_EQ(platform::ResolveHostPath(u"C:\\Program Files\\Vendor\\Gone\\x.exe", rp), 0u);
    EXPECT_TRUE(rp.fromScope);
  }
  // A file written under another name and renamed to one the scope found missing (a file written
  // whole) is there: the rename asks for its target's name, which is known only after the rename.
  const String whole = u"C:\\Program Files\\Vendor\\Gone\\x.exe";
  EXPECT_FALSE(ask(whole).exists);
  HANDLE h = CreateFileW(u"C:\\Program Files\\Vendor\\Gone\\x.exe.new", GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(MoveFileExW(u"C:\\Program Files\\Vendor\\Gone\\x.exe.new", whole.c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(ask(whole).exists);
}

TEST_F(ReachTest, OwnFoldersCreateExactNamesExclusively) {
  std::unique_ptr<platform::OwnFolder> own;
  ASSERT_EQ(platform::OwnFolder::Open(u"C:\\data", own), 0u);
  platform::HostFile hf;
  ASSERT_EQ(own->CreateFile(u"qvt_1.tmp", hf), 0u);
  platform::CloseHostFile(hf);
  EXPECT_EQ(own->CreateFile(u"qvt_1.tmp", hf), ERROR_FILE_EXISTS);
  ASSERT_EQ(symlink("/etc/passwd", Host("Data/qvt_2.tmp").c_str()), 0);
  EXPECT_EQ(own->CreateFile(u"qvt_2.tmp", hf), ERROR_FILE_EXISTS);  // never through a link
  EXPECT_TRUE(own->Remove(u"qvt_1.tmp"));
  EXPECT_TRUE(own->Remove(u"qvt_1.tmp"));
  EXPECT_EQ(access(Host("Data/qvt_1.tmp").c_str(), F_OK), -1);
}

}  // namespace
