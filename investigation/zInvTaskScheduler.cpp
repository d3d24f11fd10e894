/*
 * Collects scheduled tasks from two sources and lets a caller delete them or switch them on and
 * off. Refresh fills Items first with jobs from the Task Scheduler COM interface, then with the
 * Exec actions of the XML task files below the system folder's "Tasks\". The item operations look
 * an item up by its UID and choose by its Mode between the COM object and the file on disk. They
 * rely on Items, RootPath and SchedulingAgent as the refresh left them, so Refresh has to run
 * first. Deleting a task file also clears the task's entries from the registry cache, while
 * switching rewrites only the definition.
 */
#include "investigation/zInvTaskScheduler.h"

#include <utility>
#include <vector>

#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zxml.h"
#include "investigation/zHTMLTemplate.h"
#include "platform/WinFile.h"
#include "platform/WinSvc.h"
#include "platform/WinTaskSched.h"
#include "rtl/SysUtils.h"

namespace {

// Ends with a backslash, so subkey names are appended directly; kSignatures is opened as it stands
// and has none.
const String kTaskCache = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
const String kSignatures =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\CompatibilityAdapter\\Signatures";

// The largest task definition file read; real ones are a few kilobytes.
constexpr Int64 kMaxTaskFileSize = 4 << 20;
// Folders below the task folder are not entered deeper than this.
constexpr int kMaxFolderDepth = 32;

// Pads to eight digits, so error 5 is logged as 00000005.
String Hex8(uint32_t v) { return IntToHex(v, 8); }

// The five standard entities and numeric character references of an element's text.
String DecodeXMLText(const String& S) {
  // Text without an ampersand is returned as it is, which spares the copy loop.
  if (S.find(u'&') == String::npos) return S;
  String r;
  r.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] != u'&') {
      r += S[i];
      continue;
    }
    // A reference may have at most nine characters between "&" and ";". With no semicolon that
    // near, the ampersand is ordinary text and is copied.
    const size_t semi = S.find(u';', i + 1);
    if (semi == String::npos || semi - i > 10) {
      r += S[i];
      continue;
    }
    const String name = S.substr(i + 1, semi - i - 1);
    // Zero means "not recognised": an unknown name or a bad number leaves it so, and the ampersand
    // is then copied literally.
    char32_t c = 0;
    if (name == u"amp")
      c = u'&';
    else if (name == u"lt")
      c = u'<';
    else if (name == u"gt")
      c = u'>';
    else if (name == u"quot")
      c = u'"';
    else if (name == u"apos")
      c = u'\'';
    else if (name.size() > 1 && name[0] == u'#') {
      const bool hex = name[1] == u'x' || name[1] == u'X';
      uint32_t v = 0;
      // Needs at least one digit after "#" or "#x", so "&#;" and "&#x;" are not taken as numbers.
      bool ok = name.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
        const char16_t d = name[k];
        uint32_t digit;
        if (d >= u'0' && d <= u'9')
          digit = d - u'0';
        else if (hex && d >= u'a' && d <= u'f')
          digit = d - u'a' + 10;
        else if (hex && d >= u'A' && d <= u'F')
          digit = d - u'A' + 10;
        else
          ok = false, digit = 0;
        v = v * (hex ? 16 : 10) + digit;
        // Checked after every digit, so the loop stops at the first value beyond Unicode and the
        // 32-bit number cannot overflow.
        if (v > 0x10FFFF) ok = false;
      }
      // Zero and the surrogate range D800 to DFFF are no characters of their own and stay
      // undecoded.
      if (ok && v != 0 && !(v >= 0xD800 && v <= 0xDFFF)) c = char32_t(v);
    }
    if (c == 0) {
      r += S[i];
      continue;
    }
    // Characters above FFFF need a surrogate pair in UTF-16. For "&#x1F600;" the remainder is
    // F600, which gives D800 + 3D = D83D and DC00 + 200 = DE00.
    if (c > 0xFFFF) {
      c -= 0x10000;
      r += char16_t(0xD800 + (c >> 10));
      r += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      r += char16_t(c);
    }
    // Jumps to the semicolon, and the loop's increment steps past it. Decoded output is not
    // scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    i = semi;
  }
  return r;
}

