#pragma once
// The file-count thread: while a scan walks the checked folders, TFileCountThread counts in
// parallel how many entries those folders hold and how many the scan filters choose, so that the
// progress display has a maximum. It is the program's only worker thread. It walks the host
// folders behind the Windows paths itself (resolved on the user-interface thread before it
// starts), so it shares no state with the Windows stand-in; its reports are queued and handed to
// OnProgress on the user-interface thread by DeliverReports.
//
// The file choice (TScanFilter) and the host-folder guard are shared with the folder scan.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtl/RtlTypes.h"

class TFileCountThread;

// File-type mode 0: an extension counts when its upper-cased text, dot included, occurs anywhere
// in the dangerous-types list text (so ".HT" and ".EX" count too).
bool IsDangerousType(const String& AFileName, const String& ADangerousTypes);

// Which files a folder scan chooses: file-type mode 1 (all), mode 0 (dangerous types), the
// include masks when on, minus the exclude masks when on. Names are compared upper-cased.
struct TScanFilter {
  bool ScanAllFiles = false;
  bool ScanDangerFiles = false;
  bool cbIncludeFiles = false;
  bool cbExcludeFiles = false;
  std::vector<String> IncludeMackList;
  std::vector<String> ExcludeMaskList;
  String DangerousTypes;  // the process-wide dangerous-types list

  bool Chosen(const String& AFileName) const;    // before the exclude masks
  bool Excluded(const String& AFileName) const;  // the exclude masks
  bool Scanned(const String& AFileName) const { return Chosen(AFileName) && !Excluded(AFileName); }
};

// True for the host's own kernel folders (/proc, /sys, /dev and below them), which no folder
// walk enters: their entries are not files, and some block or never end.
bool IsHostSystemFolder(const std::string& realHostPath);

// What the tool windows' walks (file search, snapshot) ask of the host behind a Windows path:
// the host path (its real path, links resolved, when AResolveLinks), empty when none is behind it;
using THostFolderSet = std::set<std::pair<uint64_t, uint64_t>>;  // (device, inode) of folders
std::string HostPathOf(const String& AWinPath, bool AResolveLinks);
// whether a folder is entered: never a host kernel folder, never a host folder twice in one walk
// (AVisited); a folder with no host folder behind it is entered, the find functions answer for it;
bool EnterHostFolderOnce(const String& AWinDir, THostFolderSet& AVisited);
// whether a file may be opened: only a regular file of the host, never a link, FIFO, device or
// socket (a file with no host file behind it may, the stand-in answers for it).
bool MayOpenHostFile(const String& AFileName);

// Progress event: (Sender, ScanFilesCount, FullFilesCount, AScanComplete).
using TFileCountThreadProgress = std::function<void(TFileCountThread* Sender, Int64 ScanFilesCount,
                                                    Int64 FullFilesCount, bool AScanComplete)>;

// One folder to count: its host path (resolved by the caller) and whether subfolders count.
struct TFileCountFolder {
  std::string HostPath;
  bool WithSubfolders = true;
};

class TFileCountThread {
 public:
  // Created suspended: nothing runs until Start.
  TFileCountThread() = default;
  ~TFileCountThread();  // stops and joins
  TFileCountThread(const TFileCountThread&) = delete;
  TFileCountThread& operator=(const TFileCountThread&) = delete;

  void SetOnProgress(TFileCountThreadProgress value) { FOnProgress = std::move(value); }
  const TFileCountThreadProgress& OnProgress() const { return FOnProgress; }

  // Set before Start; read only while the thread runs. HasMaskLists false stands for a missing
  // mask list: the count then ends without a report.
  TScanFilter Filter;
  bool HasMaskLists = true;
  std::vector<TFileCountFolder> Folders;
  bool HasFolderList = true;

  void Start();
  // Asks the thread to end; Terminate also waits for it.
  void SetStopF() { StopF = true; }
  void Terminate();

  // On the user-interface thread: hands every queued report to OnProgress, in order. Exceptions
  // of the handler are swallowed. Answers the number of reports delivered.
  int DeliverReports();
  // Waits until the count has ended (tests, benchmarks).
  void WaitFor();

  std::atomic<bool> StopF{false};
  std::atomic<bool> ScanComplete{false};
  std::atomic<Int64> ScanFilesCount{0};
  std::atomic<Int64> FullFilesCount{0};

 private:
  struct TReport {
    Int64 Scan, Full;
    bool Complete;
  };
  void Execute();
  void DoProgress();
  // False when the count must end (stop request).
  bool CountDirFiles(const std::string& hostPath, bool withSubfolders, int depth);
  bool CountOpenDir(int fd, const std::string& path, bool withSubfolders, int depth);
  // The count goes this deep at most (each level holds its folder open).
  static constexpr int kMaxCountDepth = 4000;

  TFileCountThreadProgress FOnProgress;
  std::thread FThread;
  std::mutex FMutex;
  std::vector<TReport> FReports;
  std::set<std::pair<uint64_t, uint64_t>> FVisited;  // (device, inode) of folders entered
};
