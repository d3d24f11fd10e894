#pragma once
// The Task Scheduler 1.0 interfaces (mstask): ITaskScheduler, IEnumWorkItems and ITask over the
// work items of the current machine, the ".job" files in the Windows folder's "Tasks" folder.
// Names of work items are bare file names: a name that would leave that folder is refused.
// Also the reader of the ".job" layout (fixed section, then the counted UTF-16 strings), bounded
// by the file's size: a damaged file is refused with ERROR_INVALID_DATA.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WinCom.h"
#include "platform/WinTypes.h"
#include "rtl/Guid.h"
#include "rtl/RtlTypes.h"

namespace win {

// Status codes of a work item.
constexpr HRESULT SCHED_S_TASK_READY = 0x00041300;
constexpr HRESULT SCHED_S_TASK_RUNNING = 0x00041301;
constexpr HRESULT SCHED_S_TASK_DISABLED = 0x00041302;
constexpr HRESULT SCHED_S_TASK_HAS_NOT_RUN = 0x00041303;
constexpr HRESULT SCHED_S_TASK_NO_MORE_RUNS = 0x00041304;
constexpr HRESULT SCHED_S_TASK_NOT_SCHEDULED = 0x00041305;
constexpr HRESULT SCHED_S_TASK_TERMINATED = 0x00041306;
constexpr HRESULT SCHED_S_TASK_NO_VALID_TRIGGERS = 0x00041307;

// Work item flags.
constexpr DWORD TASK_FLAG_INTERACTIVE = 0x1;
constexpr DWORD TASK_FLAG_DELETE_WHEN_DONE = 0x2;
constexpr DWORD TASK_FLAG_DISABLED = 0x4;

extern const TGUID CLSID_CTaskScheduler;
extern const TGUID IID_ITaskScheduler;
extern const TGUID IID_ITask;

// One work item, read when it was activated.
class ITask {
 public:
  virtual ~ITask() = default;
  virtual HRESULT GetApplicationName(String& ppwszApplicationName) = 0;
  virtual HRESULT GetParameters(String& ppwszParameters) = 0;
  virtual HRESULT GetWorkingDirectory(String& ppwszWorkingDirectory) = 0;
  virtual HRESULT GetComment(String& ppwszComment) = 0;
  virtual HRESULT GetCreator(String& ppwszCreator) = 0;
  // SCHED_S_TASK_DISABLED for a disabled item, else the status the file holds.
  virtual HRESULT GetStatus(HRESULT* phrStatus) = 0;
  virtual HRESULT GetFlags(DWORD* pdwFlags) = 0;
  virtual HRESULT GetExitCode(DWORD* pdwExitCode) = 0;
  // The flags kept for the next Save (TASK_FLAG_DISABLED switches the item off).
  virtual HRESULT SetFlags(DWORD dwFlags) = 0;
  // Writes what was set back to the item's file (IPersistFile::Save(nullptr, TRUE) of the
  // work item): only the flags change, the rest of the file stays as it is; never through a
  // link; a file that no longer reads as a work item is refused with ERROR_INVALID_DATA.
  virtual HRESULT Save() = 0;
};

// The names of the work items, in name order (without case).
class IEnumWorkItems {
 public:
  virtual ~IEnumWorkItems() = default;
  // Up to celt names appended to rgpwszNames; S_OK when celt were given, S_FALSE when fewer.
  virtual HRESULT Next(ULONG celt, std::vector<String>& rgpwszNames, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
};

class ITaskScheduler {
 public:
  virtual ~ITaskScheduler() = default;
  virtual HRESULT Enum(std::unique_ptr<IEnumWorkItems>& ppEnumWorkItems) = 0;
  // riid must be IID_ITask. The name with or without ".job"; a name holding a path separator, a
  // drive colon or only dots is E_INVALIDARG; a missing item is HRESULT_FROM_WIN32(2), a damaged
  // one HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
  virtual HRESULT Activate(LPCWSTR pwszName, const TGUID& riid, std::unique_ptr<ITask>& ppUnk) = 0;
  // Deletes the item's file; names are checked as by Activate.
  virtual HRESULT Delete(LPCWSTR pwszName) = 0;
};

// CoCreateInstance for the Task Scheduler class: REGDB_E_CLASSNOTREG for another class,
// E_NOINTERFACE for another interface.
HRESULT CoCreateInstance(const TGUID& rclsid, void* pUnkOuter, DWORD dwClsContext,
                         const TGUID& riid, std::unique_ptr<ITaskScheduler>& ppv);

}  // namespace win

namespace platform {

// What a ".job" file holds (the fields the interfaces answer).
struct JobFileFacts {
  uint16_t productVersion = 0;
  uint16_t fileVersion = 1;
  TGUID jobId;
  uint32_t priority = 0;
  uint32_t maxRunTime = 0;
  uint32_t exitCode = 0;
  int32_t status = 0;
  uint32_t flags = 0;
  String applicationName;
  String parameters;
  String workingDirectory;
  String author;
  String comment;
};

// The largest ".job" file read.
constexpr size_t kMaxJobFileSize = 1 << 20;

// Reads the layout; false (facts unspecified) when the bytes are short, a count runs past the end
// or the file version is not 1.
bool ParseJobFile(const uint8_t* data, size_t size, JobFileFacts& facts);
// The layout of facts (no triggers, no user data): what ParseJobFile reads back.
std::vector<uint8_t> BuildJobFile(const JobFileFacts& facts);

// The folder of the work items: the Windows folder + "\Tasks\".
String TaskSchedulerFolder();
// A work item's name as a file name ("x" gives "x.job"); empty when the name is refused.
String JobFileName(const String& name);

}  // namespace platform
