/*
 * Attaches registries to Image and Simulated machines and checks what the win:: calls and the
 * store then show. MakeImage lays out a folder of hive files, fills them through a store that is
 * gone before the tests start, and returns the root. Each image test sets kind and folder on a
 * Machine and calls AttachRegistry, which mounts the hives, settles on a user and collects
 * messages. The win:: calls act on the current machine, so tests that use them first hand theirs
 * to ExchangeCurrent and later put the former one back. The other tests ask the store directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/Machine.h"
#include "platform/RegHive.h"
#include "platform/RegText.h"
#include "platform/WinReg.h"
#include "support/HiveWriter.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

// SIDs that begin with S-1-5-21 belong to ordinary accounts, unlike S-1-5-18, the local system
// account that some tests below start from.
const String kBob = u"S-1-5-21-11-22-33-1001";
const String kAlice = u"S-1-5-21-11-22-33-1002";

// Gives the bytes of a registry string: two per character, low byte first, then a two-byte
// terminator. So u"bob" becomes 62 00 6F 00 62 00 00 00, eight bytes.
TBytes Utf16(const String& s) {
  TBytes b;
  for (char16_t c : s) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

// An image folder: the machine hives, and Bob's profile with both user hives.
std::string MakeImage(const testsupport::TempDir& dir) {
  namespace fs = std::filesystem;
  std::string root = dir / "image";
  std::string config = root + "/Windows/System32/config";
  std::string bob = root + "/Users/Bob";
  fs::create_directories(config);
  fs::create_directories(bob + "/AppData/Local/Microsoft/Windows");
  for (auto* h : {"SOFTWARE", "SYSTEM", "SAM", "SECURITY", "DEFAULT"})
    EXPECT_TRUE(testsupport::WriteEmptyHive(config + "/" + h));
  EXPECT_TRUE(testsupport::WriteEmptyHive(bob + "/NTUSER.DAT"));
  std::string alice = root + "/Users/alice";
  fs::create_directories(alice);
  EXPECT_TRUE(testsupport::WriteEmptyHive(alice + "/NTUSER.DAT"));
  // Alice's hive is dated a day before Bob's, so the choice of the profile used last has one clear
  // answer. Filling Bob's hive below can only widen the gap, and Alice's is not mounted there.
  fs::last_write_time(alice + "/NTUSER.DAT",
                      fs::last_write_time(bob + "/NTUSER.DAT") - std::chrono::hours(24));
  EXPECT_TRUE(testsupport::WriteEmptyHive(bob + "/AppData/Local/Microsoft/Windows/UsrClass.dat"));
  // Fill them through a store of their own.
  RegistryStore s;
  String msg;
  s.Mount(u"HKEY_LOCAL_MACHINE\\SOFTWARE", OpenHiveFile(config + "/SOFTWARE", msg));
  s.Mount(u"HKEY_LOCAL_MACHINE\\SYSTEM", OpenHiveFile(config + "/SYSTEM", msg));
  // X is a mount name of this store alone. A hive file does not depend on where it is mounted, so
  // the same keys appear under Bob's SID once the image is attached.
  s.Mount(u"HKEY_USERS\\X", OpenHiveFile(bob + "/NTUSER.DAT", msg));
  s.Mount(u"HKEY_USERS\\X_Classes",
          OpenHiveFile(bob + "/AppData/Local/Microsoft/Windows/UsrClass.dat", msg));
  auto P = [](const String& p) { return RegistryStore::SplitPath(p); };
  // Type 2 is REG_EXPAND_SZ. The path holds a variable and spells the folder bob while the disk
  // has Bob, so finding the profile takes both expansion and a comparison without case. Alice's
  // entry differs from her folder in case too.
  s.SetValue(P(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + kBob),
             {u"ProfileImagePath", 2, Utf16(u"%SystemDrive%\\Users\\bob")});
  s.SetValue(P(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + kAlice),
             {u"ProfileImagePath", 2, Utf16(u"C:\\Users\\Alice")});
  // The DWORD 1 is stored low byte first. It makes CurrentControlSet stand for ControlSet001,
  // where the Tcpip key is made next.
  s.SetValue(P(u"HKLM\\SYSTEM\\Select"), {u"Current", 4, {1, 0, 0, 0}});
  s.Make(P(u"HKLM\\SYSTEM\\ControlSet001\\Services\\Tcpip"));
  s.SetValue(P(u"HKU\\X\\Software\\Bob"), {u"Name", 1, Utf16(u"bob")});
  s.SetValue(P(u"HKU\\X_Classes\\.bob"), {u"", 1, Utf16(u"bobfile")});
  // The tests open the hive files anew, so the changes must be on disk before this store goes out
  // of scope.
  EXPECT_TRUE(s.FlushAll());
  return root;
}

}  // namespace

TEST(RegImage, ImageMachineOpensItsHivesAndTheProfileOfItsUser) {
  testsupport::TempDir dir;
  std::string root = MakeImage(dir);
  auto m = std::make_unique<Machine>();
  m->kind = MachineKind::Image;
  m->folder = root;
  // On 64-bit Windows a key made through win:: under SOFTWARE can land in Wow6432Node, and the
  // direct look at SOFTWARE\Vendor near the end would miss it.
  m->os.is64 = false;
  AttachRegistry(*m);
  ASSERT_TRUE(m->registry);
  EXPECT_TRUE(m->registry->Messages().empty());
  // No user was set on the machine, so these three fields were filled in by AttachRegistry. The
  // name and folder follow ProfileImagePath, hence the small b, with %SystemDrive% turned into C:.
  EXPECT_EQ(m->os.userSid, kBob);
  EXPECT_EQ(m->os.userName, u"bob");  // the profile used last
  EXPECT_EQ(m->os.userProfileDir, u"C:\\Users\\bob");
  // From here the win:: calls see the image. The pointer m is empty after the move, so the machine
  // is reached through Current() from now on.
  auto previous = ExchangeCurrent(std::move(m));

  using namespace win;
  HKEY h = nullptr;
  char16_t buf[64];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Bob", 0, KEY_READ, &h), 0);
  ASSERT_EQ(RegQueryValueExW(h, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), 0);
  EXPECT_EQ(String(buf), u"bob");
  RegCloseKey(h);
  // The size counts bytes and is overwritten with the length of the data just read, so it has to
  // be set again before the next query.
  size = sizeof buf;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".bob", 0, KEY_READ, &h), 0);  // UsrClass.dat
  // A null value name reads the default value, which MakeImage wrote under an empty name.
  ASSERT_EQ(RegQueryValueExW(h, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), 0);
  EXPECT_EQ(String(buf), u"bobfile");
  RegCloseKey(h);
  // The same key as seen from the user's side: the classes hive is a separate file, yet it shows
  // up below Software\Classes of the current user.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\.bob", 0, KEY_READ, &h), 0);
  RegCloseKey(h);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Tcpip", 0,
                          KEY_READ, &h),
            0);
  RegCloseKey(h);

  // A change through win:: reaches the hive file and survives a new attach.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr),
            0);
  DWORD v = 42;
  ASSERT_EQ(RegSetValueExW(h, u"Answer", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0);
  ASSERT_EQ(RegFlushKey(h), 0);
  RegCloseKey(h);
  std::string hive = root + "/Windows/System32/config/SOFTWARE";
  struct stat st;
  // After the flush a file with the hive's name plus .qvtbak must stand beside it; stat returns 0
  // only if it is there.
  EXPECT_EQ(stat((hive + ".qvtbak").c_str(), &st), 0);
  // The whole registry is kept as text while the first machine is still there. The second attach
  // must give exactly the same text, which also catches changes to keys the test does not name.
  TBytes before = SaveRegText(*Current().registry, RegTextFormat::Regedit5);
  ExchangeCurrent(std::move(previous));

  auto again = std::make_unique<Machine>();
  again->kind = MachineKind::Image;
  again->folder = root;
  AttachRegistry(*again);
  RegValue got;
  ASSERT_TRUE(again->registry->GetValue(
      RegistryStore::SplitPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor"), u"Answer", got));
  // 42 as a DWORD, low byte first.
  EXPECT_EQ(got.data, (TBytes{42, 0, 0, 0}));
  EXPECT_EQ(SaveRegText(*again->registry, RegTextFormat::Regedit5), before);
}

TEST(RegImage, DirtyAndDamagedHivesAreReported) {
  testsupport::TempDir dir;
  std::string root = MakeImage(dir);
  std::string config = root + "/Windows/System32/config";
  // Replaces the clean SAM hive by one marked dirty, with no log files beside it.
  ASSERT_TRUE(testsupport::WriteEmptyHive(config + "/SAM", true));
  FILE* f = fopen((config + "/SECURITY").c_str(), "wb");
  fputs("garbage", f);
  fclose(f);
  auto m = std::make_unique<Machine>();
  m->kind = MachineKind::Image;
  m->folder = root;
  AttachRegistry(*m);
  auto& msgs = m->registry->Messages();
  // The messages come in a fixed order, SAM before SECURITY, and the three sound hives add none.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_NE(msgs[0].find(u"SAM"), String::npos);
  EXPECT_NE(msgs[0].find(u"read-only"), String::npos);
  EXPECT_NE(msgs[1].find(u"SECURITY"), String::npos);
  // The dirty hive without logs is read as it stands, without the changes they would hold, the
  // garbage not at all: both are errors, and the registry was not read whole.
  EXPECT_FALSE(m->registry->IsInformation(0));
  EXPECT_FALSE(m->registry->IsInformation(1));
  EXPECT_TRUE(m->registry->AnyHiveReadInPart());
  auto previous = ExchangeCurrent(std::move(m));
  using namespace win;
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SAM\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &h, nullptr),
            ERROR_ACCESS_DENIED);
  // A hive that did not load is not there, and nothing stands in for it: no key of it can be
  // made, and neither can any key outside the hives, which no file would keep.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SECURITY", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  for (const char16_t* key : {u"SECURITY\\Policy", u"SECURITY", u"HARDWARE\\DESCRIPTION"})
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_ACCESS_DENIED)
        << UTF8Encode(key);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"Stray", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_ACCESS_DENIED);
  // Asked once more after the refused calls: none of them may have left a SECURITY key behind.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SECURITY", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  ExchangeCurrent(std::move(previous));
}

TEST(RegImage, SimulatedMachineLoadsItsRegFilesAndRefusesBadOnes) {
  testsupport::TempDir dir;
  std::string good = dir / "good.reg", bad = dir / "bad.reg";
  FILE* f = fopen(good.c_str(), "wb");
  // The file names HKEY_CURRENT_USER, which stands for HKEY_USERS and the machine's SID. That is
  // why userSid is set before the attach and the value is looked up under the SID.
  fputs("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sim]\r\n\"V\"=dword:00000003\r\n", f);
  fclose(f);
  f = fopen(bad.c_str(), "wb");
  // A value line with no key header before it belongs to no key, which makes the file bad.
  fputs("REGEDIT4\r\n\"orphan\"=\"x\"\r\n", f);
  fclose(f);
  Machine m;
  m.kind = MachineKind::Simulated;
  m.os.userSid = u"S-1-5-21-5-5-5-1000";
  m.registryFiles = {good};
  AttachRegistry(m);
  RegValue v;
  EXPECT_TRUE(m.registry->GetValue(
      RegistryStore::SplitPath(u"HKEY_USERS\\S-1-5-21-5-5-5-1000\\Software\\Sim"), u"V", v));
  // Attaching again goes through the whole list, so one bad file is enough for EMachineError even
  // though the good one comes first.
  m.registryFiles.push_back(bad);
  EXPECT_THROW(AttachRegistry(m), EMachineError);
}

TEST(RegImage, TheMachinesUserChoosesTheProfile) {
  testsupport::TempDir dir;
  std::string root = MakeImage(dir);
  // A case gives the account set before the attach, then the SID expected in the machine's fields
  // and the one expected in the store. Alice's hive is the older one, so the first two cases
  // cannot pass by date alone.
  struct Case {
    String sid, name;
    String wantSid, registrySid;
  } cases[] = {
      {u"S-1-5-18", u"Alice", kAlice, kAlice},  // by the profile folder of the user name
      {kAlice, u"", kAlice, kAlice},            // by an ordinary user's SID
      {u"S-1-5-18", u"Nobody", kBob, kBob},     // else the profile used last
  };
  for (auto& c : cases) {
    Machine m;
    m.kind = MachineKind::Image;
    m.folder = root;
    m.os.userSid = c.sid;
    m.os.userName = c.name;
    AttachRegistry(m);
    EXPECT_EQ(m.os.userSid, c.wantSid) << UTF8Encode(c.name);
    EXPECT_EQ(m.registry->UserSid(), c.registrySid);
  }
  // No ordinary profile at all: the account sees HKEY_USERS\.DEFAULT.
  std::filesystem::remove_all(root + "/Users");
  // ProfileList still names both users, but their folders are gone. The machine keeps its own SID
  // while the store uses .DEFAULT, so here the two differ.
  Machine m;
  m.kind = MachineKind::Image;
  m.folder = root;
  m.os.userSid = u"S-1-5-18";
  AttachRegistry(m);
  EXPECT_EQ(m.os.userSid, u"S-1-5-18");
  EXPECT_EQ(m.registry->UserSid(), u".DEFAULT");
}

// An image whose SOFTWARE hive is gone (or holds no profile list): the user hives are found in
// the profile folders, mounted under the folder's name and said; the newest ordinary one is the
// current user's.
TEST(RegImage, WithoutAProfileListTheUserHivesOfTheProfileFoldersAreMounted) {
  namespace fs = std::filesystem;
  for (const char* how : {"no SOFTWARE hive", "no profile list", "Documents and Settings"}) {
    SCOPED_TRACE(how);
    testsupport::TempDir dir;
    std::string root = MakeImage(dir);
    const std::string config = root + "/Windows/System32/config";
    if (std::string(how) == "no SOFTWARE hive") fs::remove(config + "/SOFTWARE");
    // Writing an empty hive over the filled one drops ProfileList. The third case needs this as
    // well, or the users would be found through the list.
    if (std::string(how) != "no SOFTWARE hive") {
      ASSERT_TRUE(testsupport::WriteEmptyHive(config + "/SOFTWARE"));
    }
    if (std::string(how) == "Documents and Settings")
      fs::rename(root + "/Users", root + "/Documents and Settings");
    // This hive is written last and so is the newest of all. Bob is still expected as the user,
    // which shows that the template is passed over and not merely older.
    fs::create_directories(root + "/Users/Default");  // a template, never the current user
    ASSERT_TRUE(testsupport::WriteEmptyHive(root + "/Users/Default/NTUSER.DAT"));
    auto m = std::make_unique<Machine>();
    m->kind = MachineKind::Image;
    m->folder = root;
    AttachRegistry(*m);
    String said;
    for (const String& msg : m->registry->Messages()) said += msg + u"\n";
    const std::string top =
        std::string(how) == "Documents and Settings" ? "Documents and Settings" : "Users";
    EXPECT_NE(said.find(UTF8ToString("C:\\" + top + "\\Bob\\NTUSER.DAT as HKEY_USERS\\Bob")),
              String::npos)
        << UTF8Encode(said);
    EXPECT_NE(said.find(u"HKEY_USERS\\alice"), String::npos) << UTF8Encode(said);
    // The name comes from the folder on disk, so it is Bob here and not the bob of the profile
    // list.
    EXPECT_EQ(m->os.userName, u"Bob");
    auto previous = ExchangeCurrent(std::move(m));
    using namespace win;
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"Bob\\Software\\Bob", 0, KEY_READ, &h), ERROR_SUCCESS);
    if (h) RegCloseKey(h);
    h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Bob", 0, KEY_READ, &h), ERROR_SUCCESS);
    if (h) RegCloseKey(h);
    // Drops this round's machine and puts the former one back before the next round builds its own
    // image.
    ExchangeCurrent(std::move(previous));
  }
  // No user hive anywhere: that is said too.
  testsupport::TempDir dir;
  std::string root = MakeImage(dir);
  // Without the SOFTWARE hive there is no profile list, and without Users there are no folders to
  // search, so both ways to a user hive are closed.
  std::filesystem::remove(root + "/Windows/System32/config/SOFTWARE");
  std::filesystem::remove_all(root + "/Users");
  auto m = std::make_unique<Machine>();
  m->kind = MachineKind::Image;
  m->folder = root;
  AttachRegistry(*m);
  String said;
  for (const String& msg : m->registry->Messages()) said += msg;
  EXPECT_NE(said.find(u"no user hive is mounted"), String::npos) << UTF8Encode(said);
}
