#pragma once
// The running processes, the modules of one process, the loaded kernel drivers and the visible
// top-level windows, through the process-status interface (TPSAPIProcessInfo, the NT platform) or
// tool-help snapshots (TToolHelpProcessInfo), and the termination of a process by its id.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TFileScanner;

// True when the operating system reports the NT platform.
bool IsNTPlatform();

// What the entries of a TSysInfoList carry.
class TSysInfoObject {
 public:
  virtual ~TSysInfoObject() = default;
};

class TProcessInfo : public TSysInfoObject {
 public:
  uint32_t PID = 0;
  uint32_t ParentProcessID = 0;
  uint32_t cntThreads = 0;
  Integer PriorityClass = 0;  // the Windows priority class, 0 when unreadable
  String ExeFileName;
  Integer VisibleLevel = 0;  // 0 from these lists; the hidden-process checks raise it
  uintptr_t WorkingSetSize = 0;
};

class TModuleInfo : public TSysInfoObject {
 public:
  uintptr_t hModule = 0;  // base address (pointer-sized: host processes are 64-bit)
  uint32_t ModuleSize = 0;
  String ModuleName;
};

class TDriverInfo : public TSysInfoObject {
 public:
  uintptr_t hDriver = 0;  // base address
  String DriverName;
};

// The list the operations fill: each entry carries one object (the entry text is empty). The
// objects live until ClearList of TSysProcessInfo (or Clear) frees them.
class TSysInfoList {
 public:
  int Count() const { return int(FItems.size()); }
  TSysInfoObject* Objects(int i) const { return FItems[size_t(i)].get(); }
  TProcessInfo* Process(int i) const { return dynamic_cast<TProcessInfo*>(Objects(i)); }
  TModuleInfo* Module(int i) const { return dynamic_cast<TModuleInfo*>(Objects(i)); }
  TDriverInfo* Driver(int i) const { return dynamic_cast<TDriverInfo*>(Objects(i)); }
  void Add(std::unique_ptr<TSysInfoObject> AObject) { FItems.push_back(std::move(AObject)); }
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TSysInfoObject>> FItems;
};

class TSysProcessInfo {
 public:
  static constexpr uint32_t kMaxIds = 1025;
  static constexpr uint32_t kMaxTitle = 200;
  static constexpr uint32_t kMaxPath = 500;

  TSysProcessInfo();
  virtual ~TSysProcessInfo();
  TSysProcessInfo(const TSysProcessInfo&) = delete;
  TSysProcessInfo& operator=(const TSysProcessInfo&) = delete;

  // Frees the objects of the list and empties it.
  void ClearList(TSysInfoList& AList);
  // The trimmed titles (at most 200 characters) of the visible, unowned windows with a title, from
  // the first sibling of Handle in Z order to the last; true when there was a first window.
  virtual bool CreateWindowList(win::HWND Handle, TStrings& AList);
  virtual bool CreateProcessList(TSysInfoList& AList) = 0;
  virtual bool CreateModuleList(TSysInfoList& AList, uint32_t PID) = 0;
  virtual bool CreateDriversList(TSysInfoList& AList) = 0;
  // Terminates the process with exit code 0; on failure enables the debug privilege and tries
  // once more. AExtKill is not used.
  bool KillProcessByPID(uint32_t APID, bool AExtKill);

 protected:
  std::unique_ptr<TFileScanner> FileScanner;
};

class TPSAPIProcessInfo : public TSysProcessInfo {
 public:
  bool CreateProcessList(TSysInfoList& AList) override;
  bool CreateModuleList(TSysInfoList& AList, uint32_t PID) override;
  bool CreateDriversList(TSysInfoList& AList) override;
};

class TToolHelpProcessInfo : public TSysProcessInfo {
 public:
  bool CreateProcessList(TSysInfoList& AList) override;
  bool CreateModuleList(TSysInfoList& AList, uint32_t PID) override;
  bool CreateDriversList(TSysInfoList& AList) override;  // always empty
};

// The variant of the platform: TPSAPIProcessInfo on NT, else TToolHelpProcessInfo.
std::unique_ptr<TSysProcessInfo> CreateSysProcessInfo();
