#pragma once
// Windows paths of the machine onto host paths and back. Lookups are case-insensitive and
// case-preserving, component by component, on any host file system: the exact spelling is tried
// first, a scan of the folder only when that misses.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/RtlTypes.h"

struct statx;  // <sys/stat.h>

namespace platform {

class Machine;
struct Volume;

// Host names are bytes, the system's names UTF-16. A host name maps to its characters where it is
// valid UTF-8 that a Windows name can hold; every other byte (one of invalid UTF-8, a character
// Windows names cannot hold: control characters, < > : " | ? * \, a dot or blank at the end of
// the name) maps to the lone surrogate U+DC00 + the byte, which no text decodes to. So every host
// name has exactly one UTF-16 form, and that form gives back the same bytes: every file on a disk
// can be opened, scanned, quarantined and deleted, and no two names meet in one form.
String HostNameToString(std::string_view name);
// A host path: "/" separates the components, each converted as a name.
String HostPathToString(std::string_view path);
// A host path (or other host text) as the log and the windows show it: valid UTF-8 as its
// characters, every other byte escaped as above, so that the text still gives back its bytes.
String HostTextToString(std::string_view text);
// The bytes of a name (or of a path whose separators are "/"): a lone U+DC00..U+DCFF gives its
// byte back, everything else is written as UTF-8.
std::string StringToHostName(StringView name);

// Upper-case form of one UTF-16 unit for name comparison (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic), as the file system's upcase table treats them.
char16_t FoldChar(char16_t c);
bool SameName(StringView a, StringView b);
// s begins with prefix, compared as names are.
bool StartsWithName(StringView s, StringView prefix);
String FoldName(StringView s);

// GetFullPathName of the machine: "/" becomes "\", relative paths are taken against the current
// folder ("X:rel" against it when on drive X, else against X:\), "." and ".." are resolved,
// trailing dots and blanks of the components are dropped, a trailing "\" is kept. "\\?\" and "\\.\"
// paths are returned as given. Answers an empty text with ERROR_INVALID_NAME (or another code) in
// err.
String FullPathName(const Machine& m, StringView path, uint32_t& err);

// What the resolution learnt of the last component (links not followed).
struct HostStat {
  uint32_t mode = 0;
  uint64_t size = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t nlink = 0;
  int64_t atime = 0, atimeNs = 0, mtime = 0, mtimeNs = 0, btime = 0, btimeNs = 0;
  int64_t ctime = 0, ctimeNs = 0;  // the last change of the file's facts (attributes included)
  bool hasBtime = false;
};

// An open folder through which a host path longer than the system's limit is reached: the path
// then reads "/proc/self/fd/<n>/<rest>", which every path call accepts, so depth has no limit.
struct HostAnchor {
  int fd = -1;
  ~HostAnchor();
};

struct ResolvedPath {
  std::string host;  // host path; a missing last component keeps its spelling
  String full;       // the full Windows path ("C:\dir\name", the root "C:\")
  const Volume* volume = nullptr;
  bool exists = false;  // the last component exists (a symbolic link counts itself)
  bool isRoot = false;  // the path is the volume's root
  // The last component's facts as the resolution found them (exists is then true). Taken from a
  // resolution scope (below), they are the facts of the first resolution of that chain.
  bool haveStat = false;
  bool fromScope = false;
  HostStat st;
  std::shared_ptr<HostAnchor> anchor;  // keeps host reachable while the path is used
  std::string logical;  // the host path as the host names it (host itself unless anchored)
};

// Resolves a Windows path of the machine. Answers 0, or the Windows error code: 3 when a folder on
// the way is missing or the drive is not mapped, 123 for a name Windows refuses, 53 for network
// paths, 5 when a symbolic link would lead outside the volume's folder. The file-system redirection
// of a 32-bit process on 64-bit Windows applies unless the calling thread switched it off.
uint32_t ResolveHostPath(const Machine& m, StringView winPath, ResolvedPath& out);
uint32_t ResolveHostPath(StringView winPath, ResolvedPath& out);  // the current machine
// Names that differ only in case (an image copied onto a Linux disk, POSIX names on NTFS) are two
// entries. A path of the examined machine's own volumes is read from the entry that holds the
// rest of it (the one spelt as given where more than one does). A change acts on the entry spelt
// exactly: true when more than one entry answers the resolved path (for a name that is not there:
// more than one folder would take it) and none is spelt so; ATwins then gets them as drive paths
// (at most 16). False on the other volumes, where the exact spelling is what is acted on.
bool CaseTwinsOf(const Machine& m, const ResolvedPath& rp, std::vector<String>& ATwins);
// The same without a copy of what the calling thread's scope knows: AOut points at the answer
// the scope holds (valid until the thread's next resolution), or at AStorage, which holds an
// answer made anew.
uint32_t ResolveHostPathRef(const Machine& m, StringView winPath, const ResolvedPath*& AOut,
                            ResolvedPath& AStorage);

// While a scope is open, the calling thread resolves each Windows path once, and walks each folder
// on the way once: one call chain (the scan of one file) asks the file system for a name only the
// first time; a run (a system check, a collector's refresh: thousands of names, most of them in
// the same few folders) keeps the last few thousand names and folders it met. Any change the
// process makes to files (NoteFileChange) ends what the scopes hold. Scopes nest; a call chain's
// scope inside a run's shares the run's.
enum class ResolveExtent { CallChain, Run };
class ResolveScope {
 public:
  explicit ResolveScope(ResolveExtent extent = ResolveExtent::CallChain);
  ~ResolveScope();
  ResolveScope(const ResolveScope&) = delete;
  ResolveScope& operator=(const ResolveScope&) = delete;
  // Copies of the files the run reads are kept from their first open (not from the second): for
  // a run that reads each file it meets several times.
  void KeepEveryRead();
  struct Entry;
  struct State;
  // What the scope holds (the resolution's own type: incomplete outside it).
  State* StateHeld() const { return state_; }

