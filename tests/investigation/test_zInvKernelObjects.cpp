// The kernel modules collector: the module list of the native query (records, a growing buffer,
// damaged and failed answers), the device-driver list where the query is not answered, the modules
// only the process-monitor driver sees, the 64-bit pass, file deletion, the XML section and the
// HTML table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "engine/DriverFixture.h"
#include "engine/zQVTDriverRK.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvKernelObjects.h"
#include "platform/WinModule.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "platform/WinSysInfo.h"
#include "rtl/SysUtils.h"
#include "support/ProgramFolder.h"

namespace {

// One module as a test describes it. FakeQuery packs these fields into the binary record that the
// collector reads.
struct FakeModule {
  uint32_t base, size;
  uint16_t loadCount;
  std::string path;
};

// The fake query is installed as a plain function pointer and has no object to keep state in, so
// its data are globals. The fixture's constructor sets them anew for each test.
std::vector<FakeModule> g_modules;
win::NTSTATUS g_status = win::STATUS_SUCCESS;
// Counts every call of the fake, including those that end in an error, so a test can see a
// repeated query.
int g_calls = 0;

// A four-byte count followed by fixed-size records. A record takes 284 bytes (28 before the path
// and 256 for it), so two modules need 4 + 2 * 284 = 572.
size_t AnswerSize() { return 4 + g_modules.size() * kSystemModuleRecordSize; }

// Stands in for ZwQuerySystemInformation. It checks the class first, then the forced status, then
// the length. A buffer that is too short is left untouched, and the caller learns the needed
// length through ret and must ask again.
win::NTSTATUS FakeQuery(win::ULONG cls, win::PVOID buf, win::ULONG len, win::ULONG* ret) {
  ++g_calls;
  if (cls != win::SystemModuleInformation) return win::STATUS_INVALID_INFO_CLASS;
  if (g_status != win::STATUS_SUCCESS) return g_status;
  if (len < AnswerSize()) {
    if (ret) *ret = win::ULONG(AnswerSize());
    return win::STATUS_INFO_LENGTH_MISMATCH;
  }
  auto* p = static_cast<uint8_t*>(buf);
  // Zeroing comes first: fields that are not set below read as 0, and a path, of which at most 255
  // of the 256 bytes are copied, keeps a terminating zero.
  std::memset(p, 0, AnswerSize());
  PutLE32(p, uint32_t(g_modules.size()));
  for (size_t i = 0; i < g_modules.size(); ++i) {
    uint8_t* r = p + 4 + i * kSystemModuleRecordSize;
    // Offsets within one record: base at 8, size at 12, load count at 24, path at 28. They must
    // agree with what ReadSystemModuleInformation expects.
    PutLE32(r + 8, g_modules[i].base);
    PutLE32(r + 12, g_modules[i].size);
    PutLE16(r + 24, g_modules[i].loadCount);
    std::memcpy(r + 28, g_modules[i].path.data(), std::min<size_t>(g_modules[i].path.size(), 255));
  }
  if (ret) *ret = win::ULONG(AnswerSize());
  return win::STATUS_SUCCESS;
}

// A test calls Begin, optionally StartMonitor, and then refreshes c. Settings of sim have to be
// changed before Begin, which starts the machine. The modules then come from up to three places:
// the query, the device-driver list and the monitor driver.
class KernelObjectsTest : public drivertest::DriverMachine {
 protected:
  // The two sources differ on purpose. tcpip.sys is both in the machine's driver list and in the
  // fake records at the same base, while hidden.sys at 0xF7100000 is in the driver list alone and
  // has no file. An item at that base therefore cannot come from the fake query.
  KernelObjectsTest() {
    sim.File('C', "Windows/system32/ntoskrnl.exe", "MZ-kernel");
    sim.File('C', "Windows/system32/drivers/tcpip.sys", "MZ-tcpip");
    sim.Set("Drivers", "Driver1", "\\SystemRoot\\system32\\drivers\\tcpip.sys")
        .Set("Drivers", "Driver1.Base", "0xF7500000");
    sim.Set("Drivers", "Driver2", "hidden.sys").Set("Drivers", "Driver2.Base", "0xF7100000");
    g_modules = {{0x804D7000u, 0x1F8580u, 1, "\\SystemRoot\\system32\\ntoskrnl.exe"},
                 {0xF7500000u, 4096u, 3, "\\??\\C:\\Windows\\system32\\drivers\\tcpip.sys"}};
    g_status = win::STATUS_SUCCESS;
    g_calls = 0;
  }
  // Undoes what lives outside the fixture: the monitor in the engine context, the replaced exports
  // and the script links switch. Left as they are, they would affect later tests. The monitor also
  // holds a pointer to kmbase and has to go before that does.
  ~KernelObjectsTest() override {
    EngineContext().DriverRK.reset();
    platform::ResetModules();
    HTMLScriptLinks = false;
  }
  // AQuery: 0 the machine's own answer, 1 the fake records above, 2 no query at all.
  void Begin(int AQuery = 1) {
    // The export is replaced or removed after the three start-up calls, so these still run with
    // the machine's own query.
    Start();
    InitSystemFolders();
    InitHTMLTemplate();
    if (AQuery == 1)
      platform::Modules().SetExport(u"ntdll.dll", "ZwQuerySystemInformation",
                                    reinterpret_cast<win::FARPROC>(&FakeQuery));
    if (AQuery == 2) platform::Modules().RemoveExport(u"ntdll.dll", "ZwQuerySystemInformation");
  }
  // Puts a driver object into the engine context, points it at the fixture's driver folder and
  // kmbase, and then starts the process monitor. Path and base must be set before the start. Call
  // it after Begin.
  void StartMonitor() {
    EngineContext().DriverRK = MakeOwnedNew<TQVTDriverRK>();
    TQVTDriverRK& d = *EngineContext().DriverRK;
    d.SetDriverPath(DriverDir());
    d.KMBase = &kmbase;
    ASSERT_EQ(StartPMDriver(), 0);
  }
  // The load address identifies a module in these fixtures. Returns the first match, or null, so
  // callers assert on the pointer before they read from it.
  TInvestigateItem* ByBase(Cardinal base) const {
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsDword(u"MemBase") == base) return c.Items->Items(i);
    return nullptr;
  }
  TKernelObjectsInvestigate c;
};

