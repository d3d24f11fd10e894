// The boot cleaner's client: the job it leaves in its service key (values, numbering, order, the
// quarantine folder), the load, the uninstall, the PDN variant, a failed registration, and the
// machines it may be written on.

#include <filesystem>

#include "DriverFixture.h"
#include "core/zQuarantine.h"
#include "core/zRegFacts.h"
#include "engine/zQVTDriverBC.h"
#include "engine/zQVTDriverRK.h"
#include "platform/WinNative.h"
#include "platform/WinReg.h"
#include "rtl/CodePages.h"
#include "support/ImageFixture.h"

namespace {

using drivertest::DriverMachine;

// Builds the list arguments of InstallDriver in the order given, which decides the numbers in
// value names such as DelFile1 and DelFile2.
TStringList Lines(std::initializer_list<const char16_t*> items) {
  TStringList l;
  for (auto* s : items) l.Add(s);
  return l;
}

// Fixture for a client that sends no requests. Its result is the set of values in its service key,
// so the helpers read that key back through the registry API and the tests compare names, texts
// and positions.
class BootCleaner : public DriverMachine {
 protected:
  // Runs before each test body, so the group list is in place when Start() is called. The hex(7)
  // type is a multi-string, and the REGEDIT4 format gives its text as single-byte characters.
  void SetUp() override {
    sim.RegFile("groups.reg",
                "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
                "ServiceGroupOrder]\r\n\"List\"=hex(7):41,00,42,6f,6f,74,00,00\r\n");
  }
  // Unlike the main driver's Installed(), this only prepares the client. Each test calls
  // InstallDriver itself, since the lists passed to it are what is being tested.
  std::unique_ptr<TQVTDriverBC> Client() {
    auto d = std::make_unique<TQVTDriverBC>();
    d->SetDriverPath(DriverDir());
    d->KMBase = &kmbase;
    return d;
  }
  // The value names of the service key in their order, with their texts.
  static std::vector<std::pair<String, String>> Job(const String& svc) {
    std::vector<std::pair<String, String>> out;
    win::HKEY k = nullptr;
    const String path = u"SYSTEM\\CurrentControlSet\\Services\\" + svc;
    // A key that cannot be opened gives an empty job, which the tests use as the sign that no
    // service key was left.
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &k) != 0)
      return out;
    for (win::DWORD i = 0;; ++i) {
      char16_t name[256];
      // RegEnumValueW takes the buffer sizes in n and size and overwrites them with the lengths
      // used, so both must be set afresh for every value.
      win::DWORD n = 256, type = 0;
      uint8_t data[2048] = {};
      win::DWORD size = sizeof data;
      // Any error ends the loop, the normal one being that no values are left. A name of 256
      // characters or data above 2048 bytes would also end it and hide the values that follow.
      if (win::RegEnumValueW(k, i, name, &n, nullptr, &type, data, &size) != 0) break;
      String text;
      // Takes the text two bytes at a time and drops zero characters, so the terminator stays out:
      // the bytes 31 00 00 00 give "1". A stray odd byte at the end is ignored.
      if (type == win::REG_SZ)
        for (win::DWORD j = 0; j + 1 < size; j += 2)
          if (char16_t c = char16_t(GetLE16(data + j))) text += c;
      // Numbers become decimal text, so they can be compared like strings. Values of other types
      // keep an empty text but are still listed by name.
      if (type == win::REG_DWORD) text = IntToStr(Integer(GetLE32(data)));
      out.emplace_back(String(name, n), text);
    }
    win::RegCloseKey(k);
    return out;
  }
  // Returns a marker for a missing name, so that a value that is absent differs from one that is
  // present but empty.
  static String Value(const std::vector<std::pair<String, String>>& job, const String& name) {
    for (auto& [n, v] : job)
      if (n == name) return v;
    return u"<none>";
  }
  static int IndexOf(const std::vector<std::pair<String, String>>& job, const String& name) {
    for (size_t i = 0; i < job.size(); ++i)
      if (job[i].first == name) return int(i);
    return -1;
  }
};

