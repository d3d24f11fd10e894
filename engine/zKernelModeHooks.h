#pragma once
// The kernel-mode checks of the anti-rootkit run, through the main kernel driver: the kernel
// check compares the system service table, the code of the services and of the kernel's exports,
// the interrupt descriptor table of every processor and the SYSENTER register with what the kernel
// file on disk says they should be; the IRP check compares the IRP dispatch tables of chosen driver
// objects (rootkit database parameters "IRP0...") with the kernel's and the owning driver's
// address ranges. Findings go to the log, to the detected-objects list (kind 4) and to the XML
// logger's tags "RK_KM", "RK_KM_IDT", "RK_KM_SYSENTER" and "RK_IRP". With KernelModeLock the
// kernel check also repairs through the driver. On machines without the driver the checks end
// with their "driver not loaded" line.

#include "rtl/RtlTypes.h"

class TPEImageLoader;

void CheckKernelModeHooks(bool AKernelModeLock);
void CheckIrpHooks();
bool CheckDriverIrpTable(const String& ADeviceName, const String& ADriverFile, const String& AMask);

// The interceptions the last kernel check neutralised (for the scan's summary).
Integer KernelModeNeutralizedCount();
void ResetKernelModeNeutralizedCount();

// Over the kernel image (rebased to AKernelBase by the first one).
bool FindKeServiceDescriptorTable(TPEImageLoader& AKernel, Cardinal AKernelBase,
                                  const String& AKernelFile, Cardinal& AAddress);
Cardinal FindKernelSysenterAddress(const TPEImageLoader& AKernel);
Cardinal FindCmpCallCallBacks(const TPEImageLoader& AKernel);
// The kernel module holding the address, as a file (".sys" default); a file that is not known
// clean goes to the detected-objects list with "$QVT0707", a known-clean one gets ", $QVT0232".
String ReportModuleByAddress(Cardinal AAddress);
