#pragma once
// The handle table of the process: every win:: handle (files, searches, and the objects of later
// units: processes, services, devices) names an object held here. CloseHandle (WinFile.h) drops
// the table's reference; an object lives on while a call still uses it.

#include <memory>

#include "platform/WinTypes.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// An object WaitForSingleObject can wait for (a started program, a thread of a simulated process).
class Waitable : public KernelObject {
 public:
  virtual bool Ended() = 0;
  // False for an object that can never end (a simulated thread that runs on without end): a wait
  // for it answers WAIT_TIMEOUT without waiting, since no time passes for the simulated machine.
  virtual bool CanEnd() { return true; }
};

win::HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> ReferenceHandle(win::HANDLE h);
template <class T>
std::shared_ptr<T> ReferenceHandleAs(win::HANDLE h) {
  return std::dynamic_pointer_cast<T>(ReferenceHandle(h));
}
// Removes the handle; false when it is not in the table.
bool RemoveHandle(win::HANDLE h);

}  // namespace platform