TEST_F(BootCleaner, JobValuesInTheirOrder) {
  Start();
  auto d = Client();
  const String svc = AnsiToString(GetQVTSvcName(8, 4));
  EXPECT_EQ(d->DriverSvcName, svc);
  // The lists are, in order: files to delete, registry keys, service registrations, services to
  // delete, services to disable, files to quarantine, services to quarantine and copies, then the
  // log file. The values are written in a different order, which is checked further down.
  ASSERT_TRUE(d->InstallDriver(
      Lines({u"C:\\bad1.exe", u"C:\\bad2.exe"}),
      Lines({u"HKLM\\SOFTWARE\\Bad", u"HKEY_CURRENT_USER\\Software\\Bad"}), Lines({u"badsvcreg"}),
      Lines({u"badsvc"}), Lines({u"offsvc"}), Lines({u"C:\\q.exe"}), Lines({u"qsvc"}),
      Lines({u"C:\\a.txt||C:\\b.txt", u"no separator"}), u"  C:\\bc.log "));
  EXPECT_EQ(d->DriverLinkName, u"\\\\.\\QvtBootLink");
  EXPECT_TRUE(FileExists(DriverDir() + d->DriverName()));
  auto job = Job(svc);
  EXPECT_EQ(Value(job, u"Start"), u"1");
  EXPECT_EQ(Value(job, u"DisplayName"), u"QVT-BC Kernel Driver");
  EXPECT_EQ(Value(job, u"Group"), u"Boot");
  EXPECT_EQ(Value(job, u"Tag"), u"1");
  EXPECT_EQ(Value(job, u"LogFile"), u"\\??\\C:\\bc.log");
  EXPECT_EQ(Value(job, u"DelFile1"), u"\\??\\C:\\bad1.exe");
  EXPECT_EQ(Value(job, u"DelFile2"), u"\\??\\C:\\bad2.exe");
  EXPECT_EQ(Value(job, u"QrFile1"), u"\\??\\C:\\q.exe");
  // One copy entry is split at the || into a source and a target that share a number. The entry
  // without a separator yields neither.
  EXPECT_EQ(Value(job, u"CpFileF1"), u"\\??\\C:\\a.txt");
  EXPECT_EQ(Value(job, u"CpFileT1"), u"\\??\\C:\\b.txt");
  EXPECT_EQ(Value(job, u"CpFileF2"), u"<none>");  // not a copy entry
  // The short root name HKLM is turned into its native form, for the same reason as the file
  // paths.
  EXPECT_EQ(Value(job, u"DelRegKey1"), u"\\Registry\\Machine\\SOFTWARE\\Bad");
  EXPECT_EQ(Value(job, u"DelRegKey2"), u"\\Registry\\User\\Software\\Bad");
  EXPECT_EQ(Value(job, u"DelSvcReg1"), u"badsvcreg");
  EXPECT_EQ(Value(job, u"DelSvc1"), u"badsvc");
  EXPECT_EQ(Value(job, u"QrSvc1"), u"qsvc");
  EXPECT_EQ(Value(job, u"DisableSvc1"), u"offsvc");
  // Asking for the folder with false does not create it, as the disable-only test shows, so its
  // existence below is the work of the install.
  const String qr = GetQuarantineDir(u"Quarantine", false);
  EXPECT_EQ(Value(job, u"QrPath"), u"\\??\\" + qr);
  EXPECT_TRUE(FileExists(qr));
  // The order of the table.
  const char16_t* order[] = {u"Group",   u"Tag",      u"LogFile",     u"DelFile1",   u"DelFile2",
                             u"QrFile1", u"CpFileF1", u"CpFileT1",    u"DelRegKey1", u"DelSvcReg1",
                             u"DelSvc1", u"QrSvc1",   u"DisableSvc1", u"QrPath"};
  // Compares neighbours only, which is enough to fix the whole sequence. A missing name has index
  // -1 and fails as the right-hand side, because no index is smaller.
  for (size_t i = 1; i < std::size(order); ++i)
    EXPECT_LT(IndexOf(job, order[i - 1]), IndexOf(job, order[i])) << UTF8Encode(order[i]);

  // Executed at once: the simulated kernel loads the driver (it has no control codes).
  ASSERT_TRUE(d->LoadDriver());
  EXPECT_EQ(platform::LoadedDrivers().size(), 1u);
  // The && makes sure LastStatus is read after the call. Either a false result or a status other
  // than 0 satisfies this line, and the next one pins the status down.
  EXPECT_FALSE(d->LoadDriver() && d->LastStatus == 0);  // a second load: already loaded
  EXPECT_EQ(d->LastStatus, 0xC000010Eu);
  // The link is opened directly because the client has no request that would do it. CreateFileW
  // reports failure as INVALID_HANDLE_VALUE and not as null.
  win::HANDLE h = win::CreateFileW(u"\\\\.\\QvtBootLink", win::GENERIC_READ, 0, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);

  EXPECT_TRUE(d->UnInstallDriver());
  EXPECT_TRUE(Job(svc).empty());
  EXPECT_FALSE(FileExists(DriverDir() + d->DriverName()));
}

