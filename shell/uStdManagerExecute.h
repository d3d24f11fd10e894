#pragma once
// One launcher per collector: each creates its collector, shows the list window with the named
// configuration of the managers database, and frees both (also after a failure).

bool ShowExplorerExtManager();
bool ShowBHOManager();
bool ShowInstalledProgManager();
bool ShowActiveSetupManager();
bool ShowBITSManager();
bool ShowDPFManager();
bool ShowPrintExtManager();
bool ShowCPLManager();
bool ShowProtocolsManager();
bool ShowTaskSchedulerManager();
bool ShowSPINameSpaceManager();
bool ShowSPIProtocolManager();
bool ShowServiceManager();
bool ShowKernelObjectsManager();
bool ShowOpenPortsManager();
bool ShowHostsManager();
bool ShowNetSharesManager();
bool ShowAutorunManager();
