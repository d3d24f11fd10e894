#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Faults.h"
#include "platform/Machine.h"
#include "platform/WinFile.h"
#include "rtl/FileHooks.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

using namespace win;

bool UserXattrsWork(const std::string& file) {
  return setxattr(file.c_str(), "user.qvtprobe", "1", 1, 0) == 0 &&
         removexattr(file.c_str(), "user.qvtprobe") == 0;
}

class WinFileTest : public ::testing::Test {
 protected:
  WinFileTest() : sim(dir / "m") {
    sim.File('C', "Data/old.txt", "old contents");
    sim.Folder('C', "Data/Sub");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }
  std::string Host(const std::string& rel) { return sim.HostPath('C', rel); }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

HANDLE Open(const char16_t* p, DWORD access, DWORD share, DWORD disp,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(p, access, share, nullptr, disp, flags, nullptr);
}

TEST_F(WinFileTest, Dispositions) {
  struct Case {
    DWORD disp;
    bool exists;
    DWORD error;      // 0: the open succeeds
    DWORD lastError;  // after a successful open
    bool emptied;     // an existing file is empty afterwards
  } cases[] = {
      {CREATE_NEW, false, 0, 0, false},
      {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, false},
      {CREATE_ALWAYS, false, 0, 0, false},
      {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, true},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, false},
      {OPEN_EXISTING, true, 0, 0, false},
      {OPEN_ALWAYS, false, 0, 0, false},
      {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, false},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, false},
      {TRUNCATE_EXISTING, true, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "disposition " << c.disp << (c.exists ? " existing" : " missing"));
    std::string host = Host("Data/d.bin");
    unlink(host.c_str());
    if (c.exists) std::ofstream(host) << "12345";
    HANDLE h = Open(u"C:\\DATA\\d.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disp);
    if (c.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_TRUE(CloseHandle(h));
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    if (c.exists) {
      EXPECT_EQ(st.st_size, c.emptied ? 0 : 5);
    }
  }
  EXPECT_EQ(Open(u"C:\\Nowhere\\x.bin", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(u"C:\\Data\\Sub", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder needs backup semantics
  HANDLE d = Open(u"C:\\Data\\Sub", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(d, INVALID_HANDLE_VALUE);
  CloseHandle(d);
}

TEST_F(WinFileTest, ShareModesHoldBetweenHandles) {
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ,
       false},  // first denies writers
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ,
       false},  // second denies the writer
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},  // attribute opens are never refused
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                    << c.access2 << "/" << c.share2);
    HANDLE a = Open(u"C:\\Data\\old.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = Open(u"c:\\data\\OLD.TXT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second);
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(b);
    }
    CloseHandle(a);
  }
  // Delete and rename need every open handle to share delete.
  HANDLE h = Open(u"C:\\Data\\old.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\old.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"C:\\Data\\old.txt", u"C:\\Data\\new.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  h = Open(u"C:\\Data\\old.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_TRUE(DeleteFileW(u"C:\\Data\\old.txt"));
  CloseHandle(h);
}

TEST_F(WinFileTest, ReadWriteSeekAndSize) {
  HANDLE h = Open(u"C:\\Data\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "3456");
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER pos, dist;
  dist.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, dist, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 6);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 6);
  ASSERT_TRUE(SetFilePointer(h, 0, nullptr, FILE_END) == 6u);
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(ReadHostFile(Host("Data/rw.bin")), "012345");

  h = Open(u"C:\\Data\\rw.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(u"C:\\Data\\rw.bin", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinFileTest, AttributesFromTheDosAttribExtendedAttribute) {
  std::string host = Host("Data/old.txt");
  if (!UserXattrsWork(host)) GTEST_SKIP() << "the file system refuses user extended attributes";
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\old.txt", FILE_ATTRIBUTE_HIDDEN |
                                                           FILE_ATTRIBUTE_SYSTEM |
                                                           FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(u"c:\\data\\old.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  char buf[32] = {};
  ASSERT_GT(getxattr(host.c_str(), "user.DOSATTRIB", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0x26");

  // As Samba writes it: the hex text, its NUL, then a binary record.
  const char samba[] = "0x21\0\0\4\0\4\0\0\0\x11\0\0\0\x21\0\0\0";
  ASSERT_EQ(setxattr(host.c_str(), "user.DOSATTRIB", samba, sizeof samba - 1, 0), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\old.txt"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  // Creating an existing hidden file anew needs the hidden attribute again.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\old.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Open(u"C:\\Data\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h = Open(u"C:\\Data\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\old.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  // A copy keeps the attributes.
  ASSERT_TRUE(CopyFileW(u"C:\\Data\\old.txt", u"C:\\Data\\copy.txt", TRUE));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\copy.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\old.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\old.txt"), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WinFileTest, ReadOnlyFoldersAndLinks) {
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\old.txt", FILE_ATTRIBUTE_READONLY));
  struct stat st;
  ASSERT_EQ(stat(Host("Data/old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // kept in the mode bits as well
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\old.txt") & FILE_ATTRIBUTE_READONLY,
            FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Open(u"C:\\Data\\old.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\old.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\old.txt", 0));
  EXPECT_TRUE(DeleteFileW(u"C:\\Data\\old.txt"));

  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\Sub") & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(symlink("Sub", Host("Data/link").c_str()), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\link"),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(u"C:\\Data\\LINK", &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwReserved0, IO_REPARSE_TAG_SYMLINK);
  EXPECT_EQ(UTF8Encode(fd.cFileName), "link");
  FindClose(f);
}

// The kind of a name, as the tests whether a file or folder is there ask it, is the one its
// attributes tell, whatever attributes the file system stores for it.
TEST_F(WinFileTest, NameKindsAgreeWithTheAttributes) {
  sim.File('C', "Data/hidden.txt", "h").Folder('C', "Data/Sub");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\hidden.txt",
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_EQ(symlink("Sub", Host("Data/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("old.txt", Host("Data/filelink").c_str()), 0);
  ASSERT_EQ(symlink("gone", Host("Data/dangling").c_str()), 0);
  const DWORD kind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  for (const char16_t* name :
       {u"C:\\Data\\HIDDEN.TXT", u"C:\\Data\\old.txt", u"C:\\Data\\sub", u"C:\\Data",
        u"C:\\", u"C:\\Data\\dirlink", u"C:\\Data\\filelink", u"C:\\Data\\dangling",
        u"C:\\Data\\none", u"C:\\None\\x", u"C:\\Data\\old.txt\\x", u"C:\\a|b"}) {
    const DWORD attrs = GetFileAttributesW(name);
    const DWORD error = GetLastError();
    const DWORD k = platform::NameKindAttributes(name);
    EXPECT_EQ(GetLastError(), error) << UTF8Encode(name);
    if (attrs == INVALID_FILE_ATTRIBUTES)
      EXPECT_EQ(k, INVALID_FILE_ATTRIBUTES) << UTF8Encode(name);
    else
      EXPECT_EQ(k & kind, attrs & kind) << UTF8Encode(name);
  }
  EXPECT_EQ(platform::NameKindAttributes(u"C:\\Data\\hidden.txt"), FILE_ATTRIBUTE_NORMAL);
}

std::vector<std::string> FindAll(const char16_t* pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  do names.push_back(UTF8Encode(fd.cFileName));
  while (FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);
  return names;
}

TEST_F(WinFileTest, FindFirstAndNextWithMasks) {
  sim.File('C', "Data/a.txt", "a").File('C', "Data/B.TXT", "b").File('C', "Data/noext", "n");
  using V = std::vector<std::string>;
  EXPECT_EQ(FindAll(u"C:\\data\\*.txt"), (V{"a.txt", "B.TXT", "old.txt"}));
  EXPECT_EQ(FindAll(u"C:\\Data\\*.*"), (V{".", "..", "a.txt", "B.TXT", "noext", "old.txt", "Sub"}));
  EXPECT_EQ(FindAll(u"C:\\Data\\no*."), (V{"noext"}));
  EXPECT_EQ(FindAll(u"C:\\DATA\\b.txt"), (V{"B.TXT"}));  // one name, found without case
  DWORD e = 0;
  EXPECT_TRUE(FindAll(u"C:\\Data\\*.exe", &e).empty());
  EXPECT_EQ(e, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(FindAll(u"C:\\Missing\\*", &e).empty());
  EXPECT_EQ(e, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindAll(u"C:\\*"), (V{"Data"}));  // a root has no "." and ".."
  // One name: what is missing on its way, and what is there instead of a folder.
  for (const auto& [name, want] : std::vector<std::pair<const char16_t*, DWORD>>{
           {u"C:\\Data\\none.txt", ERROR_FILE_NOT_FOUND},
           {u"C:\\Missing\\a.txt", ERROR_PATH_NOT_FOUND},
           {u"C:\\Missing\\Deeper\\a.txt", ERROR_PATH_NOT_FOUND},
           {u"C:\\Data\\a.txt\\b.txt", ERROR_PATH_NOT_FOUND},
           {u"Q:\\a.txt", ERROR_PATH_NOT_FOUND},
           {u"C:\\Da|ta\\a.txt", ERROR_INVALID_NAME}}) {
    EXPECT_TRUE(FindAll(name, &e).empty()) << UTF8Encode(name);
    EXPECT_EQ(e, want) << UTF8Encode(name);
  }
  EXPECT_EQ(FindAll(u"C:\\Data\\Sub\\..\\A.TXT"), (V{"a.txt"}));
  EXPECT_EQ(FindAll(u"C:\\Data\\Sub\\.."), (V{"Data"}));

  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(u"C:\\Data\\old.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 12u);
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
}

TEST_F(WinFileTest, MovesRenamesAndCopies) {
  sim.File('C', "Data/b.txt", "bbb");
  EXPECT_FALSE(MoveFileExW(u"C:\\Data\\old.txt", u"C:\\Data\\B.TXT", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(u"C:\\Data\\old.txt", u"C:\\Data\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadHostFile(Host("Data/b.txt")), "old contents");
  ASSERT_TRUE(MoveFileW(u"C:\\Data\\b.txt", u"C:\\Data\\Renamed.TXT"));
  ASSERT_TRUE(MoveFileW(u"C:\\Data\\renamed.txt", u"C:\\Data\\renamed.txt"));  // a change of case
  EXPECT_EQ(ReadHostFile(Host("Data/renamed.txt")), "old contents");
  EXPECT_FALSE(MoveFileW(u"C:\\Data\\gone.txt", u"C:\\Data\\x.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_FALSE(CopyFileW(u"C:\\Data\\renamed.txt", u"C:\\Data\\renamed.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(CopyFileW(u"C:\\Data\\renamed.txt", u"C:\\Data\\Sub\\copy.txt", TRUE));
  EXPECT_EQ(ReadHostFile(Host("Data/Sub/copy.txt")), "old contents");

  // Delay until reboot only records the pair, in full form.
  ASSERT_TRUE(MoveFileExW(u"c:\\data\\sub\\copy.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(
      MoveFileExW(u"C:\\Data\\renamed.txt", u"C:\\Data\\later.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  auto& pending = platform::Current().pendingRenames;
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(UTF8Encode(pending[0].from), "C:\\data\\sub\\copy.txt");
  EXPECT_TRUE(pending[0].to.empty());
  EXPECT_EQ(UTF8Encode(pending[1].to), "C:\\Data\\later.txt");
  EXPECT_EQ(access(Host("Data/Sub/copy.txt").c_str(), F_OK), 0);
}

TEST_F(WinFileTest, Folders) {
  EXPECT_FALSE(CreateDirectoryW(u"C:\\data\\SUB", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\New", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Data\\Sub\\Deeper", nullptr));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Data\\Sub"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Data\\old.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\Sub"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Data\\Sub\\deeper"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Data\\Sub"));

  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\data"));
  char16_t buf[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 7u);
  EXPECT_EQ(UTF8Encode(buf), "C:\\data");
  EXPECT_EQ(GetFileAttributesW(u"old.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);  // relative to it
  char16_t* part = nullptr;
  EXPECT_EQ(GetFullPathNameW(u"..\\x\\y.txt", MAX_PATH, buf, &part), 10u);
  EXPECT_EQ(UTF8Encode(buf), "C:\\x\\y.txt");
  EXPECT_EQ(UTF8Encode(part), "y.txt");
  EXPECT_EQ(GetFullPathNameW(u"..\\x\\y.txt", 5, buf, nullptr), 11u);  // the size needed
}

TEST_F(WinFileTest, TimesSurviveAndTempFilesAreExclusive) {
  HANDLE h = Open(u"C:\\Data\\old.txt", GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                  OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME t;
  uint64_t v = 132000000000000000ULL;  // 2019
  t.dwLowDateTime = DWORD(v);
  t.dwHighDateTime = DWORD(v >> 32);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  FILETIME c, a, w;
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(w.dwLowDateTime, t.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, t.dwHighDateTime);
  std::vector<platform::StreamInfo> streams;
  ASSERT_EQ(platform::FileStreams(h, streams), 0u);
  ASSERT_EQ(streams.size(), 1u);  // no NTFS here: the main stream only
  EXPECT_EQ(streams[0].name, u"::$DATA");
  EXPECT_EQ(streams[0].size, 12u);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 12u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  char16_t path[MAX_PATH];
  ASSERT_GT(GetFinalPathNameByHandleW(h, path, MAX_PATH, 0), 0u);
  EXPECT_EQ(UTF8Encode(path), "\\\\?\\C:\\Data\\old.txt");
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA ad;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\Data\\old.txt", GetFileExInfoStandard, &ad));
  EXPECT_EQ(ad.ftLastWriteTime.dwHighDateTime, t.dwHighDateTime);

  char16_t tempDir[MAX_PATH], name[MAX_PATH];
  DWORD len = GetTempPathW(MAX_PATH, tempDir);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(tempDir[len - 1], u'\\');
  UINT u = GetTempFileNameW(tempDir, u"qvtx", 0, name);
  ASSERT_NE(u, 0u);
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // made, empty
  EXPECT_NE(UTF8Encode(name).find("qvt"), std::string::npos);
  EXPECT_EQ(UTF8Encode(name).find("qvtx"), std::string::npos);  // three letters of the prefix
  EXPECT_EQ(GetTempFileNameW(tempDir, u"abc", 0x12, name), 0x12u);
  EXPECT_EQ(UTF8Encode(name).substr(UTF8Encode(name).size() - 9), "abc12.tmp");
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // a given number makes nothing
  struct stat st;
  ASSERT_EQ(stat(platform::RunTempDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WinFileTest, SearchPathAndAnsiNames) {
  sim.File('C', "Windows/system32/notepad.exe", "MZ").File('C', "Tools/tool.exe", "MZ");
  platform::Current().SetEnv(u"Path", u"C:\\Windows\\system32;C:\\Tools");
  char16_t buf[MAX_PATH];
  char16_t* part = nullptr;
  DWORD n = SearchPathW(nullptr, u"NOTEPAD", u".exe", MAX_PATH, buf, &part);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(UTF8Encode(buf), "C:\\Windows\\system32\\NOTEPAD.exe");
  EXPECT_EQ(UTF8Encode(part), "NOTEPAD.exe");
  EXPECT_GT(SearchPathW(nullptr, u"tool.exe", nullptr, MAX_PATH, buf, nullptr), 0u);  // along Path
  EXPECT_EQ(UTF8Encode(buf), "C:\\Tools\\tool.exe");
  EXPECT_GT(SearchPathW(u"C:\\Tools", u"tool", u".exe", MAX_PATH, buf, nullptr), 0u);
  EXPECT_EQ(SearchPathW(nullptr, u"missing.exe", nullptr, MAX_PATH, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SearchPathW(nullptr, u"Tools", nullptr, MAX_PATH, buf, nullptr),
            0u);  // folders are not files

  // An ANSI name in the machine's code page (1252 here): "caf\xE9.txt".
  HANDLE h =
      CreateFileA("C:\\Data\\caf\xE9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_NE(GetFileAttributesW(u"C:\\Data\\CAF\u00C9.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(access(Host("Data/caf\xC3\xA9.txt").c_str(), F_OK), 0);
}

TEST_F(WinFileTest, InjectedFaults) {
  platform::FaultInjector& faults = *platform::Current().faults;
  sim.File('C', "Data/locked.txt", "x")
      .File('C', "Data/both.txt", "y")
      .File('C', "Data/refused.txt", "z");
  faults.LockAgainstDelete(u"c:\\data\\LOCKED.txt");
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\locked.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(MoveFileW(u"C:\\Data\\locked.txt", u"C:\\Data\\locked.bak"));  // renaming still works

  faults.LockFile(u"C:\\Data\\both.txt");
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\both.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"C:\\Data\\both.txt", u"C:\\Data\\both.bak"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  faults.RefuseOpen(u"C:\\Data\\refused.txt", ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(u"C:\\Data\\refused.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  uint32_t err = 0;
  EXPECT_EQ(rtl::GetFileOpener().Open(u"C:\\Data\\refused.txt", fmOpenRead | fmShareDenyNone, err),
            -1);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);

  faults.DenyAccess(u"C:\\Data\\old.txt");
  EXPECT_FALSE(SetFileAttributesW(u"C:\\Data\\old.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\old.txt"));
  faults.Clear();
  EXPECT_TRUE(DeleteFileW(u"C:\\Data\\old.txt"));
}

TEST_F(WinFileTest, RtlStreamsOpenMachinePathsWithShareModes) {
  rtl::FileOpener& opener = rtl::GetFileOpener();
  uint32_t err = 0;
  int fd = opener.Open(u"c:\\DATA\\old.txt", fmOpenRead | fmShareDenyWrite, err);
  ASSERT_GE(fd, 0);
  char buf[3];
  ASSERT_EQ(read(fd, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_EQ(Open(u"C:\\Data\\old.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE h = Open(u"C:\\Data\\old.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  opener.Close(fd);
  h = Open(u"C:\\Data\\old.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(opener.Open(u"C:\\Data\\old.txt", fmOpenRead | fmShareDenyNone, err), -1);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  CloseHandle(h);

  fd = opener.Open(u"C:\\Data\\created.txt", fmCreate, err);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  opener.Close(fd);
  EXPECT_EQ(ReadHostFile(Host("Data/created.txt")), "new");
  EXPECT_EQ(opener.Open(u"C:\\Data\\missing.txt", fmOpenRead, err), -1);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

}  // namespace