TEST_F(BootCleaner, DisableOnlyWritesNoQuarantinePath) {
  Start();
  auto d = Client();
  TStringList none;
  // Disabling a service puts nothing into quarantine, so neither the QrPath value nor the folder
  // appears. A log path of spaces is trimmed to nothing and leaves LogFile out.
  ASSERT_TRUE(d->InstallDriver(none, none, none, none, Lines({u"svc"}), none, none, none, u"  "));
  auto job = Job(d->DriverSvcName);
  EXPECT_EQ(Value(job, u"DisableSvc1"), u"svc");
  EXPECT_EQ(Value(job, u"QrPath"), u"<none>");
  EXPECT_EQ(Value(job, u"LogFile"), u"<none>");
  EXPECT_FALSE(FileExists(GetQuarantineDir(u"Quarantine", false)));
  d->UnInstallDriver();
}

TEST_F(BootCleaner, PDNAcceptsAndWritesNothing) {
  Start();
  TQVTDriverBCPDN d;
  d.SetDriverPath(u"-");
  TStringList files = Lines({u"C:\\x.exe"}), none;
  EXPECT_TRUE(d.InstallDriver(files, none, none, none, none, none, none, none, u"C:\\l.log"));
  EXPECT_TRUE(d.LoadDriver());
  EXPECT_TRUE(d.UnInstallDriver());
  EXPECT_TRUE(d.DriverSvcName.empty());
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  // The PDN client has no service name to look up, so an ordinary client supplies the name under
  // which a key would have appeared.
  TQVTDriverBC real;
  EXPECT_FALSE(ServiceKeyExists(real.DriverSvcName));
}

TEST_F(BootCleaner, RefusedRegistrationWritesNoJob) {
  // The access line in the imported text limits the Services key to reading, so the service key
  // cannot be created and the install fails at registration.
  sim.RegFile("services.reg",
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services]\r\n"
              ";QvtAccess=KEY_READ\r\n");
  Start();
  auto d = Client();
  TStringList files = Lines({u"C:\\x.exe"}), none;
  EXPECT_FALSE(d->InstallDriver(files, none, none, none, none, none, none, none, u""));
  EXPECT_EQ(d->LastStatus, 1u);
  EXPECT_TRUE(Job(d->DriverSvcName).empty());
}

// Drivers go only where they can load. This computer gets none: the install writes nothing into
// its folders (not even the one the client was given) and says so. An offline Windows disk starts
// the boot cleaner at its next start: the file and its job go there, the other drivers do not.
TEST_F(BootCleaner, NoneOnThisComputerTheBootCleanerOnAnOfflineDisk) {
  StartHost();
  InitThreadLogging();
  // The logger has to be set up for this thread before its callback can be assigned. The callback
  // collects messages in the fixture's log, where exactly one is expected for the refused install.
  ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
  testsupport::TempDir folder;
  auto d = Client();
  d->SetDriverPath(platform::HostPathToDrivePath(folder.path()) + u"\\");
  TStringList files = Lines({u"C:\\x.exe"}), none;
  EXPECT_FALSE(d->InstallDriver(files, none, none, none, none, none, none, none, u""));
  EXPECT_EQ(d->LastStatus, Cardinal(win::ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_EQ(log, std::vector<String>{u"$QVT2370 QVT-BC Kernel Driver"});
  d->UnInstallDriver();

  testsupport::ImageFixture image(dir / "image");
  machine.reset();  // the host machine goes before the disk comes
  // Assigning alone would build the new machine first and destroy the old one afterwards, so both
  // would exist for a moment. That is why the reset is a step of its own.
  machine = std::make_unique<testsupport::ScopedMachine>(image.Load());
  // A new client takes its folder from DriverDir(), while the old one still pointed at the
  // temporary folder of the host.
  d = Client();
  ASSERT_TRUE(d->InstallDriver(files, none, none, none, none, none, none, none, u""));
  EXPECT_TRUE(FileExists(DriverDir() + d->DriverName()));
  EXPECT_EQ(Value(Job(d->DriverSvcName), u"DelFile1"), u"\\??\\C:\\x.exe");
  // The same disk and the same records, but another driver: the refusal depends on the kind of
  // driver and not on the machine alone.
  TQVTDriverRK monitor;
  monitor.SetDriverPath(DriverDir());
  monitor.KMBase = &kmbase;
  EXPECT_FALSE(monitor.InstallDriver());
  EXPECT_FALSE(FileExists(DriverDir() + monitor.DriverName()));
  EXPECT_TRUE(d->UnInstallDriver());
  EXPECT_FALSE(FileExists(DriverDir() + d->DriverName()));
}

}  // namespace