TEST_F(KernelObjectsTest, ModuleListGivesOneItemPerRecord) {
  Begin();
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0985");
  ASSERT_EQ(c.Items->Count(), 2);
  // Items keep the order of the records, so index 0 is the kernel and index 1 is tcpip.sys.
  const TInvestigateItem* kernel = c.Items->Items(0);
  EXPECT_EQ(kernel->GetAttrAsDword(u"MemBase"), 0x804D7000u);
  EXPECT_EQ(kernel->GetAttrAsDword(u"MemSize"), 0x1F8580u);
  EXPECT_EQ(kernel->GetAttrAsInt(u"LoadCount"), 1);
  // Visible records the source: 0 for a module the user-mode lists report, 1 for one that just the
  // monitor driver reports.
  EXPECT_EQ(kernel->GetAttrAsInt(u"Visible"), 0);
  EXPECT_EQ(kernel->GetAttrAsString(u"VisibleTxt"), u"UserMode API");
  EXPECT_TRUE(SameText(kernel->GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\ntoskrnl.exe"))
      << UTF8Encode(kernel->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(kernel->GetAttrAsInt(u"BinFileExists"), 1);
  const TInvestigateItem* tcpip = c.Items->Items(1);
  EXPECT_EQ(tcpip->GetAttrAsInt(u"LoadCount"), 3);
  EXPECT_TRUE(
      SameText(tcpip->GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\drivers\\tcpip.sys"))
      << UTF8Encode(tcpip->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(tcpip->GetAttrAsString(u"Is64txt"), u"x32");
  // What the list window shows: the module's kind, where it was found, hexadecimal figures.
  EXPECT_EQ(kernel->GetAttrAsString(u"KindTxt"), u"$QVT2824");
  EXPECT_EQ(tcpip->GetAttrAsString(u"KindTxt"), u"$QVT2826");
  EXPECT_EQ(kernel->GetAttrAsString(u"FoundByTxt"), u"$QVT2828");
  EXPECT_EQ(kernel->GetAttrAsString(u"MemBaseHex"), u"804D7000");
  // Eight hexadecimal digits, then the decimal value in brackets: 0x1F8580 is 2065792.
  EXPECT_EQ(kernel->GetAttrAsString(u"MemSizeHex"), u"001F8580 (2065792)");
}

TEST_F(KernelObjectsTest, TheBufferGrowsForLongModuleLists) {
  Begin();
  // The size is 4 + 800 * 284 = 227204 bytes. The bases are 0x10000 apart and end at 0xF31F0000,
  // so they stay distinct and within 32 bits.
  g_modules.clear();
  for (uint32_t i = 0; i < 800; ++i)  // 227204 bytes: more than the first buffer holds
    g_modules.push_back(
        {0xF0000000u + i * 0x10000u, 0x1000u, 1, "\\??\\C:\\m" + std::to_string(i) + ".sys"});
  c.Refresh();
  EXPECT_EQ(c.Items->Count(), 800);
  // At least one call must be refused for its length before the one that succeeds.
  EXPECT_GE(g_calls, 2);
}

TEST(KernelModuleRecords, CountBeyondTheBytesReadsOnlyWhatIsThere) {
  // Room for two whole records and 100 bytes of a third, while the count claims five. The reader
  // must stop at the last whole record and not trust the count.
  std::vector<uint8_t> buf(4 + 2 * kSystemModuleRecordSize + 100, 0);
  PutLE32(buf.data(), 5);
  PutLE32(buf.data() + 4 + 8, 0x1000);
  std::memcpy(buf.data() + 4 + 28, "\\a.sys", 6);
  // a path that fills its 256 bytes without a zero ends at the record's end
  std::memset(buf.data() + 4 + kSystemModuleRecordSize + 28, 'x', 256);
  std::vector<TSystemModuleRecord> recs;
  ASSERT_TRUE(ReadSystemModuleInformation(buf.data(), buf.size(), recs));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].ImageBase, 0x1000u);
  // The path ends at its first zero byte, although the field is 256 bytes long.
  EXPECT_EQ(recs[0].FullPathName, "\\a.sys");
  EXPECT_EQ(recs[1].FullPathName.size(), 256u);
  // Three bytes cannot hold even the count. Besides returning false, the call must empty recs,
  // which still holds the two records read before.
  EXPECT_FALSE(ReadSystemModuleInformation(buf.data(), 3, recs));
  EXPECT_TRUE(recs.empty());
}

TEST_F(KernelObjectsTest, AFailedQueryGivesNoModuleItems) {
  Begin();
  g_status = win::STATUS_ACCESS_DENIED;
  // Refresh returns true here as well, so its result does not mean that modules were found.
  EXPECT_TRUE(c.Refresh());
  // The machine's device-driver list has two entries, but a query that answers with an error does
  // not lead to it. That list is used when the export is missing, as the test with Begin(2) shows.
  EXPECT_EQ(c.Items->Count(), 0);
}

TEST_F(KernelObjectsTest, TheMachinesOwnModuleList) {
  Begin(0);
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 3);  // the kernel, then the two device drivers
  const TInvestigateItem* kernel = c.Items->Items(0);
  EXPECT_EQ(kernel->GetAttrAsDword(u"MemBase"), 0x804D7000u);
  EXPECT_TRUE(SameText(kernel->GetAttrAsString(u"BinFile"), u"C:\\Windows\\system32\\ntoskrnl.exe"))
      << UTF8Encode(kernel->GetAttrAsString(u"BinFile"));
  EXPECT_EQ(kernel->GetAttrAsInt(u"BinFileExists"), 1);
  EXPECT_NE(ByBase(0xF7100000u), nullptr);
}

TEST_F(KernelObjectsTest, WithoutTheQueryTheDeviceDriverListStandsIn) {
  Begin(2);
  c.Refresh();
  // The kernel is not in the device-driver list, so this path gives two items where the machine's
  // own query gives three.
  ASSERT_EQ(c.Items->Count(), 2);
  const TInvestigateItem* hidden = ByBase(0xF7100000u);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->GetAttrAsInt(u"Visible"), 0);
  EXPECT_EQ(hidden->GetAttrAsString(u"VisibleTxt"), u"UserMode API");
  // The list names just "hidden.sys", and the machine has no such file.
  EXPECT_EQ(hidden->GetAttrAsInt(u"BinFileExists"), 0);
  const TInvestigateItem* tcpip = ByBase(0xF7500000u);
  ASSERT_NE(tcpip, nullptr);
  EXPECT_EQ(tcpip->GetAttrAsInt(u"BinFileExists"), 1);
}

TEST_F(KernelObjectsTest, ModulesOnlyTheMonitorSeesAreAddedOnce) {
  Begin();
  StartMonitor();
  c.Refresh();
  // tcpip is in both lists: once, from the module list
  int both = 0;
  for (int i = 0; i < c.Items->Count(); ++i)
    if (c.Items->Items(i)->GetAttrAsDword(u"MemBase") == 0xF7500000u) ++both;
  EXPECT_EQ(both, 1);
  // The item from the module list wins: it keeps Visible 0 and the load count 3 of its record.
  EXPECT_EQ(ByBase(0xF7500000u)->GetAttrAsInt(u"Visible"), 0);
  EXPECT_EQ(ByBase(0xF7500000u)->GetAttrAsInt(u"LoadCount"), 3);
  const TInvestigateItem* hidden = ByBase(0xF7100000u);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->GetAttrAsInt(u"Visible"), 1);
  EXPECT_EQ(hidden->GetAttrAsString(u"VisibleTxt"), u"QVT PM");
  EXPECT_EQ(hidden->GetAttrAsString(u"FoundByTxt"), u"$QVT2829");
  EXPECT_EQ(hidden->GetAttrAsInt(u"LoadCount"), 1);
  EXPECT_EQ(hidden->GetAttrAsDword(u"MemSize"), 0x10000u);
  EXPECT_EQ(hidden->GetAttrAsString(u"BinFile"), u"hidden.sys");
  EXPECT_EQ(hidden->GetAttrAsInt(u"BinFileExists"), 0);
  EXPECT_EQ(hidden->GetAttrAsInt(u"CheckResult"), -2);
  // the monitor was told who asks
  EXPECT_FALSE(Kernel().rkTrusted.empty());
}

TEST_F(KernelObjectsTest, OnA64BitSystemTheMonitorIsNotAsked) {
  // Has to come before Begin, which starts the machine with the settings made so far.
  sim.Set("Machine", "Win64", "1");
  Begin();
  c.Refresh();
  ASSERT_EQ(c.Items->Count(), 2);
  for (int i = 0; i < c.Items->Count(); ++i) {
    EXPECT_EQ(c.Items->Items(i)->GetAttrAsInt(u"Is64"), 1);
    EXPECT_EQ(c.Items->Items(i)->GetAttrAsString(u"Is64txt"), u"x64");
  }
  // The 64-bit pass must leave the redirector mode as it was before.
  EXPECT_EQ(GetRedirectorsMode(), 0);
}

TEST_F(KernelObjectsTest, DeleteItemDeletesTheFile) {
  Begin();
  const testsupport::ScopedProgramFolder program(dir / "program");
  c.Refresh();
  const TInvestigateItem* tcpip = ByBase(0xF7500000u);
  ASSERT_NE(tcpip, nullptr);
  // Copied before the deletion, to check afterwards that the file at this very path is gone.
  const String file = tcpip->GetAttrAsString(u"BinFile");
  EXPECT_EQ(c.DeleteItem(tcpip->UID), INV_OP_DONE);
  EXPECT_FALSE(FileExists(file));
  // The item outlives its file, so the UID is still found and it is the missing file that makes
  // the second call fail.
  EXPECT_EQ(c.DeleteItem(tcpip->UID), INV_OP_FAILED);  // gone already
  EXPECT_EQ(c.DeleteItem(u"unknown"), INV_OP_FAILED);
  EXPECT_EQ(c.EnableItem(tcpip->UID), INV_OP_NOT_OFFERED);
  EXPECT_EQ(c.DisableItem(tcpip->UID), INV_OP_NOT_OFFERED);
}

TEST_F(KernelObjectsTest, XmlSectionAndHtmlTable) {
  Begin();
  c.Refresh();
  // CheckResult 0 marks the kernel as a known good file. It then counts in GoodFilesCount and is
  // left out when the report is asked to hide such files, which shortens the section from four
  // lines to three.
  c.Items->Items(0)->SetAttrAsInt(u"CheckResult", 0);
  TStringList xml;
  c.CreateXMLReport(xml, false);
  ASSERT_EQ(xml.Count(), 4);
  EXPECT_EQ(xml[0], u" <KERNELOBJ GoodFilesCount=\"1\">");
  EXPECT_TRUE(StartsStr(u"  <ITEM File=\"", xml[2]));
  // The XML writes plain decimal figures: 0xF7500000 is 4149215232. The value lies above the
  // signed 32-bit range and must be printed as unsigned.
  EXPECT_TRUE(EndsStr(u" Base=\"4149215232\" MemSize=\"4096\" />", xml[2])) << UTF8Encode(xml[2]);
  EXPECT_EQ(xml[2].find(u"Enabled"), String::npos);
  EXPECT_EQ(xml[3], u" </KERNELOBJ>");
  TStringList hidden;
  c.CreateXMLReport(hidden, true);
  EXPECT_EQ(hidden.Count(), 3);

  HTMLScriptLinks = true;
  TStringList html;
  c.CreateHTMLReport(html, false);
  // Two opening lines, six heading cells, two rows (html[8] and html[9]), then the totals row and
  // the closing tag.
  ASSERT_EQ(html.Count(), 2 + 6 + 2 + 2);
  EXPECT_EQ(html[2], HTMLHeaderCell(u"$QVT0437"));
  const String row = html[9];
  EXPECT_TRUE(StartsStr(u"<TR bgColor=" + HTMLWarnColor + u"><TD>", row)) << UTF8Encode(row);
  EXPECT_NE(row.find(u"<TD>F7500000<TD>00001000 (4096)<TD>"), String::npos) << UTF8Encode(row);
  EXPECT_NE(row.find(u"add_scr_db"), String::npos);
  EXPECT_NE(html[8].find(u"<TD>804D7000<TD>"), String::npos);
  EXPECT_EQ(html[10],
            u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=6> $QVT0541 - 2, $QVT0586 - 1");
  EXPECT_EQ(html[11], u"</TABLE>");
}

}  // namespace
