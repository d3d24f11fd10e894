#pragma once
// TOpenPortsInvestigate: the TCP connections and listening ports and the UDP ports of the machine
// (IPv4), each with its owning process and that process's file; listening ports the known-ports
// database describes carry its comment and flags. Item operation: termination of the owning
// process.

#include <memory>

#include "engine/zKernelModules.h"
#include "engine/zSysProcessInfo.h"
#include "investigation/zInvestigate.h"

// The text of a TCP state (1..11, Windows numbering); "?" for any other value.
String PortStateText(Integer AState);
// The flag texts of a known-port entry (bits 1 to 6) joined by ", ", translated.
String PortFlagsText(Byte AFlags);

class TOpenPortsInvestigate : public TBaseInvestigate {
 public:
  TOpenPortsInvestigate();
  // False when the IP Helper library cannot be loaded (no items then).
  bool Refresh() override;
  // Terminates the owning process (ids above 4 only) and says in the log whether it ended. 1 for
  // an unknown item, one without ProcessID, a protected id, or a process that did not end.
  Integer DeleteItem(const String& AItemUID) override;
  // "End the process <file> (PID n), the owner of port TCP 4444? ..."
  String DeleteItemQuestion(const String& AItemUID) override;
  Integer EnableItem(const String& AItemUID) override;   // not offered
  Integer DisableItem(const String& AItemUID) override;  // not offered
  bool CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) override;
  bool CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) override;

 private:
  void AddPortItem(std::unique_ptr<TInvestigateItem> AItem);
  void ReadExtendedTcp();
  void ReadExTcp();
  void ReadBasicTcp();
  void ReadExtendedUdp();
  void ReadExUdp();
  void ReadBasicUdp();
  void AddTcpRow(const uint8_t* ARow, bool AWithOwner);
  void AddUdpRow(const uint8_t* ARow, bool AWithOwner);

  // Alive only during Refresh.
  std::unique_ptr<TSysProcessInfo> FSysProcessInfo;
  std::unique_ptr<TSysInfoList> FProcessList;
  std::unique_ptr<TNamedNumberList> FNativeProcessList;
};
