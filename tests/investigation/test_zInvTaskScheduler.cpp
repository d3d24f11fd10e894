// The scheduled tasks collector on a machine with both task forms: XML task files below the
// system folder's Tasks folder (with the registry cache of the Task Scheduler) and ".job" work
// items in the Windows folder's Tasks folder, damaged files among them; deletion of both kinds,
// the registry cache clean-up, and the XML and HTML sections.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvTaskScheduler.h"
#include "platform/WinTaskSched.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/ProgramFolder.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Utf16File;

// Both arguments go in as raw XML, so the caller escapes them: "Defragments &amp; optimises" here
// must come back from the collector as "Defragments & optimises". The header declares UTF-16, so
// the text has to pass through Utf16File before it is written to disk.
std::string TaskXml(const std::string& description, const std::string& actions) {
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         "  <RegistrationInfo>\n    <Description>" +
         description +
         "</Description>\n  </RegistrationInfo>\n"
         "  <Actions Context=\"Author\">\n" +
         actions + "  </Actions>\n</Task>\n";
}

// An empty args or dir leaves its element out altogether, so the collector meets an Exec without
// that element and not one with empty text. Nothing is escaped here either.
std::string Exec(const std::string& command, const std::string& args = "",
                 const std::string& dir = "") {
  std::string s = "    <Exec>\n      <Command>" + command + "</Command>\n";
  if (!args.empty()) s += "      <Arguments>" + args + "</Arguments>\n";
  if (!dir.empty()) s += "      <WorkingDirectory>" + dir + "</WorkingDirectory>\n";
  return s + "    </Exec>\n";
}

// Work items are binary, so the bytes come from platform::BuildJobFile. Facts not set here, the
// flags among them, keep their defaults, and SwitchingTasksOffAndOn relies on that giving an
// enabled work item.
std::string Job(const String& app, const String& params, const String& dir) {
  platform::JobFileFacts f;
  f.productVersion = 0x0501;
  f.status = win::SCHED_S_TASK_HAS_NOT_RUN;
  f.applicationName = app;
  f.parameters = params;
  f.workingDirectory = dir;
  const std::vector<uint8_t> b = platform::BuildJobFile(f);
  // Copying by iterator pair keeps the zero bytes of the binary form; going through a C string
  // would cut the file at the first of them.
  return std::string(b.begin(), b.end());
}

// Names the root key in full because it goes into .reg text. kCacheKey is the same path without
// the root, for use with TRegistry; the two must stay in step.
const char* const kCache =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\";

// Registers two tasks under three ids. ScheduledDefrag owns the first through the ID value of its
// Tree key and the third only through a Path value; Updater owns the second, which must survive
// when ScheduledDefrag is cleaned up.
std::string CacheReg() {
  const std::string c = kCache;
  const std::string id = "{AAAAAAAA-1111-2222-3333-444444444444}";
  const std::string other = "{BBBBBBBB-1111-2222-3333-444444444444}";
  const std::string dup = "{CCCCCCCC-1111-2222-3333-444444444444}";
  // The text is escaped twice in values: four backslashes in the source are two in the .reg text
  // and one in the registry, while key names in brackets take only the C++ escaping. The spaces
  // around the first ID are deliberate, as the clean-up finds its keys only after trimming them,
  // and the Sub key checks that a Tree key goes together with its subkeys.
  return "REGEDIT4\r\n\r\n"
         "[" +
         c +
         "TaskCache\\Tree\\Microsoft\\Windows\\Defrag\\ScheduledDefrag]\r\n"
         "\"ID\"=\" " +
         id +
         " \"\r\n\r\n"
         "[" +
         c +
         "TaskCache\\Tree\\Microsoft\\Windows\\Defrag\\ScheduledDefrag\\Sub]\r\n\r\n"
         "[" +
         c + "TaskCache\\Tree\\Updater]\r\n\"ID\"=\"" + other +
         "\"\r\n\r\n"
         "[" +
         c + "TaskCache\\Tasks\\" + id +
         "]\r\n"
         "\"Path\"=\"\\\\Microsoft\\\\Windows\\\\Defrag\\\\ScheduledDefrag\"\r\n\r\n"
         "[" +
         c + "TaskCache\\Tasks\\" + dup +
         "]\r\n"
         "\"Path\"=\"\\\\MICROSOFT\\\\Windows\\\\Defrag\\\\ScheduledDefrag\"\r\n\r\n"
         "[" +
         c + "TaskCache\\Tasks\\" + other +
         "]\r\n\"Path\"=\"\\\\Updater\"\r\n\r\n"
         "[" +
         c + "TaskCache\\Plain\\" + id +
         "]\r\n\r\n"
         "[" +
         c + "TaskCache\\Boot\\" + id +
         "]\r\n\r\n"
         "[" +
         c + "TaskCache\\Logon\\" + dup +
         "]\r\n\r\n"
         "[" +
         c + "TaskCache\\Plain\\" + other +
         "]\r\n\r\n"
         "[" +
         c +
         "CompatibilityAdapter\\Signatures]\r\n"
         "\"microsoft\\\\windows\\\\defrag\\\\scheduleddefrag\"=hex:01\r\n"
         "\"microsoft\\\\windows\\\\defrag\\\\scheduleddefrag.job.fp\"=hex:02\r\n"
         "\"updater.job\"=hex:03\r\n\r\n";
}