// A task's name as the registry cache holds it: no empty, "." or ".." part.
bool IsPlainTaskPath(const String& s) {
  // An empty path is refused because callers append it to a folder or key, where it would name the
  // parent itself.
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t sep = s.find(u'\\', start);
    const String part = s.substr(start, sep == String::npos ? String::npos : sep - start);
    // A leading, doubled or trailing backslash produces an empty part and fails here: "a\\b"
    // passes in its source spelling for one separator, while a path ending in a separator does
    // not.
    if (Trim(part).empty() || part == u"." || part == u"..") return false;
    if (sep == String::npos) return true;
    start = sep + 1;
  }
}

// One key name (an id of the task cache): no separator.
bool IsPlainKeyName(const String& s) { return !s.empty() && s.find(u'\\') == String::npos; }

// Restores the process-wide extra registry access flags.
class TRegFlagsGuard {
 public:
  // Takes the value at construction and the destructor writes it back, so each way out of the
  // scope, exceptions included, restores it.
  TRegFlagsGuard() : FSaved(RegDefaultExtAccesFlags) {}
  ~TRegFlagsGuard() { RegDefaultExtAccesFlags = FSaved; }
  // Not copyable, since a copy would write the saved flags back a second time at its own end.
  TRegFlagsGuard(const TRegFlagsGuard&) = delete;
  TRegFlagsGuard& operator=(const TRegFlagsGuard&) = delete;
  Cardinal Saved() const { return FSaved; }

 private:
  Cardinal FSaved;
};

