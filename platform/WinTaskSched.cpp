/*
 * Serves the Task Scheduler interfaces directly from ".job" files in the Tasks folder, with no
 * service behind them. CoCreateInstance makes a TaskScheduler, which lists, opens or deletes items
 * by name; JobFileName checks a name before it is joined to the folder. Activate reads the whole
 * file, has ParseJobFile decode it and hands the facts to a TaskObject, which answers from that
 * copy. SetFlags changes the copy alone, and Save carries the flags back to disk. BuildJobFile
 * writes the same layout that ParseJobFile reads.
 */
#include "platform/WinTaskSched.h"

#include <algorithm>

#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace win {

const TGUID CLSID_CTaskScheduler = StringToGUID(u"{148BD52A-A2AB-11CE-B11F-00AA00530503}");
const TGUID IID_ITaskScheduler = StringToGUID(u"{148BD527-A2AB-11CE-B11F-00AA00530503}");
const TGUID IID_ITask = StringToGUID(u"{148BD524-A2AB-11CE-B11F-00AA00530503}");

}  // namespace win

namespace platform {

namespace {

// Layout of the fixed section.
constexpr size_t kFixedSize = 68;
// Byte offsets of little-endian fields. The job id fills 4 to 19. ParseJobFile ignores bytes 24 to
// 31 and 52 to 67, and BuildJobFile leaves them zero.
constexpr size_t kOffProductVersion = 0;
constexpr size_t kOffFileVersion = 2;
constexpr size_t kOffJobId = 4;
constexpr size_t kOffAppNameLenOffset = 20;
constexpr size_t kOffTriggerOffset = 22;
constexpr size_t kOffPriority = 32;
constexpr size_t kOffMaxRunTime = 36;
constexpr size_t kOffExitCode = 40;
constexpr size_t kOffStatus = 44;
constexpr size_t kOffFlags = 48;

// A bounded reader of the variable section.
class JobReader {
 public:
  // Borrows the bytes, which must outlive the reader. Reads run forward from pos and fail instead
  // of passing size.
  JobReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}
  bool Word(uint16_t& v) {
    // Testing pos_ first keeps the unsigned subtraction from wrapping when the start lies past the
    // end.
    if (pos_ > size_ || size_ - pos_ < 2) return false;
    v = GetLE16(data_ + pos_);
    pos_ += 2;
    return true;
  }
  // A count of UTF-16 units (the terminating zero included), then the units.
  bool Text(String& s) {
    // "abc" is stored as count 4 and four units, 10 bytes in all. Trailing zeros are dropped
    // afterwards, however many there are, while zeros inside the text stay. When the units run
    // past the end, s keeps its old value.
    uint16_t count = 0;
    if (!Word(count)) return false;
    const size_t bytes = size_t(count) * 2;
    // Word has just succeeded, so pos_ is at most size_ and the subtraction can't wrap.
    if (size_ - pos_ < bytes) return false;
    s.clear();
    s.reserve(count);
    for (size_t i = 0; i < count; ++i) s += char16_t(GetLE16(data_ + pos_ + 2 * i));
    pos_ += bytes;
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
};

void PutText(std::vector<uint8_t>& out, const String& s) {
  // An empty text is a bare count of 0 without a terminator, while "ab" becomes count 3, a, b, 0.
  // The count has 16 bits, so longer text is cut to 65534 units plus the zero.
  const size_t count = s.empty() ? 0 : std::min<size_t>(s.size() + 1, 0xFFFF);
  uint8_t w[2];
  PutLE16(w, uint16_t(count));
  out.insert(out.end(), w, w + 2);
  for (size_t i = 0; i < count; ++i) {
    PutLE16(w, i + 1 < count ? uint16_t(s[i]) : 0);  // the last unit is the terminating zero
    out.insert(out.end(), w, w + 2);
  }
}

// Used both for listing and for naming, so the two agree on which files are work items.
bool IsJobExt(const String& name) { return EndsText(u".job", name); }

// The whole file, at most kMaxJobFileSize bytes; a Windows error code otherwise.
win::DWORD ReadJobBytes(const String& path, std::vector<uint8_t>& out) {
  // Sharing for writing lets the open succeed while another program has the file open to write, so
  // the size may change during the read.
  win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_READ,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return win::GetLastError();
  win::DWORD error = 0;
  win::LARGE_INTEGER size{};
  if (!win::GetFileSizeEx(h, &size)) {
    error = win::GetLastError();
  } else if (size.QuadPart < 0 || uint64_t(size.QuadPart) > kMaxJobFileSize) {
    // The size is refused before the buffer is allocated, so no more than 1 MiB is ever reserved
    // here.
    error = win::ERROR_INVALID_DATA;
  } else {
    out.resize(size_t(size.QuadPart));
    size_t done = 0;
    // ReadFile may return fewer bytes than asked, so reading goes on until the buffer is full. A
    // read of 0 bytes means the file became shorter; the check after the loop turns that into
    // ERROR_INVALID_DATA.
    while (done < out.size()) {
      win::DWORD got = 0;
      if (!win::ReadFile(h, out.data() + done, win::DWORD(out.size() - done), &got, nullptr)) {
        error = win::GetLastError();
        break;
      }
      if (got == 0) break;
      done += got;
    }
    if (!error && done != out.size()) error = win::ERROR_INVALID_DATA;
  }
  win::CloseHandle(h);
  return error;
}

// Writes the flags of a work item into its file, in place.
win::DWORD WriteJobFlags(const String& path, uint32_t flags) {
  // Other openers may read but not write while the flags change. The reparse flag opens a link
  // itself instead of its target.
  win::HANDLE h =
      win::CreateFileW(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                       nullptr, win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return win::GetLastError();
  win::DWORD error = 0;
  std::vector<uint8_t> bytes(kFixedSize + 2);
  win::DWORD got = 0;
  // The first 70 bytes are read again to confirm version 1, because the file may have been
  // replaced since Activate parsed it.
  if (!win::ReadFile(h, bytes.data(), win::DWORD(bytes.size()), &got, nullptr)) {
    error = win::GetLastError();
  } else if (got != bytes.size() || GetLE16(bytes.data() + kOffFileVersion) != 1) {
    error = win::ERROR_INVALID_DATA;
  } else {
    uint8_t le[4];
    PutLE32(le, flags);
    win::DWORD put = 0;
    // The read moved the file pointer to 70, so it must go back to 48 before the four flag bytes
    // are written. The flush makes a late disk error show up in the result.
    if (win::SetFilePointer(h, win::LONG(kOffFlags), nullptr, win::FILE_BEGIN) != kOffFlags ||
        !win::WriteFile(h, le, 4, &put, nullptr) || put != 4 || !win::FlushFileBuffers(h))
      error = win::GetLastError() ? win::GetLastError() : win::ERROR_INVALID_DATA;
  }
  win::CloseHandle(h);
  return error;
}

// A snapshot of one item: later changes to the file are not seen by the getters.
class TaskObject : public win::ITask {
 public:
  TaskObject(JobFileFacts facts, String path) : facts_(std::move(facts)), path_(std::move(path)) {}
  win::HRESULT GetApplicationName(String& s) override { return Give(facts_.applicationName, s); }
  win::HRESULT GetParameters(String& s) override { return Give(facts_.parameters, s); }
  win::HRESULT GetWorkingDirectory(String& s) override { return Give(facts_.workingDirectory, s); }
  win::HRESULT GetComment(String& s) override { return Give(facts_.comment, s); }
  win::HRESULT GetCreator(String& s) override { return Give(facts_.author, s); }
  // The flags come from memory, so SetFlags with the disabled bit changes this answer even before
  // Save.
  win::HRESULT GetStatus(win::HRESULT* status) override {
    if (!status) return win::E_POINTER;
    *status = (facts_.flags & win::TASK_FLAG_DISABLED) ? win::SCHED_S_TASK_DISABLED
                                                       : win::HRESULT(facts_.status);
    return win::S_OK;
  }
  win::HRESULT GetFlags(win::DWORD* flags) override {
    if (!flags) return win::E_POINTER;
    *flags = facts_.flags;
    return win::S_OK;
  }
  win::HRESULT GetExitCode(win::DWORD* code) override {
    if (!code) return win::E_POINTER;
    *code = facts_.exitCode;
    return win::S_OK;
  }
  win::HRESULT SetFlags(win::DWORD flags) override {
    facts_.flags = flags;
    return win::S_OK;
  }
  // Overwrites the flags on disk with those held here, even if the file's own flags changed
  // meanwhile. After a failure the held flags remain, so Save can be called again.
  win::HRESULT Save() override {
    if (const win::DWORD e = WriteJobFlags(path_, facts_.flags)) return win::HRESULT_FROM_WIN32(e);
    return win::S_OK;
  }

 private:
  static win::HRESULT Give(const String& v, String& s) {
    s = v;
    return win::S_OK;
  }
  JobFileFacts facts_;
  String path_;
};

// Walks a fixed list of names taken by Enum. pos_ never exceeds names_.size(), which Skip relies
// on for its subtraction.
class WorkItemEnum : public win::IEnumWorkItems {
 public:
  explicit WorkItemEnum(std::vector<String> names) : names_(std::move(names)) {}
  win::HRESULT Next(win::ULONG celt, std::vector<String>& out, win::ULONG* fetched) override {
    // Zero is refused because n == celt would then report S_OK for ever, and a loop waiting for
    // S_FALSE would not end.
    if (celt == 0) return win::E_INVALIDARG;
    win::ULONG n = 0;
    while (n < celt && pos_ < names_.size()) {
      out.push_back(names_[pos_++]);
      ++n;
    }
    if (fetched) *fetched = n;
    // With 3 names and celt 2, the first call gives two and S_OK, the second gives one and
    // S_FALSE.
    return n == celt ? win::S_OK : win::S_FALSE;
  }
  win::HRESULT Skip(win::ULONG celt) override {
    const size_t left = names_.size() - pos_;
    // Clamped to the end: skipping 5 with 3 left moves by 3 and returns S_FALSE.
    pos_ += std::min<size_t>(celt, left);
    return celt <= left ? win::S_OK : win::S_FALSE;
  }
  win::HRESULT Reset() override {
    pos_ = 0;
    return win::S_OK;
  }

 private:
  std::vector<String> names_;
  size_t pos_ = 0;
};

class TaskScheduler : public win::ITaskScheduler {
 public:
  win::HRESULT Enum(std::unique_ptr<win::IEnumWorkItems>& out) override {
    std::vector<String> names;
    const String mask = TaskSchedulerFolder() + u"*.job";
    win::WIN32_FIND_DATAW fd;
    win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
    // A missing folder or one without matches is no error: the caller gets an empty enumerator and
    // S_OK.
    if (h != win::INVALID_HANDLE_VALUE) {
      do {
        if (fd.dwFileAttributes &
            (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT))
          continue;
        const String name(fd.cFileName);
        // The wildcard alone is not enough, since Windows can match longer extensions through
        // short file names.
        if (IsJobExt(name)) names.push_back(name);
      } while (win::FindNextFileW(h, &fd));
      win::FindClose(h);
    }
    std::sort(names.begin(), names.end(),
              [](const String& a, const String& b) { return CompareText(a, b) < 0; });
    out = std::make_unique<WorkItemEnum>(std::move(names));
    return win::S_OK;
  }

  win::HRESULT Activate(win::LPCWSTR name, const TGUID& riid,
                        std::unique_ptr<win::ITask>& out) override {
    // Cleared first, so every failure below leaves the caller with a null pointer.
    out.reset();
    if (riid != win::IID_ITask) return win::E_NOINTERFACE;
    const String file = JobFileName(name ? String(name) : String());
    if (file.empty()) return win::E_INVALIDARG;
    std::vector<uint8_t> bytes;
    if (const win::DWORD e = ReadJobBytes(TaskSchedulerFolder() + file, bytes))
      return win::HRESULT_FROM_WIN32(e);
    JobFileFacts facts;
    // An empty file reaches this with size 0 and is refused by the parser's length check.
    if (!ParseJobFile(bytes.data(), bytes.size(), facts))
      return win::HRESULT_FROM_WIN32(win::ERROR_INVALID_DATA);
    out = std::make_unique<TaskObject>(std::move(facts), TaskSchedulerFolder() + file);
    return win::S_OK;
  }

  // Removes just the file. A TaskObject already activated still answers its getters, but its Save
  // then fails because the file must exist.
  win::HRESULT Delete(win::LPCWSTR name) override {
    const String file = JobFileName(name ? String(name) : String());
    if (file.empty()) return win::E_INVALIDARG;
    const String path = TaskSchedulerFolder() + file;
    if (!win::DeleteFileW(path.c_str())) return win::HRESULT_FROM_WIN32(win::GetLastError());
    return win::S_OK;
  }
};

}  // namespace

bool ParseJobFile(const uint8_t* data, size_t size, JobFileFacts& facts) {
  // The shortest accepted input is 70 bytes: the fixed section and the 16-bit running instance
  // count.
  if (!data || size < kFixedSize + 2) return false;
  facts = JobFileFacts();
  facts.productVersion = GetLE16(data + kOffProductVersion);
  facts.fileVersion = GetLE16(data + kOffFileVersion);
  if (facts.fileVersion != 1) return false;
  facts.jobId = GUIDFromBytes(data + kOffJobId);
  facts.priority = GetLE32(data + kOffPriority);
  facts.maxRunTime = GetLE32(data + kOffMaxRunTime);
  facts.exitCode = GetLE32(data + kOffExitCode);
  facts.status = int32_t(GetLE32(data + kOffStatus));
  facts.flags = GetLE32(data + kOffFlags);
  // The application name's count lies where the fixed section says, after the running instance
  // count that follows the fixed section.
  const size_t appOffset = GetLE16(data + kOffAppNameLenOffset);
  // An offset below 70 would read the fixed fields as text; BuildJobFile writes exactly 70.
  if (appOffset < kFixedSize + 2 || appOffset >= size) return false;
  JobReader r(data, size, appOffset);
  // The strings have no offsets of their own, so they must be read in file order; the first
  // failure stops the chain.
  return r.Text(facts.applicationName) && r.Text(facts.parameters) &&
         r.Text(facts.workingDirectory) && r.Text(facts.author) && r.Text(facts.comment);
}

std::vector<uint8_t> BuildJobFile(const JobFileFacts& facts) {
  std::vector<uint8_t> out(kFixedSize + 2, 0);
  PutLE16(&out[kOffProductVersion], facts.productVersion);
  PutLE16(&out[kOffFileVersion], facts.fileVersion);
  GUIDToBytes(facts.jobId, &out[kOffJobId]);
  PutLE16(&out[kOffAppNameLenOffset], uint16_t(kFixedSize + 2));
  PutLE32(&out[kOffPriority], facts.priority);
  PutLE32(&out[kOffMaxRunTime], facts.maxRunTime);
  PutLE32(&out[kOffExitCode], facts.exitCode);
  PutLE32(&out[kOffStatus], uint32_t(facts.status));
  PutLE32(&out[kOffFlags], facts.flags);
  // running instance count 0 at offset 68
  PutText(out, facts.applicationName);
  // Must follow the order in which ParseJobFile reads the strings.
  PutText(out, facts.parameters);
  PutText(out, facts.workingDirectory);
  PutText(out, facts.author);
  PutText(out, facts.comment);
  const uint8_t tail[6] = {0, 0, 0, 0, 0, 0};  // no user data, no reserved data, no triggers
  // Points at the last of the three 16-bit zeros, the trigger count. With five empty strings out
  // holds 70 + 10 = 80 bytes, so the offset is 84 and the file ends at 86.
  PutLE16(&out[kOffTriggerOffset], uint16_t(out.size() + 4));
  out.insert(out.end(), tail, tail + 6);
  return out;
}

String TaskSchedulerFolder() {
  win::WCHAR buf[win::MAX_PATH + 1] = {};
  const win::UINT n = win::GetWindowsDirectoryW(buf, win::MAX_PATH);
  // 0 means failure, and a value above the buffer size is the length that would have been needed.
  if (n == 0 || n > win::MAX_PATH) return String();
  return IncludeTrailingPathDelimiter(String(buf, n)) + u"Tasks\\";
}

String JobFileName(const String& name) {
  if (name.empty()) return String();
  // Names made up of dots and spaces, such as "..", could stand for a folder instead of a file.
  bool onlyDots = true;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
        c == u'<' || c == u'>' || c == u'|')
      return String();
    if (c != u'.' && c != u' ') onlyDots = false;
  }
  if (onlyDots) return String();
  // "x.job" stays as it is, while "x.txt" becomes "x.txt.job".
  return IsJobExt(name) ? name : name + u".job";
}

}  // namespace platform

namespace win {

HRESULT CoCreateInstance(const TGUID& rclsid, void* pUnkOuter, DWORD /*dwClsContext*/,
                         const TGUID& riid, std::unique_ptr<ITaskScheduler>& ppv) {
  // The result is null on every failure. The class is checked before the interface, so a call with
  // both wrong reports the class.
  ppv.reset();
  if (pUnkOuter) return E_INVALIDARG;
  if (rclsid != CLSID_CTaskScheduler) return REGDB_E_CLASSNOTREG;
  if (riid != IID_ITaskScheduler) return E_NOINTERFACE;
  ppv = std::make_unique<platform::TaskScheduler>();
  return S_OK;
}

}  // namespace win
