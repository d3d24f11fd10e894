#pragma once
// The device objects of the simulated kernel: once the simulated kernel has loaded one of the
// system's driver images (platform/WinNative), its device link ("\\.\<link>") opens through
// CreateFileW and answers that driver's control protocol through DeviceIoControl, over the kernel
// state of the machine (service table, kernel memory, SYSENTER register, IDT, IRP tables, the
// kernel's process and driver lists). The state is read from machine.ini ([Kernel], [KernelMemory],
// [KernelIrp], [KernelProcess.<n>]) and kept per machine; tests read and change it through
// SimKernelOf. Host and image machines have no such devices.
//
// Drivers by the name their image carries: "QVT" (main driver), "QVTSG" (self-guard), "QVTRK"
// (process monitor), "QVTBC" (boot cleaner, no control codes). The other product's device
// "\\.\trwm415" exists when [Kernel] PDNDevice=1; it answers the main driver's requests with the
// function numbers shifted by 16.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

class Machine;

// A process as the kernel's own bookkeeping holds it.
struct SimKernelProcess {
  uint32_t pid = 0;
  uint32_t eprocess = 0;
  std::string name;     // the short image name (at most 15 characters)
  String fullName;      // the image's full name
  bool hidden = false;  // only in the kernel's list ([KernelProcess.<n>])
};

struct SimKernel {
  std::mutex mu;

  // Service descriptor table: KeServiceDescriptorTable (16 bytes in memory: table, counters,
  // count, argument table), the table in use and its entries (in memory at serviceTable).
  uint32_t keServiceTable = 0x80559B80u;
  uint32_t serviceTable = 0x804E26A8u;
  uint32_t serviceCount = 0;
  uint32_t sysenterEip = 0x8053C600u;
  uint32_t idtBase = 0x8003F400u;
  uint16_t idtLimit = 0x7FF;
  // Kernel memory: regions by start address. Reads and writes stay inside one region.
  std::map<uint32_t, std::vector<uint8_t>> memory;
  // IRP dispatch tables of driver objects by upper-cased name ("\DRIVER\TCPIP").
  std::map<String, std::array<uint32_t, 28>> irpTables;
  std::vector<SimKernelProcess> hiddenProcesses;
  bool pdnDevice = false;

  // What the devices were told (tests read these).
  std::vector<uint32_t> mainTrusted;  // main driver: registered process ids
  std::vector<uint32_t> rkTrusted;    // process monitor
  std::vector<uint32_t> sgTrusted;    // self-guard: the trusted list (SET resets it)
  bool sgRestricted = false;
  bool sgUnloadAllowed = false;
  bool rkUnloadAllowed = false;
  uint32_t handshakeFailures = 0;         // trusted-process requests with a bad check value
  std::vector<String> deletedFiles;       // files the main driver deleted
  std::vector<uint32_t> killedProcesses;  // process ids the process monitor ended
  std::vector<uint32_t> requests;         // every control code received, in order
  std::vector<uint32_t> requestSizes;     // the input size of each of them
  // The process monitor's last process list; the per-slot requests address its slots.
  std::vector<SimKernelProcess> monitorList;
  bool monitorListTaken = false;

  // Memory access inside one region; false when [addr, addr + size) is not inside one.
  bool Read(uint32_t addr, uint32_t size, uint8_t* out);
  bool Write(uint32_t addr, const uint8_t* data, uint32_t size);
  uint32_t ServiceEntry(uint32_t n);  // 0 beyond the table
};

// The kernel state of a simulated machine (made from its machine.ini on first use); nullptr for
// host and image machines.
SimKernel* SimKernelOf(const Machine& m);
// Sets the machine's device opener (Machine::openDevice) for a simulated machine; called by the
// machine loader. Other machines keep theirs unset.
void AttachSimDevices(Machine& m);

// The trusted-process handshake of the main driver and of the process monitor: the 16-byte
// request is {pid, check, carried r1, carried r2}. The driver recovers r1 and r2 and recomputes the
// check; these must agree with the client (engine/zQVTDriver, engine/zQVTDriverRK).
bool SimMainHandshakeValid(const uint8_t* req16, uint32_t pid);
bool SimRKHandshakeValid(const uint8_t* req16, uint32_t pid);

}  // namespace platform
