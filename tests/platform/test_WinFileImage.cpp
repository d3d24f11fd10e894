// Files created or written on an examined disk (the volumes of an image machine) and in the
// program's own folders: never through a link, also not through a folder link on the way, never
// into a device or a FIFO; refusals are said and nothing is written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Machine.h"
#include "platform/Notices.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "support/HiveWriter.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

std::string ReadHost(const std::string& p) {
  testsupport::Bytes b = testsupport::ReadBytes(p);
  return std::string(b.begin(), b.end());
}

class WinFileImageTest : public ::testing::Test {
 protected:
  WinFileImageTest() : image(dir / "image") {
    image.File("Temp/real.txt", "real").File("Temp/source.txt", "source");
    outside = dir / "outside.txt";
    std::ofstream(outside) << "outside";
    temp = image.root() + "/Temp";
    fs::create_symlink(outside, temp + "/out.lnk");
    fs::create_symlink(temp + "/real.txt", temp + "/in.lnk");
    fs::create_symlink(dir / "nowhere.txt", temp + "/dangling.lnk");
    mkfifo((temp + "/pipe").c_str(), 0600);
    fs::create_directory_symlink(dir.path(), image.root() + "/Out");
    fs::create_directory_symlink(temp, image.root() + "/In");
    machine = std::make_unique<testsupport::ScopedMachine>(image.Load());
    old = platform::SetNoticeHandler([this](const String& s) { notices.push_back(UTF8Encode(s)); });
  }
  ~WinFileImageTest() override { platform::SetNoticeHandler(old); }

  testsupport::TempDir dir;
  testsupport::ImageFixture image;
  std::string outside, temp;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<std::string> notices;
  platform::NoticeHandler old;
};

TEST_F(WinFileImageTest, WritesNeverGoThroughLinksOrIntoSpecialFiles) {
  struct Case {
    const char16_t* name;
    DWORD access, disposition;
    bool opens;
  } cases[] = {
      {u"C:\\Temp\\out.lnk", GENERIC_WRITE, CREATE_ALWAYS, false},  // leads out of the image
      {u"C:\\Temp\\in.lnk", GENERIC_WRITE, OPEN_EXISTING, false},   // even inside it
      {u"C:\\Temp\\dangling.lnk", GENERIC_WRITE, OPEN_ALWAYS, false},
      {u"C:\\Temp\\dangling.lnk", GENERIC_READ, CREATE_NEW, false},
      {u"C:\\Temp\\pipe", GENERIC_WRITE, OPEN_EXISTING, false},
      {u"C:\\Out\\new.txt", GENERIC_WRITE, CREATE_NEW, false},  // a folder link out of the image
      {u"C:\\In\\new.txt", GENERIC_WRITE, CREATE_NEW, false},   // a folder link inside it
      {u"C:\\In\\real.txt", GENERIC_WRITE, OPEN_EXISTING, false},
      {u"C:\\In\\source.txt", GENERIC_READ, OPEN_EXISTING, true},
      {u"C:\\Temp\\real.txt", GENERIC_WRITE, CREATE_ALWAYS, true},
      {u"C:\\Temp\\new.txt", GENERIC_WRITE, CREATE_NEW, true},
      {u"C:\\Temp\\in.lnk", GENERIC_READ, OPEN_EXISTING, true},  // reading follows it
  };
  for (auto& c : cases) {
    SCOPED_TRACE(UTF8Encode(c.name));
    notices.clear();
    HANDLE h = CreateFileW(c.name, c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      EXPECT_EQ(notices.size(), 1u);  // said in the log
    } else {
      CloseHandle(h);
    }
  }
  EXPECT_EQ(ReadHost(outside), "outside");
  EXPECT_EQ(ReadHost(temp + "/real.txt"), "");  // the one regular file that was replaced
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_TRUE(fs::is_symlink(temp + "/out.lnk"));

  // Copies and the rtl's streams come the same way.
  EXPECT_FALSE(CopyFileW(u"C:\\Temp\\source.txt", u"C:\\Temp\\out.lnk", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_THROW(TFileStream(u"C:\\Temp\\out.lnk", fmCreate), Exception);
  EXPECT_EQ(ReadHost(outside), "outside");
  EXPECT_FALSE(notices.empty());
}

// The program's own folders on this computer keep the same rule: a store folder replaced by a link
// takes no file, no folder, no removal and no rename; the folders that are real work as before.
TEST(WinFileOwnFolders, NothingIsChangedThroughALinkBelowThem) {
  testsupport::TempDir dir;
  testsupport::SimMachine sim(dir / "m");
  sim.File('C', "QVT/Backup/keep.txt", "backup").File('C', "QVT/file.txt", "mine");
  sim.Folder('C', "QVT/Infected");
  testsupport::ScopedMachine machine(sim.Load());
  // (Outside the program's folder, though inside the volume: on this computer a link may lead
  // anywhere.)
  const std::string prog = sim.HostPath('C', "QVT"), outside = sim.HostPath('C', "Outside");
  fs::create_directories(outside);
  std::ofstream(outside + "/victim.txt") << "victim";
  fs::create_directory_symlink(outside, prog + "/Quarantine");
  fs::create_symlink(outside + "/victim.txt", prog + "/Infected/qvt00001.ini");
  std::vector<std::string> notices;
  auto old = platform::SetNoticeHandler([&](const String& s) { notices.push_back(UTF8Encode(s)); });
  platform::SetOwnFolders({prog});

  HANDLE h = CreateFileW(u"C:\\QVT\\Quarantine\\qvt00001.dta", GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(notices.back().find("below the folder link"), std::string::npos) << notices.back();
  EXPECT_NE(notices.back().find("program's own folders"), std::string::npos) << notices.back();
  EXPECT_THROW(TFileStream(u"C:\\QVT\\Infected\\qvt00001.ini", fmCreate), Exception);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\QVT\\Quarantine\\2023-06-22", nullptr));
  EXPECT_FALSE(DeleteFileW(u"C:\\QVT\\Quarantine\\victim.txt"));
  EXPECT_FALSE(MoveFileExW(u"C:\\QVT\\file.txt", u"C:\\QVT\\Quarantine\\file.txt", 0));
  EXPECT_FALSE(MoveFileExW(u"C:\\QVT\\Quarantine\\victim.txt", u"C:\\QVT\\v.txt", 0));
  EXPECT_EQ(ReadHost(outside + "/victim.txt"), "victim");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  // Real folders below the program's folder take their files as before.
  EXPECT_TRUE(CreateDirectoryW(u"C:\\QVT\\Backup\\2023-06-22", nullptr));
  h = CreateFileW(u"C:\\QVT\\Backup\\2023-06-22\\a.reg", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(MoveFileExW(u"C:\\QVT\\file.txt", u"C:\\QVT\\Backup\\file.txt", 0));
  EXPECT_TRUE(DeleteFileW(u"C:\\QVT\\Backup\\keep.txt"));
  EXPECT_EQ(ReadHost(prog + "/Backup/file.txt"), "mine");
  platform::SetOwnFolders({});
  platform::SetNoticeHandler(old);
}

}  // namespace
