// The self-guard and the process-monitor switches of the running program's menu on a simulated
// Windows machine whose kernel loads the program's drivers (offscreen, the message boxes answered
// as a user answers them): switching on asks first, naming the driver file that is written into
// the examined machine and that it goes when the switch is turned off; No writes nothing; Yes
// writes the file, and turning the switch off removes the file and its service again. A driver
// that is written but cannot load, and one that no longer answers when it is removed, are not
// left behind.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/zEngineContext.h"
#include "core/zRegFacts.h"
#include "core/zRegistry.h"
#include "core/zTranslateDB.h"
#include "engine/zQVTDriverN.h"
#include "engine/zQVTDriverRK.h"
#include "support/WindowedProgramTest.h"

namespace fs = std::filesystem;

namespace {

class DriverSwitches : public testsupport::WindowedProgramTest {
 protected:
  void SetUp() override {
    WindowedProgramTest::SetUp();
    sim->Folder('C', "Windows/system32/drivers");
    sim->File('C', "data/readme.txt", "nothing here\n");
  }
  // Chooses the menu item, answering its boxes with AAnswer; the boxes shown.
  std::vector<String> ChooseWith(TMainView& AView, const char* AItem, Word AAnswer) {
    watch.answer = AAnswer;
    WindowedProgramTest::Choose(AView, AItem);
    return watch.boxes;
  }
  // The files of the machine's drivers folder.
  std::vector<std::string> DriverFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sim->HostPath('C', "Windows/system32/drivers")))
      out.push_back(e.path().filename().string());
    return out;
  }
  static bool ServiceRegistered(const String& AName) {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    return reg.KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\" + AName);
  }
};

TEST_F(DriverSwitches, SwitchingOnAsksNamingTheFileAndSwitchingOffRemovesIt) {
  const int code = Run([&](TMain&, TMainView& view) {
    const String guardFile = QVTDriverSG().DriverFile();
    const String guardService = QVTDriverSG().DriverSvcName;
    struct Switch {
      const char* on;
      const char* off;
      String file, service, done;
    };
    ASSERT_NE(EngineContext().DriverRK, nullptr);
    const TQVTDriverRK& pm = *EngineContext().DriverRK;
    for (const Switch& s :
         {Switch{"mmSG_TurnOn", "mmSG_TurnOff", guardFile, guardService, u"$QVT0007"},
          Switch{"mmPMDriverInstall", "mmPMDriverUnloadRemove", pm.DriverFile(), pm.DriverSvcName,
                 u"$QVT0236"}}) {
      SCOPED_TRACE(s.on);
      ASSERT_FALSE(s.file.empty());
      // No: the question names the file and that it goes again; nothing is written.
      std::vector<String> shown = ChooseWith(view, s.on, mrNo);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_NE(shown[0].find(s.file), String::npos) << UTF8Encode(shown[0]);
      EXPECT_NE(shown[0].find(TranslateStr(u"$QVT6841")), String::npos) << UTF8Encode(shown[0]);
      EXPECT_TRUE(DriverFiles().empty());
      EXPECT_FALSE(ServiceRegistered(s.service));
      EXPECT_FALSE(Enabled(view, s.off));
      // Yes: the file is there while the switch is on.
      shown = ChooseWith(view, s.on, mrYes);
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1], TranslateStr(s.done));
      EXPECT_EQ(DriverFiles().size(), 1u);
      EXPECT_TRUE(ServiceRegistered(s.service));
      // Off: the file and the service are gone, without a question.
      shown = ChooseWith(view, s.off, mrYes);
      EXPECT_EQ(shown.size(), 1u);
      EXPECT_TRUE(DriverFiles().empty());
      EXPECT_FALSE(ServiceRegistered(s.service));
    }
  });
  EXPECT_EQ(code, 0);
}

// Without the right to load drivers the file is written and the load fails: what was written
// goes again, the self-guard's and the process monitor's alike.
TEST_F(DriverSwitches, ADriverThatCannotLoadIsNotLeftBehind) {
  sim->Set("Token", "Privileges", "SeChangeNotifyPrivilege,SeShutdownPrivilege");
  std::vector<std::string> afterGuard, afterMonitor;
  bool monitorService = true;
  const int code = Run([&](TMain&, TMainView& view) {
    EXPECT_EQ(ChooseWith(view, "mmSG_TurnOn", mrYes).size(), 2u);  // the question, the failure
    afterGuard = DriverFiles();
    ASSERT_NE(EngineContext().DriverRK, nullptr);
    ChooseWith(view, "mmPMDriverInstall", mrYes);
    afterMonitor = DriverFiles();
    monitorService = ServiceRegistered(EngineContext().DriverRK->DriverSvcName);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(afterGuard.empty());
  EXPECT_TRUE(afterMonitor.empty()) << afterMonitor.size();
  EXPECT_FALSE(monitorService);
}

// A process monitor that no longer answers (unloaded behind the program's back) cannot be asked
// to let itself be unloaded: Unload and remove still removes its file and service, and says that
// it is gone after the next start.
TEST_F(DriverSwitches, AMonitorThatNoLongerAnswersStillLeavesNoFile) {
  std::vector<String> shown;
  std::vector<std::string> installed, left;
  bool service = true;
  const int code = Run([&](TMain&, TMainView& view) {
    ASSERT_NE(EngineContext().DriverRK, nullptr);
    const String svc = EngineContext().DriverRK->DriverSvcName;
    ChooseWith(view, "mmPMDriverInstall", mrYes);
    installed = DriverFiles();
    ASSERT_EQ(UnloadDriverNative(svc), 0);
    shown = ChooseWith(view, "mmPMDriverUnloadRemove", mrYes);
    left = DriverFiles();
    service = ServiceRegistered(svc);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(installed.size(), 1u);
  EXPECT_EQ(shown, std::vector<String>{TranslateStr(u"$QVT0235")});
  EXPECT_TRUE(left.empty()) << left.size();
  EXPECT_FALSE(service);
}

}  // namespace
