#pragma once
// The test interface of a machine (Machine::faults): make the file functions fail the way a real
// machine sometimes does. Paths are Windows paths of the machine, compared in full form without
// case. A test sets faults up, runs the code under test and clears them (or drops the machine).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "rtl/RtlTypes.h"

namespace platform {

class Machine;

class FaultInjector {
 public:
  explicit FaultInjector(const Machine* owner = nullptr) : owner_(owner) {}

  // DeleteFileW (and the delete of a MoveFileExW) of the file fails with the error.
  void LockAgainstDelete(const String& path, uint32_t error = 5);
  // MoveFileW/MoveFileExW of the file (as source) fail with the error.
  void LockAgainstRename(const String& path, uint32_t error = 5);
  // Both of the above: the file is in use by someone who shares nothing.
  void LockFile(const String& path, uint32_t error = 32);
  // CreateFileW and the rtl file streams refuse to open the file with the error.
  void RefuseOpen(const String& path, uint32_t error);
  // Opening, deleting, renaming and changing the attributes or times of the file: access denied.
  void DenyAccess(const String& path);
  void Clear();

  // Queries of the stand-in: 0 when no fault applies. full is the full Windows path.
  uint32_t DeleteError(const String& full) const;
  uint32_t RenameError(const String& full) const;
  uint32_t OpenError(const String& full) const;
  uint32_t ChangeError(const String& full) const;
  bool Empty() const { return empty_; }

  // What the stand-in was asked for: every request to open a raw volume ("\\.\X:", granted or
  // not) is counted, so that a test can see none was made. Clear leaves the count.
  void NoteRawVolumeOpen() { rawVolumeOpens_.fetch_add(1, std::memory_order_relaxed); }
  uint32_t RawVolumeOpens() const { return rawVolumeOpens_.load(std::memory_order_relaxed); }

 private:
  struct Fault {
    uint32_t del = 0, rename = 0, open = 0, change = 0;
  };
  String Key(const String& path) const;
  Fault* Entry(const String& path);
  const Fault* Find(const String& full) const;
  const Machine* owner_;
  mutable std::mutex mu_;
  std::map<String, Fault> faults_;  // key: folded full path
  bool empty_ = true;
  std::atomic<uint32_t> rawVolumeOpens_{0};
};

}  // namespace platform
