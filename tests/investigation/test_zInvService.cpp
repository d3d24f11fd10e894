// The services and drivers collector: the listing through the service control manager (attributes,
// start images resolved and split, services that name no file), deletion of the start image,
// switching services off and on through the start type, the two XML sections and HTML tables.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvService.h"
#include "investigation/zParserAR.h"
#include "platform/WinFile.h"
#include "platform/WinModule.h"
#include "platform/WinNative.h"
#include "rtl/SysUtils.h"
#include "support/ProgramFolder.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Seven keys, six of them services. Type 1 and 8 are drivers (kernel and adapter), 0x10 is a
// service with its own process and 0x110 adds the interactive flag. Start 1 is system start, 2
// automatic, 3 on demand and 4 disabled.
const char kServicesReg[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n"
    "\"ImagePath\"=\"System32\\\\drivers\\\\tcpip.sys\"\r\n\"Group\"=\"PNP_TDI\"\r\n"
    "\"DisplayName\"=\"TCP/IP <Protocol> Driver\"\r\n\r\n"
    // no image path: the name with ".sys", found in the drivers folder
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NoImg]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Spooler]\r\n"
    "\"Type\"=dword:00000110\r\n\"Start\"=dword:00000002\r\n"
    "\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\spoolsv.exe -k print\"\r\n"
    "\"DisplayName\"=\"Print Spooler\"\r\n"
    "\"DependOnService\"=hex(7):52,50,43,53,53,00,44,43,4f,4d,00,00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Adapter]\r\n"
    "\"Type\"=dword:00000008\r\n\"Start\"=dword:00000004\r\n"
    "\"ImagePath\"=\"\\\\SystemRoot\\\\System32\\\\drivers\\\\adapter.sys\"\r\n\r\n"
    // a start image that names no file at all stays listed
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Ghost]\r\n"
    "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"\\\"\\\"\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\simdrv]\r\n"
    "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000003\r\n"
    "\"ImagePath\"=\"\\\\??\\\\C:\\\\drv\\\\sim.sys\"\r\n\r\n"
    // a key without Type is no service
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NotAService]\r\n"
    "\"ImagePath\"=\"C:\\\\x.sys\"\r\n";

// The machine is not built in the constructor. A test sets win64 if it needs to, calls Load(), and
// only then uses the collector c.
class ServiceInvestigateTest : public ::testing::Test {
 protected:
  // Builds the simulated machine and then initialises what depends on it. extraReg is a second
  // registry file, so its services come on top of the six from kServicesReg.
  void Load(const std::string& extraReg = "") {
    testsupport::SimMachine sim(dir / "m");
    // Loading a driver needs this privilege, and one test does so through ZwLoadDriver.
    sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    if (win64) sim.Set("Machine", "Win64", "1");
    // Unlike the other files this one is a simulated driver image, because it is really loaded;
    // for the others it is enough that they exist.
    sim.File('C', "drv/sim.sys", testsupport::SimDriverImage("SimDrv", "\\Device\\SimLink"));
    sim.File('C', "Windows/System32/drivers/tcpip.sys", "MZ-tcpip");
    sim.File('C', "Windows/System32/drivers/NoImg.sys", "MZ-noimg");
    sim.File('C', "Windows/System32/drivers/adapter.sys", "MZ-adapter");
    sim.File('C', "Windows/System32/spoolsv.exe", "MZ-spooler");
    sim.RegFile("services.reg", kServicesReg);
    if (!extraReg.empty()) sim.RegFile("extra.reg", extraReg);
    // Load() comes after the last setting and file. The system folders and the native functions
    // are set up afterwards, so they belong to this machine and not to the one of an earlier test.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    program = std::make_unique<testsupport::ScopedProgramFolder>(dir / "program");
    InitSystemFolders();
    ResetNativeAPI();
    InitThreadLogging();
    InitHTMLTemplate();
  }
  // The parser, the native functions and the link flag outlive the fixture, so they are cleared
  // for the next test. This body runs before the members are destroyed, while the machine still
  // stands.
  ~ServiceInvestigateTest() override {
    EngineContext().ParserAR.reset();
    ResetNativeAPI();
    HTMLScriptLinks = false;
  }