// The constructor only describes the machine; nothing is active until Load. A test that needs more
// files or settings therefore adds them to sim first, then calls Load, then creates and refreshes
// a collector.
class TaskSchedulerTest : public ::testing::Test {
 protected:
  TaskSchedulerTest() : sim(dir / "m") {
    sim.File('C', "Tools/run.exe", "MZ run");
    sim.File('C', "Windows/system32/defrag.exe", "MZ defrag");
    sim.File('C', "Windows/system32/cleanmgr.exe", "MZ cleanmgr");
    // Two actions in one file must give two items. The first has an absolute command, the second a
    // command with a variable plus a working directory, which must not be joined.
    sim.File('C', "Windows/system32/Tasks/Microsoft/Windows/Defrag/ScheduledDefrag",
             Utf16File(
                 TaskXml("Defragments &amp; optimises",
                         Exec("C:\\Windows\\system32\\defrag.exe", "-c") +
                             Exec("%windir%\\system32\\cleanmgr.exe", "/autoclean", "C:\\Tools"))));
    // The fixture puts run.exe in C:\Tools only, so the bare command can be resolved only through
    // the working directory. Fallback below is the same case with a program that does not exist.
    sim.File('C', "Windows/system32/Tasks/Updater",
             Utf16File(TaskXml("", Exec("run.exe", "/update", "C:\\Tools"))));
    sim.File('C', "Windows/system32/Tasks/Fallback",
             Utf16File(TaskXml("", Exec("missing.exe", "/x", "C:\\Tools"))));
    // Starts with the UTF-16 byte order mark but goes on with single-byte text, so it gets as far
    // as being decoded and then is not XML. NoTask is the opposite case: readable XML whose root
    // element is not Task.
    sim.File('C', "Windows/system32/Tasks/Broken", "\xFF\xFEnot xml at all");
    sim.File('C', "Windows/system32/Tasks/NoTask", Utf16File("<Other><Actions/></Other>"));
    sim.File('C', "Windows/system32/Tasks/Empty", "");
    // The spaces around the working directory are part of the test: the item must show "C:\Tools"
    // without them.
    sim.File('C', "Windows/Tasks/Backup.job",
             Job(u"C:\\Tools\\run.exe", u"/backup", u" C:\\Tools "));
    sim.File('C', "Windows/Tasks/damaged.job", "\x01\x05\x01\x00short");
    // Bait for DeletingATaskFileRemovesItAndItsCache. It lies two levels above system32\Tasks, so
    // "..\..\keep.xml" taken from the task folder would reach it.
    sim.File('C', "Windows/keep.xml", "keep");
    sim.RegFile("cache.reg", CacheReg());
  }
  // The log handler captures this fixture, so it must be unhooked before the object goes. The
  // other three are process-wide settings that would otherwise leak into the next test.
  ~TaskSchedulerTest() override {
    if (ThreadLogger()) ThreadLogger()->OnAddToDebugLog = nullptr;
    DebugLogEnabled = false;
    HTMLScriptLinks = false;
    SetRedirectorsMode(0);
  }
  // Win64 has to be set before sim.Load() builds the machine from the description. The log handler
  // comes last because ThreadLogger() is used without a null check here and needs
  // InitThreadLogging first; debug therefore holds only what is logged after Load.
  void Load(bool win64 = false) {
    if (win64) sim.Set("Machine", "Win64", "1");
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    program = std::make_unique<testsupport::ScopedProgramFolder>(dir / "program");
    InitSystemFolders();
    InitThreadLogging();
    InitHTMLTemplate();
    DebugLogEnabled = true;
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { debug.push_back(m); };
  }
  // Looks at the host's disk directly, so the answer does not depend on the file functions or the
  // redirection that the collector uses.
  bool Exists(const std::string& rel) { return std::filesystem::exists(sim.HostPath('C', rel)); }
  // Compares whole messages, not parts of them, so the expected text must include details such as
  // the trailing dots of "$QVT0182 ....".
  bool Logged(const String& text) const {
    for (const String& m : debug)
      if (m == text) return true;
    return false;
  }
  // The key is relative to HKEY_LOCAL_MACHINE, so callers build it from kCacheKey and not from
  // kCache.
  static bool KeyExists(const String& key) {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return reg.KeyExists(key);
  }
  // The items in list order whose attribute has the value.
  static std::vector<TInvestigateItem*> With(const TTaskSchedulerInvestigate& c, const String& attr,
                                             const String& value) {
    // The pointers still belong to the collector's list. Values are compared as text, which is why
    // a numeric attribute such as Mode is looked up with u"0".
    std::vector<TInvestigateItem*> r;
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(attr) == value) r.push_back(c.Items->Items(i));
    return r;
  }

  // The order of declaration matters: sim is constructed from dir, and on destruction program and
  // machine go before the sim and the folder they were made from.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::unique_ptr<testsupport::ScopedProgramFolder> program;
  std::vector<String> debug;
};

