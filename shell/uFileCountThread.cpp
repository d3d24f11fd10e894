/*
 * Counts the entries of chosen folders on a worker thread and holds the file filter and
 * host-folder guards that folder walks share. Start launches Execute, which sends each folder
 * through CountDirFiles and then recursively through CountOpenDir. The totals are atomics, while
 * progress snapshots are queued under FMutex until DeliverReports passes them to the handler on
 * its caller's thread. FVisited spans all folders of the count, so overlapping folders are counted
 * once.
 */
#include "shell/uFileCountThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/zSharedFunctions.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"

bool IsDangerousType(const String& AFileName, const String& ADangerousTypes) {
  String ext = AnsiUpperCase(ExtractFileExt(AFileName));
  return !ext.empty() && Pos(ext, ADangerousTypes) > 0;
}

// The include masks widen the choice and never narrow it: a file that misses the dangerous types
// can still come in by mask.
bool TScanFilter::Chosen(const String& AFileName) const {
  if (ScanAllFiles) return true;
  if (ScanDangerFiles && IsDangerousType(AFileName, DangerousTypes)) return true;
  return cbIncludeFiles && MatchesMaskList(AnsiUpperCase(AFileName), IncludeMackList);
}

bool TScanFilter::Excluded(const String& AFileName) const {
  return cbExcludeFiles && MatchesMaskList(AnsiUpperCase(AFileName), ExcludeMaskList);
}

bool IsHostSystemFolder(const std::string& p) {
  for (const char* root : {"/proc", "/sys", "/dev"}) {
    size_t n = std::char_traits<char>::length(root);
    // The prefix must end at a path boundary: "/proc" and "/proc/1" match, "/process" does not.
    if (p.compare(0, n, root) == 0 && (p.size() == n || p[n] == '/')) return true;
  }
  return false;
}

std::string HostPathOf(const String& AWinPath, bool AResolveLinks) {
  platform::ResolvedPath rp;
  if (platform::ResolveHostPath(AWinPath, rp) != 0 || rp.host.empty()) return {};
  if (!AResolveLinks) return rp.host;
  std::string real;
  return platform::HostRealPath(rp.host, real) ? real : std::string();
}

// Links are resolved first, so a link into /proc is refused and two paths to one folder give the
// same key. A folder that cannot be examined is entered without being recorded.
bool EnterHostFolderOnce(const String& AWinDir, THostFolderSet& AVisited) {
  const std::string host = HostPathOf(AWinDir, true);
  if (host.empty()) return true;
  if (IsHostSystemFolder(host)) return false;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return true;
  return AVisited.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second;
}

bool MayOpenHostFile(const String& AFileName) {
  const std::string host = HostPathOf(AFileName, false);
  if (host.empty()) return true;
  struct stat st;
  // lstat looks at the link itself, so a link to a regular file is refused too, as is a file that
  // has vanished.
  return lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Joining here is required: destroying a std::thread that is still joinable ends the program.
TFileCountThread::~TFileCountThread() { Terminate(); }

void TFileCountThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] { Execute(); });
}

void TFileCountThread::Terminate() {
  StopF = true;
  WaitFor();
}

void TFileCountThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

int TFileCountThread::DeliverReports() {
  std::vector<TReport> reports;
  {
    std::lock_guard<std::mutex> g(FMutex);
    // Swapping the queue out keeps the lock short: the handler runs without FMutex, so the worker
    // can go on queueing.
    reports.swap(FReports);
  }
  for (const TReport& r : reports) {
    if (!FOnProgress) continue;
    try {
      FOnProgress(this, r.Scan, r.Full, r.Complete);
    } catch (...) {
    }
  }
  return int(reports.size());
}

void TFileCountThread::DoProgress() {
  std::lock_guard<std::mutex> g(FMutex);
  FReports.push_back({ScanFilesCount.load(), FullFilesCount.load(), ScanComplete.load()});
}

void TFileCountThread::Execute() {
  StopF = false;
  ScanComplete = false;
  ScanFilesCount = 0;
  FullFilesCount = 0;
  if (!HasFolderList || !HasMaskLists) return;
  DoProgress();
  try {
    for (const TFileCountFolder& f : Folders) {
      // False comes back only for a stop request; a folder that cannot be opened answers true and
      // the next one follows.
      if (!CountDirFiles(f.HostPath, f.WithSubfolders, 0)) break;
    }
  } catch (...) {
  }
  // Reached after a stop or an exception as well, so the last report carries Complete whatever
  // ended the walk.
  ScanComplete = true;
  DoProgress();
}

bool TFileCountThread::CountDirFiles(const std::string& hostPath, bool withSubfolders, int depth) {
  std::string real;
  if (!platform::HostRealPath(hostPath, real) || IsHostSystemFolder(real)) return true;
  int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  return CountOpenDir(fd, real, withSubfolders, depth);
}

// Counts an open folder (the descriptor is closed here): its subfolders are opened relative to it,
// as the scan walks them, so that depth has no limit but the count's own.
bool TFileCountThread::CountOpenDir(int fd, const std::string& path, bool withSubfolders,
                                    int depth) {
  struct stat st;
  if (depth > kMaxCountDepth || fstat(fd, &st) != 0) {
    close(fd);
    return true;
  }
  std::pair<uint64_t, uint64_t> key{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  if (!FVisited.insert(key).second) {
    close(fd);
    return true;
  }
  // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and fd
  // stays usable for openat below.
  const int listFd = dup(fd);
  DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) close(listFd);
    close(fd);
    return true;
  }
  // The Windows listing holds "." and ".." too; readdir gives them as well on every host file
  // system the count walks.
  std::vector<std::string> subdirs;
  bool go = true;
  while (dirent* e = readdir(d)) {
    FullFilesCount += 1;
    if (StopF) {
      go = false;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems leave the entry type unknown, so the entry itself is asked, without
    // following a link.
    if (type == DT_UNKNOWN) {
      struct stat es;
      if (fstatat(dirfd(d), name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (withSubfolders) subdirs.push_back(name);
      continue;
    }
    // Symbolic links are reparse points: the scan follows none of them, so none is counted.
    if (type != DT_REG) continue;
    if (Filter.Scanned(platform::HostNameToString(name))) {
      // fetch_add answers the old value, hence the + 1: reports are queued at 300, 600 and so on.
      Int64 n = ScanFilesCount.fetch_add(1) + 1;
      if (n % 300 == 0) DoProgress();
    }
  }
  closedir(d);
  // Subfolders are entered only after the listing is closed, so each level of the recursion holds
  // one descriptor, not two.
  for (const std::string& sub : subdirs) {
    if (!go || StopF) break;
    const std::string subPath = path + (path.back() == '/' ? "" : "/") + sub;
    if (IsHostSystemFolder(subPath)) continue;
    const int subFd = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subFd < 0) continue;
    if (!CountOpenDir(subFd, subPath, true, depth + 1)) go = false;
  }
  close(fd);
  return go && !StopF;
}
