/*
 * Pairs collector types with the names of their window configurations. Every Show function passes
 * both to Launch, which creates the collector, hands it to ShowStdManager and returns that call's
 * answer, so true means the window was closed with OK. The functions share no state, and each call
 * starts with a fresh collector.
 */
#include "shell/uStdManagerExecute.h"

#include <memory>

#include "investigation/zInvActiveSetup.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zInvBHO.h"
#include "investigation/zInvBITSJob.h"
#include "investigation/zInvCPL.h"
#include "investigation/zInvDPF.h"
#include "investigation/zInvExplorerExt.h"
#include "investigation/zInvHOSTS.h"
#include "investigation/zInvInstalledProg.h"
#include "investigation/zInvKernelObjects.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "investigation/zInvNetShares.h"
#include "investigation/zInvOpenPorts.h"
#include "investigation/zInvPrintExt.h"
#include "investigation/zInvProtocols.h"
#include "investigation/zInvService.h"
#include "investigation/zInvTaskScheduler.h"
#include "shell/uStdManager.h"

namespace {

// T must derive from TBaseInvestigate and be default-constructible, since ShowStdManager takes it
// by base reference. AWindowsOnly is passed on unchanged; launchers that omit it get true.
template <typename T>
bool Launch(const char16_t* AConfig, bool AWindowsOnly = true) {
  // The window only borrows the collector, so it has to live until ShowStdManager returns. The
  // unique_ptr then frees it, also when an exception leaves the call.
  auto collector = std::make_unique<T>();
  return ShowStdManager(*collector, AConfig, AWindowsOnly);
}

}  // namespace

// The string is a lookup key into the managers database. The compiler cannot check that it fits
// the collector type, so change the two together.
bool ShowExplorerExtManager() { return Launch<TExplorerExtInvestigate>(u"ExplorerExtManager"); }
bool ShowBHOManager() { return Launch<TBHOInvestigate>(u"BHOManager"); }
bool ShowInstalledProgManager() { return Launch<TInstalledProgInvestigate>(u"InstalledProg"); }
bool ShowActiveSetupManager() { return Launch<TActiveSetupInvestigate>(u"ASManager"); }
bool ShowBITSManager() { return Launch<TBitsJobInvestigate>(u"BITSManager"); }
bool ShowDPFManager() { return Launch<TDPFInvestigate>(u"DPFManager"); }
bool ShowPrintExtManager() { return Launch<TPrintExtInvestigate>(u"PrintExtManager"); }
bool ShowCPLManager() { return Launch<TCPLInvestigate>(u"CPLManager"); }
bool ShowProtocolsManager() { return Launch<TProtocolsInvestigate>(u"ProtocolsManager"); }
bool ShowTaskSchedulerManager() {
  return Launch<TTaskSchedulerInvestigate>(u"TaskSchedulerManager");
}
bool ShowSPINameSpaceManager() { return Launch<TLSPNameSpaceInvestigate>(u"SPINameSpace"); }
bool ShowSPIProtocolManager() { return Launch<TLSPProtocolInvestigate>(u"SPIProtocol"); }
bool ShowServiceManager() { return Launch<TServiceInvestigate>(u"ServiceManager"); }
// The kernel modules and the open ports of this computer are its own (its modules, its sockets).
bool ShowKernelObjectsManager() {
  // With false the window does not treat the list as one that exists only inside Windows.
  return Launch<TKernelObjectsInvestigate>(u"KernelObjects", false);
}
bool ShowOpenPortsManager() { return Launch<TOpenPortsInvestigate>(u"OpenPorts", false); }
bool ShowHostsManager() { return Launch<THostsInvestigate>(u"Hosts"); }
bool ShowNetSharesManager() { return Launch<TNetSharesInvestigate>(u"NetShares"); }
bool ShowAutorunManager() { return Launch<TAutorunInvestigate>(u"Autorun"); }
