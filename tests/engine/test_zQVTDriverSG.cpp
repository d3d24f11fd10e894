// The self-guard: its client against the simulated device (requests of each kind) and the guard
// operations that switch it on and off with the process guards.

#include "DriverFixture.h"
#include "engine/zQVTDriverN.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"

namespace {

using drivertest::DriverMachine;

class GuardDriver : public DriverMachine {
 protected:
  // The guard object and its hooks are global and outlive a test. Cleaning up here also covers a
  // test that an ASSERT ends while the guard is on, and it happens before the kmbase the guard
  // points to is gone.
  ~GuardDriver() override {
    RemoveQVTGuardHooks();
    FinalizeQVTDriverSG();
  }
  // Hands out the one shared guard object, set to this test's database and driver folder, so it
  // has to run before EnableQVTGuard.
  TQVTDriverSG& Guard() {
    TQVTDriverSG& g = QVTDriverSG();
    g.KMBase = &kmbase;
    g.SetDriverPath(DriverDir());
    return g;
  }
};

TEST_F(GuardDriver, OnAndOff) {
  Start();
  TQVTDriverSG& g = Guard();
  EXPECT_EQ(g.DriverPath(), DriverDir());
  EXPECT_EQ(g.DriverLinkName, u"\\\\.\\\\QvtSGKernelDeviceLink");
  // Until the guard is on, even the close message passes the filter.
  EXPECT_FALSE(QVTGuardMessageFilter(0x10));
  ASSERT_TRUE(EnableQVTGuard());
  EXPECT_TRUE(IsQVTGuardLoaded());
  EXPECT_EQ(g.DriverLinkName, u"\\\\.\\QvtGuardLink");
  EXPECT_TRUE(FileExists(DriverDir() + g.DriverName()));
  ASSERT_EQ(Kernel().sgTrusted.size(), 1u);
  EXPECT_EQ(Kernel().sgTrusted[0], win::GetCurrentProcessId());
  EXPECT_EQ(Kernel().requestSizes.back(), 101u);
  EXPECT_TRUE(QVTGuardExitPatched());
  EXPECT_TRUE(QVTGuardMessageFilter(0x10));  // WM_CLOSE
  EXPECT_TRUE(QVTGuardMessageFilter(0x12));  // WM_QUIT
  EXPECT_FALSE(QVTGuardMessageFilter(0x100));

  ASSERT_TRUE(AddQVTGuardTrustedProcess(4321));
  // The function bits go on top of 0x222000: 0x811 shifted left by 2 is 0x2044, and the combined
  // code is 0x222044.
  EXPECT_EQ(Kernel().requests.back(), 0x222000u | (0x811u << 2));
  EXPECT_EQ(Kernel().requestSizes.back(), 101u);
  ASSERT_EQ(Kernel().sgTrusted.size(), 2u);
  EXPECT_EQ(Kernel().sgTrusted[1], 4321u);
  ASSERT_TRUE(SetQVTGuardRestrictedMode(true));
  EXPECT_TRUE(Kernel().sgRestricted);
  // The mode request sends 4 bytes, unlike the 101 of the trusted process requests.
  EXPECT_EQ(Kernel().requestSizes.back(), 4u);
  ASSERT_TRUE(SetQVTGuardRestrictedMode(false));
  EXPECT_FALSE(Kernel().sgRestricted);

  ASSERT_TRUE(DisableQVTGuard());
  EXPECT_TRUE(Kernel().sgUnloadAllowed);
  EXPECT_FALSE(IsQVTGuardLoaded());
  EXPECT_TRUE(platform::LoadedDrivers().empty());
  EXPECT_FALSE(FileExists(DriverDir() + g.DriverName()));
  EXPECT_FALSE(ServiceKeyExists(g.DriverSvcName));
  EXPECT_FALSE(QVTGuardExitPatched());
  EXPECT_FALSE(QVTGuardMessageFilter(0x10));
  // Requests without the device fail; they never test Loaded themselves.
  EXPECT_FALSE(AddQVTGuardTrustedProcess(1));
}

TEST_F(GuardDriver, SwitchingOnTwicePatchesOnce) {
  Start();
  Guard();
  ASSERT_TRUE(EnableQVTGuard());
  EXPECT_FALSE(PatchExitProcess());  // already patched
  ASSERT_TRUE(EnableQVTGuard());     // a fresh start of the driver
  EXPECT_TRUE(IsQVTGuardLoaded());
  EXPECT_TRUE(QVTGuardExitPatched());
  // One switch-off is enough after two switch-ons: nothing is counted.
  EXPECT_TRUE(DisableQVTGuard());
}

TEST_F(GuardDriver, FailedLoadIsLoggedAndLeavesNothing) {
  // This has to happen before the guard is installed, since the driver's image is taken from this
  // list.
  kmbase.Driver.erase(kmbase.Driver.begin() + 1);  // no "QVTSG" image
  Start();
  TQVTDriverSG& g = Guard();
  EXPECT_FALSE(EnableQVTGuard());
  EXPECT_FALSE(IsQVTGuardLoaded());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), u"$QVT0636: C0000034");
  // A failed load is rolled back: the service key and the driver file go, and the exit patch is
  // not left in place.
  EXPECT_FALSE(ServiceKeyExists(g.DriverSvcName));
  EXPECT_FALSE(FileExists(DriverDir() + g.DriverName()));
  EXPECT_FALSE(QVTGuardExitPatched());
}

TEST_F(GuardDriver, HostMachineCannotSwitchItOn) {
  StartHost();
  testsupport::TempDir folder;
  TQVTDriverSG& g = QVTDriverSG();
  g.KMBase = &kmbase;
  // The real temporary folder is given as a drive path, so that the last check looks at the host's
  // own disk for a driver file.
  g.SetDriverPath(platform::HostPathToDrivePath(folder.path()) + u"\\");
  EXPECT_FALSE(EnableQVTGuard());
  EXPECT_FALSE(IsQVTGuardLoaded());
  EXPECT_FALSE(g.IOCTL_Z_SET_TRUSTEDPROCESS(1));
  EXPECT_FALSE(FileExists(g.DriverPath() + g.DriverName()));
}

}  // namespace
