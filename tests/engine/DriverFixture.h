#pragma once
// A simulated machine whose kernel loads the system's drivers (the load privilege enabled, the
// driver folder present), with a driver image database holding the four simulated drivers under
// link names that differ from the clients' defaults.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/zLogSystem.h"
#include "core/zNativeAPI.h"
#include "core/zRegistry.h"
#include "core/zSysFacts.h"
#include "engine/zKMBase.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimDevices.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace drivertest {

inline TDriverRec Rec(const AnsiString& name, const AnsiString& link) {
  TDriverRec r;
  r.Naim = name;
  r.LinkName = link;
  r.BinFile = platform::MakeSimulatedDriverImage(name, link);
  return r;
}

class DriverMachine : public ::testing::Test {
 protected:
  DriverMachine() : sim(dir / "m"), kmbase(u"C:\\BASE\\") {
    sim.Set("Token", "Enabled", "SeLoadDriverPrivilege");
    sim.Folder('C', "Windows/system32/drivers");
    kmbase.Driver = {Rec("QVT", "\\\\.\\QvtMainLink"), Rec("QVTSG", "\\\\.\\QvtGuardLink"),
                     Rec("QVTRK", "\\\\.\\QvtMonitorLink"), Rec("QVTBC", "\\\\.\\QvtBootLink")};
  }
  ~DriverMachine() override {
    if (ThreadLogger()) ThreadLogger()->OnAddToLog = nullptr;
    if (ThreadLogger()) ThreadLogger()->OnAddToDebugLog = nullptr;
    DebugLogEnabled = false;
    ResetNativeAPI();
  }
  // Makes the machine current; the native and service entry points are bound afresh.
  void Start() {
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    ResetNativeAPI();
    LoadNtdllAPI();
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { debug.push_back(m); };
    DebugLogEnabled = true;
  }
  // The host machine (no driver can be loaded).
  void StartHost() {
    machine = std::make_unique<testsupport::ScopedMachine>(platform::MakeHostMachine());
    ResetNativeAPI();
    LoadNtdllAPI();
  }
  platform::SimKernel& Kernel() { return *platform::SimKernelOf(platform::Current()); }
  static bool FileExists(const String& path) { return PathExists(path); }
  static bool ServiceKeyExists(const String& svc) {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\" + svc);
  }
  static String DriverDir() { return u"C:\\Windows\\system32\\Drivers\\"; }

  testsupport::TempDir dir;
  testsupport::SimMachine sim;
  TKMBase kmbase;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<String> log, debug;
};

}  // namespace drivertest