 private:
  ResolveScope* prev_;
  State* state_ = nullptr;  // null for a scope that shares the run's
};
// Called by every operation that creates, removes, renames or changes a file or folder.
void NoteFileChange();
// A number that every change of files, or of the names that reach them, makes new.
uint64_t FileChangeGeneration();
// The Windows attributes of a file that the calling thread's scope learnt, by the file's identity
// and the time of its last change (which every change of its attributes moves), so that a run
// reads them from the disk once however often it asks. False outside a scope and for a file the
// scope has not met.
bool ScopeKnownAttributes(uint64_t ADev, uint64_t AIno, int64_t ACtime, int64_t ACtimeNs,
                          uint32_t& AAttrs);
void ScopeKeepAttributes(uint64_t ADev, uint64_t AIno, int64_t ACtime, int64_t ACtimeNs,
                         uint32_t AAttrs);
// A run's scope keeps what the run reads again: from the second time a file is opened for reading
// only (or the first, see KeepEveryRead), its bytes come from a copy in memory (a file of up to
// kKeptFileBytes, kKeptBytes in all per scope), so that a file the run looks at in several ways (its clean-file check, its digests,
// its version and PE facts) is read from the disk twice, however often it is opened. Any change
// the process makes to files ends the copies, as it ends all that a scope holds.
constexpr int64_t kKeptFileBytes = int64_t(8) << 20, kKeptBytes = int64_t(64) << 20;
struct KeptContent {
  int fd = -1;  // the copy (the scope's; a reader opens its own descriptor of it)
  uint64_t dev = 0, ino = 0;  // the file's identity
  int64_t size = 0;
};
// True inside a run's scope (where copies are kept).
bool ScopeKeepsCopies();
// The copy of the host file the calling thread's run scope keeps; false when it keeps none.
bool ScopeKeptContent(const std::string& AHost, KeptContent& AOut);
// Counts an open of the host file for reading: true when a run's scope would take a copy of it
// now (opened before or KeepEveryRead, ASize within the limits).
bool ScopeWouldKeep(const std::string& AHost, int64_t ASize);
// Hands the copy to the scope; false when it does not take it (the descriptor is then closed).
bool ScopeKeepContent(const std::string& AHost, const KeptContent& AContent);
// Test interface: called with the full form of each path a resolution asks the file system about
// (no scope knew it), and the state of the redirection switch; empty to stop.
void SetResolutionObserver(std::function<void(const String& full, bool redirected)> AObserver);

// A host path made reachable at any length: paths shorter than the system's limit come back as
// they are; longer ones as "/proc/self/fd/<n>/<rest>" through an anchor folder opened on the way
// (links followed as the path call would follow them). Empty, with errno set, when a folder on
// the way cannot be opened.
std::string ReachableHostPath(const std::string& path, std::shared_ptr<HostAnchor>& anchor);

// realpath(3) of a host path (absolute, links resolved, "." and ".." gone) into AReal: the kernel
// names the file it opened (three calls that succeed, at any depth), where realpath asks every
// component whether it is a link. False, with errno set, when the path does not lead to a file.
bool HostRealPath(const std::string& APath, std::string& AReal);

// The facts of a host file of a volume of the machine: statx with the flags given and the basic
// facts and the birth time. A FUSE daemon may let the facts a look-up brings expire at once
// (ntfs-3g does), so that every stat after a look-up is a second round trip through the daemon for
// what it sent a moment before. On a volume of such a mount (Volume::lookupFactsDev) the kernel's
// copy is taken until this process changes a file: it is never older than the name's last
// look-up, which the kernel makes again once the daemon's time for names has passed (a second for
// ntfs-3g), and each change made through the mount keeps it true, but for the times that a write
// of another process moved meanwhile. A file of another device below the volume's folder is asked
// as everywhere. AVolume may be null (asked as everywhere).
int StatxOnVolume(const Volume* AVolume, int ADirFd, const char* APath, int AFlags,
                  struct ::statx* ASx);
// For a read-ahead of what a command line names in a host folder (AFacts: the folder's facts as
// a look-up brought them): the entries whose names, compared as names are, begin ARest and end
// there at a blank, ",", ";", a quote or its end ("tool.exe -k" gives "tool.exe"), at most AMax.
// The folder is listed, and its index kept, as a resolution lists it.
void EntriesBeginning(const std::string& AFolder, const HostStat& AFacts, StringView ARest,
                      size_t AMax, std::vector<std::string>& ANames);
// True when the index kept of a host folder (AFacts: its facts as a look-up brought them) is
// current and lacks AName: the name is not there, and the disk need not be asked.
bool KeptIndexLacks(const std::string& AFolder, const HostStat& AFacts, StringView AName);
// True once the process has changed a file (NoteFileChange).
bool ProcessChangedFiles();
// The device of a host folder on a FUSE mount (Volume::lookupFactsDev), else 0.
uint64_t LookupFactsDevice(const std::string& AFolder);

// The full path with the Wow64 file-system redirection of the calling thread applied.
String RedirectedPath(const Machine& m, const String& full);
// Whether the redirection switch can change where a path leads: only a path below the system
// folder of a 64-bit machine is redirected. Told from the text, without its full form: any text
// naming the system folder's own name counts (a full form only drops components, it never makes
// a name out of others), and a path relative to the current folder always counts; false means
// the path leads to the same file in both views.
bool RedirectionMayApply(const Machine& m, StringView text);
bool RedirectionMayApply(StringView text);  // the current machine

// A host path (absolute, or relative to the process's folder) as a drive path through the volume
// whose folder is its longest matching root (on the program's own drives below their gate:
// "T:\<gate>\x"); empty when no volume holds it (the machine's view of the files the user named is
// not one of them: see UserHostPathToDrivePath).
String HostPathToDrivePath(const Machine& m, const std::string& hostPath);
String HostPathToDrivePath(const std::string& hostPath);  // the current machine

// A host path the user named (command line, dialogs, options, a script's output names) as a drive
// path of the machine: through the volume whose folder is its longest matching root (the
// machine's own, or one of the program's), else, on an image or a simulated machine, through the
// machine's view of this computer (Volume::userView, below its gate), which from then on reaches
// that file (and the files beside it sharing its name up to the extension) or that folder (and
// all it holds) and the folders on the way, and nothing else. Empty when no volume can hold it
// (and for "/", which as a whole is never given to a machine).
String UserHostPathToDrivePath(Machine& m, const std::string& hostPath, bool folder);
String UserHostPathToDrivePath(const std::string& hostPath, bool folder);  // the current machine

// How much of a full drive path the machine's view of this computer reaches: nothing, the folder
// on the way to what the user named (itself, and in a listing only those of its entries that are
// reached), or the whole of it. A path on any other volume is reached whole.
enum class UserViewReach { None, Way, Whole };
UserViewReach UserViewReachOf(const Machine& m, StringView fullPath);

// A path on one of the drives that the program gives the machine for this computer's folders
// (the temporary and program drives, the user's view: Volume::gate) as the host path it stands
// for, from its text alone ("T:\<gate>\a\b" is "<the run's temporary folder>/a/b"), for the
// log and the windows; false for any other path (another drive, a missing or wrong gate).
bool GatedHostPath(const Machine& m, StringView path, std::string& host);
// A path as the stand-in's notices show it: on those drives the host path (GatedHostPath), else
// as given.
String ShownPath(const Machine& m, StringView path);

// The calling thread's Wow64 file-system redirection switch (on by default).
bool Wow64RedirectionEnabled();
void SetWow64Redirection(bool enabled);

}  // namespace platform