const String kCacheKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\";

}  // namespace

TEST_F(TaskSchedulerTest, RefreshFindsBothFormsAndSkipsDamagedFiles) {
  Load();
  TTaskSchedulerInvestigate c;
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(c.DefQRComment, u"$QVT0968");
  EXPECT_EQ(c.RootPath, GetSystemDir() + u"Tasks\\");

  // the work item
  auto jobs = With(c, u"Mode", u"0");
  ASSERT_FALSE(jobs.empty());
  const TInvestigateItem* job = jobs[0];
  EXPECT_EQ(job->GetAttrAsString(u"Name"), u"Backup.job");
  // FullName is the path below the task folder. This work item lies directly in it, so the name is
  // the same as Name, while ScheduledDefrag further down carries its subfolders.
  EXPECT_EQ(job->GetAttrAsString(u"FullName"), u"Backup.job");
  EXPECT_EQ(job->GetAttrAsString(u"BinFile"), u"C:\\Tools\\run.exe");
  EXPECT_EQ(job->GetAttrAsString(u"Arguments"), u"/backup");
  // For a work item FullCmd holds the parameters alone, the same text as Arguments. For a task
  // file it is the command and its arguments, as in "run.exe /update".
  EXPECT_EQ(job->GetAttrAsString(u"FullCmd"), u"/backup");
  EXPECT_EQ(job->GetAttrAsString(u"WorkingDirectory"), u"C:\\Tools");
  EXPECT_EQ(job->GetAttrAsInt(u"Status"), win::SCHED_S_TASK_HAS_NOT_RUN);
  EXPECT_EQ(job->GetAttrAsString(u"Path"), GetWindowsDir() + u"Tasks\\");
  EXPECT_EQ(job->GetAttrAsInt(u"BinFileExists"), 1);
  // the damaged work item is reported and skipped
  EXPECT_TRUE(Logged(u"$QVT0653 =" +
                     IntToHex(uint32_t(win::HRESULT_FROM_WIN32(win::ERROR_INVALID_DATA)), 8)));
  EXPECT_TRUE(With(c, u"Name", u"damaged.job").empty());
  // the service is not there to be started; the scheduler object works all the same
  EXPECT_TRUE(Logged(u"$QVT0182 ...."));
  EXPECT_TRUE(Logged(u"$QVT0181"));

  // the task file with two actions: one item each (at least)
  auto defrag = With(c, u"Name", u"ScheduledDefrag");
  ASSERT_GE(defrag.size(), 2u);
  EXPECT_EQ(defrag[0]->GetAttrAsString(u"FullName"),
            u"Microsoft\\Windows\\Defrag\\ScheduledDefrag");
  EXPECT_EQ(defrag[0]->GetAttrAsInt(u"Mode"), 2);
  EXPECT_EQ(defrag[0]->GetAttrAsString(u"Path"), c.RootPath + u"Microsoft\\Windows\\Defrag\\");
  EXPECT_EQ(defrag[0]->GetAttrAsString(u"Description"), u"Defragments & optimises");
  EXPECT_EQ(defrag[0]->GetAttrAsString(u"FullCmd"), u"C:\\Windows\\system32\\defrag.exe -c");
  // Only work items carry a Status, read from the .job file; an item from an XML task file must
  // not have the attribute at all.
  EXPECT_FALSE(defrag[0]->AttrExists(u"Status"));
  // Ensures that the loop below has an item to look at, since it would pass on an empty list. The
  // command line keeps %windir% as written in the file.
  EXPECT_FALSE(With(c, u"FullCmd", u"%windir%\\system32\\cleanmgr.exe /autoclean").empty());
  // a command with "%" is never joined with the working directory
  for (auto* it : With(c, u"FullCmd", u"%windir%\\system32\\cleanmgr.exe /autoclean"))
    EXPECT_EQ(it->GetAttrAsString(u"BinFile").find(u"C:\\Tools"), String::npos);

  // a bare command found in the working directory runs from there
  auto updater = With(c, u"Name", u"Updater");
  ASSERT_EQ(updater.size(), 1u);
  EXPECT_EQ(updater[0]->GetAttrAsString(u"BinFile"), u"C:\\Tools\\run.exe");
  EXPECT_EQ(updater[0]->GetAttrAsString(u"FullCmd"), u"run.exe /update");
  EXPECT_EQ(updater[0]->GetAttrAsString(u"WorkingDirectory"), u"C:\\Tools");
  // ... and one that is not there keeps its command line
  for (auto* it : With(c, u"Name", u"Fallback"))
    EXPECT_EQ(it->GetAttrAsString(u"BinFile").find(u"C:\\Tools\\missing.exe"), String::npos);

  // damaged, empty and foreign files give nothing
  for (const char16_t* n : {u"Broken", u"NoTask", u"Empty"})
    EXPECT_TRUE(With(c, u"Name", n).empty());
}

