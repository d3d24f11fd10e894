// The WMI script functions over the WMI stand-in on a simulated machine: a connection that lives
// from call to call, rows fetched one at a time, and the debug lines of what WMI refuses.

#include <gtest/gtest.h>

#include "ScriptHostFixture.h"

namespace {

using scripttest::U8;

// Drives the WMI script functions through their whole order of use: WMI_Init connects, WMI_Query
// opens a row set, WMI_Fetch moves to the next row, WMI_GetField reads it and WMI_Free
// disconnects. Connection, set and current row are kept between script runs, so one Eval can
// continue where another stopped. The fixture supplies two processes as rows and collects debug
// log lines in debug, where refusals show up.
class WmiFuncsTest : public scripttest::ScriptHostTest {
 protected:
  WmiFuncsTest() {
    sim.Set("Machine", "ComputerName", "WMIPC");
    sim.Set("Process.1", "PID", "100");
    sim.Set("Process.1", "Image", "C:\\data\\one.exe");
    sim.Set("Process.2", "PID", "200");
    sim.Set("Process.2", "Image", "C:\\data\\two.exe");
    sim.File('C', "data/one.exe", "MZ");
    sim.File('C', "data/two.exe", "MZ");
    machine.reset();
    machine = std::make_unique<testsupport::ScopedMachine>(sim.Load());
    DebugLogEnabled = true;
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { debug.push_back(U8(m)); };
  }
  // The callback holds this fixture's pointer, so it has to be detached before the fixture is
  // gone.
  ~WmiFuncsTest() override {
    DebugLogEnabled = false;
    ThreadLogger()->OnAddToDebugLog = nullptr;
  }
  std::vector<std::string> debug;
};

TEST_F(WmiFuncsTest, RowsOfAQueryOneAtATime) {
  ASSERT_TRUE(Run(
      "begin\n"
      "  if not WMI_Init('', 'root\\cimv2') then exit;\n"
      "  OutRes := WMI_GetField('Name') + '|';\n"  // no row yet
      "  if WMI_Query('SELECT Name, ProcessId FROM Win32_Process WHERE ProcessId >= 100') then\n"
      "    while WMI_Fetch do OutRes := OutRes + WMI_GetField('Name') + '=' + "
      "WMI_GetField('ProcessId') + ';';\n"
      "end."))
      << U8(host->LastError());
  // The leading "|" shows that reading a field before the first fetch gives an empty text, and the
  // empty debug list below shows that it is not logged as an error.
  EXPECT_EQ(U8(host->OutRes), "|one.exe=100;two.exe=200;");
  EXPECT_TRUE(debug.empty()) << testing::PrintToString(debug);
  // the connection outlives the run; WMI_Free ends it
  EXPECT_EQ(Eval("BoolToStr(WMI_Query('SELECT * FROM Win32_OperatingSystem'), True)"), "True");
  EXPECT_EQ(Eval("BoolToStr(WMI_Fetch, True) + WMI_GetField('CSName')"), "TrueWMIPC");
  // The operating system query has a single row, so the second fetch returns false and no field
  // value is left to read.
  EXPECT_EQ(Eval("BoolToStr(WMI_Fetch, True) + WMI_GetField('CSName')"), "False");
  ASSERT_TRUE(Run("begin WMI_Free; end."));
  debug.clear();
  EXPECT_EQ(Eval("BoolToStr(WMI_Query('SELECT * FROM Win32_OperatingSystem'), True)"), "False");
  EXPECT_TRUE(debug.empty());  // without a connection: false, nothing logged
}

TEST_F(WmiFuncsTest, RefusalsAreDebugLinesAndFalse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WMI_Init('OTHERPC', '')", "WMI error:The RPC server is unavailable"},
      {"WMI_Init('', 'root\\default')", "WMI error:Invalid namespace"},
  };
  for (const auto& [call, line] : cases) {
    debug.clear();
    EXPECT_EQ(Eval("BoolToStr(" + call + ", True)"), "False") << call;
    // Comparing the whole vector requires exactly one debug line for each refusal.
    EXPECT_EQ(debug, std::vector<std::string>{line}) << call;
  }
  // "." means the local computer and the empty namespace falls back to a default. This one
  // connection serves all the queries below, so each must report its own error: without a
  // connection a query would return false and log nothing.
  ASSERT_EQ(Eval("BoolToStr(WMI_Init('.', ''), True)"), "True");
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"SELECT * FROM Win32_Nothing", "WMI error:Invalid class"},
      {"SELECT * FROM", "WMI error:Invalid query"},
      {"SELECT Nope FROM Win32_Process", "WMI error:Invalid query"},
  };
  for (const auto& [q, line] : queries) {
    debug.clear();
    EXPECT_EQ(Eval("BoolToStr(WMI_Query('" + q + "'), True)"), "False") << q;
    EXPECT_EQ(debug, std::vector<std::string>{line}) << q;
    EXPECT_EQ(Eval("BoolToStr(WMI_Fetch, True)"), "False");  // the failed query left no set
  }
  ASSERT_EQ(Eval("BoolToStr(WMI_Query('SELECT Name FROM Win32_Process'), True)"), "True");
  ASSERT_EQ(Eval("BoolToStr(WMI_Fetch, True)"), "True");
  debug.clear();
  // ThreadCount is a property of Win32_Process, but the query selected only Name, so the row does
  // not carry it.
  EXPECT_EQ(Eval("WMI_GetField('ThreadCount')"), "");  // not selected
  EXPECT_EQ(debug, std::vector<std::string>{"WMI error:Not found"});
}

}  // namespace
