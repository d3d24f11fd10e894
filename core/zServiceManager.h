#pragma once
// TServiceManager: the services and drivers of the machine, listed through the service control
// manager or straight from the registry (the second view also shows what the service control
// manager hides), and start, stop and reconfiguration of single services. No operation raises;
// failures show as false, negative codes, empty texts or a shorter listing, with the Windows error
// of the last service-control call in GetLastErrorRes.

#include <vector>

#include "rtl/RtlTypes.h"

struct TServiceInfo {
  String Name;          // service key name
  String Descr;         // display name
  String Status;        // message key of the state; "?" from the registry, "??" unknown state
  String BinFile;
  Integer CheckResult = 0;  // -1 after a listing through the service control manager
  String Group;
  String Dependencies;  // the first dependency only
  Cardinal dwServiceType = 0;
  Cardinal dwCurrentState = 0;
};
using TServiceArray = std::vector<TServiceInfo>;

// The message key of a service state (1 stopped ... 7 paused), "??" for any other value.
String ServiceStateText(Cardinal AState);

class TServiceManager {
 public:
  TServiceManager();
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // TypeFilter: 0 Win32 services, 1 drivers, 2 all. StateFilter (service control manager only):
  // 0 active, 1 inactive, anything else all. The result carries nothing (false).
  bool RefreshServicesByAPI(Cardinal TypeFilter, Cardinal StateFilter);
  bool RefreshServicesByReg(Cardinal TypeFilter, Cardinal StateFilter);

  bool StartService(const String& AServiceName);
  // True whenever the service API is bound; the stop control's outcome is in GetLastErrorRes.
  bool StopService(const String& AServiceName);
  // The current state, or -1 (no service API or manager), -2 (service not opened), -3 (query failed).
  Integer GetServiceStatus(const String& AServiceName);
  // The service key's "Start" value, -1 when missing or unreadable.
  Integer GetServiceStart(const String& AServiceName);
  // Writes "Start" into the existing service key; false when it does not open or the write fails.
  bool SetServiceStart(const String& AServiceName, Integer AStart);
  // The display name, an "@module,id" reference resolved to the module's string when it has one.
  String GetServiceName(const String& AServiceName);
  // A record of that name (letter case ignored).
  static bool ServiceExists(const String& AServiceName, const TServiceArray& AServiceArray);
  // Deletes the service key of every listed service whose binary is that file (false).
  bool DeleteServiceByFile(const String& AFileName);

  TServiceArray ServiceArray;
  Cardinal GetLastErrorRes = 0xFFFFFFFFu;

 protected:
  bool FAPILoaded = false;
};