  // A parser with a rule that matches nothing: lines are split as with the shipped database, and
  // a missing file need not become an item of its own.
  static void UseParserRules() {
    // The engine context owns the parser, and assigning here replaces one that is already set. The
    // destructor takes it away again, so a test that wants rules must call this itself.
    EngineContext().ParserAR = MakeOwnedNew<TParserAR>(u"C:\\BASE\\");
    TParserARRule level;
    level.ParseMode = PAR_LEVEL;
    level.DR = 5;
    level.SampleTxt = u"*nothing-matches-this*";
    EngineContext().ParserAR->ParserARRules.push_back(level);
  }
  // Returns the first item with this service name, or nullptr. The pointer belongs to the list and
  // is invalid after the next Refresh, which replaces the items.
  TInvestigateItem* Find(const String& name) const {
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(u"ServiceName") == name) return c.Items->Items(i);
    return nullptr;
  }
  // Reads a value straight from the registry, past the collector. A missing key gives -100 and a
  // missing value -1, neither of which can be mistaken for a start type from 0 to 4.
  static Integer StartOf(const String& name, const String& value = u"Start") {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(u"SYSTEM\\CurrentControlSet\\Services\\" + name)) return -100;
    if (!reg.ValueExists(value)) return -1;
    return reg.ReadInteger(value);
  }

  // Members are destroyed in reverse order: the collector first, then the program folder and the
  // machine, and the temporary folder that holds their files last.
  testsupport::TempDir dir;
  bool win64 = false;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<testsupport::ScopedProgramFolder> program;
  TServiceInvestigate c;
};