TEST_F(TaskSchedulerTest, TheTaskFolderIsReadOnceOn32BitAndTwiceOn64BitWindows) {
  // Written before the first Load, so the file is on the disk of both machines. Only the 64-bit
  // run may list it.
  sim.File('C', "Windows/SysWOW64/Tasks/Wow", Utf16File(TaskXml("", Exec("C:\\Tools\\run.exe"))));
  {
    Load(false);
    TTaskSchedulerInvestigate c;
    c.Refresh();
    EXPECT_EQ(With(c, u"Name", u"Updater").size(), 1u);
    EXPECT_TRUE(With(c, u"Name", u"Wow").empty());
  }
  // Load builds the new ScopedMachine before its assignment releases the old one, so without this
  // reset the old one's destructor would run after the new one's constructor.
  machine.reset();
  Load(true);
  ASSERT_TRUE(IsWow64());
  TTaskSchedulerInvestigate c;
  c.Refresh();
  // The mode is global, so Refresh must leave it at 0 again after reading both task folders.
  EXPECT_EQ(GetRedirectorsMode(), 0);
  auto wow = With(c, u"Name", u"Wow");
  // Exactly one item for each name shows that the two passes read different folders. If both
  // passes ended up in the same one, a name would appear twice or not at all.
  ASSERT_EQ(wow.size(), 1u);
  EXPECT_EQ(wow[0]->GetAttrAsInt(u"Is64"), 0);
  auto native = With(c, u"Name", u"Updater");
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(native[0]->GetAttrAsInt(u"Is64"), 1);
  EXPECT_EQ(native[0]->GetAttrAsString(u"Is64txt"), u"x64");
}

