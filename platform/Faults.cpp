/*
 * Keeps error codes per file path and answers which one applies to each kind of operation. Setters
 * and queries both reduce their path through Key, so spellings with the same folded full path
 * share one record. Setters overwrite only their own fields, so faults on one path add up until
 * Clear.
 */
#include "platform/Faults.h"

#include "platform/Machine.h"
#include "platform/PathMap.h"

namespace platform {

String FaultInjector::Key(const String& path) const {
  uint32_t err = 0;
  // Without an owner, the machine current at the time of the call resolves the path.
  String full = FullPathName(owner_ ? *owner_ : Current(), path, err);
  if (full.empty()) full = path;
  while (full.size() > 3 && full.back() == u'\\') full.pop_back();
  return FoldName(full);
}

FaultInjector::Fault* FaultInjector::Entry(const String& path) {
  empty_ = false;
  // A new record starts with zeros, so operations not set still answer 0.
  return &faults_[Key(path)];
}

// The caller holds mu_ while it uses the result, since Clear destroys the records.
const FaultInjector::Fault* FaultInjector::Find(const String& full) const {
  if (empty_) return nullptr;
  auto it = faults_.find(Key(full));
  return it == faults_.end() ? nullptr : &it->second;
}

void FaultInjector::LockAgainstDelete(const String& path, uint32_t error) {
  std::lock_guard<std::mutex> g(mu_);
  Entry(path)->del = error;
}

void FaultInjector::LockAgainstRename(const String& path, uint32_t error) {
  std::lock_guard<std::mutex> g(mu_);
  Entry(path)->rename = error;
}

void FaultInjector::LockFile(const String& path, uint32_t error) {
  std::lock_guard<std::mutex> g(mu_);
  Fault* f = Entry(path);
  f->del = f->rename = error;
}

void FaultInjector::RefuseOpen(const String& path, uint32_t error) {
  std::lock_guard<std::mutex> g(mu_);
  Entry(path)->open = error;
}

void FaultInjector::DenyAccess(const String& path) {
  std::lock_guard<std::mutex> g(mu_);
  Fault* f = Entry(path);
  f->del = f->rename = f->open = f->change = 5;
}

void FaultInjector::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  faults_.clear();
  empty_ = true;
}

uint32_t FaultInjector::DeleteError(const String& full) const {
  if (empty_) return 0;
  std::lock_guard<std::mutex> g(mu_);
  const Fault* f = Find(full);
  return f ? f->del : 0;
}

uint32_t FaultInjector::RenameError(const String& full) const {
  if (empty_) return 0;
  std::lock_guard<std::mutex> g(mu_);
  const Fault* f = Find(full);
  return f ? f->rename : 0;
}

uint32_t FaultInjector::OpenError(const String& full) const {
  if (empty_) return 0;
  std::lock_guard<std::mutex> g(mu_);
  const Fault* f = Find(full);
  return f ? f->open : 0;
}

uint32_t FaultInjector::ChangeError(const String& full) const {
  if (empty_) return 0;
  std::lock_guard<std::mutex> g(mu_);
  const Fault* f = Find(full);
  return f ? f->change : 0;
}

}  // namespace platform