// The text of a task file: UTF-16 LE after its 2-byte byte-order mark; false when it cannot be
// read or is larger than any task file.
bool ReadTaskText(const String& AFile, String& AText) {
  try {
    // Opened with sharing allowed, so a file that another process holds open can still be read.
    TFileStream f(AFile, fmOpenRead | fmShareDenyNone);
    const Int64 size = f.Size();
    // The size is checked before the buffer is allocated. Below two bytes there is no room for the
    // byte-order mark; only the oversized case is logged.
    if (size < 2 || size > kMaxTaskFileSize) {
      if (size > kMaxTaskFileSize) AddToDebugLog(u"Task file too large: " + AFile);
      return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (f.Read(bytes.data(), size) != size) return false;
    // Counts whole 16-bit units after the mark, and an odd last byte is dropped: 7 bytes give (7 -
    // 2) / 2 = 2 characters. A file of just two bytes succeeds with empty text.
    AText.resize((bytes.size() - 2) / 2);
    for (size_t i = 0; i < AText.size(); ++i)
      AText[i] = char16_t(GetLE16(bytes.data() + 2 + 2 * i));
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The task text with the Enabled element of its Settings set (added when missing); false when
// the text has no Task element to hold the settings.
bool SetSettingsEnabled(String& AText, bool AEnabled) {
  const String value = AEnabled ? u"true" : u"false";
  const String element = u"<Enabled>" + value + u"</Enabled>";
  size_t open = String::npos;
  // Looks for the start tag by its first nine characters; the character after them must end the
  // name, so an element whose name merely begins with "Settings" is passed over.
  for (size_t at = AText.find(u"<Settings"); at != String::npos;
       at = AText.find(u"<Settings", at + 1)) {
    const char16_t next = at + 9 < AText.size() ? AText[at + 9] : u'\0';
    if (next == u'>' || next == u'/' || next == u' ' || next == u'\t' || next == u'\r' ||
        next == u'\n') {
      open = at;
      break;
    }
  }
  if (open == String::npos) {
    // Without a Settings element a new one goes in before the last closing Task tag, as the final
    // child of the task.
    const size_t end = AText.rfind(u"</Task>");
    if (end == String::npos) return false;
    AText.insert(end, u"<Settings>" + element + u"</Settings>");
    return true;
  }
  const size_t tagEnd = AText.find(u'>', open);
  if (tagEnd == String::npos) return false;
  // A self-closing tag has no place for a child, so the whole tag is replaced by an open and close
  // pair. For "<Settings/>", tagEnd is open + 10 and 11 characters are replaced.
  if (AText[tagEnd - 1] == u'/') {  // <Settings/>
    AText.replace(open, tagEnd - open + 1, u"<Settings>" + element + u"</Settings>");
    return true;
  }
  const size_t close = AText.find(u"</Settings>", tagEnd);
  if (close == String::npos) return false;
  const size_t e = AText.find(u"<Enabled>", tagEnd);
  // An Enabled element counts only when it starts before the closing Settings tag; one further on,
  // such as that of a later element, is left alone.
  if (e != String::npos && e < close) {
    const size_t eEnd = AText.find(u"</Enabled>", e);
    if (eEnd == String::npos || eEnd > close) return false;
    // The 10 is the length of "</Enabled>", so the old element is replaced from its start tag
    // through its end tag.
    AText.replace(e, eEnd + 10 - e, element);
  } else {
    // With no Enabled element present, the new one becomes the first child, directly behind the
    // Settings start tag.
    AText.insert(tagEnd + 1, element);
  }
  return true;
}

// Rewrites the task file with its Settings/Enabled set: a new file beside it, created
// exclusively and never through a link, written and flushed, then put in the file's place.
bool SetTaskFileEnabled(const String& AFile, bool AEnabled) {
  String text;
  // Text that cannot be read or edited ends the work here, before anything is written to disk.
  if (!ReadTaskText(AFile, text) || !SetSettingsEnabled(text, AEnabled)) return false;
  // ReadTaskText leaves the byte-order mark out of the text, so it is put back here; each
  // character then follows low byte first.
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  bytes.reserve(2 + text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(uint8_t(c & 0xFF));
    bytes.push_back(uint8_t(c >> 8));
  }
  // The temporary file lies in the same folder, so the final move is a rename within one volume.
  const String temp = AFile + u".qvt-new";
  win::HANDLE h =
      win::CreateFileW(temp.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                       win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // CREATE_NEW fails when the temporary name already exists, so a leftover file makes the switch
  // fail instead of being overwritten.
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD put = 0;
  // A short write counts as a failure too. Flushing comes before the move, so the original is
  // replaced only after its successor has been written out.
  const bool written = win::WriteFile(h, bytes.data(), win::DWORD(bytes.size()), &put, nullptr) &&
                       put == bytes.size() && win::FlushFileBuffers(h);
  // The handle was opened without sharing and has to be closed before the file can be moved or
  // deleted.
  win::CloseHandle(h);
  if (!written || !win::MoveFileExW(temp.c_str(), AFile.c_str(), win::MOVEFILE_REPLACE_EXISTING)) {
    // On failure the temporary file is removed and the original keeps its content.
    win::DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

// The caller must pass a non-empty id without a separator: with an empty one, each path would name
// the whole branch instead of one task's key.
void DeleteCacheKeys(TRegistry& AReg, const String& AId) {
  for (const char16_t* sub : {u"Tasks\\", u"Plain\\", u"Logon\\", u"Boot\\"})
    AReg.DeleteKey(kTaskCache + sub + AId);
}

}  // namespace

TTaskSchedulerInvestigate::TTaskSchedulerInvestigate() = default;

TTaskSchedulerInvestigate::~TTaskSchedulerInvestigate() = default;

// RootPath is set before the scan because ScanTaskFolder starts from it and ParseTaskFile cuts it
// off the full names. ListJobs handles its own failures, so an unavailable scheduler does not keep
// the task files from being scanned.
bool TTaskSchedulerInvestigate::Refresh() {
  DefQRComment = u"$QVT0968";
  RootPath = GetSystemDir() + u"Tasks\\";
  Items->Clear();
  ListJobs();
  ScanTaskFiles();
  return true;
}

// Returns 0 when the service runs already or its start was accepted, otherwise the Windows error.
// It does not wait for a starting service to reach the running state.
win::DWORD TTaskSchedulerInvestigate::StartTaskScheduler() {
  // The NT family (the only one the machine model knows).
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
  if (!scm) return win::GetLastError();
  win::DWORD result = 0;
  win::SC_HANDLE svc =
      win::OpenServiceW(scm, u"Schedule", win::SERVICE_START | win::SERVICE_QUERY_STATUS);
  if (!svc) {
    // The error is fetched before the handles are closed, because a later API call may replace it.
    result = win::GetLastError();
  } else {
    win::SERVICE_STATUS status;
    if (!win::QueryServiceStatus(svc, &status)) {
      result = win::GetLastError();
    } else if (status.dwCurrentState != win::SERVICE_RUNNING) {
      if (!win::StartServiceW(svc, 0, nullptr)) result = win::GetLastError();
    }
    win::CloseServiceHandle(svc);
  }
  win::CloseServiceHandle(scm);
  return result;
}

// Creates the COM object once and keeps it in SchedulingAgent; later calls answer S_OK at once.
// COM must be initialised on the thread before the object can be created.
win::HRESULT TTaskSchedulerInvestigate::CreateScheduler() {
  if (SchedulingAgent) return win::S_OK;
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  AddToDebugLog(u"$QVT0182 ....");
  const win::HRESULT hr =
      win::CoCreateInstance(win::CLSID_CTaskScheduler, nullptr, win::CLSCTX_INPROC_SERVER,
                            win::IID_ITaskScheduler, SchedulingAgent);
  AddToDebugLog(u"$QVT0181");
  if (hr != win::S_OK) AddToDebugLog(u"$QVT0003 " + Hex8(uint32_t(hr)));
  return hr;
}

// Adds one item for each work item the scheduler can open. An exception is logged and ends the
// listing, and the items added until then remain.
void TTaskSchedulerInvestigate::ListJobs() {
  try {
    const win::DWORD code = StartTaskScheduler();
    // A failed service start is only logged; creating the scheduler object is attempted all the
    // same.
    if (code != 0)
      AddToDebugLog(u"$QVT0029 = " + Hex8(code));
    else
      AddToDebugLog(u"$QVT0030");
    if (CreateScheduler() != win::S_OK || !SchedulingAgent) return;
    std::unique_ptr<win::IEnumWorkItems> workItems;
    const win::HRESULT hr = SchedulingAgent->Enum(workItems);
    if (win::FAILED(hr) || !workItems) {
      AddToDebugLog(u"$QVT0025:" + Hex8(uint32_t(hr)));
      return;
    }
    const String jobFolder = GetWindowsDir() + u"Tasks\\";
    for (;;) {
      std::vector<String> names;
      win::ULONG fetched = 0;
      // The end of an enumeration is reported as S_FALSE, which FAILED does not catch, so the
      // fetched count and the list are tested as well.
      if (win::FAILED(workItems->Next(1, names, &fetched)) || fetched == 0 || names.empty()) break;
      const String name = names[0];
      std::unique_ptr<win::ITask> task;
      const win::HRESULT ahr = SchedulingAgent->Activate(name.c_str(), win::IID_ITask, task);
      if (win::FAILED(ahr) || !task) {
        AddToDebugLog(u"$QVT0653 =" + Hex8(uint32_t(ahr)));
        // A job that cannot be opened is skipped and the enumeration goes on.
        continue;
      }
      auto item = std::make_unique<TInvestigateItem>();
      item->SetAttrAsInt(u"Mode", TASK_MODE_JOB);
      item->SetAttrAsString(u"Name", name);
      item->SetAttrAsString(u"FullName", name);
      String app, dir, params;
      win::HRESULT status = 0;
      // The results of these calls are not checked; the variables start out empty or zero, and a
      // failing call that leaves them alone yields those values.
      task->GetApplicationName(app);
      task->GetWorkingDirectory(dir);
      task->GetStatus(&status);
      task->GetParameters(params);
      win::DWORD flags = 0;
      task->GetFlags(&flags);
      // The scheduler stores "disabled" as a flag, while the item stores the opposite: flag set
      // gives 0, flag clear gives 1.
      item->SetAttrAsInt(u"Enabled", (flags & win::TASK_FLAG_DISABLED) ? 0 : 1);
      item->SetAttrAsString(u"BinFile", app);
      item->SetAttrAsString(u"WorkingDirectory", Trim(dir));
      item->SetAttrAsInt(u"Status", status);
      item->SetAttrAsString(u"Arguments", params);
      item->SetAttrAsString(u"Path", EndsText(u".job", name) ? jobFolder : String());
      item->SetAttrAsString(u"FullCmd", params);
      AddCmdLineItem(item);
    }
  } catch (const Exception& e) {
    AddToDebugLog(u"$QVT0630: " + e.Message);
  }
}

// A 32-bit process on 64-bit Windows sees a redirected system folder, so the same path is walked a
// second time in mode 3, the mode used for Is64 items. The reset object is declared before the
// switch, so its destructor also runs if the scan throws.
void TTaskSchedulerInvestigate::ScanTaskFiles() {
  ScanTaskFolder(RootPath, 0);
  if (!IsWow64()) return;
  TNativeRedirectorsAtEnd reset;
  SetRedirectorsMode(3);
  ScanTaskFolder(RootPath, 0);
}

void TTaskSchedulerInvestigate::ScanTaskFolder(const String& AFolder, int ADepth) {
  const String folder = NormalizeDir(AFolder);
  if (folder.empty()) return;
  // Entries are collected first and handled after the search handle is closed, so recursion never
  // holds a chain of open searches.
  std::vector<std::pair<String, bool>> entries;  // name, is a folder
  win::WIN32_FIND_DATAW fd;
  const String mask = folder + u"*.*";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    const String name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    // Links are not followed: a folder walk never leaves the tree or loops.
    if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) continue;
    entries.emplace_back(name, (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
  for (const auto& [name, isFolder] : entries) {
    if (isFolder) {
      // The root has depth 0, so folders down to depth 32 are read and their subfolders are not
      // entered.
      if (ADepth < kMaxFolderDepth) ScanTaskFolder(folder + name, ADepth + 1);
    } else {
      ParseTaskFile(folder, name);
    }
  }
}

// A null parent or a missing child gives an empty string, so callers can pass the result of a
// lookup on without testing it.
String TTaskSchedulerInvestigate::XMLChildText(const TXMLToken* AToken, const String& AName) {
  if (!AToken) return String();
  const TXMLToken* child = AToken->SubNodes().GetTokenByName(AName);
  return child ? DecodeXMLText(child->GetFullText()) : String();
}

// Adds one item per Exec action, so a task with three of them gives three items sharing Name, Path
// and Enabled. Unreadable files, and those without a Task or Actions element, add nothing.
void TTaskSchedulerInvestigate::ParseTaskFile(const String& AFolder, const String& AName) {
  String text;
  if (!ReadTaskText(AFolder + AName, text)) return;
  // Through a line list, so that line breaks become CR LF.
  TStringList lines;
  lines.SetText(text);
  TXMLParser parser;
  if (!parser.ParseXML(lines.Text())) {
    AddToDebugLog(u"Task file not parsed: " + AFolder + AName + u": " + parser.LastError());
    return;
  }
  const TXMLToken* task = parser.SearchToken(u"Task");
  if (!task) return;
  const String description =
      Trim(XMLChildText(task->SubNodes().GetTokenByName(u"RegistrationInfo"), u"Description"));
  const TXMLToken* actions = task->SubNodes().GetTokenByName(u"Actions");
  if (!actions) return;
  // A task runs unless its settings switch it off.
  const bool enabled = !SameText(
      Trim(XMLChildText(task->SubNodes().GetTokenByName(u"Settings"), u"Enabled")), u"false");
  String fullName = AFolder;
  // Makes the name relative to the task folder: "Tasks\Vendor\" and "Update" become
  // "Vendor\Update", the form ClearTaskRegistry looks up in the cache.
  if (StartsText(RootPath, fullName)) fullName.erase(0, RootPath.size());
  fullName += AName;
  for (int i = 0; i < actions->SubNodes().Count(); ++i) {
    const TXMLToken* exec = actions->SubNodes().GetToken(i);
    // Actions of other kinds, and nodes that are not tags, carry no command line and are passed
    // over.
    if (exec->TokenType() != xttTag || exec->UpperTokenName() != u"EXEC") continue;
    const String command = Trim(XMLChildText(exec, u"Command"));
    const String arguments = Trim(XMLChildText(exec, u"Arguments"));
    const String workDir = Trim(XMLChildText(exec, u"WorkingDirectory"));
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"Name", AName);
    item->SetAttrAsString(u"Path", AFolder);
    item->SetAttrAsString(u"Arguments", arguments);
    item->SetAttrAsString(u"Description", description);
    item->SetAttrAsString(u"WorkingDirectory", workDir);
    // A bare program name runs from the working directory.
    String binFile = command + u" " + arguments;
    // A colon or percent sign marks a command with its own drive or variable, which is left as
    // written. For "run.exe" in the existing folder "C:\Tools", BinFile becomes
    // "C:\Tools\run.exe"; with arguments "/q" this happens only if that file exists, otherwise it
    // stays "run.exe /q". FullCmd keeps the arguments in both cases.
    if (command.find(u':') == String::npos && command.find(u'%') == String::npos &&
        !workDir.empty() && DirExists(workDir) &&
        (arguments.empty() || FileExistsW(NormalizeDir(workDir) + command)))
      binFile = NormalizeDir(workDir) + command;
    item->SetAttrAsString(u"BinFile", binFile);
    item->SetAttrAsInt(u"Mode", TASK_MODE_FILE);
    item->SetAttrAsInt(u"Enabled", enabled ? 1 : 0);
    item->SetAttrAsString(u"FullName", fullName);
    item->SetAttrAsString(u"FullCmd", command + u" " + arguments);
    AddCmdLineItem(item);
  }
}

// Gives an empty target for an unknown item, and for a file item whose path TaskFileOf rejects.
// File items are named by their full path, jobs by their job name.
TBaseInvestigate::TDeleteTarget TTaskSchedulerInvestigate::DeleteItemTarget(
    const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Mode:N")) return {};
  const bool file = item->GetAttrAsInt(u"Mode") == TASK_MODE_FILE;
  const String name = file ? TaskFileOf(*item) : item->GetAttrAsString(u"Name");
  if (name.empty()) return {};
  return {u"$QVT2806", name, u"$QVT2804", false, file ? name : JobFileOf(*item)};
}

// A copy must be kept before anything is deleted; if that fails, the task stays. Jobs are then
// deleted through the scheduler object, task files directly on disk with their registry entries
// after them.
Integer TTaskSchedulerInvestigate::DeleteItem(const String& AItemUID) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Mode:N")) return INV_OP_FAILED;
  // The Windows error a refused deletion answered with is the caller's reason, also after the
  // redirection mode is restored.
  struct TKeepError {
    // Declared ahead of the mode guard and therefore destroyed after it, so restoring the mode
    // cannot overwrite the error set here. Zero leaves the thread's last error as it is.
    win::DWORD Code = 0;
    ~TKeepError() {
      if (Code) win::SetLastError(Code);
    }
  } keep;
  TRedirectorsModeGuard restore;
  const Integer mode = item->GetAttrAsInt(u"Mode");
  if (mode == 0 || mode == 1) {
    if (!SchedulingAgent || !KeepCopyBeforeDelete(*item, JobFileOf(*item))) return INV_OP_FAILED;
    const win::HRESULT hr = SchedulingAgent->Delete(item->GetAttrAsString(u"Name").c_str());
    if (win::SUCCEEDED(hr)) return INV_OP_DONE;
    // An HRESULT of the form 8007xxxx wraps a Windows error in its low 16 bits: 80070005 gives 5,
    // access denied. Other codes have no such equivalent and are not passed on.
    if ((uint32_t(hr) & 0xFFFF0000u) == 0x80070000u) keep.Code = uint32_t(hr) & 0xFFFFu;
    return INV_OP_FAILED;
  }
  if (mode != TASK_MODE_FILE) return INV_OP_FAILED;
  const String file = TaskFileOf(*item);
  if (file.empty()) return INV_OP_FAILED;
  bool kept = false, deleted = false;
  auto keepAndDelete = [&] {
    kept = KeepCopyBeforeDelete(*item, file);
    deleted = kept && QVTDeleteFile(file, true);
  };
  // The copy and the deletion must run in the same file view, or they could act on two different
  // files under one path.
  if (item->GetAttrAsBool(u"Is64")) {
    TNativeRedirectorsAtEnd reset;
    SetRedirectorsMode(3);
    keepAndDelete();
  } else {
    keepAndDelete();
  }
  // A task whose file stays keeps its registry entries.
  if (!deleted) return INV_OP_FAILED;
  try {
    ClearTaskRegistry(AItemUID);
  } catch (const Exception& e) {
    // The file is gone by now, so trouble in the registry is logged and the deletion still counts
    // as done.
    AddToDebugLog(u"ClearTaskRegistry: " + e.Message);
  }
  return deleted ? INV_OP_DONE : INV_OP_FAILED;
}

String TTaskSchedulerInvestigate::JobFileOf(const TInvestigateItem& AItem) {
  // A work item is the file of its name in the Windows folder's "Tasks\".
  const String name = AItem.GetAttrAsString(u"Name");
  // A name with a separator or colon could lead out of the folder and gives an empty path.
  // "Backup" becomes "Backup.job", and a name already ending in ".job" is kept.
  if (Trim(name).empty() || name.find_first_of(u"\\/:") != String::npos) return String();
  return GetWindowsDir() + u"Tasks\\" + (EndsText(u".job", name) ? name : name + u".job");
}

// Rebuilds the path from the item's attributes and returns an empty string unless it lies below
// RootPath with no empty, "." or ".." part. The colon is refused because it would address a drive
// or a file stream.
String TTaskSchedulerInvestigate::TaskFileOf(const TInvestigateItem& AItem) const {
  // The file must be one the scan found below the task folder.
  const String folder = NormalizeDir(AItem.GetAttrAsString(u"Path"));
  const String name = AItem.GetAttrAsString(u"Name");
  if (RootPath.empty() || !StartsText(RootPath, folder) ||
      !IsPlainTaskPath(folder.substr(RootPath.size()) + name) ||
      name.find_first_of(u"/:") != String::npos)
    return String();
  return folder + name;
}

Integer TTaskSchedulerInvestigate::EnableItem(const String& AItemUID) {
  return SwitchTask(AItemUID, true);
}

Integer TTaskSchedulerInvestigate::DisableItem(const String& AItemUID) {
  return SwitchTask(AItemUID, false);
}

// Writes AStatus only on success; on failure the caller's value stays.
bool TTaskSchedulerInvestigate::SwitchJob(const String& AName, bool AEnable, Integer& AStatus) {
  if (!SchedulingAgent) return false;
  std::unique_ptr<win::ITask> task;
  if (win::FAILED(SchedulingAgent->Activate(AName.c_str(), win::IID_ITask, task)) || !task)
    return false;
  win::DWORD flags = 0;
  if (win::FAILED(task->GetFlags(&flags))) return false;
  // Changes the disabled bit alone, so the job's other flags survive the switch.
  flags = AEnable ? (flags & ~win::TASK_FLAG_DISABLED) : (flags | win::TASK_FLAG_DISABLED);
  // SetFlags alters only the object in memory; Save is what writes the change to the job.
  if (win::FAILED(task->SetFlags(flags)) || win::FAILED(task->Save())) return false;
  win::HRESULT status = 0;
  task->GetStatus(&status);
  AStatus = status;
  return true;
}

// Fails for an item that is already in the wanted state. The attributes in Items change only after
// the job or file itself was switched, so the list does not run ahead of the system.
Integer TTaskSchedulerInvestigate::SwitchTask(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Enabled:N, BinFile:S, Mode:N")) return INV_OP_FAILED;
  if (item->GetAttrAsInt(u"Enabled") == (AEnable ? 1 : 0)) return INV_OP_FAILED;
  const Integer mode = item->GetAttrAsInt(u"Mode");
  bool done = false;
  Integer status = 0;
  if (mode == TASK_MODE_JOB) {
    done = SwitchJob(item->GetAttrAsString(u"Name"), AEnable, status);
  } else if (mode == TASK_MODE_FILE) {
    const String file = TaskFileOf(*item);
    if (file.empty()) return INV_OP_FAILED;
    TRedirectorsModeGuard restore;
    // Selects the file view the item was found in; the guard above restores the previous mode at
    // the end of this block.
    SetRedirectorsMode(item->GetAttrAsBool(u"Is64") ? 3 : 0);
    done = SetTaskFileEnabled(file, AEnable);
  }
  if (!done) return INV_OP_FAILED;
  // Every item of the task (its actions, the files of its command lines) follows.
  for (int i = 0; i < Items->Count(); ++i) {
    // Mode, Path, Name and Is64 together identify a task, so files of the same name in the 32-bit
    // and 64-bit views are switched separately.
    TInvestigateItem* other = Items->Items(i);
    if (other->GetAttrAsInt(u"Mode") != mode ||
        other->GetAttrAsString(u"Path") != item->GetAttrAsString(u"Path") ||
        other->GetAttrAsString(u"Name") != item->GetAttrAsString(u"Name") ||
        other->GetAttrAsBool(u"Is64") != item->GetAttrAsBool(u"Is64"))
      continue;
    other->SetAttrAsInt(u"Enabled", AEnable ? 1 : 0);
    if (mode == TASK_MODE_JOB) other->SetAttrAsInt(u"Status", status);
  }
  return INV_OP_DONE;
}

// Takes the name and registry view from the item and hands them to the overload that does the
// work.
bool TTaskSchedulerInvestigate::ClearTaskRegistry(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"FullName:S,Is64:N")) return false;
  return ClearTaskRegistry(item->GetAttrAsString(u"FullName"), item->GetAttrAsBool(u"Is64"));
}

bool TTaskSchedulerInvestigate::ClearTaskRegistry(const String& AJobFullName, bool x64Mode) {
  String s = AnsiLowerCase(Trim(AJobFullName));
  if (!s.empty() && (s[0] == u'\\' || s[0] == u'/')) s.erase(0, 1);
  // An empty name would turn the tree key below into the whole "Tree\" branch, so it is refused
  // before anything is deleted.
  if (!IsPlainTaskPath(s)) return false;

  TRegFlagsGuard flags;
  // For the 64-bit view the flags become exactly the 64-bit flag; otherwise the saved flags are
  // used without it. This precedes all registry access in the method.
  RegDefaultExtAccesFlags =
      x64Mode ? Cardinal(win::KEY_WOW64_64KEY) : (flags.Saved() & ~Cardinal(win::KEY_WOW64_64KEY));
  // What the registry refuses of the clean-up is said once, with the reason.
  const TRefusalWatch watch;
  struct TSaid {
    const TRefusalWatch& Watch;
    const String& Task;
    // A destructor does the reporting, so it also happens when a registry call throws.
    ~TSaid() { SayIfRefused(Watch, u"$QVT7214 " + Task); }
  } said{watch, AJobFullName};

  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // The tree entry names the task's id.
  const String treeKey = kTaskCache + u"Tree\\" + s;
  String id;
  // The id has to be read before the tree key is deleted, as it is stored there.
  if (reg.OpenKey(treeKey, false)) {
    if (reg.ValueExists(u"ID")) id = Trim(reg.ReadString(u"ID"));
    reg.CloseKey();
  }
  reg.DeleteKey(treeKey);
  // An empty or very short id, or one with a separator, is not used for deletion, because it could
  // name something other than a single task's key.
  if (id.size() > 5 && IsPlainKeyName(id)) DeleteCacheKeys(reg, id);

  if (reg.OpenKey(kSignatures, false)) {
    for (const String& v : {s, s + u".job", s + u".job.fp"})
      if (reg.ValueExists(v)) reg.DeleteValue(v);
    reg.CloseKey();
  }

  // Every cached task whose path is this task's.
  std::vector<String> matches;
  // Finds entries that the tree key did not lead to, for example when it was missing or had no id.
  // Matches are gathered first and deleted after the loop.
  if (reg.OpenKey(kTaskCache + u"Tasks", false)) {
    TStringList keys;
    reg.GetKeyNames(keys);
    reg.CloseKey();
    const String path = u"\\" + s;
    for (int i = 0; i < keys.Count(); ++i) {
      TRegistry sub;
      sub.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (!sub.OpenKeyReadOnly(kTaskCache + u"Tasks\\" + keys[i])) continue;
      const TRegDataType t = sub.GetDataType(u"Path");
      if ((t == rdString || t == rdExpandString) && AnsiLowerCase(sub.ReadString(u"Path")) == path)
        matches.push_back(keys[i]);
    }
  }
  for (const String& k : matches)
    if (k.size() > 5 && IsPlainKeyName(k)) DeleteCacheKeys(reg, k);
  return !watch.Refused();
}

// The callback writes its cells in the order of the seven headings, so a new column needs a change
// in both places. The working directory has no column and is added below the command line when
// set.
bool TTaskSchedulerInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(
      ALines, AHideGoodFiles,
      {u"$QVT0307", u"$QVT1834", u"$QVT0245", u"$QVT0581", u"$QVT0852", u"$QVT0883", u"$QVT0351"},
      [](const TInvestigateItem& item, String& cells) {
        cells += HTMLFileCell(item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE);
        cells += u"<TD>" + item.GetAttrAsString(u"Is64txt");
        String link;
        MakeTaskScriptLink(item.GetAttrAsString(u"FullName"), link);
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Name"), true) + link;
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Path"), true);
        cells += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"FullCmd"), true);
        const String workDir = item.GetAttrAsString(u"WorkingDirectory");
        if (!workDir.empty()) cells += u"<br>WorkingDirectory=" + HTMLCellText(workDir, true);
      });
  return false;
}

// A third argument gives the attribute a different name in the report: Name is written as JobName,
// Path as SHPath and Mode as TaskMode.
bool TTaskSchedulerInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"TaskScheduler", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Name", u"JobName");
                    item.AppendAttrAsXMLValue(text, u"Status");
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                    item.AppendAttrAsXMLValue(text, u"Path", u"SHPath");
                    item.AppendAttrAsXMLValue(text, u"FullCmd");
                    item.AppendAttrAsXMLValue(text, u"Mode", u"TaskMode");
                    item.AppendAttrAsXMLValue(text, u"WorkingDirectory");
                  });
  return false;
}