TEST_F(TaskSchedulerTest, ClearTaskRegistryRemovesTheTasksCacheEntries) {
  Load();
  TTaskSchedulerInvestigate c;
  const String id = u"{AAAAAAAA-1111-2222-3333-444444444444}";
  const String dup = u"{CCCCCCCC-1111-2222-3333-444444444444}";
  const String other = u"{BBBBBBBB-1111-2222-3333-444444444444}";
  // With blanks and the leading backslash removed, nothing is left of these names, and an empty
  // name below TaskCache\Tree would stand for the whole tree.
  EXPECT_FALSE(c.ClearTaskRegistry(u"  ", false));
  EXPECT_FALSE(c.ClearTaskRegistry(u"\\", false));
  // names that would reach beyond the task's own keys
  for (const char16_t* bad : {u"\\\\", u"Microsoft\\", u"Microsoft\\\\Windows", u"..", u"a\\..\\b"})
    EXPECT_FALSE(c.ClearTaskRegistry(bad, false)) << UTF8Encode(bad);
  // None of the refused names may have removed anything; "Microsoft\" in particular would have
  // taken every task below that folder.
  EXPECT_TRUE(KeyExists(kCacheKey + u"TaskCache\\Tree\\Microsoft"));

  // The leading backslash and the trailing space are dropped, so this names the same task as the
  // Tree key.
  EXPECT_TRUE(c.ClearTaskRegistry(u"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag ", false));
  EXPECT_FALSE(
      KeyExists(kCacheKey + u"TaskCache\\Tree\\Microsoft\\Windows\\Defrag\\ScheduledDefrag"));
  // Only the task's own key and its Sub key go; the folder keys above it stay.
  EXPECT_TRUE(KeyExists(kCacheKey + u"TaskCache\\Tree\\Microsoft\\Windows\\Defrag"));
  // The first id is found through the ID value in Tree, the second through its Path value, which
  // differs in case ("\MICROSOFT\...") and so needs a comparison without case. The cache text
  // creates Tasks, Plain and Boot for the first and Tasks and Logon for the second; the other
  // combinations never existed.
  for (const char16_t* sub : {u"Tasks\\", u"Plain\\", u"Boot\\", u"Logon\\"}) {
    EXPECT_FALSE(KeyExists(kCacheKey + u"TaskCache\\" + sub + id)) << UTF8Encode(sub);
    EXPECT_FALSE(KeyExists(kCacheKey + u"TaskCache\\" + sub + dup)) << UTF8Encode(sub);
  }
  // another task keeps everything
  EXPECT_TRUE(KeyExists(kCacheKey + u"TaskCache\\Tree\\Updater"));
  EXPECT_TRUE(KeyExists(kCacheKey + u"TaskCache\\Tasks\\" + other));
  EXPECT_TRUE(KeyExists(kCacheKey + u"TaskCache\\Plain\\" + other));
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kCacheKey + u"CompatibilityAdapter\\Signatures"));
  // Signature values are named after the task path in lower case, either bare or with ".job.fp"
  // added. Both must go, while the value of the other task stays.
  EXPECT_FALSE(reg.ValueExists(u"microsoft\\windows\\defrag\\scheduleddefrag"));
  EXPECT_FALSE(reg.ValueExists(u"microsoft\\windows\\defrag\\scheduleddefrag.job.fp"));
  EXPECT_TRUE(reg.ValueExists(u"updater.job"));
  // A global again: flags left set by the clean-up would carry over into later registry work.
  EXPECT_EQ(RegDefaultExtAccesFlags, 0u);
}

TEST_F(TaskSchedulerTest, DeletingATaskFileRemovesItAndItsCache) {
  Load();
  TTaskSchedulerInvestigate c;
  c.Refresh();
  auto updater = With(c, u"Name", u"Updater");
  ASSERT_EQ(updater.size(), 1u);
  // DeleteItem returns 0 for success and 1 for failure, and an unknown UID is a failure.
  EXPECT_EQ(c.DeleteItem(u"{no such}"), 1);
  // a path changed to leave the task folder is refused
  const String uid = updater[0]->UID;
  updater[0]->SetAttrAsString(u"Name", u"..\\..\\keep.xml");
  EXPECT_EQ(c.DeleteItem(uid), 1);
  updater[0]->SetAttrAsString(u"Name", u"Updater");
  updater[0]->SetAttrAsString(u"Path", GetWindowsDir());
  EXPECT_EQ(c.DeleteItem(uid), 1);
  EXPECT_TRUE(Exists("Windows/keep.xml"));
  EXPECT_TRUE(Exists("Windows/system32/Tasks/Updater"));

  // With the true path back in place the same item can be deleted, so the two refusals above came
  // from the changed attributes and not from the item itself.
  updater[0]->SetAttrAsString(u"Path", c.RootPath);
  EXPECT_EQ(c.DeleteItem(uid), 0);
  EXPECT_FALSE(Exists("Windows/system32/Tasks/Updater"));
  EXPECT_FALSE(KeyExists(kCacheKey + u"TaskCache\\Tree\\Updater"));
  EXPECT_FALSE(KeyExists(kCacheKey + u"TaskCache\\Plain\\{BBBBBBBB-1111-2222-3333-444444444444}"));
  EXPECT_TRUE(c.Items->GetItemByUID(uid) != nullptr);  // the item stays listed
  EXPECT_EQ(c.DeleteItem(uid), 1);                     // already gone
}

