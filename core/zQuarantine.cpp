#include "core/zQuarantine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <unordered_map>

#include "core/zDirectCopy.h"
#include "core/zHash.h"
#include "core/zLibCrypto.h"
#include "core/zLogSystem.h"
#include "core/zQVTKeys.h"
#include "core/zRedirectors.h"
#include "core/zRegistry.h"
#include "core/zRunShortfalls.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "platform/WinSecurity.h"
#include "platform/WinSys.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace {

bool g_rebootNeeded = false;
std::function<TDateTime()> g_clock;

TDateTime ClockNow() { return g_clock ? g_clock() : Now(); }

void DeleteQuietly(const String& name) {
  if (!name.empty()) win::DeleteFileW(name.c_str());
}

bool IsNTPlatform() {
  win::OSVERSIONINFOW vi;
  if (!win::GetVersionExW(&vi)) return true;
  return vi.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

String ProgramFolderLower() { return AnsiLowerCase(Trim(ShellSettings().ProgramFolder)); }

// The full form of a file name ("C:\a\..\b.exe" is "C:\b.exe"; a host path "/opt/qvt/x.exe" is
// "C:\opt\qvt\x.exe"), the name as given when it has none.
String FullFileName(const String& AFileName) {
  win::WCHAR buf[2048];
  const win::DWORD n = win::GetFullPathNameW(Trim(AFileName).c_str(), 2048, buf, nullptr);
  return n > 0 && n < 2048 ? String(buf, n) : Trim(AFileName);
}

// The folder of a file in its full form, lower-cased: a host path and a path through ".." name
// their real folder.
String FullFolderLower(const String& AFileName) {
  return AnsiLowerCase(ExtractFilePath(FullFileName(AFileName)));
}

String RecordNumber(Integer n) {
  String s = IntToStr(n);
  while (s.size() < 5) s = u"0" + s;
  return s;
}

String ComputerName() {
  char16_t buf[201] = {};
  win::DWORD size = 200;
  if (!win::GetComputerNameW(buf, &size)) return String();
  return String(buf);
}

// The source's last-write time; false when it cannot be read.
bool SourceWriteTime(const String& name, win::FILETIME& ft) {
  win::WIN32_FILE_ATTRIBUTE_DATA d;
  if (!win::GetFileAttributesExW(name.c_str(), win::GetFileExInfoStandard, &d)) return false;
  ft = d.ftLastWriteTime;
  return true;
}

void SetWriteTime(const String& name, const win::FILETIME& ft) {
  win::HANDLE h = win::CreateFileW(name.c_str(), win::FILE_WRITE_ATTRIBUTES, win::FILE_SHARE_READ,
                                   nullptr, win::OPEN_EXISTING, 0, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return;
  win::SetFileTime(h, nullptr, nullptr, &ft);
  win::CloseHandle(h);
}

// Scrambles (or unscrambles) a whole file in place.
bool ScrambleFileInPlace(const String& name) {
  TBytes bytes;
  if (!ReadFileBytes(name, bytes)) return false;
  for (auto& b : bytes) b = uint8_t(b ^ qvtkeys::kQuarantineKeyByte);
  return WriteFileBytes(name, bytes.data(), bytes.size());
}

// Reduces a registered server path to a full file name.
String ServerFileName(String v) {
  v = Trim(v);
  if (!v.empty() && v.front() == u'"') {
    size_t e = v.find(u'"', 1);
    v = v.substr(1, e == String::npos ? String::npos : e - 1);
  }
  if (v.find(u'%') != String::npos) {
    char16_t buf[1024] = {};
    win::DWORD n = win::ExpandEnvironmentStringsW(v.c_str(), buf, 1024);
    if (n > 0 && n <= 1024) v = buf;
  }
  v = Trim(v);
  if (!v.empty() && v.find(u'\\') == String::npos && v.find(u':') == String::npos)
    v = GetSystemDir() + v;
  return v;
}

// A DACL for a reset: full control for Administrators and SYSTEM, nobody else.
win::ACL RestrictedDacl() {
  win::ACL acl;
  acl.entries.push_back({win::SID_ADMINISTRATORS, win::GENERIC_ALL, true});
  acl.entries.push_back({win::SID_LOCAL_SYSTEM, win::GENERIC_ALL, true});
  return acl;
}

const String kRecordSection = u"InfectedFile";

// ---- the seal of a record

constexpr size_t kSealKeySize = 32;
const char kSealKeyName[] = "qvt.key";

enum class TKeyRead { Read, Missing, Unusable };

// Reads the key: opened without blocking (a FIFO put at its name answers at once) and without
// following a link, and used only as a regular file of this user, readable and writable by it
// alone (mode 0600), of the key's length. AWhy says what else stands there.
TKeyRead ReadSealKey(int ADir, uint8_t (&AKey)[kSealKeySize], std::string& AWhy) {
  const int fd =
      ::openat(ADir, kSealKeyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return TKeyRead::Missing;
    AWhy = errno == ELOOP ? "a link" : std::strerror(errno);
    return TKeyRead::Unusable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    AWhy = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    AWhy = "a folder";
  else if (!S_ISREG(st.st_mode))
    AWhy = "not a regular file (a FIFO, a socket or a device)";
  else if (st.st_uid != ::geteuid())
    AWhy = "owned by another user (" + std::to_string(st.st_uid) + ")";
  else if ((st.st_mode & 07777) != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    AWhy = std::string("of mode ") + mode + ", not 0600";
  } else if (st.st_size != off_t(kSealKeySize))
    AWhy = "of " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kSealKeySize);
  size_t got = 0;
  while (AWhy.empty() && got < kSealKeySize) {
    const ssize_t n = ::read(fd, AKey + got, kSealKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) AWhy = n < 0 ? std::strerror(errno) : "cut short";
    if (n > 0) got += size_t(n);
  }
  ::close(fd);
  return AWhy.empty() ? TKeyRead::Read : TKeyRead::Unusable;
}

// The key of this computer's program, from its folder; made there when there is none (written
// whole under a name of its own, then linked to its name, so that two runs at once end with one
// key). False when it cannot be read or made: what stands at its name instead is said once.
bool SealKey(uint8_t (&AKey)[kSealKeySize]) {
  static std::mutex mu;
  static std::string knownFor;  // the program folder whose key is held
  static std::string saidFor;   // the program folder whose unusable key was said
  static uint8_t key[kSealKeySize];
  std::lock_guard lock(mu);
  const String folder = ShellSettings().ProgramFolder;
  if (Trim(folder).empty()) return false;
  const std::string host = platform::StringToHostName(HostFileName(NormalizeDirNoDelim(folder)));
  if (host.empty()) return false;
  if (knownFor == host) {
    std::memcpy(AKey, key, kSealKeySize);
    return true;
  }
  std::string why;
  const int dir = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const TKeyRead first = dir < 0 ? TKeyRead::Unusable : ReadSealKey(dir, key, why);
  if (dir < 0) why = std::string("its folder: ") + std::strerror(errno);
  bool ok = first == TKeyRead::Read;
  if (first == TKeyRead::Missing) {
    uint8_t fresh[kSealKeySize];
    size_t got = 0;
    while (got < kSealKeySize) {
      const ssize_t n = ::getrandom(fresh + got, kSealKeySize - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    const std::string temp = std::string(kSealKeyName) + "." + std::to_string(::getpid()) + ".new";
    const int fd = got == kSealKeySize
                       ? ::openat(dir, temp.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : -1;
    if (fd >= 0) {
      // The mode is the key's own, whatever the umask left of it.
      const bool written = ::fchmod(fd, 0600) == 0 &&
                           ::write(fd, fresh, kSealKeySize) == ssize_t(kSealKeySize) &&
                           ::fsync(fd) == 0;
      ::close(fd);
      // The first key linked to the name stays; one made by another run meanwhile is read.
      if (written) ::linkat(dir, temp.c_str(), dir, kSealKeyName, 0);
      ::unlinkat(dir, temp.c_str(), 0);
      why.clear();
      ok = ReadSealKey(dir, key, why) == TKeyRead::Read;
    } else {
      why = std::strerror(errno);
    }
  }
  if (dir >= 0) ::close(dir);
  knownFor = ok ? host : std::string();
  if (ok) std::memcpy(AKey, key, kSealKeySize);
  if (!ok && saidFor != host) {
    saidFor = host;
    AddToLog(u"$QVT7207 " + platform::HostTextToString(host + "/" + kSealKeyName) + u" (" +
                 UTF8ToString(why.empty() ? std::string("missing") : why) + u")",
             ltError);
  }
  return ok;
}

// The text a seal is made of: each value with its length, so that no two records give one text.
AnsiString SealText(TCustomIniFile& ARec) {
  // The data too: its size and digests, which a restore checks the data file against.
  AnsiString text = "QVT-RECORD-2";
  for (const char16_t* name : {u"Src", u"Infected", u"Machine", u"MachineFolder", u"MachineName",
                               u"HostSrc", u"Size", u"MD5", u"EncryptedMD5", u"Encrypted"}) {
    const AnsiString v = UTF8Encode(ARec.ReadString(kRecordSection, name, u""));
    text += "\n" + std::to_string(v.size()) + ":" + v;
  }
  return text;
}

String SealOf(TCustomIniFile& ARec) {
  uint8_t key[kSealKeySize];
  if (!SealKey(key)) return String();
  const AnsiString text = SealText(ARec);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!qcrypto::HMAC(qcrypto::EVP_sha256(), key, int(kSealKeySize),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len))
    return String();
  String hex;
  for (unsigned int i = 0; i < len; ++i) hex += IntToHex(out[i], 2);
  return hex;
}

// Writes the record's machine and its seal; false when no seal can be made (the record must then
// not be written: a record of this computer's program is sealed).
bool WriteRecordOrigin(TCustomIniFile& ARec, const TRecordOrigin& AOrigin) {
  ARec.WriteString(kRecordSection, u"Machine", RecordMachineWord(AOrigin.Machine));
  if (!AOrigin.Folder.empty()) ARec.WriteString(kRecordSection, u"MachineFolder", AOrigin.Folder);
  if (!AOrigin.Name.empty()) ARec.WriteString(kRecordSection, u"MachineName", AOrigin.Name);
  if (!AOrigin.HostPath.empty()) ARec.WriteString(kRecordSection, u"HostSrc", AOrigin.HostPath);
  // This computer's program wrote it: a restore onto this computer asks nothing.
  const String seal = SealOf(ARec);
  if (seal.empty()) return false;
  ARec.WriteString(kRecordSection, u"Seal", seal);
  return true;
}

// Whether records can be sealed now (the key is there or can be made).
bool SealKeyUsable() {
  uint8_t key[kSealKeySize];
  return SealKey(key);
}

// The record holds this file already: the same file taken from the same machine. A record that
// does not say its machine holds no file of any.
bool HoldsFile(const TRecordOrigin& ARecOrigin, const String& ARecSrc, const String& AFileName,
               const TRecordOrigin& AOrigin) {
  const TRecordOrigin& o = ARecOrigin;
  if (o.Machine == TRecordMachine::Unknown || o.Machine != AOrigin.Machine ||
      o.Folder != AOrigin.Folder || !AnsiSameText(o.Name, AOrigin.Name))
    return false;
  // A file of this computer by its host path: the drive path of the program's drives changes
  // with every run.
  if (o.Machine == TRecordMachine::ThisComputer && !o.HostPath.empty())
    return o.HostPath == AOrigin.HostPath;
  return AnsiSameText(ARecSrc, AFileName);
}

bool HoldsFile(TCustomIniFile& ARec, const String& AFileName, const TRecordOrigin& AOrigin) {
  return HoldsFile(ReadRecordOrigin(ARec), ARec.ReadString(kRecordSection, u"Src", u""), AFileName,
                   AOrigin);
}

// A record counts only when it is whole: its last key is there and so is its data file, a
// regular file. What a program ended in the middle of a record left (a description cut off, a
// data file missing) stores nothing.
bool RecordIsWhole(TCustomIniFile& ARec, const String& AIniFile) {
  if (!ARec.ValueExists(u"InfectedFile", u"Is64")) return false;
  String data;
  if (!QuarantineDataFileName(AIniFile, data)) return false;
  const win::DWORD a = win::GetFileAttributesW(data.c_str());
  return a != win::INVALID_FILE_ATTRIBUTES &&
         !(a & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT));
}

// The name is taken by a file, a folder or a link (a dangling one too).
bool EntryTaken(const String& AName) {
  if (win::GetFileAttributesW(AName.c_str()) != win::INVALID_FILE_ATTRIBUTES) return true;
  const win::DWORD e = win::GetLastError();
  return e != win::ERROR_FILE_NOT_FOUND && e != win::ERROR_PATH_NOT_FOUND;
}

// Numbers a day folder may give; past the last one a record cannot be made.
constexpr Integer kMaxRecordNumber = 999999;

// ---- the records of a day folder, by the digest of the file each holds

// What a request needs of one record, read once from its description.
struct TRecordFacts {
  uint64_t Ino = 0;  // of the description, as the folder's listing gave it
  String Src, Digest, Data;
  TRecordOrigin Origin;
  bool Is64 = false;
  bool Complete = false;  // its last key is there
};

// The records of one day folder as its last listing showed them: each description read once (and
// again only when another file took its name), the numbers the folder's files take, and the
// records by the digest of their file, so that a file already stored is found at once among any
// number of records.
struct TDayIndex {
  std::unordered_map<String, TRecordFacts> Records;  // by the description's lower-case name
  std::unordered_multimap<String, String> ByDigest;  // digest -> description's lower-case name
  std::unordered_set<String> Files;                  // lower-case names of the regular files
  std::unordered_set<Integer> Taken;                 // numbers of a description or data file
  // The folder as it stood before its last listing: while it stands so, the listing holds. A
  // listing is kept only when the folder's last change was well before it, so that a change after
  // it cannot carry the same time (a file system's clock moves in steps).
  struct stat Stood {};
  bool Kept = false;
};

// A folder changed no later than this before its listing is listed again only once it changes.
constexpr int64_t kSettledNs = 2'000'000'000;

int64_t Ns(const struct timespec& ATime) { return int64_t(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec; }

bool SameStand(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && Ns(A.st_mtim) == Ns(B.st_mtim) &&
         Ns(A.st_ctim) == Ns(B.st_ctim);
}

std::mutex g_dayIndexMu;
std::unordered_map<String, TDayIndex> g_dayIndexes;  // by the day folder

// The number of a record file name ("qvt00012.ini": 12), with its extension in lower case; 0 when
// the name is no record file's.
Integer RecordFileNumber(const String& ALowerName, String& AExt) {
  if (ALowerName.size() < 8 || ALowerName.compare(0, 3, u"qvt") != 0) return 0;
  const size_t dot = ALowerName.rfind(u'.');
  if (dot == String::npos || dot < 8 || dot > 9) return 0;
  Integer n = 0;
  for (size_t i = 3; i < dot; ++i) {
    if (ALowerName[i] < u'0' || ALowerName[i] > u'9') return 0;
    n = n * 10 + Integer(ALowerName[i] - u'0');
  }
  AExt = ALowerName.substr(dot);
  return n;
}

void ForgetDigest(TDayIndex& AIndex, const String& AName, const String& ADigest) {
  auto range = AIndex.ByDigest.equal_range(ADigest);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == AName) {
      AIndex.ByDigest.erase(it);
      return;
    }
}

// Brings the index of the day folder ADir up to what the folder holds now: one listing, and a
// read of each description that is new since the last one. False when the folder cannot be
// listed.
bool RefreshDayIndex(const String& ADir, TDayIndex& AIndex) {
  const std::string host = platform::StringToHostName(HostFileName(NormalizeDirNoDelim(ADir)));
  struct stat now {};
  const bool stood = !host.empty() && ::stat(host.c_str(), &now) == 0;
  if (stood && AIndex.Kept && SameStand(now, AIndex.Stood)) return true;
  AIndex.Kept = false;
  std::unique_ptr<platform::WalkFolder> folder;
  std::vector<platform::WalkFolder::Entry> entries;
  if (platform::WalkFolder::Open(ADir, folder) != 0 || folder->List(entries) != 0) return false;
  AIndex.Files.clear();
  AIndex.Taken.clear();
  std::unordered_map<String, uint64_t> descriptions;
  for (const platform::WalkFolder::Entry& e : entries) {
    const String lower = AnsiLowerCase(e.name);
    String ext;
    const Integer n = RecordFileNumber(lower, ext);
    if (n > 0 && (ext == u".ini" || ext == u".dta" || ext == u".dte")) AIndex.Taken.insert(n);
    if (e.kind != platform::WalkFolder::Kind::File) continue;
    AIndex.Files.insert(lower);
    if (n > 0 && ext == u".ini") descriptions.emplace(lower, e.ino);
  }
  // Records gone, or whose name another file took since.
  for (auto it = AIndex.Records.begin(); it != AIndex.Records.end();) {
    const auto now = descriptions.find(it->first);
    if (now != descriptions.end() && now->second == it->second.Ino) {
      ++it;
      continue;
    }
    ForgetDigest(AIndex, it->first, it->second.Digest);
    it = AIndex.Records.erase(it);
  }
  for (const auto& [lower, ino] : descriptions) {
    if (AIndex.Records.count(lower)) continue;
    TMemIniFile rec(ADir + lower);
    TRecordFacts f;
    f.Ino = ino;
    f.Src = rec.ReadString(kRecordSection, u"Src", u"");
    f.Digest = UpperCase(Trim(rec.ReadString(kRecordSection, u"MD5", u"")));
    f.Data = rec.ReadString(kRecordSection, u"Infected", u"");
    f.Origin = ReadRecordOrigin(rec);
    f.Is64 = StrToIntDef(rec.ReadString(kRecordSection, u"Is64", u"0"), 0) == 1;
    f.Complete = rec.ValueExists(kRecordSection, u"Is64");
    if (!f.Digest.empty()) AIndex.ByDigest.emplace(f.Digest, lower);
    AIndex.Records.emplace(lower, std::move(f));
  }
  struct timespec clock {};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  AIndex.Stood = now;
  AIndex.Kept = stood && Ns(clock) - std::max(Ns(now.st_mtim), Ns(now.st_ctim)) > kSettledNs;
  return true;
}

// The description of a record in ADir that holds the file already (the same file of the same
// machine, in the same view where the view matters, with the same digest), found through the
// index and read again from the disk before it counts; empty when there is none.
String StoredRecordOf(const String& ADir, TDayIndex& AIndex, const String& ADigest,
                      const String& AFileName, const TRecordOrigin& AOrigin, bool ARedirected,
                      bool AIs64) {
  auto range = AIndex.ByDigest.equal_range(ADigest);
  for (auto it = range.first; it != range.second; ++it) {
    const TRecordFacts& f = AIndex.Records[it->second];
    String data;
    if (!f.Complete || !HoldsFile(f.Origin, f.Src, AFileName, AOrigin) ||
        (ARedirected && f.Is64 != AIs64) || !QuarantineDataFileName(ADir + it->second, data) ||
        !AIndex.Files.count(AnsiLowerCase(ExtractFileName(data))))
      continue;
    const String ini = ADir + it->second;
    TMemIniFile rec(ini);
    if (HoldsFile(rec, AFileName, AOrigin) && RecordIsWhole(rec, ini) &&
        SameText(Trim(rec.ReadString(kRecordSection, u"MD5", u"")), ADigest))
      return ini;
  }
  return String();
}

}  // namespace

TStoreFolderLock::TStoreFolderLock(const String& AFolder) {
  const std::string host = platform::StringToHostName(HostFileName(NormalizeDirNoDelim(AFolder)));
  if (host.empty()) return;
  FFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FFd < 0) return;
  while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

TStoreFolderLock::~TStoreFolderLock() {
  if (FFd >= 0) ::close(FFd);  // the lock goes with the descriptor
}

bool UpdateSettingsFile(const String& AFile, const std::function<void(TCustomIniFile&)>& AChange,
                        String* AWhy) {
  const TStoreFolderLock lock(ExtractFilePath(AFile));
  TMemIniFile ini(AFile);
  AChange(ini);
  TStringList lines;
  ini.GetStrings(lines);
  const TBytes bytes = EncodeText(lines.Text(), ini.Encoding());
  win::DWORD error = 0;
  if (WriteWholeFile(AFile, bytes.data(), bytes.size(), true, &error)) return true;
  if (AWhy) *AWhy = ErrorCodeText(error);
  return false;
}

// ---- Treatment state ---------------------------------------------------------------------------

bool IsRebootNeeded() { return g_rebootNeeded; }
void SetRebootNeeded() { g_rebootNeeded = true; }
void ClearRebootNeeded() { g_rebootNeeded = false; }

TStringList& DeletedFilesList() {
  static TStringList list;
  return list;
}

TTreatmentLinks& TreatmentLinks() {
  static TTreatmentLinks links;
  return links;
}

void SetQuarantineClock(std::function<TDateTime()> AClock) { g_clock = std::move(AClock); }

// ---- Deletion ----------------------------------------------------------------------------------

bool ClearFileAttributes(const String& AFileName) {
  return win::SetFileAttributesW(AFileName.c_str(), 0) != win::FALSE;
}

bool ResetFileSecurity(const String& AFileName) {
  try {
    win::ACL acl = RestrictedDacl();
    return win::SetNamedSecurityInfoW(
               AFileName.c_str(), win::SE_FILE_OBJECT,
               win::DACL_SECURITY_INFORMATION | win::PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
               nullptr, &acl, nullptr) == win::ERROR_SUCCESS;
  } catch (...) {
    return false;
  }
}

bool ResetRegKeySecurity(win::HKEY ARoot, const String& AKey) {
  try {
    String name;
    if (ARoot == win::HKEY_CLASSES_ROOT)
      name = u"CLASSES_ROOT\\" + AKey;
    else if (ARoot == win::HKEY_CURRENT_USER)
      name = u"CURRENT_USER\\" + AKey;
    else if (ARoot == win::HKEY_LOCAL_MACHINE)
      name = u"MACHINE\\" + AKey;
    else if (ARoot == win::HKEY_USERS)
      name = u"USERS\\" + AKey;
    else
      name = AKey;
    win::ACL acl = RestrictedDacl();
    return win::SetNamedSecurityInfoW(
               name.c_str(), win::SE_REGISTRY_KEY,
               win::DACL_SECURITY_INFORMATION | win::PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
               nullptr, &acl, nullptr) == win::ERROR_SUCCESS;
  } catch (...) {
    return false;
  }
}

bool DeleteFileOnReboot(const String& AFileName) {
  if (IsNTPlatform())
    return win::MoveFileExW(AFileName.c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT) !=
           win::FALSE;
  return AddWininitRename(GetWindowsDir() + u"wininit.ini", AFileName);
}

bool AddWininitRename(const String& AIniFile, const String& AFileName) {
  try {
    const String& ini = AIniFile;
    TStringList lines;
    if (FileExistsW(ini)) lines.LoadFromFile(ini);
    int at = -1;
    for (int i = 0; i < lines.Count(); ++i)
      if (AnsiLowerCase(Trim(lines[i])) == u"[rename]") {
        at = i;
        break;
      }
    if (at >= 0) {
      lines.Insert(at + 1, u"NUL=" + AFileName);
    } else {
      lines.Add(u"[rename]");
      lines.Add(u"NUL=" + AFileName);
    }
    lines.SaveToFile(ini);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool QVTDeleteFile(const String& AFileName, bool AResetACL) {
  bool Result = false;
  try {
    // A folder is no file: nothing of it is changed (attributes, security, name), nothing is
    // scheduled, and the answer is false.
    const win::DWORD attr = win::GetFileAttributesW(AFileName.c_str());
    if (attr != win::INVALID_FILE_ATTRIBUTES && (attr & win::FILE_ATTRIBUTE_DIRECTORY)) {
      AddToLog(u"$QVT6580 " + LogFileName(AFileName), ltError);
      return false;
    }
    ClearFileAttributes(AFileName);
    Result = win::DeleteFileW(AFileName.c_str()) != win::FALSE;
    win::DWORD deleteError = Result ? 0 : win::GetLastError();
    bool missing = !Result && IsMissingFileError(AFileName, deleteError);
    if (!Result && !missing && AResetACL) {
      ResetFileSecurity(AFileName);
      Result = win::DeleteFileW(AFileName.c_str()) != win::FALSE;
      deleteError = Result ? 0 : win::GetLastError();
      missing = !Result && IsMissingFileError(AFileName, deleteError);
    }
    if (Result) return true;
    // Nothing is there to delete (a name outside the machine's volumes names nothing on it
    // either): nothing is renamed or scheduled, and the answer is false.
    if (missing) {
      AddToLog(u"$QVT0478 " + LogFileName(AFileName), ltError);
      return false;
    }
    String bak = ChangeFileExt(AFileName, u".bak");
    // A ".bak" file already has the name a rename would give it: it is scheduled as it stands and
    // counts as not deleted.
    const bool renames = !AnsiSameText(bak, AFileName);
    Result = renames && win::MoveFileW(AFileName.c_str(), bak.c_str()) != win::FALSE;
    const bool renamed = Result && FileExistsW(bak);
    String scheduled = renamed ? bak : AFileName;
    // The deletion at reboot is said (and the reboot asked for) only once the machine took it: an
    // image keeps it in its SYSTEM hive, which may be read-only; its line waits for the hive.
    const TRefusalWatch watch;
    if (DeleteFileOnReboot(scheduled)) {
      LogRegistryChange(u">>>$QVT0214 " + DisplayFileName(scheduled) + u" $QVT0514", ltFinding);
      // Stays set until the next run clears it, also when a later scheduling fails.
      g_rebootNeeded = true;
    } else {
      // Nothing will delete it: the file gets its name back and is said not deleted, with the
      // reasons. This computer (the Linux host) has no deletion at reboot at all.
      const win::DWORD scheduleError = win::GetLastError();
      const bool unsupported = scheduleError == win::ERROR_NOT_SUPPORTED;
      if (renamed && win::MoveFileW(bak.c_str(), AFileName.c_str())) scheduled = AFileName;
      Result = false;
      String why = deleteError ? ErrorCodeText(deleteError) : String(u"$QVT7201");
      if (!unsupported) why += u"; $QVT7200 " + RefusalWhy(watch, scheduleError);
      SayChangeRefused((unsupported ? u"$QVT2371 " : u"$QVT2109 ") + DisplayFileName(scheduled),
                       why);
    }
  } catch (const Exception& e) {
    AddToDebugLog(u"QVTDeleteFile ERROR [" + AFileName + u"] $QVT0686 " + e.Message);
  } catch (const std::exception& e) {
    AddToDebugLog(u"QVTDeleteFile ERROR [" + AFileName + u"] $QVT0686 " + ExceptionMessage(e));
  }
  return Result;
}

// ---- Quarantine --------------------------------------------------------------------------------

String GetQuarantineDir(const String& AName, bool ANoDate) {
  const TShellSettings& s = ShellSettings();
  String base = Trim(s.QuarantineBaseFolder).empty() ? s.ProgramFolder : s.QuarantineBaseFolder;
  String dir = NormalizeDir(base) + AName + u"\\";
  // The computer's name is the examined machine's word: it makes one folder below the store,
  // never a way out of it.
  if (s.NQ) {
    const String name = ComputerName();
    if (!Trim(name).empty()) dir += SafePathComponent(name) + u"\\";
  }
  if (!ANoDate) {
    Word y, m, d;
    DecodeDate(ClockNow(), y, m, d);
    dir += IntToStr(y) + u"-" + TwoDigits(m) + u"-" + TwoDigits(d) + u"\\";
  }
  return NormalizeDir(dir);
}

Int64 CopyStreamScrambled(TStream& ASource, TStream& ADest, bool AScramble, Int64 ACount,
                          bool AStoppable) {
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  }
  Int64 Result = ACount;
  if (ACount <= 0) return 0;
  std::vector<uint8_t> buf(size_t(std::min<Int64>(ACount, 61440)));
  while (ACount > 0) {
    if (AStoppable && EngineStopRequested()) throw EAbort(u"stopped");
    Int64 n = std::min<Int64>(Int64(buf.size()), ACount);
    ASource.ReadBuffer(buf.data(), n);
    if (AScramble)
      for (Int64 i = 0; i < n; ++i)
        buf[size_t(i)] = uint8_t(buf[size_t(i)] ^ qvtkeys::kQuarantineKeyByte);
    ADest.WriteBuffer(buf.data(), n);
    ACount -= n;
  }
  return Result;
}

String FileAttrLetters(const String& AFileName) {
  win::DWORD a = win::GetFileAttributesW(AFileName.c_str());
  if (a == win::INVALID_FILE_ATTRIBUTES) return String();
  String r;
  r += (a & win::FILE_ATTRIBUTE_READONLY) ? u'R' : u'r';
  r += (a & win::FILE_ATTRIBUTE_SYSTEM) ? u'S' : u's';
  r += (a & win::FILE_ATTRIBUTE_ARCHIVE) ? u'A' : u'a';
  r += (a & win::FILE_ATTRIBUTE_HIDDEN) ? u'H' : u'h';
  return r;
}

// ---- Record origin -----------------------------------------------------------------------------

TRecordOrigin QuarantineOriginOf(const String& AFileName) {
  const platform::Machine& m = platform::Current();
  const String full = FullFileName(AFileName);
  const platform::Volume* v = full.size() >= 2 && full[1] == u':' ? m.FindVolume(full[0]) : nullptr;
  if (m.kind != platform::MachineKind::Host && !(v && !v->gate.empty()))
    return ExaminedMachineOrigin();
  TRecordOrigin o;
  o.Machine = TRecordMachine::ThisComputer;
  o.Name = platform::Host().hostName;
  o.HostPath = HostFileName(full);
  return o;
}

String RecordMachineWord(TRecordMachine AMachine) {
  switch (AMachine) {
    case TRecordMachine::ThisComputer:
      return u"Host";
    case TRecordMachine::Image:
      return u"Image";
    case TRecordMachine::Simulated:
      return u"Simulated";
    default:
      return String();
  }
}

TRecordOrigin RecordOriginOf(const String& AWord, const String& AFolder, const String& AName,
                             bool AFolderless) {
  TRecordOrigin o;
  const String word = Trim(AWord);
  for (TRecordMachine k :
       {TRecordMachine::ThisComputer, TRecordMachine::Image, TRecordMachine::Simulated})
    if (AnsiSameText(word, RecordMachineWord(k))) o.Machine = k;
  o.Folder = AFolder;
  o.Name = AName;
  // An image or a simulated machine is known by its folder: without one the record names none.
  if (o.Machine != TRecordMachine::ThisComputer && o.Folder.empty() && !AFolderless)
    o.Machine = TRecordMachine::Unknown;
  return o;
}

TRecordOrigin ReadRecordOrigin(TCustomIniFile& ARec) {
  TRecordOrigin o = RecordOriginOf(ARec.ReadString(kRecordSection, u"Machine", u""),
                                   ARec.ReadString(kRecordSection, u"MachineFolder", u""),
                                   ARec.ReadString(kRecordSection, u"MachineName", u""));
  o.HostPath = ARec.ReadString(kRecordSection, u"HostSrc", u"");
  return o;
}

TRecordOrigin ExaminedMachineOrigin() {
  const platform::Machine& m = platform::Current();
  TRecordOrigin o;
  if (m.kind == platform::MachineKind::Host) {
    o.Machine = TRecordMachine::ThisComputer;
    o.Name = platform::Host().hostName;
  } else {
    o.Machine =
        m.kind == platform::MachineKind::Image ? TRecordMachine::Image : TRecordMachine::Simulated;
    o.Folder = platform::HostTextToString(m.folder);
    o.Name = m.os.computerName;
  }
  return o;
}

String RecordOriginText(const TRecordOrigin& AOrigin) {
  switch (AOrigin.Machine) {
    case TRecordMachine::ThisComputer:
      return AOrigin.Name.empty() ? String(u"$QVT3110")
                                  : u"$QVT3110 (" + EscapeControlChars(AOrigin.Name) + u")";
    case TRecordMachine::Image:
      return u"$QVT3111 " + EscapeControlChars(AOrigin.Folder);
    case TRecordMachine::Simulated:
      return u"$QVT3112 " + EscapeControlChars(AOrigin.Folder);
    default:
      return u"$QVT6581";
  }
}

bool RecordSealed(TCustomIniFile& ARec) {
  const String seal = Trim(ARec.ReadString(kRecordSection, u"Seal", u""));
  if (seal.empty()) return false;
  const String want = SealOf(ARec);
  if (want.size() != seal.size()) return false;
  // Compared in constant time: the seal is a secret of this computer's program.
  const String given = UpperCase(seal);
  char16_t diff = 0;
  for (size_t i = 0; i < want.size(); ++i) diff |= char16_t(want[i] ^ given[i]);
  return diff == 0;
}

namespace {

// A data file as the file it unscrambles to, for its digest.
class TUnscrambledStream : public TStream {
 public:
  explicit TUnscrambledStream(TStream& AIn) : FIn(AIn) {}
  Int64 Read(void* ABuffer, Int64 ACount) override {
    const Int64 n = FIn.Read(ABuffer, ACount);
    auto* p = static_cast<uint8_t*>(ABuffer);
    for (Int64 i = 0; i < n; ++i) p[i] = uint8_t(p[i] ^ qvtkeys::kQuarantineKeyByte);
    return n;
  }
  Int64 Write(const void*, Int64) override { throw EWriteError(u"read only"); }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override { return FIn.Seek(AOffset, AOrigin); }
  Int64 Size() override { return FIn.Size(); }

 private:
  TStream& FIn;
};

}  // namespace

bool RecordDataMatches(TCustomIniFile& ARec, TStream& AData, String& AWhy) {
  const bool scrambled = StrToIntDef(ARec.ReadString(kRecordSection, u"Encrypted", u"0"), 0) != 0;
  const String md5 = UpperCase(Trim(ARec.ReadString(kRecordSection, u"MD5", u"")));
  const String stored =
      scrambled ? UpperCase(Trim(ARec.ReadString(kRecordSection, u"EncryptedMD5", u""))) : md5;
  const Integer size = StrToIntDef(ARec.ReadString(kRecordSection, u"Size", u"-1"), -1);
  auto isDigest = [](const String& AText) {
    return AText.size() == 32 && AText.find_first_not_of(u"0123456789ABCDEF") == String::npos;
  };
  if (!isDigest(md5) || !isDigest(stored)) {
    AWhy = u"$QVT7209";
    return false;
  }
  const Int64 have = AData.Size();
  if (size != -1 && Int64(size) != have) {
    AWhy = u"$QVT7210 " + IntToStr(have) + u" / " + IntToStr(size);
    return false;
  }
  bool same = CalkStreamMD5(AData) == stored;
  if (same && scrambled) {
    TUnscrambledStream plain(AData);
    same = CalkStreamMD5(plain) == md5;
  }
  AData.SetPosition(0);
  if (!same) AWhy = u"$QVT7211";
  return same;
}

bool IsNormalHostPath(const String& APath) {
  if (APath.size() < 2 || APath[0] != u'/') return false;
  size_t from = 1;
  for (;;) {
    const size_t end = std::min(APath.find(u'/', from), APath.size());
    const String part = APath.substr(from, end - from);
    if (part.empty() || part == u"." || part == u"..") return false;
    for (char16_t c : part)
      if (c < 32) return false;
    if (end == APath.size()) return true;
    from = end + 1;
  }
}

bool IsExaminedMachine(const TRecordOrigin& AOrigin) {
  const platform::Machine& m = platform::Current();
  // A name the record or the machine does not know does not tell them apart.
  auto sameName = [&AOrigin](const String& ANow) {
    return AOrigin.Name.empty() || ANow.empty() || AnsiSameText(AOrigin.Name, ANow);
  };
  switch (AOrigin.Machine) {
    case TRecordMachine::ThisComputer:
      return m.kind == platform::MachineKind::Host && sameName(platform::Host().hostName);
    case TRecordMachine::Image:
    case TRecordMachine::Simulated: {
      const auto kind = AOrigin.Machine == TRecordMachine::Image ? platform::MachineKind::Image
                                                                 : platform::MachineKind::Simulated;
      return m.kind == kind && AOrigin.Folder == platform::HostTextToString(m.folder) &&
             sameName(m.os.computerName);
    }
    default:
      return false;
  }
}

TQuarantineResult StoreQuarantineRecordEx(const String& AFileName, const String& AComment,
                                          const String& AStoreName, bool AIs64) {
  const TShellSettings& s = ShellSettings();
  String view = AIs64 ? u"x64" : u"x32";
  String dataFile, iniFile;
  // The data file once it is closed and kept (until then its stream removes it when it goes):
  // what a failure after that removes by name.
  String keptData;
  try {
    String comment = TranslateStr(AComment);
    if (s.SleepScanTime > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(s.SleepScanTime));
    if (Trim(AFileName).empty()) return TQuarantineResult::Skipped;
    String prog = ProgramFolderLower();
    String folder = FullFolderLower(AFileName);
    if (!prog.empty() && folder.compare(0, prog.size(), prog) == 0)
      return TQuarantineResult::Skipped;
    // A file that is not there (or a name outside the machine's volumes) has nothing to copy: it
    // is said not found and never reaches the raw volume's copy, which is for a file that is there
    // but cannot be opened. So is a name of an examined machine that its volume refuses to
    // resolve (a link that leads out of the machine).
    const bool unresolved =
        platform::Current().kind != platform::MachineKind::Host &&
        win::GetFileAttributesW(AFileName.c_str()) == win::INVALID_FILE_ATTRIBUTES &&
        win::GetLastError() == win::ERROR_ACCESS_DENIED;
    if (unresolved || FileIsMissing(AFileName)) {
      AddToLog(u"$QVT0478 " + LogFileName(AFileName) + u" [" + view + u"]", ltError);
      return TQuarantineResult::Failed;
    }
    if (TreatmentLinks().CheckFileSign && TreatmentLinks().CheckFileSign(AFileName) == 0)
      return TQuarantineResult::Skipped;

    // A record is sealed with the program's key: without one no record is made (said once).
    if (!SealKeyUsable()) {
      AddToLog(u"$QVT6906 " + LogFileName(AFileName) + u" [" + view + u"] ($QVT7208)", ltError);
      NoteNotWritten(u"$QVT7208");
      return TQuarantineResult::Failed;
    }
    String dir = GetQuarantineDir(AStoreName, false);
    SafeForceDirectories(dir);
    bool redirected = IsWow64RedirectedPath(AFileName);
    const TRecordOrigin origin = QuarantineOriginOf(AFileName);
    // The digest of the file finds a record that holds it already among the records of the day
    // at once; a record of the same name whose data differ holds another file (a copy of what the
    // file is now is made, so that nothing is deleted without one).
    const String digest = CalkFileMD5(AFileName);
    const bool haveDigest = !digest.empty() && digest != u"X";
    // The number of the record: the first whose description and data files are all free, taken by
    // creating its data file exclusively. Another run at once on this store takes another number
    // (the folder is locked while a number is chosen and its data file made, so that nothing
    // else is added to the store meanwhile), and no name of a record, whole or begun, is ever
    // written over.
    std::unique_ptr<TNewFileStream> dst;
    String dataName;
    {
      const TStoreFolderLock lock(dir);
      std::lock_guard<std::mutex> indexLock(g_dayIndexMu);
      TDayIndex& index = g_dayIndexes[AnsiLowerCase(dir)];
      const bool listed = RefreshDayIndex(dir, index);
      if (listed && haveDigest &&
          !StoredRecordOf(dir, index, digest, AFileName, origin, redirected, AIs64).empty())
        return TQuarantineResult::AlreadyStored;
      for (Integer n = 1;; ++n) {
        if (n > kMaxRecordNumber) {
          AddToLog(u"$QVT6906 " + LogFileName(AFileName) + u" [" + view + u"] ($QVT6907 " +
                       DisplayFileName(dir) + u")",
                   ltError);
          NoteNotWritten();
          return TQuarantineResult::Failed;
        }
        const String base = dir + u"qvt" + RecordNumber(n);
        iniFile = base + u".ini";
        if (listed && index.Taken.count(n)) continue;
        // A folder that cannot be listed has each number asked of the disk; a listed one has the
        // free number it gives asked too (a listing kept from an earlier request stands for the
        // folder as long as its times do, which a change within the clock's step may leave).
        if (listed) {
          if (EntryTaken(iniFile) || EntryTaken(base + u".dta") || EntryTaken(base + u".dte")) {
            index.Taken.insert(n);
            continue;
          }
        } else {
          if (EntryTaken(iniFile)) {
            TIniFile rec(iniFile);
            if (haveDigest && HoldsFile(rec, AFileName, origin) && RecordIsWhole(rec, iniFile) &&
                SameText(Trim(rec.ReadString(u"InfectedFile", u"MD5", u"")), digest) &&
                (!redirected ||
                 (StrToIntDef(rec.ReadString(u"InfectedFile", u"Is64", u"0"), 0) == 1) == AIs64))
              return TQuarantineResult::AlreadyStored;
            continue;
          }
          // A data file is made first: one that is there belongs to a record begun (by another
          // run now, or by one that ended in its middle). A description's temporary name alone
          // is a left-over, which the new description replaces.
          if (EntryTaken(base + u".dta") || EntryTaken(base + u".dte")) continue;
        }
        dataName = u"qvt" + RecordNumber(n) + (s.EncryptedQR ? u".dte" : u".dta");
        dataFile = dir + dataName;
        win::DWORD error = 0;
        dst = TNewFileStream::Create(dataFile, error);
        if (dst) break;
        // Taken by another writer between the look and the creation: the next number.
        if (error == win::ERROR_FILE_EXISTS || error == win::ERROR_ALREADY_EXISTS ||
            EntryTaken(dataFile)) {
          index.Taken.insert(n);
          continue;
        }
        dataFile.clear();
        AddToLog(u"$QVT6906 " + LogFileName(AFileName) + u" [" + view + u"] (" +
                     DisplayFileName(dir + dataName) + u": " + ErrorCodeText(error) + u")",
                 ltError);
        NoteNotWritten();
        return TQuarantineResult::Failed;
      }
    }

    // The stop ends a copy of any size at its next block: the part copied goes and no record is
    // written (a record stands only for a whole copy).
    auto discard = [&] {
      dst.reset();
      DeleteQuietly(keptData);
      keptData.clear();
    };
    auto stopped = [&] {
      discard();
      AddToLog(u"$QVT6530 " + LogFileName(AFileName) + u" [" + view + u"]", ltError);
      return TQuarantineResult::Stopped;
    };
    // A record that cannot be made is said with the reason, and the run counts it as a write
    // that did not reach the disk: a file whose copy is not kept is never deleted.
    auto failed = [&](const String& AWhy) {
      discard();
      AddToLog(u"$QVT6906 " + LogFileName(AFileName) + u" [" + view + u"] (" + AWhy + u")",
               ltError);
      NoteNotWritten();
      return TQuarantineResult::Failed;
    };
    Int64 size = -1;
    bool copied = false;
    bool notExe = false;
    String readWhy;
    try {
      std::unique_ptr<TFileStream> opened;
      try {
        opened = std::make_unique<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
      } catch (const EFOpenError&) {
        const win::DWORD e = TFileStream::LastOpenError();
        // A link that leads out of the machine names no file of it (its name does not resolve,
        // access denied): treated as a missing file, never read, and no record was to be made.
        const win::DWORD a = win::GetFileAttributesW(AFileName.c_str());
        const bool linkOut = platform::Current().kind != platform::MachineKind::Host &&
                             a != win::INVALID_FILE_ATTRIBUTES &&
                             (a & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (e == win::ERROR_ACCESS_DENIED && linkOut) {
          dst.reset();
          AddToLog(u"$QVT0478 " + LogFileName(AFileName) + u" [" + view + u"]", ltError);
          return TQuarantineResult::Failed;
        }
        throw EFOpenError(ErrorCodeText(e));
      }
      TFileStream& src = *opened;
      if (s.QrOnlyEXE) {
        char mz[2] = {' ', ' '};
        try {
          src.Read(mz, 2);
          notExe = mz[0] != 'M' || mz[1] != 'Z';
        } catch (const Exception&) {
          // An error while reading the mark lets the copy go on.
        }
      }
      if (!notExe) {
        try {
          CopyStreamScrambled(src, *dst, s.EncryptedQR, 0, true);
        } catch (const EAbort&) {
          throw;
        } catch (const Exception&) {
          // The data file refused what was read (a full disk): no copy from the raw volume helps.
          if (dst->LastError())
            return failed(DisplayFileName(dataFile) + u": " + ErrorCodeText(dst->LastError()));
          throw;
        }
        size = dst->Size();
        copied = true;
      }
    } catch (const EAbort&) {
      return stopped();
    } catch (const Exception& e) {
      readWhy = e.Message;
      AddToLog(u"$QVT0663 (" + LogFileName(AFileName) + u") [" + view + u"]", ltError);
      // The copy from the raw volume is written over the data file, whose name keeps the number
      // taken meanwhile; a copy that fails leaves nothing under it.
      dst->Release();
      const bool raw = !FileIsMissing(AFileName) && CopyFileDirect(AFileName, dataFile);
      if (raw && (!s.EncryptedQR || ScrambleFileInPlace(dataFile))) {
        dst.reset();
        keptData = dataFile;
        AddToLog(u" $QVT0327 [" + view + u"]", ltInfo);
        copied = true;
      } else {
        dst->Discard();
        AddToLog(u" $QVT0328 [" + view + u"]", ltError);
        return failed(readWhy);
      }
    }
    if (notExe) {
      discard();
      return TQuarantineResult::Skipped;
    }

    win::FILETIME ft;
    TDateTime fileDate = 0;
    const bool haveTime = SourceWriteTime(AFileName, ft);
    if (haveTime) fileDate = FileTimeToLocalDateTime(ft);
    if (dst) {
      // The data file takes the source's time and is on the disk before its description is
      // written.
      if (haveTime) win::SetFileTime(dst->Handle(), nullptr, nullptr, &ft);
      try {
        dst->Commit();
      } catch (const Exception&) {
        const win::DWORD e = dst->LastError();
        dst.reset();
        return failed(DisplayFileName(dataFile) + u": " + ErrorCodeText(e));
      }
      dst.reset();
      keptData = dataFile;
    } else if (haveTime) {
      SetWriteTime(dataFile, ft);
    }
    if (!copied || !FileExistsW(dataFile)) return failed(DisplayFileName(dataFile));
    String md5, encMd5;
    if (s.EncryptedQR) {
      md5 = CalkFileMD5(AFileName);
      encMd5 = CalkFileMD5(dataFile);
    } else {
      md5 = CalkFileMD5(dataFile);
    }
    // A digest the stop ended is none: the record would not describe its copy.
    if (EngineStopRequested() && (md5 == u"X" || encMd5 == u"X")) return stopped();
    TDateTime avDate = TreatmentLinks().MainAVBaseDate ? TreatmentLinks().MainAVBaseDate() : 0;

    // The description is written as UTF-16 so that every file name stays exact, whole under a
    // temporary name and renamed into place: a record is there completely or not at all.
    TMemIniFile rec(String(), TEncoding::UTF16LE);
    const String sec = u"InfectedFile";
    rec.WriteString(sec, u"Src", AFileName);
    rec.WriteString(sec, u"Infected", dataName);
    rec.WriteString(sec, u"Virus", comment);
    rec.WriteString(sec, u"QDate", DateTimeToStr(ClockNow()));
    rec.WriteString(sec, u"Size", IntToStr(Integer(size)));
    rec.WriteString(sec, u"MD5", md5);
    if (s.EncryptedQR) rec.WriteString(sec, u"EncryptedMD5", encMd5);
    rec.WriteString(sec, u"FileDate", DateTimeToStr(fileDate));
    rec.WriteString(sec, u"QVTVer", u"5.77");
    rec.WriteString(sec, u"Attr", FileAttrLetters(AFileName));
    // Without a signature database there is no date to give (not the day 0 of the calendar).
    rec.WriteString(sec, u"MainAVBase", avDate > 0 ? DateTimeToStr(avDate) : String());
    rec.WriteString(sec, u"Encrypted", s.EncryptedQR ? u"1" : u"0");
    rec.WriteString(sec, u"Is64", AIs64 ? u"1" : u"0");
    // The machine the file was taken from: a restore puts it back onto that machine only. No
    // record is kept without its seal.
    if (!WriteRecordOrigin(rec, origin)) return failed(u"$QVT7208");
    TStringList lines;
    rec.GetStrings(lines);
    const TBytes text = EncodeText(lines.Text(), TEncoding::UTF16LE);
    win::DWORD error = 0;
    if (!WriteWholeFile(iniFile, text.data(), text.size(), false, &error))
      return failed(DisplayFileName(iniFile) + u": " + ErrorCodeText(error));
    // Said once the record and its data are both on the disk.
    AddToLog(u"$QVT1113 (" + LogFileName(AFileName) + u")", ltInfo);
    return TQuarantineResult::Stored;
  } catch (...) {
    // A record that could not be written completely is no record (its description, written
    // last and whole, is not there).
    DeleteQuietly(keptData);
    AddToLog(u"$QVT6906 " + LogFileName(AFileName) + u" [" + view + u"]", ltError);
    NoteNotWritten();
    return TQuarantineResult::Failed;
  }
}

void SayAlreadyStored(const String& AFileName) {
  AddToLog(u"$QVT7700 (" + LogFileName(AFileName) + u")", ltInfo);
}

bool StoreQuarantineRecord(const String& AFileName, const String& AComment,
                           const String& AStoreName, bool AIs64) {
  return StoreQuarantineRecordEx(AFileName, AComment, AStoreName, AIs64) ==
         TQuarantineResult::Stored;
}

TQuarantineResult CopyToInfectedEx(const String& AFileName, const String& AComment,
                                   const String& AStoreName) {
  if (MatchesMaskList(AFileName, QuarantineFilterList())) {
    AddToLog(u"[CopyToInfected]: Filter " + LogFileName(AFileName), ltPlain);
    return TQuarantineResult::Filtered;
  }
  TRedirectorsModeGuard guard;
  AddToDebugLog(u"[CopyToInfected]:" + AFileName);
  std::vector<TQuarantineResult> results;
  if (SetRedirectorsMode(0)) {
    AddToDebugLog(u"[CopyToInfected]:" + AFileName + u", x32 mode");
    results.push_back(StoreQuarantineRecordEx(AFileName, AComment, AStoreName, false));
  }
  const bool stopped = !results.empty() && results.back() == TQuarantineResult::Stopped;
  if (!stopped && IsWow64() && SetRedirectorsMode(3)) {
    AddToDebugLog(u"[CopyToInfected]:" + AFileName + u", x64 mode");
    results.push_back(StoreQuarantineRecordEx(AFileName, AComment, AStoreName, true));
  }
  if (results.empty()) return TQuarantineResult::Failed;
  for (TQuarantineResult r : {TQuarantineResult::Stopped, TQuarantineResult::Failed,
                              TQuarantineResult::Stored, TQuarantineResult::AlreadyStored})
    for (TQuarantineResult x : results)
      if (x == r) {
        if (r == TQuarantineResult::AlreadyStored) SayAlreadyStored(AFileName);
        return r;
      }
  return TQuarantineResult::Skipped;
}

bool CopyToInfected(const String& AFileName, const String& AComment, const String& AStoreName) {
  TQuarantineResult r = CopyToInfectedEx(AFileName, AComment, AStoreName);
  return r != TQuarantineResult::Filtered && r != TQuarantineResult::Failed &&
         r != TQuarantineResult::Stopped;
}

bool QuarantineDataFileName(const String& AIniFileName, String& ADataFileName) {
  ADataFileName.clear();
  try {
    TIniFile rec(AIniFileName);
    String name = Trim(rec.ReadString(u"InfectedFile", u"Infected", u""));
    if (name.empty() || name == u"." || name == u".." ||
        name.find_first_of(u"\\/:") != String::npos)
      return false;
    for (char16_t c : name)
      if (c < 32) return false;
    ADataFileName = ExtractFilePath(AIniFileName) + name;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

namespace {

// A data file open for reading through its descriptor.
class TDataFileStream : public TStream {
 public:
  explicit TDataFileStream(platform::HostFile AFile) : FFile(AFile) {}
  ~TDataFileStream() override { platform::CloseHostFile(FFile); }
  TDataFileStream(const TDataFileStream&) = delete;
  TDataFileStream& operator=(const TDataFileStream&) = delete;
  Int64 Read(void* ABuffer, Int64 ACount) override {
    Int64 done = 0;
    while (done < ACount) {
      const ssize_t n = ::pread(FFile.fd, static_cast<uint8_t*>(ABuffer) + done,
                                size_t(std::min<Int64>(ACount - done, 1 << 30)), off_t(FPos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReadError(u"The data file could not be read");
      if (n == 0) break;
      done += n;
      FPos += n;
    }
    return done;
  }
  Int64 Write(const void*, Int64) override { throw EWriteError(u"The data file is read only"); }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    const Int64 base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos : Size();
    if (base + AOffset < 0) throw EReadError(u"Seek before the start of the data file");
    return FPos = base + AOffset;
  }
  Int64 Size() override {
    struct stat st;
    return ::fstat(FFile.fd, &st) == 0 ? Int64(st.st_size) : 0;
  }

 private:
  platform::HostFile FFile;
  Int64 FPos = 0;
};

}  // namespace

std::unique_ptr<TStream> OpenQuarantineData(const String& ADataFileName, String& AWhy) {
  AWhy.clear();
  platform::HostFile f;
  if (const uint32_t e =
          platform::OpenHostFile(ADataFileName, win::GENERIC_READ, win::FILE_SHARE_READ,
                                 win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT, f)) {
    AWhy = u"error " + IntToStr(Integer(e));
    return nullptr;
  }
  if (!f.regular) {
    platform::CloseHostFile(f);
    AWhy = u"not a regular file (a link or a special file)";
    return nullptr;
  }
  return std::make_unique<TDataFileStream>(f);
}

namespace {

void RemoveFolder(const String& ADir) {
  win::RemoveDirectoryW(ADir.c_str());
  win::RemoveDirectoryW(NormalizeDirNoDelim(ADir).c_str());
}

// Folders nested deeper than this below a store folder are left as they are.
constexpr int kMaxStoreDepth = 64;

void DeleteStoreFiles(const String& ADir, bool AWithDat, bool ARecurse, int ADepth) {
  std::vector<String> subfolders;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW((ADir + u"*.*").c_str(), &fd);
  if (h != win::INVALID_HANDLE_VALUE) {
    do {
      const String name(fd.cFileName);
      if (name == u"." || name == u"..") continue;
      if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        if (ARecurse) subfolders.push_back(name);
        continue;
      }
      const String ext = AnsiLowerCase(ExtractFileExt(name));
      // ".new": a description that a program ended in the middle of its write left.
      if (ext != u".ini" && ext != u".dta" && ext != u".dte" && ext != u".new" &&
          !(AWithDat && ext == u".dat"))
        continue;
      if (!win::DeleteFileW((ADir + name).c_str()))
        SayChangeRefused(u"$QVT2109 " + DisplayFileName(ADir + name),
                         ErrorCodeText(win::GetLastError()));
    } while (win::FindNextFileW(h, &fd));
    win::FindClose(h);
  }
  if (ADepth >= kMaxStoreDepth) return;
  for (const String& sub : subfolders) {
    const String dir = ADir + sub + u"\\";
    DeleteStoreFiles(dir, AWithDat, ARecurse, ADepth + 1);
    RemoveFolder(dir);
  }
}

}  // namespace

bool DeleteQuarantineFolder(const String& AFolder, bool AWithDat, bool ARecurse) {
  const String dir = NormalizeDir(AFolder);
  if (dir.empty()) return false;
  const win::DWORD a = win::GetFileAttributesW(dir.c_str());
  // A link in place of the folder is not followed: what it points to is no part of the store.
  if (a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) &&
      !(a & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
    DeleteStoreFiles(dir, AWithDat, ARecurse, 0);
    RemoveFolder(dir);
  }
  return win::GetFileAttributesW(dir.c_str()) == win::INVALID_FILE_ATTRIBUTES;
}

Integer UnregisterComServerFile(const String& AFileName) {
  Integer removed = 0;
  try {
    String target = Trim(AFileName);
    if (target.empty()) return 0;
    TRegistry reg;
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (!reg.OpenKeyReadOnly(u"CLSID")) return 0;
    TStringList classes;
    reg.GetKeyNames(classes);
    reg.CloseKey();
    for (int i = 0; i < classes.Count(); ++i) {
      String key = u"CLSID\\" + classes[i];
      String server;
      try {
        if (!reg.OpenKeyReadOnly(key + u"\\InprocServer32")) continue;
        server = reg.ValueExists(u"") ? reg.ReadString(u"") : String();
        reg.CloseKey();
      } catch (const Exception&) {
        reg.CloseKey();
        continue;
      }
      if (server.empty() || !AnsiSameText(ServerFileName(server), target)) continue;
      if (reg.DeleteKey(key)) {
        ++removed;
        AddToDebugLog(u"UnregisterComServerFile: " + classes[i] + u" = " + target);
      }
    }
  } catch (const Exception&) {
  }
  return removed;
}

bool DeleteInfectedFile(const String& AFileName, const String& AVirusName, Cardinal ACureScript,
                        bool AUnregister) {
  // The copy comes first: when it cannot be made, the file stays as it is. A file on the filter
  // list is only kept out of the store (CopyToInfected says so); it is treated all the same.
  const TQuarantineResult copy = ShellSettings().UseInfected
                                     ? CopyToInfectedEx(AFileName, AVirusName, u"Infected")
                                     : TQuarantineResult::Skipped;
  if (copy == TQuarantineResult::Failed || copy == TQuarantineResult::Stopped) {
    AddToDebugLog(u"DeleteInfectedFile: no copy in Infected, file kept [" + AFileName + u"]");
    return false;
  }
  TStringList& deleted = DeletedFilesList();
  bool listed = false;
  for (int i = 0; i < deleted.Count() && !listed; ++i) listed = deleted[i] == AFileName;
  if (!listed) deleted.Add(AFileName);
  ClearFileAttributes(AFileName);
  // The library is not loaded (its unregister entry point would run its code): its class
  // registrations are removed from the registry instead.
  if (AUnregister) UnregisterComServerFile(AFileName);
  bool Result = QVTDeleteFile(AFileName, true);
  if (ACureScript > 0) {
    String script =
        TreatmentLinks().GetCureScript ? TreatmentLinks().GetCureScript(ACureScript) : String();
    if (TScriptHostLink* host = MainScriptHost(); host && !script.empty())
      host->ExecuteScript(AFileName, script, String(), false);
  }
  return Result;
}
