// Script functions of the boot-time cleaner: the job lists and their hand-over to the driver
// client of the engine thread context (a recording stand-in here).

#include <gtest/gtest.h>

#include <fstream>

#include "ScriptHostFixture.h"
#include "core/zEngineContext.h"
#include "engine/zQVTDriverBC.h"

namespace {

using scripttest::U16;

// Runs scripts that queue boot-time clean-up work and checks what reaches the driver client.
// RecordingBC takes the place of the thread context's DriverBC and adds one line per call to a
// vector owned by the fixture, so a test can compare both the content of a job and the order of
// the calls. Two flags let a test make loading or removal fail. A script fills the job first, then
// BC_Activate or BC_Execute hands it over, and the expectations read the recorded lines
// afterwards.
struct RecordingBC : TQVTDriverBC {
  std::vector<std::string>* calls;
  bool loads = true, uninstalls = true;
  explicit RecordingBC(std::vector<std::string>* c) : calls(c) {}
  bool InstallDriver(const TStrings& AFiles, const TStrings& AKeys, const TStrings& ASvcReg,
                     const TStrings& ASvc, const TStrings& ADisableSvc, const TStrings& AQrFiles,
                     const TStrings& AQrSvc, const TStrings& ACpFiles,
                     const String& ALogFile) override {
    std::string s = "install";
    // The brackets follow the parameter order and an empty list still gives " []", so an expected
    // string tells by position which list an entry landed in.
    for (const TStrings* l :
         {&AFiles, &AKeys, &ASvcReg, &ASvc, &ADisableSvc, &AQrFiles, &AQrSvc, &ACpFiles}) {
      s += " [";
      for (const String& e : *l) s += scripttest::U8(e) + ";";
      s += "]";
    }
    calls->push_back(s + " log=" + scripttest::U8(ALogFile));
    return true;
  }
  bool LoadDriver() override {
    calls->push_back("load");
    // The status is set along with the answer because BC_Execute logs the number: a refused load
    // must show up as 0xC0000061 in its line.
    LastStatus = loads ? 0 : 0xC0000061u;
    return loads;
  }
  bool UnInstallDriver() override {
    calls->push_back("uninstall");
    LastStatus = uninstalls ? 0 : 5;
    return uninstalls;
  }
};

class BootCleanTest : public scripttest::ScriptHostTest {
 protected:
  BootCleanTest() {
    saved = std::move(EngineContext().DriverBC);
    auto bc = std::make_unique<RecordingBC>(&calls);
    // Taken before ownership moves to the context. The pointer is valid only while the context
    // holds this client, so it must not be used after DriverBC is reset.
    driver = bc.get();
    EngineContext().DriverBC =
        MakeOwned<TQVTDriverBC>(std::unique_ptr<TQVTDriverBC>(std::move(bc)));
  }
  // The destructor body runs before the members are destroyed, so the context has its earlier
  // client back before calls, which the recording one writes to, goes away.
  ~BootCleanTest() override { EngineContext().DriverBC = std::move(saved); }
  std::vector<std::string> calls;
  RecordingBC* driver = nullptr;
  TOwned<TQVTDriverBC> saved;
};

TEST_F(BootCleanTest, CollectsAndActivatesTheJob) {
  ASSERT_TRUE(
      Run("begin\n"
          "  BC_DeleteFile('%SystemRoot%\\x.exe'); BC_DeleteFile('C:\\WINDOWS\\X.EXE');\n"
          "  BC_DeleteFile('C:\\data\\a.dll');\n"
          "  BC_DeleteReg('  HKLM\\Software\\Evil ');\n"
          "  BC_DeleteSvcReg('s1'); BC_DeleteSvc('s2'); BC_DisableSvc('s3'); BC_QrSvc('s4');\n"
          "  BC_QrFile('C:\\data\\q.exe'); BC_CopyFile('C:\\data\\a', 'C:\\data\\b');\n"
          "  BC_LogFile('C:\\bc.log');\n"
          "  OutRes := BC_Activate;\n"
          "end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "True");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "uninstall");
  // The macro is expanded and the second spelling of x.exe is dropped, while a.dll, added last,
  // stands first. The registry key arrives trimmed, and a copy becomes one entry, source||target.
  EXPECT_EQ(calls[1],
            "install [C:\\data\\a.dll;C:\\Windows\\x.exe;] [HKLM\\Software\\Evil;] [s1;] [s2;] "
            "[s3;] [C:\\data\\q.exe;] [s4;] [C:\\data\\a||C:\\data\\b;] log=C:\\bc.log");
}

TEST_F(BootCleanTest, ExecuteRunsAndRemovesAndClearEmptiesTheJob) {
  ASSERT_TRUE(
      Run("begin BC_DeleteSvc('s'); BC_CopyFile('C:\\a', 'C:\\b'); BC_LogFile('l'); "
          "BC_Clear; OutRes := BC_Execute; end."));
  EXPECT_EQ(scripttest::U8(host->OutRes), "True");
  ASSERT_EQ(calls.size(), 4u);
  // BC_Clear ran before BC_Execute, so the service, the copy and the log name are gone. An empty
  // job is still installed and loaded.
  EXPECT_EQ(calls[1], "install [] [] [] [] [] [] [] [] log=");
  EXPECT_EQ(calls[2], "load");
  EXPECT_EQ(calls[3], "uninstall");
  calls.clear();
  EXPECT_EQ(Eval("BC_DeActivate"), "True");
  EXPECT_EQ(calls, std::vector<std::string>{"uninstall"});
}

// A run that did not happen, or a driver left registered after it, is said and answers false.
TEST_F(BootCleanTest, ExecuteSaysALoadOrRemovalThatFailed) {
  struct Case {
    bool loads, uninstalls;
    const char* said;
  } cases[] = {
      {false, true, "$QVT2655 (0xC0000061)"},
      {true, false, "$QVT2656 (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    driver->loads = c.loads;
    driver->uninstalls = c.uninstalls;
    // Both records start empty in each round: the indexes below count this run only, and a line
    // logged by the previous case could otherwise satisfy Logged.
    calls.clear();
    log.clear();
    EXPECT_EQ(Eval("BC_Execute"), "False");
    // The order is uninstall, install, load, uninstall. In the second case the first uninstall
    // fails too, and the run carries on regardless.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3], "uninstall");  // removed in any case
    EXPECT_TRUE(Logged(c.said)) << LastLog();
  }
}

TEST_F(BootCleanTest, ImportsAddEachFileOnce) {
  ASSERT_TRUE(
      Run("begin DeleteFile('C:\\data\\d.exe'); BC_DeleteFile('c:\\DATA\\D.EXE'); "
          "BC_ImportALL; BC_ImportDeletedList; OutRes := BC_Activate; end."));
  // Without an entry here the imports would have nothing to add, and the count of one below would
  // prove nothing.
  ASSERT_FALSE(host->Run().DeletedFilesList.Count() == 0);
  EXPECT_EQ(host->Run().BC_Files.Count(), 1);
  ASSERT_EQ(calls.size(), 2u);
  // the name given first stays; the imports find it present in any letter case
  EXPECT_EQ(calls[1].rfind("install [c:\\DATA\\D.EXE;] ", 0), 0u) << calls[1];
}

TEST_F(BootCleanTest, QuarantinedFilesGoIntoTheJobOnce) {
  ShellSettings().QuarantineBaseFolder = u"C:\\qvt\\";
  std::ofstream(Host("q.exe")) << "MZ q";
  ASSERT_TRUE(
      Run("begin QuarantineFile('C:\\data\\q.exe', 'x'); QuarantineFile('C:\\data\\gone.exe', 'x');"
          " BC_ImportQuarantineList; BC_ImportQuarantineList; BC_Activate; end."));
  ASSERT_EQ(calls.size(), 2u);
  // gone.exe was never created, yet it is in the job. The second import repeats neither name.
  EXPECT_NE(calls[1].find(" [C:\\data\\q.exe;C:\\data\\gone.exe;] [] [] log="), std::string::npos)
      << calls[1];
}

TEST_F(BootCleanTest, WithoutTheDriverTheJobCannotBeHandedOver) {
  // Only the recording client goes; the saved one is untouched and can still be put back by the
  // destructor.
  EngineContext().DriverBC.reset();
  EXPECT_EQ(Eval("BC_Activate"), "False");
  EXPECT_EQ(Eval("BC_DeActivate"), "False");
}

}  // namespace
