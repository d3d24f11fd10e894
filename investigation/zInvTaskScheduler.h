#pragma once
// The scheduled tasks collector: the Task Scheduler 1.0 work items (".job" jobs, through the Task
// Scheduler interface) and the task definition files (XML) below the system folder's "Tasks\"
// folder, one item per program file a task starts; deletion of a task with its entries in the
// Task Scheduler's registry cache.

#include <memory>

#include "investigation/zInvestigate.h"
#include "platform/WinCom.h"
#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {
class ITaskScheduler;
}
class TXMLToken;

// Item modes.
constexpr Integer TASK_MODE_JOB = 0;   // a Task Scheduler 1.0 work item
constexpr Integer TASK_MODE_FILE = 2;  // a task definition file

class TTaskSchedulerInvestigate : public TBaseInvestigate {
 public:
  TTaskSchedulerInvestigate();
  ~TTaskSchedulerInvestigate() override;

  // The task definition folder: the system folder + "Tasks\" (set by Refresh).
  String RootPath;

  bool Refresh() override;
  // Mode 0: the work item through the scheduler (its result code); mode 2: the file (with the
  // reboot fallback), then its registry cache entries. Either file goes only once a copy of it is
  // in the quarantine. 1 for an unknown item, a missing mode, a file that does not lie below
  // RootPath, or one that was not copied.
  Integer DeleteItem(const String& AItemUID) override;
  TDeleteTarget DeleteItemTarget(const String& AItemUID) override;
  // Switches the task off or on: mode 0 through the work item's disabled flag, mode 2 through
  // the Enabled element of the task file's Settings (the file below RootPath, rewritten whole,
  // never through a link). Every item of the task follows. 1 for an unknown item, one without
  // Enabled or BinFile, one in the asked state already, or a change that failed.
  Integer EnableItem(const String& AItemUID) override;
  Integer DisableItem(const String& AItemUID) override;
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

  // The registry cache entries of the item's task (its FullName, in its view).
  bool ClearTaskRegistry(const String& AItemUID);
  // Removes the task's entries from the Task Scheduler's registry cache under
  // HKEY_LOCAL_MACHINE (the 64-bit view with x64Mode). False for an empty name, or a name with an
  // empty, "." or ".." part (such a name would reach beyond the task's own keys).
  bool ClearTaskRegistry(const String& AJobFullName, bool x64Mode);

 private:
  // 0 when the Task Scheduler service runs afterwards, else a Windows error code.
  win::DWORD StartTaskScheduler();
  win::HRESULT CreateScheduler();
  void ListJobs();
  void ScanTaskFiles();
  void ScanTaskFolder(const String& AFolder, int ADepth);
  void ParseTaskFile(const String& AFolder, const String& AName);
  static String XMLChildText(const TXMLToken* AToken, const String& AName);
  Integer SwitchTask(const String& AItemUID, bool AEnable);
  bool SwitchJob(const String& AName, bool AEnable, Integer& AStatus);
  // The task file of a mode-2 item when it lies below RootPath; empty otherwise.
  String TaskFileOf(const TInvestigateItem& AItem) const;
  // The file of a work item (mode 0) of the Windows folder's "Tasks\"; empty for a name that is
  // no plain file name.
  static String JobFileOf(const TInvestigateItem& AItem);

  std::unique_ptr<win::ITaskScheduler> SchedulingAgent;
};
