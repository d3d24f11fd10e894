#pragma once
// The system-information classes of the native query that describe the running system, in the
// 32-bit layouts the system reads: the process list (class 5), the kernel module list (class 11)
// and the handle table (class 16). NtQuerySystemInformation (platform/WinNative) answers them
// through these builders.
//
// - Class 5: SYSTEM_PROCESS_INFORMATION records of 184 bytes, each followed by its 64-byte thread
//   records and its image name (UTF-16, zero-terminated): next-entry offset at 0 (0 in the last),
//   thread count at 4, image name at 56 (u16 length in bytes, u16 maximum length, u32 address),
//   base priority at 64, process id at 68, parent id at 72, handle count at 76. The first record is
//   the idle process (id 0, no name). The name's address is the low 32 bits of its address in the
//   caller's buffer (readers take it relative to the buffer). Simulated machines and the host.
// - Class 11: u32 count, then 284-byte records: load address at 8, size at 12, load count at 24,
//   offset of the file name in the path at 26, the full path (256 ANSI bytes) at 28. The kernel is
//   the first record ([Kernel] KernelFile, default "\SystemRoot\system32\ntoskrnl.exe", at
//   KernelBase with KernelSize, default 0x1F8000), then the device drivers of platform::Drivers()
//   ([Drivers] Driver<n>.Size, default 0x10000). Simulated machines only.
// - Class 16: u32 count, then 16-byte records: owning process id (u32) at 0, object type at 4,
//   attributes at 5, handle value at 6, object address at 8, granted access at 12. Every process
//   of the machine owns [Process.x] Handles= handles (default 2), the processes only the kernel
//   lists ([KernelProcess.<n>]) one each. Simulated machines only.
//
// Other machines and classes: STATUS_NOT_IMPLEMENTED. A buffer smaller than the answer:
// STATUS_INFO_LENGTH_MISMATCH with the needed length in ReturnLength.

#include "platform/WinNative.h"

namespace win {

constexpr ULONG SystemProcessInformation = 5;
constexpr ULONG SystemModuleInformation = 11;
constexpr ULONG SystemHandleInformation = 16;

}  // namespace win

namespace platform {

// True when the class is one of the three above (the answer is then in status).
bool QuerySystemListClass(win::ULONG cls, win::PVOID buf, win::ULONG len, win::ULONG* ret,
                          win::NTSTATUS& status);

}  // namespace platform
