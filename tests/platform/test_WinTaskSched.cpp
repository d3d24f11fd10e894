// The Task Scheduler 1.0 stand-in: the ".job" layout read bounded, the work items of the Windows
// folder's Tasks folder, and names that may not leave that folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/WinFile.h"
#include "platform/WinTaskSched.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

// Tests the job file format and the scheduler that serves such files. SampleFacts supplies one
// filled-in record, Bytes turns it into file content, and the tests parse it back, damage it at
// known offsets or place it on a simulated disk. The scheduler tests share a fixture that writes
// valid, disabled, damaged and misplaced items before loading the machine, then reach them through
// CoCreateInstance and the scheduler's Enum, Activate and Delete.
platform::JobFileFacts SampleFacts() {
  platform::JobFileFacts f;
  f.productVersion = 0x0600;
  f.jobId = StringToGUID(u"{11111111-2222-3333-4444-555555555555}");
  f.status = win::SCHED_S_TASK_READY;
  f.exitCode = 7;
  f.applicationName = u"C:\\Tools\\run.exe";
  f.parameters = u"/quiet \"x y\"";
  f.workingDirectory = u"C:\\Tools";
  f.author = u"Админ";
  f.comment = u"";
  return f;
}

std::string Bytes(const platform::JobFileFacts& f) {
  const std::vector<uint8_t> b = platform::BuildJobFile(f);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(JobFile, LayoutRoundTripsAndEveryShortPrefixIsRefused) {
  const platform::JobFileFacts f = SampleFacts();
  const std::vector<uint8_t> b = platform::BuildJobFile(f);
  platform::JobFileFacts r;
  ASSERT_TRUE(platform::ParseJobFile(b.data(), b.size(), r));
  EXPECT_EQ(r.productVersion, 0x0600);
  EXPECT_EQ(r.jobId, f.jobId);
  EXPECT_EQ(r.status, win::SCHED_S_TASK_READY);
  EXPECT_EQ(r.exitCode, 7u);
  EXPECT_EQ(r.applicationName, f.applicationName);
  EXPECT_EQ(r.parameters, f.parameters);
  EXPECT_EQ(r.workingDirectory, f.workingDirectory);
  EXPECT_EQ(r.author, f.author);
  EXPECT_EQ(r.comment, u"");
  // the strings end 6 bytes before the end (user data, reserved data, trigger count)
  for (size_t n = 0; n + 6 < b.size(); ++n)
    EXPECT_FALSE(platform::ParseJobFile(b.data(), n, r)) << n;
  EXPECT_FALSE(platform::ParseJobFile(nullptr, 0, r));
}

TEST(JobFile, DamagedFieldsAreRefused) {
  const std::vector<uint8_t> good = platform::BuildJobFile(SampleFacts());
  platform::JobFileFacts r;
  {
    auto b = good;
    PutLE16(&b[2], 2);  // file version
    EXPECT_FALSE(platform::ParseJobFile(b.data(), b.size(), r));
  }
  // The count lies at offset 70 in a built file. The offsets 0, 20, 67 and 69 fall before it, 20
  // being the offset field itself, and 0xFFFF points far past the end; the parser must refuse them
  // rather than read a count from the wrong bytes.
  for (uint16_t offset : {0, 20, 67, 69, 0xFFFF}) {
    auto b = good;
    PutLE16(&b[20], offset);  // where the application name's count lies
    EXPECT_FALSE(platform::ParseJobFile(b.data(), b.size(), r)) << offset;
  }
  {
    auto b = good;
    PutLE16(&b[70], 0xFFFF);  // a count far past the end
    EXPECT_FALSE(platform::ParseJobFile(b.data(), b.size(), r));
  }
}

TEST(JobFile, NamesStayInTheTasksFolder) {
  EXPECT_EQ(platform::JobFileName(u"Backup"), u"Backup.job");
  // An existing suffix is recognised without regard to case and keeps its spelling, while any
  // other extension counts as part of the name and gets .job added.
  EXPECT_EQ(platform::JobFileName(u"Backup.JOB"), u"Backup.JOB");
  EXPECT_EQ(platform::JobFileName(u"a.b"), u"a.b.job");
  // Covers the ways a name could leave or blur the folder: dots and spaces alone, both slashes, a
  // drive colon, wildcards and control characters.
  for (const char16_t* bad :
       {u"", u"..", u". .", u"..\\x.job", u"a/b", u"C:x.job", u"\\x", u"*.job", u"a?.job", u"a\tb"})
    EXPECT_EQ(platform::JobFileName(bad), u"") << UTF8Encode(bad);
}

class TaskSchedulerTest : public ::testing::Test {
 protected:
  TaskSchedulerTest() : sim(dir / "m") {
    sim.File('C', "Windows/Tasks/Backup.job", Bytes(SampleFacts()));
    platform::JobFileFacts off = SampleFacts();
    // The stored status stays SCHED_S_TASK_READY, so GetStatus must let this flag win over it.
    off.flags = win::TASK_FLAG_DISABLED;
    off.applicationName = u"C:\\Off\\off.exe";
    sim.File('C', "Windows/Tasks/alpha.job", Bytes(off));
    // These 47 bytes end before offset 70, where a built job file keeps its application name's
    // count. Enum still lists the item; only Activate refuses it.
    sim.File('C', "Windows/Tasks/broken.job", "not a job file at all, only text bytes here....");
    sim.File('C', "Windows/Tasks/notes.txt", "x");
    sim.Folder('C', "Windows/Tasks/folder.job");
    sim.File('C', "Windows/keep.job", Bytes(SampleFacts()));
    // Loaded last, once the files exist; held by pointer because ScopedMachine is built in the
    // constructor's body instead of its initialiser list.
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
  }
  bool Exists(const std::string& rel) { return std::filesystem::exists(sim.HostPath('C', rel)); }
  std::unique_ptr<win::ITaskScheduler> Create() {
    std::unique_ptr<win::ITaskScheduler> s;
    EXPECT_EQ(win::CoCreateInstance(win::CLSID_CTaskScheduler, nullptr, win::CLSCTX_INPROC_SERVER,
                                    win::IID_ITaskScheduler, s),
              win::S_OK);
    return s;
  }
  // Members are destroyed in reverse, so the machine goes first and the temporary folder last; sim
  // also needs dir constructed before it.
  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
};

TEST_F(TaskSchedulerTest, CreationChecksClassAndInterface) {
  std::unique_ptr<win::ITaskScheduler> s;
  EXPECT_EQ(win::CoCreateInstance(win::IID_ITask, nullptr, 1, win::IID_ITaskScheduler, s),
            win::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(win::CoCreateInstance(win::CLSID_CTaskScheduler, nullptr, 1, win::IID_ITask, s),
            win::E_NOINTERFACE);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(platform::TaskSchedulerFolder(), u"C:\\Windows\\Tasks\\");
}

TEST_F(TaskSchedulerTest, EnumeratesJobFilesInNameOrder) {
  auto s = Create();
  ASSERT_TRUE(s);
  std::unique_ptr<win::IEnumWorkItems> e;
  ASSERT_EQ(s->Enum(e), win::S_OK);
  std::vector<String> names;
  win::ULONG fetched = 0;
  // Next appends to names, so stepping one at a time collects all three; the call past the last
  // item sets fetched to 0 and ends the loop.
  while (e->Next(1, names, &fetched) == win::S_OK && fetched == 1) {
  }
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(names.size(), 3u);
  // Case is ignored in the order: by character code B (66) would come before a (97).
  EXPECT_EQ(names[0], u"alpha.job");
  EXPECT_EQ(names[1], u"Backup.job");
  EXPECT_EQ(names[2], u"broken.job");
  e->Reset();
  std::vector<String> two;
  // Asking for 5 with 3 left gives S_FALSE, though the 3 items are still delivered.
  EXPECT_EQ(e->Next(5, two, &fetched), win::S_FALSE);
  EXPECT_EQ(fetched, 3u);
}

TEST_F(TaskSchedulerTest, ActivateReadsTheItemOrSaysWhyNot) {
  auto s = Create();
  std::unique_ptr<win::ITask> t;
  ASSERT_EQ(s->Activate(u"Backup", win::IID_ITask, t), win::S_OK);
  String text;
  t->GetApplicationName(text);
  EXPECT_EQ(text, u"C:\\Tools\\run.exe");
  t->GetParameters(text);
  EXPECT_EQ(text, u"/quiet \"x y\"");
  t->GetWorkingDirectory(text);
  EXPECT_EQ(text, u"C:\\Tools");
  win::HRESULT status = 0;
  t->GetStatus(&status);
  EXPECT_EQ(status, win::SCHED_S_TASK_READY);

  ASSERT_EQ(s->Activate(u"ALPHA.job", win::IID_ITask, t), win::S_OK);
  t->GetStatus(&status);
  EXPECT_EQ(status, win::SCHED_S_TASK_DISABLED);

  EXPECT_EQ(s->Activate(u"broken.job", win::IID_ITask, t),
            win::HRESULT_FROM_WIN32(win::ERROR_INVALID_DATA));
  // t held the task of alpha.job until now, so a failed Activate clears the caller's pointer.
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(s->Activate(u"missing.job", win::IID_ITask, t),
            win::HRESULT_FROM_WIN32(win::ERROR_FILE_NOT_FOUND));
  // Windows\keep.job exists and holds a valid job, so the refusal is about the name, not a missing
  // file.
  EXPECT_EQ(s->Activate(u"..\\keep.job", win::IID_ITask, t), win::E_INVALIDARG);
  EXPECT_EQ(s->Activate(u"Backup", win::IID_ITaskScheduler, t), win::E_NOINTERFACE);
}

TEST_F(TaskSchedulerTest, DeleteRemovesOnlyFilesOfTheFolder) {
  auto s = Create();
  EXPECT_EQ(s->Delete(u"..\\keep.job"), win::E_INVALIDARG);
  EXPECT_EQ(s->Delete(u"../keep"), win::E_INVALIDARG);
  EXPECT_EQ(s->Delete(u"C:\\Windows\\keep.job"), win::E_INVALIDARG);
  EXPECT_TRUE(Exists("Windows/keep.job"));
  EXPECT_EQ(s->Delete(u"backup"), win::S_OK);
  EXPECT_FALSE(Exists("Windows/Tasks/Backup.job"));
  EXPECT_EQ(s->Delete(u"backup"), win::HRESULT_FROM_WIN32(win::ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Exists("Windows/Tasks/notes.txt"));
}
