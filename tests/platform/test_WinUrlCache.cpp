// The URL cache of the stand-in: the content caches of every profile, the buffer protocol of the
// enumeration, and deletion only of what the cache lists (never through a folder link).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "platform/WinFile.h"
#include "platform/WinUrlCache.h"
#include "rtl/SysUtils.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Tests the URL cache functions against the cache folders of two profiles, one with the older
// folder layout and one, found through the registry text below, with the newer. The fixture writes
// pages next to decoys such as index.dat and a file outside the cache, then loads the machine.
// Entries runs the find-first, find-next and close sequence and hands back copied names, which the
// tests compare, delete or search for a linked folder.
const char kProfiles[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
    "S-1-5-21-1-2-3-1002]\r\n"
    "\"ProfileImagePath\"=hex(2):25,53,79,73,74,65,6d,44,72,69,76,65,25,5c,55,73,65,72,73,5c,41,6e,"
    "6e,00\r\n";

class UrlCacheTest : public ::testing::Test {
 protected:
  UrlCacheTest() : sim(dir / "m") {
    sim.Set("Machine", "UserName", "Tester");
    const std::string ie7 =
        "Users/Tester/AppData/Local/Microsoft/Windows/Temporary Internet Files/";
    sim.File('C', ie7 + "Content.IE5/index.dat", "index");
    sim.File('C', ie7 + "Content.IE5/AB12CD34/page[1].htm", "<html>");
    sim.File('C', ie7 + "Content.IE5/AB12CD34/desktop.ini", "");
    sim.File('C', ie7 + "Low/Content.IE5/ZZ99YY88/evil[1].js", "x");
    // Ann's profile (listed in ProfileList) uses the newer cache folder
    sim.File('C', "Users/Ann/AppData/Local/Microsoft/Windows/INetCache/IE/QQ11WW22/img[2].gif",
             "GIF");
    sim.File('C', "outside/keep.txt", "keep");
    sim.RegFile("profiles.reg", kProfiles);
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }

  // Every entry's local name through the enumeration's buffer protocol.
  std::vector<String> Entries() {
    std::vector<String> out;
    // With no buffer and size 0 the call can only fail: either nothing is cached, or size comes
    // back as the bytes needed for the first entry.
    win::DWORD size = 0;
    win::HANDLE h = win::FindFirstUrlCacheEntryW(nullptr, nullptr, &size);
    if (!h && win::GetLastError() == win::ERROR_NO_MORE_ITEMS) return out;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    // 64-bit elements align the buffer for the entry's pointers; size / 8 + 1 is enough for every
    // size, for example 20 bytes give 3 elements or 24 bytes.
    std::vector<uint64_t> buf(size / 8 + 1);
    auto* e = reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOW*>(buf.data());
    h = win::FindFirstUrlCacheEntryW(nullptr, e, &size);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    out.push_back(e->lpszLocalFileName);
    for (;;) {
      // Size is set back to 0 so each pass asks for the length again. This asking must not move
      // the enumeration on, or the call that fills the buffer would skip an entry.
      size = 0;
      if (win::FindNextUrlCacheEntryW(h, nullptr, &size)) break;
      if (win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) break;
      buf.assign(size / 8 + 1, 0);
      e = reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOW*>(buf.data());
      EXPECT_TRUE(win::FindNextUrlCacheEntryW(h, e, &size));
      // The name is copied into a String here because the next pass overwrites the buffer it
      // points into.
      out.push_back(e->lpszLocalFileName);
      EXPECT_EQ(String(e->lpszSourceUrlName), String(e->lpszLocalFileName));
    }
    // Read before FindCloseUrlCache, which could change the last error.
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(win::FindCloseUrlCache(h));
    return out;
  }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(UrlCacheTest, EntriesOfEveryProfile) {
  std::set<std::string> names;
  for (const String& e : Entries()) names.insert(UTF8Encode(ExtractFileName(e)));
  EXPECT_EQ(names, (std::set<std::string>{"page[1].htm", "evil[1].js", "img[2].gif"}));
  win::DWORD size = 0;
  EXPECT_EQ(win::FindFirstUrlCacheEntryW(u"cookie:", nullptr, &size), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_ITEMS);
}

TEST_F(UrlCacheTest, DeletesOnlyWhatTheCacheLists) {
  EXPECT_FALSE(win::DeleteUrlCacheEntryW(u"C:\\outside\\keep.txt"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  const String ie =
      u"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet "
      u"Files\\Content.IE5";
  // None of these is a listed entry: index.dat and desktop.ini exist but the enumeration omits
  // them, and the wildcard and the path with .. must not be expanded into files.
  EXPECT_FALSE(win::DeleteUrlCacheEntryW((ie + u"\\index.dat").c_str()));
  EXPECT_FALSE(win::DeleteUrlCacheEntryW((ie + u"\\AB12CD34\\*").c_str()));
  EXPECT_FALSE(win::DeleteUrlCacheEntryW((ie + u"\\AB12CD34\\desktop.ini").c_str()));
  EXPECT_FALSE(win::DeleteUrlCacheEntryW((ie + u"\\AB12CD34\\..\\..\\x").c_str()));
  // Entries has closed its enumeration by the time the first file is deleted.
  for (const String& e : Entries()) EXPECT_TRUE(win::DeleteUrlCacheEntryW(e.c_str()));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(std::filesystem::exists(sim.HostPath('C', "outside/keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(
      sim.HostPath('C',
                   "Users/Tester/AppData/Local/Microsoft/Windows/Temporary Internet "
                   "Files/Content.IE5/index.dat")));
}

TEST_F(UrlCacheTest, FolderLinksAreNotEntered) {
  const std::string sub =
      sim.HostPath('C', "Users/Tester/AppData/Local/Microsoft/Windows/INetCache/IE/LINKED00");
  // The fixture gives this profile only the older layout, so the newer folder has to be made
  // first.
  std::filesystem::create_directories(std::filesystem::path(sub).parent_path());
  // If the link were followed, keep.txt would be listed under LINKED00 and could be deleted
  // through it.
  ASSERT_EQ(symlink(sim.HostPath('C', "outside").c_str(), sub.c_str()), 0);
  for (const String& e : Entries()) EXPECT_EQ(e.find(u"LINKED00"), String::npos);
  EXPECT_FALSE(win::DeleteUrlCacheEntryW(
      u"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\LINKED00\\keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(sim.HostPath('C', "outside/keep.txt")));
}

}  // namespace