TEST_F(ServiceInvestigateTest, RefreshListsServicesAndDriversWithTheirFacts) {
  Load();
  // a loaded driver runs
  win::UNICODE_STRING key;
  // ZwLoadDriver takes the registry path of the service in the native form, beginning with
  // \Registry\Machine, and not the path of the file.
  win::RtlInitUnicodeString(&key,
                            u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\simdrv");
  // The driver has to be running before the refresh, because the state is read at that moment and
  // kept in the item.
  ASSERT_EQ(win::ZwLoadDriver(&key), win::STATUS_SUCCESS);
  UseParserRules();

  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0966");
  ASSERT_EQ(c.Items->Count(), 6);
  EXPECT_EQ(Find(u"NotAService"), nullptr);

  const TInvestigateItem* tcpip = Find(u"Tcpip");
  ASSERT_NE(tcpip, nullptr);
  EXPECT_EQ(tcpip->GetAttrAsString(u"DisplayName"), u"TCP/IP <Protocol> Driver");
  EXPECT_EQ(tcpip->GetAttrAsDword(u"ServiceType"), 1u);
  // State 1 is stopped and 4 is running. Tcpip has system start but nobody loaded it here, so the
  // start type and the state are separate facts.
  EXPECT_EQ(tcpip->GetAttrAsDword(u"CurrentState"), 1u);
  EXPECT_EQ(tcpip->GetAttrAsString(u"CurrentStateTxt"), u"$QVT0475");
  EXPECT_EQ(tcpip->GetAttrAsString(u"ServiceTypeTxt"), u"$QVT1603");
  // IsDriver and IsService exclude each other, and ServiceTypeCode says the same as a number: 1
  // for a driver, 2 for a service.
  EXPECT_TRUE(tcpip->GetAttrAsBool(u"IsDriver"));
  EXPECT_FALSE(tcpip->GetAttrAsBool(u"IsService"));
  EXPECT_EQ(tcpip->GetAttrAsInt(u"ServiceTypeCode"), 1);
  // The registered path is relative, "System32\drivers\tcpip.sys", and has to be completed with
  // the Windows folder. SameText ignores letter case.
  EXPECT_TRUE(
      SameText(tcpip->GetAttrAsString(u"BinFile"), u"C:\\Windows\\System32\\drivers\\tcpip.sys"))
      << UTF8Encode(tcpip->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(tcpip->GetAttrAsString(u"Group"), u"PNP_TDI");
  EXPECT_EQ(tcpip->GetAttrAsString(u"Dependencies"), u"");
  EXPECT_EQ(tcpip->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(tcpip->GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_EQ(tcpip->GetAttrAsString(u"Is64txt"), u"x32");

  // an empty image path: the name with ".sys" in the drivers folder
  const TInvestigateItem* noimg = Find(u"NoImg");
  ASSERT_NE(noimg, nullptr);
  EXPECT_TRUE(
      SameText(noimg->GetAttrAsString(u"BinFile"), u"C:\\Windows\\System32\\drivers\\NoImg.sys"))
      << UTF8Encode(noimg->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(noimg->GetAttrAsInt(u"BinFileExists"), 1);

  // own process + interactive is a service; its arguments are not part of the file
  const TInvestigateItem* spooler = Find(u"Spooler");
  ASSERT_NE(spooler, nullptr);
  EXPECT_TRUE(spooler->GetAttrAsBool(u"IsService"));
  EXPECT_EQ(spooler->GetAttrAsInt(u"ServiceTypeCode"), 2);
  EXPECT_EQ(spooler->GetAttrAsString(u"ServiceTypeTxt"), u"$QVT0998");
  // The registered image is "...\spoolsv.exe -k print". With the arguments left on, the name would
  // match no file.
  EXPECT_TRUE(SameText(spooler->GetAttrAsString(u"BinFile"), u"C:\\Windows\\System32\\spoolsv.exe"))
      << UTF8Encode(spooler->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(spooler->GetAttrAsString(u"Dependencies"), u"RPCSS");

  // an adapter is a driver; a disabled one reads Enabled 0
  const TInvestigateItem* adapter = Find(u"Adapter");
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(adapter->GetAttrAsBool(u"IsDriver"));
  EXPECT_EQ(adapter->GetAttrAsInt(u"Enabled"), 0);
  // The image is registered with the \SystemRoot prefix, so finding the file shows that the prefix
  // was resolved.
  EXPECT_EQ(adapter->GetAttrAsInt(u"BinFileExists"), 1);

  // the running simulated driver
  const TInvestigateItem* sim = Find(u"simdrv");
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->GetAttrAsDword(u"CurrentState"), 4u);
  EXPECT_EQ(sim->GetAttrAsString(u"CurrentStateTxt"), u"$QVT0884");

  // a start image that names no file stays in the list
  const TInvestigateItem* ghost = Find(u"Ghost");
  ASSERT_NE(ghost, nullptr);
  // Its image path is just a pair of quotes. The type 0x10 is what makes it a service, with or
  // without a file.
  EXPECT_TRUE(ghost->GetAttrAsBool(u"IsService"));

  // a refresh replaces every item
  const String uid = tcpip->UID;
  // The UID is copied first, since the refresh frees the item tcpip points to. The same services
  // come back under new UIDs, so a UID kept from before finds nothing.
  c.Refresh();
  EXPECT_EQ(c.Items->Count(), 6);
  EXPECT_EQ(c.Items->GetItemByUID(uid), nullptr);
}

TEST_F(ServiceInvestigateTest, AServiceWhoseImageTheParserDropsStaysListed) {
  // a start image longer than any command line is cut to that length (a line of the log says
  // so) and names no file; the service is listed
  Load(
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Hider]\r\n"
      "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n\"ImagePath\"=\"C:\\\\" +
      std::string(33000, 'a') + ".exe\"\r\n");
  UseParserRules();
  c.Refresh();
  const TInvestigateItem* hider = Find(u"Hider");
  ASSERT_NE(hider, nullptr);
  // The path has 3 + 33000 + 4 = 33007 characters. The item keeps exactly the first
  // kMaxCommandLine of them, and the shortened name exists nowhere.
  EXPECT_EQ(hider->GetAttrAsString(u"BinFile").size(), kMaxCommandLine);
  EXPECT_EQ(hider->GetAttrAsInt(u"BinFileExists"), 0);
  // The six standard services and this one.
  EXPECT_EQ(c.Items->Count(), 7);
}

TEST_F(ServiceInvestigateTest, ServicesWhoseFilesAreGoneKeepTheirWholePath) {
  // What a user must see after a file was deleted: the registration with the path it names, once.
  Load(
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Beep]\r\n"
      "\"Type\"=dword:00000001\r\n\"Start\"=dword:00000001\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Arm]\r\n"
      "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n"
      "\"ImagePath\"=\"\\\"C:\\\\Program Files\\\\Common "
      "Files\\\\Vendor\\\\ARM\\\\1.0\\\\armsvc.exe\\\"\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Media]\r\n"
      "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000003\r\n"
      "\"ImagePath\"=\"C:\\\\Program Files\\\\Windows Media Player\\\\wmpnetwk.exe -k x\"\r\n");
  UseParserRules();
  c.Refresh();
  // Six standard services and three new ones. A path wrongly split at its spaces could add items
  // of its own, which this count would reveal.
  EXPECT_EQ(c.Items->Count(), 9);
  // Three ways to a path: Beep has no image and gets the drivers folder and ".sys", Arm is quoted
  // and contains spaces, and Media has spaces without quotes and arguments after the file.
  const struct {
    const char16_t* service;
    const char16_t* file;
  } cases[] = {
      {u"Beep", u"C:\\Windows\\System32\\drivers\\Beep.sys"},
      {u"Arm", u"C:\\Program Files\\Common Files\\Vendor\\ARM\\1.0\\armsvc.exe"},
      {u"Media", u"C:\\Program Files\\Windows Media Player\\wmpnetwk.exe"},
  };
  for (const auto& k : cases) {
    const TInvestigateItem* item = Find(k.service);
    ASSERT_NE(item, nullptr) << UTF8Encode(k.service);
    EXPECT_TRUE(SameText(item->GetAttrAsString(u"BinFile"), k.file))
        << UTF8Encode(item->GetAttrAsString(u"BinFile"));
    // -2 is the check result for a file that is missing; it is set by the refresh itself, not by
    // the test.
    EXPECT_EQ(item->GetAttrAsInt(u"CheckResult"), -2);
  }
}

TEST_F(ServiceInvestigateTest, ManyServicesAreFetchedAcrossSeveralCalls) {
  std::string reg = "REGEDIT4\r\n\r\n";
  // Forty services with long display names are meant to exceed what one enumeration call returns,
  // so the listing has to continue where the call before it stopped.
  for (int i = 0; i < 40; ++i)
    reg += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Many" + std::to_string(i) +
           "]\r\n\"Type\"=dword:00000020\r\n\"Start\"=dword:00000003\r\n"
           "\"DisplayName\"=\"A rather long display name to fill the buffer " +
           std::to_string(i) +
           "\"\r\n\"ImagePath\"=\"C:\\\\Windows\\\\System32\\\\spoolsv.exe\"\r\n\r\n";
  Load(reg);
  c.Refresh();
  // Forty new services and the six standard ones. An entry lost or read twice where two calls meet
  // would change this number.
  EXPECT_EQ(c.Items->Count(), 46);
  int many = 0;
  // Counting by name as well shows that the total is not right by accident, with one group short
  // and the other too long.
  for (int i = 0; i < c.Items->Count(); ++i)
    if (StartsText(u"Many", c.Items->Items(i)->GetAttrAsString(u"ServiceName"))) ++many;
  EXPECT_EQ(many, 40);
}

TEST_F(ServiceInvestigateTest, OnA64BitSystemTheItemsAreOfThe64BitView) {
  // Load() reads this flag, so it has to be set first.
  win64 = true;
  Load();
  c.Refresh();
  // Six and not twelve: the services are listed once, not once for each view.
  ASSERT_EQ(c.Items->Count(), 6);
  const TInvestigateItem* tcpip = Find(u"Tcpip");
  ASSERT_NE(tcpip, nullptr);
  EXPECT_EQ(tcpip->GetAttrAsInt(u"Is64"), 1);
  EXPECT_EQ(tcpip->GetAttrAsString(u"Is64txt"), u"x64");
  EXPECT_EQ(tcpip->GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // the deletion works in the item's view and leaves the mode native
  const String file = tcpip->GetAttrAsString(u"BinFile");
  EXPECT_EQ(c.DeleteItem(tcpip->UID), INV_OP_DONE);
  EXPECT_EQ(GetRedirectorsMode(), 0);
  // Looks for the file in another mode than the one DeleteItem left behind. The mode goes back to
  // 0 at the end because this fixture's destructor does not reset it.
  SetRedirectorsMode(3);
  EXPECT_EQ(win::GetFileAttributesW(file.c_str()), win::INVALID_FILE_ATTRIBUTES);
  SetRedirectorsMode(0);
}

TEST_F(ServiceInvestigateTest, WithoutTheServiceFunctionsThereAreNoItems) {
  Load();
  // Takes one export away from the simulated module. The reset after it is needed so that the
  // function is looked up again; an address found earlier would still work.
  platform::Modules().RemoveExport(u"advapi32.dll", "EnumServicesStatusW");
  ResetNativeAPI();
  // A missing function counts as nothing to list and not as an error, so Refresh still returns
  // true.
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.Items->Count(), 0);
  // Puts the modules back for later tests; the destructor then resets the native functions once
  // more.
  platform::ResetModules();
}

TEST_F(ServiceInvestigateTest, DeleteItemRemovesTheStartImageOnly) {
  Load();
  c.Refresh();
  TInvestigateItem* spooler = Find(u"Spooler");
  ASSERT_NE(spooler, nullptr);
  // The path is copied before the deletion, so the check on the disk does not depend on what the
  // item holds afterwards.
  const String file = spooler->GetAttrAsString(u"BinFile");
  EXPECT_EQ(c.DeleteItem(spooler->UID), INV_OP_DONE);
  EXPECT_EQ(win::GetFileAttributesW(file.c_str()), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(StartOf(u"Spooler"), 2);  // the registration stays
  // a file that is gone already cannot be deleted
  EXPECT_EQ(c.DeleteItem(spooler->UID), INV_OP_FAILED);
  // A well-formed UID that belongs to no item.
  EXPECT_EQ(c.DeleteItem(u"{00000000-0000-0000-0000-000000000000}"), INV_OP_FAILED);
  const TInvestigateItem* ghost = Find(u"Ghost");
  ASSERT_NE(ghost, nullptr);
  // Ghost names no file
  EXPECT_EQ(c.DeleteItem(ghost->UID), INV_OP_FAILED);
}

TEST_F(ServiceInvestigateTest, DisableAndEnableGoThroughTheStartType) {
  Load();
  c.Refresh();
  TInvestigateItem* spooler = Find(u"Spooler");
  ASSERT_NE(spooler, nullptr);
  // Switching off writes 4 to Start and keeps the former type, here 2, in a second value of the
  // same key.
  EXPECT_EQ(c.DisableItem(spooler->UID), INV_OP_DONE);
  EXPECT_EQ(StartOf(u"Spooler"), 4);
  EXPECT_EQ(StartOf(u"Spooler", kSavedStartValueName), 2);
  EXPECT_EQ(spooler->GetAttrAsInt(u"Enabled"), 0);
  // The refusal protects the saved value: a second pass would store 4 over the 2, and the former
  // start type would be lost.
  EXPECT_EQ(c.DisableItem(spooler->UID), INV_OP_FAILED);  // already off
  EXPECT_EQ(StartOf(u"Spooler", kSavedStartValueName), 2);

  EXPECT_EQ(c.EnableItem(spooler->UID), INV_OP_DONE);
  EXPECT_EQ(StartOf(u"Spooler"), 2);  // the start type it had
  // The saved value is removed once it has been used, so a later switch-off starts afresh. -1
  // means the value is missing, while the key is there.
  EXPECT_EQ(StartOf(u"Spooler", kSavedStartValueName), -1);
  EXPECT_EQ(spooler->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(c.EnableItem(spooler->UID), INV_OP_FAILED);  // already on

  // a service switched off elsewhere comes back with demand start; a boot driver keeps its type
  TInvestigateItem* adapter = Find(u"Adapter");
  ASSERT_NE(adapter, nullptr);
  // Adapter is registered with Start 4 and has no saved value, so there is nothing to restore and
  // it gets 3, start on demand.
  EXPECT_EQ(c.EnableItem(adapter->UID), INV_OP_DONE);
  EXPECT_EQ(StartOf(u"Adapter"), 3);
  TInvestigateItem* tcpip = Find(u"Tcpip");
  ASSERT_NE(tcpip, nullptr);
  // Tcpip goes from 1 to 4 and back to 1. Without the saved value it would come back with 3, like
  // Adapter above.
  EXPECT_EQ(c.DisableItem(tcpip->UID), INV_OP_DONE);
  EXPECT_EQ(c.EnableItem(tcpip->UID), INV_OP_DONE);
  EXPECT_EQ(StartOf(u"Tcpip"), 1);

  EXPECT_EQ(c.EnableItem(u"no such uid"), INV_OP_FAILED);
}

TEST_F(ServiceInvestigateTest, XmlHasOneSectionPerKind) {
  Load();
  c.Refresh();
  // The results are set by hand to control the counts: two drivers known good, one service with
  // another result, and the remaining items as the refresh left them.
  Find(u"Tcpip")->SetAttrAsInt(u"CheckResult", 0);
  Find(u"NoImg")->SetAttrAsInt(u"CheckResult", 0);
  Find(u"Spooler")->SetAttrAsInt(u"CheckResult", 3);
  TStringList all;
  c.CreateXMLReport(all, false);
  ASSERT_EQ(all.Count(), 10);  // 2 services + 4 drivers + 4 tags
  EXPECT_EQ(all[0], u" <Service GoodFilesCount=\"0\">");
  EXPECT_EQ(all[3], u" </Service>");
  EXPECT_EQ(all[4], u" <Drivers GoodFilesCount=\"2\">");
  EXPECT_EQ(all[9], u" </Drivers>");
  // The line is searched for by name, so the test does not depend on which of the two services
  // comes first.
  String spooler;
  for (int i = 1; i < 3; ++i)
    if (all[i].find(u"Name=\"Spooler\"") != String::npos) spooler = all[i];
  ASSERT_FALSE(spooler.empty());
  EXPECT_TRUE(StartsStr(u"  <ITEM File=\"", spooler)) << UTF8Encode(spooler);
  EXPECT_NE(spooler.find(u" CheckResult=\"3\""), String::npos);
  // Type is written in decimal: 272 is 0x110, own process plus interactive. State 1 is stopped.
  EXPECT_TRUE(EndsStr(u" Name=\"Spooler\" Type=\"272\" State=\"1\" />", spooler))
      << UTF8Encode(spooler);

  TStringList hidden;
  c.CreateXMLReport(hidden, true);
  ASSERT_EQ(hidden.Count(), 8);  // both known-good drivers left out, the counts stay
  // The index is still 4 because the service section comes first and has no known-good item to
  // hide.
  EXPECT_EQ(hidden[4], u" <Drivers GoodFilesCount=\"2\">");
  for (int i = 0; i < hidden.Count(); ++i) {
    EXPECT_EQ(hidden[i].find(u"Name=\"Tcpip\""), String::npos);
    EXPECT_EQ(hidden[i].find(u"Name=\"NoImg\""), String::npos);
  }
}

TEST_F(ServiceInvestigateTest, HtmlHasTwoTablesCountingTheirOwnKind) {
  Load();
  c.Refresh();
  Find(u"Tcpip")->SetAttrAsInt(u"CheckResult", 0);
  // The destructor clears this flag, so a failed assertion cannot leave it set for other tests.
  HTMLScriptLinks = true;
  TStringList lines;
  // The report must append to the list it is given; this line has to stay in front and shifts the
  // table lines by one.
  lines.Add(u"before");
  c.CreateHTMLReport(lines, true);
  const String text = lines.Text();
  EXPECT_EQ(lines[0], u"before");
  EXPECT_EQ(lines[1], u"<H2 align=center>$QVT1001</H2>");
  EXPECT_EQ(lines[2], u"<TABLE " + HTMLTableAttrs + u">");
  EXPECT_EQ(lines[3], u"<TR " + HTMLHeaderRowColor + u">");
  EXPECT_EQ(lines[4], HTMLHeaderCell(u"$QVT0998"));
  EXPECT_EQ(lines[12], HTMLHeaderCell(u"$QVT3322"));
  // services: Spooler and Ghost; drivers: four, one known-good and hidden
  EXPECT_NE(text.find(u"<TD colspan=9> $QVT0541 - 2, $QVT0586 - 0"), String::npos);
  // Four drivers are counted although one is hidden: the totals describe the list, not the rows
  // shown.
  EXPECT_NE(text.find(u"<TD colspan=9> $QVT0541 - 4, $QVT0586 - 1"), String::npos);
  EXPECT_NE(text.find(u"<H2 align=center>$QVT0237</H2>"), String::npos);
  EXPECT_EQ(text.find(u"Tcpip"), String::npos);  // hidden
  // a display name is escaped; the service and file links are there
  c.Refresh();
  // The refresh before this replaced the items, so the result set by hand is gone and Tcpip counts
  // as unchecked again; its display name carries the markup under test.
  TStringList all;
  c.CreateHTMLReport(all, false);
  const String full = all.Text();
  EXPECT_NE(full.find(u"TCP/IP &lt;Protocol&gt; Driver"), String::npos);
  EXPECT_EQ(full.find(u"<Protocol>"), String::npos);
  EXPECT_NE(full.find(u"add_scr_s2"), String::npos);
  EXPECT_NE(full.find(u"add_scr_db"), String::npos);
  int rows = 0;
  for (int i = 0; i < all.Count(); ++i)
    if (StartsStr(u"<TR bgColor=" + HTMLWarnColor + u"><TD>", all[i])) ++rows;
  // Counts the rows of both tables together, two services and four drivers. Each has the warning
  // colour because none is marked known good now.
  EXPECT_EQ(rows, 6);
}

}  // namespace