TEST_F(TaskSchedulerTest, DeletingAWorkItem) {
  Load();
  TTaskSchedulerInvestigate c;
  TTaskSchedulerInvestigate fresh;
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttrAsInt(u"Mode", 0);
  item->SetAttrAsString(u"Name", u"Backup.job");
  // Taken before the item moves into the list, because the unique_ptr is empty after that.
  const String uid = item->UID;
  fresh.Items->Add(std::move(item), false);
  EXPECT_EQ(fresh.DeleteItem(uid), 1);  // no scheduler before a refresh

  c.Refresh();
  auto jobs = With(c, u"Name", u"Backup.job");
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(c.DeleteItem(jobs[0]->UID), 0);
  EXPECT_FALSE(Exists("Windows/Tasks/Backup.job"));
  EXPECT_EQ(c.DeleteItem(jobs[0]->UID), 1);  // gone already: the scheduler's error is a failure
  EXPECT_EQ(c.DisableItem(jobs[0]->UID), 1);
  // A Mode that is neither 0 (work item) nor 2 (task file) is refused.
  jobs[0]->SetAttrAsInt(u"Mode", 5);
  EXPECT_EQ(c.DeleteItem(jobs[0]->UID), 1);
}

TEST_F(TaskSchedulerTest, SwitchingTasksOffAndOn) {
  // a task file whose settings switch it off, with a trigger that has an Enabled of its own
  sim.File(
      'C', "Windows/system32/Tasks/Quiet",
      Utf16File("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\">\r\n"
                "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\r\n"
                "  <Settings>\r\n    <Enabled>false</Enabled>\r\n  </Settings>\r\n"
                "  <Actions>" +
                Exec("C:\\Tools\\run.exe") + "</Actions>\r\n</Task>\r\n"));
  Load();
  TTaskSchedulerInvestigate c;
  c.Refresh();
  // Reads a UTF-16 little-endian file as plain text: it skips the two bytes of the byte order
  // mark, then keeps the first byte of each pair, so FF FE 3C 00 gives "<". This works only while
  // the text is ASCII.
  auto taskText = [this](const std::string& rel) {
    std::ifstream f(sim.HostPath('C', rel), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) out += bytes[i];
    return out;
  };

  // a work item: the disabled flag of its file
  auto job = With(c, u"Name", u"Backup.job");
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0]->GetAttrAsInt(u"Enabled"), 1);
  EXPECT_EQ(c.EnableItem(job[0]->UID), 1);  // on already
  EXPECT_EQ(c.DisableItem(job[0]->UID), 0);
  // The item follows the change at once, Enabled and Status alike, without another Refresh.
  EXPECT_EQ(job[0]->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(job[0]->GetAttrAsInt(u"Status"), win::SCHED_S_TASK_DISABLED);
  // Parses the file on disk again, so the check does not rest on the item's attributes, which
  // DisableItem updates itself.
  auto flagsOf = [this]() {
    std::ifstream f(sim.HostPath('C', "Windows/Tasks/Backup.job"), std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    platform::JobFileFacts facts;
    EXPECT_TRUE(
        platform::ParseJobFile(reinterpret_cast<const uint8_t*>(b.data()), b.size(), facts));
    return facts.flags;
  };
  EXPECT_EQ(flagsOf() & win::TASK_FLAG_DISABLED, win::TASK_FLAG_DISABLED);
  // a task file: the Enabled element of its settings, added when missing
  auto updater = With(c, u"Name", u"Updater");
  ASSERT_EQ(updater.size(), 1u);
  EXPECT_EQ(c.DisableItem(updater[0]->UID), 0);
  // TaskXml writes no Settings element, so switching off has to insert both Settings and the
  // Enabled inside it.
  EXPECT_NE(taskText("Windows/system32/Tasks/Updater").find("<Settings><Enabled>false</Enabled>"),
            std::string::npos);
  // both actions of a task follow it
  auto defrag = With(c, u"Name", u"ScheduledDefrag");
  ASSERT_EQ(defrag.size(), 2u);
  // The switch belongs to the file and not to a single action, so disabling through the second
  // item must also update the first.
  EXPECT_EQ(c.DisableItem(defrag[1]->UID), 0);
  EXPECT_EQ(defrag[0]->GetAttrAsInt(u"Enabled"), 0);

  // From here the states come from the files again and no longer from attributes set in memory, so
  // the items are looked up afresh.
  c.Refresh();
  EXPECT_EQ(With(c, u"Name", u"Backup.job")[0]->GetAttrAsInt(u"Enabled"), 0);
  EXPECT_EQ(With(c, u"Name", u"Updater")[0]->GetAttrAsInt(u"Enabled"), 0);
  auto quiet = With(c, u"Name", u"Quiet");
  ASSERT_EQ(quiet.size(), 1u);
  // The trigger's Enabled is true and comes first in the file, so 0 proves that the value was
  // taken from Settings.
  EXPECT_EQ(quiet[0]->GetAttrAsInt(u"Enabled"), 0);

  // and on again; the trigger's own switch stays, the rest of the file too
  EXPECT_EQ(c.EnableItem(With(c, u"Name", u"Backup.job")[0]->UID), 0);
  EXPECT_EQ(flagsOf() & win::TASK_FLAG_DISABLED, 0u);
  EXPECT_EQ(c.EnableItem(quiet[0]->UID), 0);
  const std::string text = taskText("Windows/system32/Tasks/Quiet");
  // Line breaks and indentation must be unchanged: only the word inside the element is replaced
  // and the file is not written out anew from a parsed tree.
  EXPECT_NE(text.find("<Settings>\r\n    <Enabled>true</Enabled>\r\n  </Settings>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<LogonTrigger><Enabled>true</Enabled></LogonTrigger>"), std::string::npos);
  EXPECT_FALSE(Exists("Windows/system32/Tasks/Quiet.qvt-new"));
  c.Refresh();
  EXPECT_EQ(With(c, u"Name", u"Quiet")[0]->GetAttrAsInt(u"Enabled"), 1);
}

TEST_F(TaskSchedulerTest, XMLSection) {
  Load();
  TTaskSchedulerInvestigate c;
  c.Refresh();
  auto updater = With(c, u"Name", u"Updater");
  ASSERT_EQ(updater.size(), 1u);
  // A CheckResult of 0 marks the item as known good, which the report leaves out when its second
  // argument is true.
  updater[0]->SetAttrAsInt(u"CheckResult", 0);
  TStringList lines;
  EXPECT_FALSE(c.CreateXMLReport(lines, true));
  // An opening and a closing line plus one line for each item but the hidden one: five items give
  // 2 + 4 = 6 lines.
  ASSERT_EQ(lines.Count(), c.Items->Count() + 1);  // the known-good item is hidden
  EXPECT_EQ(lines[0], u" <TaskScheduler GoodFilesCount=\"1\">");
  EXPECT_EQ(lines[lines.Count() - 1], u" </TaskScheduler>");
  String jobLine;
  for (int i = 1; i < lines.Count() - 1; ++i)
    if (lines[i].find(u"JobName=\"Backup.job\"") != String::npos) jobLine = lines[i];
  ASSERT_FALSE(jobLine.empty());
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. What stands between the File attribute and the tail checked below is left open.
  EXPECT_EQ(jobLine.rfind(u"  <ITEM File=\"C:\\Tools\\run.exe\"", 0), 0u) << UTF8Encode(jobLine);
  const String tail =
      u" JobName=\"Backup.job\" Status=\"" + IntToStr(win::SCHED_S_TASK_HAS_NOT_RUN) +
      u"\" Enabled=\"1\" SHPath=\"" + GetWindowsDir() +
      u"Tasks\\\" FullCmd=\"/backup\" TaskMode=\"0\" WorkingDirectory=\"C:\\Tools\" />";
  EXPECT_NE(jobLine.find(tail), String::npos) << UTF8Encode(jobLine);
  for (int i = 1; i < lines.Count() - 1; ++i)
    EXPECT_EQ(lines[i].find(u"JobName=\"Updater\""), String::npos);
}

TEST_F(TaskSchedulerTest, HTMLTable) {
  Load();
  TTaskSchedulerInvestigate c;
  c.Refresh();
  auto updater = With(c, u"Name", u"Updater");
  ASSERT_EQ(updater.size(), 1u);
  updater[0]->SetAttrAsInt(u"CheckResult", 0);
  // Markup in the description must reach the page escaped; the row is checked for "&lt;b&gt;"
  // further down.
  updater[0]->SetAttrAsString(u"Descr", u"<b>Updater</b>");
  HTMLScriptLinks = true;
  TStringList h;
  // With false the known-good item is still listed, in HTMLGoodColor, so that its row can be
  // examined.
  EXPECT_FALSE(c.CreateHTMLReport(h, false));
  // table, header row, 7 header cells, the rows, the count row, the end
  ASSERT_EQ(h.Count(), 2 + 7 + c.Items->Count() + 2);
  // Entries 0 and 1 are the table and the header row, 2 to 8 the header cells, so the item rows
  // start at 9 and stop before the last two entries.
  EXPECT_EQ(h[2], HTMLHeaderCell(TranslateStr(u"$QVT0307")));
  EXPECT_EQ(h[8], HTMLHeaderCell(TranslateStr(u"$QVT0351")));
  String row;
  for (int i = 9; i < h.Count() - 2; ++i)
    if (h[i].find(u"<TD>Updater") != String::npos) row = h[i];
  EXPECT_EQ(row.rfind(u"<TR bgColor=" + HTMLGoodColor + u"><TD>C:\\Tools\\run.exe<br>", 0), 0u)
      << UTF8Encode(row);
  EXPECT_NE(row.find(u"add_scr_db("), String::npos);  // links by the flags 1, 2 and 8
  EXPECT_EQ(row.find(u"add_scr_t("), String::npos);
  EXPECT_NE(row.find(u"<TD>x32<TD>Updater<br><font size=-2>"), String::npos) << UTF8Encode(row);
  EXPECT_NE(row.find(u"del_ts("), String::npos);
  EXPECT_NE(row.find(u"<TD>&lt;b&gt;Updater&lt;/b&gt;<TD>&nbsp;<TD>" + c.RootPath +
                     u"<TD>run.exe /update<br>WorkingDirectory=C:\\Tools"),
            String::npos)
      << UTF8Encode(row);
  // The second number counts the known-good items, and it is given although the item is shown in
  // this table.
  EXPECT_EQ(h[h.Count() - 2],
            u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=7>" +
                TranslateStr(u" $QVT0541 - " + IntToStr(c.Items->Count()) + u", $QVT0586 - 1"));
  EXPECT_EQ(h[h.Count() - 1], u"</TABLE>");
  TStringList hidden;
  c.CreateHTMLReport(hidden, true);
  EXPECT_EQ(hidden.Count(), h.Count() - 1);
}

TEST(TaskSchedulerImage, AnOfflineImageIsReadAndCleanedInItsHives) {
  testsupport::TempDir dir;
  // The image fixture takes paths with the short root name, so neither kCache nor kCacheKey alone
  // would do.
  const String cache = u"HKLM\\" + kCacheKey + u"TaskCache\\";
  const String id = u"{DDDDDDDD-1111-2222-3333-444444444444}";
  // Declared outside the block because the image is opened again by this path once the first
  // machine is gone.
  std::string root;
  {
    // The inner block ends the first machine's life before the checks that follow, which load the
    // image anew and so see only what was saved to it.
    testsupport::ImageFixture img(dir / "img");
    img.File("Windows/System32/Tasks/Evil", Utf16File(TaskXml("", Exec("C:\\Evil\\evil.exe"))));
    img.File("Windows/Tasks/old.job", Job(u"C:\\Evil\\old.exe", u"", u""));
    img.File("Evil/evil.exe", "MZ evil");
    // This ID and the Tasks key of the same name are the link that the clean-up follows. Keep has
    // an ID of its own and must come through untouched.
    img.Text(cache + u"Tree\\Evil", u"ID", id);
    img.Text(cache + u"Tasks\\" + id, u"Path", u"\\Evil");
    img.Text(cache + u"Tree\\Keep", u"ID", u"{EEEEEEEE-1111-2222-3333-444444444444}");
    root = img.root();
    testsupport::ScopedMachine machine(img.Load());
    const testsupport::ScopedProgramFolder program(dir / "program");
    InitSystemFolders();
    TTaskSchedulerInvestigate c;
    c.Refresh();
    TInvestigateItem* evil = nullptr;
    for (int i = 0; i < c.Items->Count(); ++i)
      if (c.Items->Items(i)->GetAttrAsString(u"Name") == u"Evil") evil = c.Items->Items(i);
    ASSERT_NE(evil, nullptr);
    EXPECT_EQ(evil->GetAttrAsString(u"BinFile"), u"C:\\Evil\\evil.exe");
    EXPECT_EQ(evil->GetAttrAsInt(u"BinFileExists"), 1);
    bool job = false;
    for (int i = 0; i < c.Items->Count(); ++i)
      job = job || c.Items->Items(i)->GetAttrAsString(u"Name") == u"old.job";
    EXPECT_TRUE(job);
    // One call must remove both the task file from the image and its two cache keys from the hive.
    EXPECT_EQ(c.DeleteItem(evil->UID), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/Windows/System32/Tasks/Evil"));
  // the hive was written back: the task's cache entries are gone, the others stay
  testsupport::ScopedMachine again(platform::LoadMachine(root));
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists(kCacheKey + u"TaskCache\\Tree\\Evil"));
  EXPECT_FALSE(reg.KeyExists(kCacheKey + u"TaskCache\\Tasks\\" + id));
  EXPECT_TRUE(reg.KeyExists(kCacheKey + u"TaskCache\\Tree\\Keep"));
}
