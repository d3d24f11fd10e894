/*
 * Turns the BitsJob sections of machine.ini into jobs that a client can walk through the BITS
 * interfaces. CoCreateInstance parses every job once into plain SimJob values and gives them to
 * the manager; EnumJobs copies those the caller may see into an enumerator, whose Next wraps one
 * copy per call in a job object, and EnumFiles does the same for files. As each stage owns its
 * copy, an object stays usable after the one that produced it is gone. The pointer from
 * QueryInterface is the exception, as it points into the job object itself.
 */
#include "platform/WinBits.h"

#include <utility>
#include <vector>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimIni.h"
#include "platform/WinSvc.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

namespace win {

const TGUID CLSID_BackgroundCopyManager = StringToGUID(u"{4991D34B-80A1-4291-83B6-3328366B9097}");
const TGUID IID_IBackgroundCopyManager = StringToGUID(u"{5CE34C0D-0DC9-4C1F-897C-DAA1B78CEE7C}");
const TGUID IID_IBackgroundCopyJob2 = StringToGUID(u"{54B50739-686F-45EB-9DFF-D6A9A0FAA9AF}");

namespace {

struct SimFile {
  String local, remote;
};

// One job as machine.ini describes it.
struct SimJob {
  TGUID id = GUID_NULL;
  String displayName, description, owner;
  BG_JOB_STATE state = BG_JOB_STATE_QUEUED;
  BG_JOB_TIMES times{};
  String notifyProgram, notifyParameters;
  bool hasJob2 = true;
  std::vector<SimFile> files;
  // Holds the query names the getters pass to Fails, such as Id, Times, Files or NotifyCmdLine.
  // These are not always the ini keys: Times covers all three time keys.
  std::vector<String> failing;  // queries that answer E_FAIL

