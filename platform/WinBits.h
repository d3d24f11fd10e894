#pragma once
// The Background Intelligent Transfer Service as its COM server shows it to a client: the manager
// (CLSID_BackgroundCopyManager) with its job enumeration, the jobs (IBackgroundCopyJob and the
// notification command line of IBackgroundCopyJob2) and their files. Interfaces are handed out
// as owned objects and texts as String, where the COM originals use reference counts and task
// allocator strings. Only simulated machines run the service (machine.ini, README.md); on the
// host and on images the class is not registered.

#include <cstdint>
#include <memory>

#include "platform/WinCom.h"
#include "platform/WinTypes.h"
#include "rtl/Guid.h"
#include "rtl/RtlTypes.h"

namespace win {

constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);

// The text Windows gives for an HRESULT ("Class not registered", ...; else "Error 0x<hex>").
String ComErrorMessage(HRESULT hr);

extern const TGUID CLSID_BackgroundCopyManager;  // {4991D34B-80A1-4291-83B6-3328366B9097}
extern const TGUID IID_IBackgroundCopyManager;   // {5CE34C0D-0DC9-4C1F-897C-DAA1B78CEE7C}
extern const TGUID IID_IBackgroundCopyJob2;      // {54B50739-686F-45EB-9DFF-D6A9A0FAA9AF}

enum BG_JOB_STATE : uint32_t {
  BG_JOB_STATE_QUEUED = 0,
  BG_JOB_STATE_CONNECTING = 1,
  BG_JOB_STATE_TRANSFERRING = 2,
  BG_JOB_STATE_SUSPENDED = 3,
  BG_JOB_STATE_ERROR = 4,
  BG_JOB_STATE_TRANSIENT_ERROR = 5,
  BG_JOB_STATE_TRANSFERRED = 6,
  BG_JOB_STATE_ACKNOWLEDGED = 7,
  BG_JOB_STATE_CANCELLED = 8
};

struct BG_JOB_TIMES {
  FILETIME CreationTime;
  FILETIME ModificationTime;
  FILETIME TransferCompletionTime;
};

constexpr DWORD BG_JOB_ENUM_ALL_USERS = 0x0001;

class IBackgroundCopyFile {
 public:
  virtual ~IBackgroundCopyFile() = default;
  virtual HRESULT GetLocalName(String& pVal) = 0;
  virtual HRESULT GetRemoteName(String& pVal) = 0;
};

class IEnumBackgroundCopyFiles {
 public:
  virtual ~IEnumBackgroundCopyFiles() = default;
  virtual HRESULT GetCount(ULONG* puCount) = 0;
  // One file at a time (celt 1): S_OK with the file, S_FALSE at the end.
  virtual HRESULT Next(ULONG celt, std::unique_ptr<IBackgroundCopyFile>& rgelt,
                       ULONG* pceltFetched) = 0;
};

class IBackgroundCopyJob2 {
 public:
  virtual ~IBackgroundCopyJob2() = default;
  // The program and the parameters BITS runs when the job completes (both empty when unset).
  virtual HRESULT GetNotifyCmdLine(String& pProgram, String& pParameters) = 0;
};

class IBackgroundCopyJob {
 public:
  virtual ~IBackgroundCopyJob() = default;
  virtual HRESULT GetId(TGUID* pVal) = 0;
  virtual HRESULT GetDisplayName(String& pVal) = 0;
  virtual HRESULT GetDescription(String& pVal) = 0;
  virtual HRESULT GetOwner(String& pVal) = 0;  // the owner's SID text
  virtual HRESULT GetState(BG_JOB_STATE* pVal) = 0;
  virtual HRESULT GetTimes(BG_JOB_TIMES* pVal) = 0;
  virtual HRESULT EnumFiles(std::unique_ptr<IEnumBackgroundCopyFiles>& pEnum) = 0;
  // IID_IBackgroundCopyJob2: the job's second interface, valid while the job lives (not owned).
  virtual HRESULT QueryInterface(const TGUID& riid, IBackgroundCopyJob2** ppvObject) = 0;
};

class IEnumBackgroundCopyJobs {
 public:
  virtual ~IEnumBackgroundCopyJobs() = default;
  virtual HRESULT GetCount(ULONG* puCount) = 0;
  virtual HRESULT Next(ULONG celt, std::unique_ptr<IBackgroundCopyJob>& rgelt,
                       ULONG* pceltFetched) = 0;
};

class IBackgroundCopyManager {
 public:
  virtual ~IBackgroundCopyManager() = default;
  // dwFlags 0: the jobs of the current user; BG_JOB_ENUM_ALL_USERS: every user's jobs, which
  // needs an elevated administrator (else E_ACCESSDENIED).
  virtual HRESULT EnumJobs(DWORD dwFlags, std::unique_ptr<IEnumBackgroundCopyJobs>& ppEnum) = 0;
};

// CoCreateInstance of CLSID_BackgroundCopyManager for IID_IBackgroundCopyManager on the local
// server: REGDB_E_CLASSNOTREG where the machine has no BITS (or for another class), E_NOINTERFACE
// for another interface, HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED) when the service cannot run.
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
HRESULT CoCreateInstance(const TGUID& rclsid, void* pUnkOuter, DWORD dwClsContext,
                         const TGUID& riid, std::unique_ptr<IBackgroundCopyManager>& ppv);

}  // namespace win
