/*
 * Maps numeric handle values to shared kernel objects, under one lock for the whole process. A
 * caller of ReferenceHandle shares ownership, so its object outlives a RemoveHandle by another
 * thread.
 */
#include "platform/Handles.h"

#include <mutex>
#include <unordered_map>

namespace platform {

namespace {
std::mutex g_mu;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> g_table;
uintptr_t g_next = 0x100;
}  // namespace

win::HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> g(g_mu);
  uintptr_t v;
  do {
    v = g_next;
    g_next += 4;
    // Values run 0x100, 0x104 and so on, then start over; the loop skips those still in use.
    if (g_next >= 0x7FFFFFF0) g_next = 0x100;
  } while (g_table.count(v));
  g_table.emplace(v, std::move(object));
  return reinterpret_cast<win::HANDLE>(v);
}

std::shared_ptr<KernelObject> ReferenceHandle(win::HANDLE h) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_table.find(reinterpret_cast<uintptr_t>(h));
  return it == g_table.end() ? nullptr : it->second;
}

bool RemoveHandle(win::HANDLE h) {
  // Declared before the guard, hence destroyed after the unlock: an object's destructor may then
  // use this table without deadlock.
  std::shared_ptr<KernelObject> keep;  // destroyed outside the lock
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_table.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_table.end()) return false;
  keep = std::move(it->second);
  g_table.erase(it);
  return true;
}

}  // namespace platform