  bool Fails(StringView query) const {
    for (const String& f : failing)
      if (platform::SameName(f, query)) return true;
    return false;
  }
};

// The name must be longer than the prefix, so a section called just "BitsJob." is no job.
bool Prefixed(const String& name, StringView prefix) {
  return name.size() > prefix.size() &&
         platform::SameName(StringView(name).substr(0, prefix.size()), prefix);
}

String Get(const platform::SimIni::Section& s, StringView key) {
  String v;
  platform::SimIni::Get(s, key, v);
  return Trim(v);
}

// A missing or unreadable time leaves the FILETIME as it was constructed; no error is reported.
FILETIME TimeOf(const platform::SimIni::Section& s, StringView key) {
  FILETIME ft;
  TDateTime dt = 0;
  const String text = Get(s, key);
  if (!text.empty() && TryStrToDateTime(text, dt)) {
    const UInt64 v = DateTimeToFileTime(dt);
    // FILETIME holds the 64-bit tick count as two 32-bit halves, low and high.
    ft.dwLowDateTime = DWORD(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(v >> 32);
  }
  return ft;
}

// Accepts a state by name or by number: "ERROR" and "4" both give BG_JOB_STATE_ERROR. Anything
// else, such as an empty text or "9", falls back to QUEUED.
BG_JOB_STATE StateOf(const String& text) {
  // The array index is cast to the state, so the order must match the values of BG_JOB_STATE.
  static const char16_t* const kNames[] = {u"QUEUED",      u"CONNECTING",   u"TRANSFERRING",
                                           u"SUSPENDED",   u"ERROR",        u"TRANSIENT_ERROR",
                                           u"TRANSFERRED", u"ACKNOWLEDGED", u"CANCELLED"};
  for (uint32_t i = 0; i < 9; ++i)
    if (platform::SameName(text, kNames[i])) return BG_JOB_STATE(i);
  int64_t n = 0;
  if (platform::SimIni::ParseNumber(text, n) && n >= 0 && n <= 8) return BG_JOB_STATE(n);
  return BG_JOB_STATE_QUEUED;
}

std::vector<SimJob> JobsOf(const platform::SimIni& ini) {
  std::vector<SimJob> out;
  for (const auto& s : ini.Sections()) {
    if (!Prefixed(s.name, u"BitsJob.")) continue;
    SimJob j;
    // Parsed into a separate variable so that a missing or malformed ID leaves the job's id at
    // GUID_NULL.
    TGUID g;
    if (TryStringToGUID(Get(s, u"ID"), g)) j.id = g;
    j.displayName = Get(s, u"DisplayName");
    j.description = Get(s, u"Description");
    j.owner = Get(s, u"Owner");
    // A job without an owner goes to the current user, so EnumJobs lists it without the all-users
    // flag.
    if (j.owner.empty()) j.owner = platform::ProcessToken().userSid;
    j.state = StateOf(Get(s, u"State"));
    j.times.CreationTime = TimeOf(s, u"CreationTime");
    j.times.ModificationTime = TimeOf(s, u"ModificationTime");
    j.times.TransferCompletionTime = TimeOf(s, u"TransferCompletionTime");
    j.notifyProgram = Get(s, u"NotifyProgram");
    j.notifyParameters = Get(s, u"NotifyParameters");
    // The key is a negation: a non-zero NoJob2 makes QueryInterface answer E_NOINTERFACE.
    j.hasJob2 = platform::SimIni::Num(s, u"NoJob2", 0) == 0;
    // Files are numbered from 1 and the first gap ends the list: with File1 and File3 present,
    // File3 is never read. One of the two keys is enough for an entry; the other name then stays
    // empty.
    for (int n = 1;; ++n) {
      const String key = u"File" + IntToStr(n);
      String local, remote;
      const bool hasLocal = platform::SimIni::Get(s, key + u".Local", local);
      const bool hasRemote = platform::SimIni::Get(s, key + u".Remote", remote);
      if (!hasLocal && !hasRemote) break;
      j.files.push_back({Trim(local), Trim(remote)});
    }
    // Splits the comma list and drops blank parts: "State, ,Times" gives State and Times. Without
    // a comma, find returns npos, substr takes the whole rest and the loop ends after that part.
    String fail = Get(s, u"Fail");
    while (!fail.empty()) {
      const size_t comma = fail.find(u',');
      const String part = Trim(fail.substr(0, comma));
      if (!part.empty()) j.failing.push_back(part);
      if (comma == String::npos) break;
      fail = fail.substr(comma + 1);
    }
    out.push_back(std::move(j));
  }
  return out;
}

class SimCopyFile : public IBackgroundCopyFile {
 public:
  explicit SimCopyFile(SimFile f) : f_(std::move(f)) {}
  HRESULT GetLocalName(String& pVal) override {
    pVal = f_.local;
    return S_OK;
  }
  HRESULT GetRemoteName(String& pVal) override {
    pVal = f_.remote;
    return S_OK;
  }

 private:
  SimFile f_;
};

class SimEnumFiles : public IEnumBackgroundCopyFiles {
 public:
  explicit SimEnumFiles(std::vector<SimFile> files) : files_(std::move(files)) {}
  HRESULT GetCount(ULONG* puCount) override {
    if (!puCount) return E_POINTER;
    *puCount = ULONG(files_.size());
    return S_OK;
  }
  // Walks forward one entry per call with no way back. At the end it returns S_FALSE, which
  // SUCCEEDED accepts, so callers must compare with S_OK or check the fetched count; rgelt is left
  // unchanged then.
  HRESULT Next(ULONG celt, std::unique_ptr<IBackgroundCopyFile>& rgelt,
               ULONG* pceltFetched) override {
    if (celt != 1) return E_INVALIDARG;
    if (pceltFetched) *pceltFetched = 0;
    if (pos_ >= files_.size()) return S_FALSE;
    rgelt = std::make_unique<SimCopyFile>(files_[pos_++]);
    if (pceltFetched) *pceltFetched = 1;
    return S_OK;
  }

 private:
  std::vector<SimFile> files_;
  size_t pos_ = 0;
};

// One object serves both interfaces from a single SimJob. Getters check their query name against
// the job's Fail list before writing, so a failed query leaves the caller's output untouched.
class SimJobObject : public IBackgroundCopyJob, public IBackgroundCopyJob2 {
 public:
  explicit SimJobObject(SimJob j) : j_(std::move(j)) {}
  HRESULT GetId(TGUID* pVal) override {
    if (!pVal) return E_POINTER;
    if (j_.Fails(u"Id")) return E_FAIL;
    *pVal = j_.id;
    return S_OK;
  }
  HRESULT GetDisplayName(String& pVal) override {
    return Text(u"DisplayName", j_.displayName, pVal);
  }
  HRESULT GetDescription(String& pVal) override {
    return Text(u"Description", j_.description, pVal);
  }
  HRESULT GetOwner(String& pVal) override { return Text(u"Owner", j_.owner, pVal); }
  HRESULT GetState(BG_JOB_STATE* pVal) override {
    if (!pVal) return E_POINTER;
    if (j_.Fails(u"State")) return E_FAIL;
    *pVal = j_.state;
    return S_OK;
  }
  HRESULT GetTimes(BG_JOB_TIMES* pVal) override {
    if (!pVal) return E_POINTER;
    if (j_.Fails(u"Times")) return E_FAIL;
    *pVal = j_.times;
    return S_OK;
  }
  HRESULT EnumFiles(std::unique_ptr<IEnumBackgroundCopyFiles>& pEnum) override {
    if (j_.Fails(u"Files")) return E_FAIL;
    pEnum = std::make_unique<SimEnumFiles>(j_.files);
    return S_OK;
  }
  // The result is a borrowed pointer to this same object: the caller must not delete it or use it
  // after the job is destroyed. It is nulled first, so a refused request leaves no stale pointer.
  HRESULT QueryInterface(const TGUID& riid, IBackgroundCopyJob2** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (riid != IID_IBackgroundCopyJob2 || !j_.hasJob2) return E_NOINTERFACE;
    *ppvObject = this;
    return S_OK;
  }
  HRESULT GetNotifyCmdLine(String& pProgram, String& pParameters) override {
    if (j_.Fails(u"NotifyCmdLine")) return E_FAIL;
    pProgram = j_.notifyProgram;
    pParameters = j_.notifyParameters;
    return S_OK;
  }

 private:
  HRESULT Text(StringView query, const String& value, String& out) const {
    if (j_.Fails(query)) return E_FAIL;
    out = value;
    return S_OK;
  }
  SimJob j_;
};

class SimEnumJobs : public IEnumBackgroundCopyJobs {
 public:
  explicit SimEnumJobs(std::vector<SimJob> jobs) : jobs_(std::move(jobs)) {}
  // Gives the total of the list, not what remains after calls to Next.
  HRESULT GetCount(ULONG* puCount) override {
    if (!puCount) return E_POINTER;
    *puCount = ULONG(jobs_.size());
    return S_OK;
  }
  HRESULT Next(ULONG celt, std::unique_ptr<IBackgroundCopyJob>& rgelt,
               ULONG* pceltFetched) override {
    if (celt != 1) return E_INVALIDARG;
    if (pceltFetched) *pceltFetched = 0;
    if (pos_ >= jobs_.size()) return S_FALSE;
    rgelt = std::make_unique<SimJobObject>(jobs_[pos_++]);
    if (pceltFetched) *pceltFetched = 1;
    return S_OK;
  }

 private:
  std::vector<SimJob> jobs_;
  size_t pos_ = 0;
};

class SimManager : public IBackgroundCopyManager {
 public:
  explicit SimManager(std::vector<SimJob> jobs) : jobs_(std::move(jobs)) {}
  // Without the flag, even an elevated caller gets just the jobs whose owner matches its own SID.
  // The match reads the owner field directly, so a job whose Owner query is set to fail is still
  // listed.
  HRESULT EnumJobs(DWORD dwFlags, std::unique_ptr<IEnumBackgroundCopyJobs>& ppEnum) override {
    const platform::TokenState& token = platform::ProcessToken();
    const bool all = (dwFlags & BG_JOB_ENUM_ALL_USERS) != 0;
    // Refused before ppEnum is touched, so the caller's enumerator stays as it was.
    if (all && !token.elevated) return E_ACCESSDENIED;
    std::vector<SimJob> list;
    for (const SimJob& j : jobs_)
      if (all || platform::SameName(j.owner, token.userSid)) list.push_back(j);
    ppEnum = std::make_unique<SimEnumJobs>(std::move(list));
    return S_OK;
  }

 private:
  std::vector<SimJob> jobs_;
};

}  // namespace

String ComErrorMessage(HRESULT hr) {
  // Switches on the unsigned value because failure codes are negative as HRESULT.
  switch (uint32_t(hr)) {
    case uint32_t(REGDB_E_CLASSNOTREG):
      return u"Class not registered";
    case uint32_t(E_ACCESSDENIED):
      return u"Access is denied";
    case uint32_t(E_NOINTERFACE):
      return u"No such interface supported";
    case uint32_t(HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED)):
      return u"The service cannot be started, either because it is disabled or because it has "
             u"no enabled devices associated with it";
    case uint32_t(E_FAIL):
      return u"Unspecified error";
    default:
      // The cast through uint32_t prevents sign extension: E_POINTER gives "Error 0x80004003"
      // rather than a value widened with leading F digits.
      return u"Error 0x" + IntToHex(int64_t(uint32_t(hr)), 8);
  }
}

HRESULT CoCreateInstance(const TGUID& rclsid, void*, DWORD, const TGUID& riid,
                         std::unique_ptr<IBackgroundCopyManager>& ppv) {
  // Cleared first, so every failure below leaves the caller with a null manager.
  ppv.reset();
  if (rclsid != CLSID_BackgroundCopyManager) return REGDB_E_CLASSNOTREG;
  if (riid != IID_IBackgroundCopyManager) return E_NOINTERFACE;
  const platform::Machine& m = platform::Current();
  const auto ini = platform::SimIni::Of(m);
  if (!ini) return REGDB_E_CLASSNOTREG;
  std::vector<SimJob> jobs = JobsOf(*ini);
  const bool hasSection = ini->Find(u"Bits") != nullptr;
  // Either a Bits section or at least one job section makes the service exist. An empty Bits
  // section therefore gives a manager with no jobs.
  if (!hasSection && jobs.empty()) return REGDB_E_CLASSNOTREG;
  // Checked after existence, so a machine without BITS reports an unregistered class rather than a
  // disabled service. The default of 1 keeps the service enabled when the key is absent.
  if (ini->Num(u"Bits", u"Service", 1) == 0) return HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED);
  ppv = std::make_unique<SimManager>(std::move(jobs));
  return S_OK;
}

}  // namespace win
