// The system-check report functions of the script library over a written report: the cursor
// over the last report's XML or a report file, the extension items of the next report, and the
// script entry that writes the report.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ScriptHostFixture.h"
#include "core/zEngineContext.h"
#include "core/zScriptServices.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zXMLLogger.h"

using namespace scripttest;

namespace {

// The second item carries spaces around its path and a negative result, which the cursor test uses
// to check trimming and to tell an attribute's value from a default.
const char kReport[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
    "<QVT Version=\"5.77\" OS_Build=\"7601\">\r\n"
    " <AUTORUN GoodFilesCount=\"1\">\r\n"
    "  <ITEM File=\"C:\\Tools\\Run.exe\" CheckResult=\"0\" />\r\n"
    "  <ITEM File=\" c:\\tools\\run.exe.bak \" CheckResult=\"-1\" />\r\n"
    " </AUTORUN>\r\n"
    "</QVT>\r\n";

// The last report and the logger sit in the shared engine context, so both are reset before and
// after each test; otherwise a report or extension items of one test would show up in the next.
class ReportFuncsTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    EngineContext().LastSysCheckXML.clear();
    EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
  }
  void TearDown() override {
    EngineContext().LastSysCheckXML.clear();
    EngineContext().XMLLogger.reset();
  }
};

TEST_F(ReportFuncsTest, NoReportYetLeavesNoParser) {
  EXPECT_EQ(Eval("BoolToStr(SC_INIT, True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(SC_SelectNode('QVT'), True)"), "False");
  // Without a parser the count is -1, which keeps it apart from a selected node that has no items.
  EXPECT_EQ(Eval("IntToStr(SC_GetItemsCount)"), "-1");
  EXPECT_EQ(Eval("SC_GetParamVal(-1, 'Version', 'def')"), "def");
  EXPECT_EQ(Eval("SC_GetTagName(-1)"), "");
  // A report file that cannot be loaded.
  EXPECT_EQ(Eval("BoolToStr(SC_INIT('C:\\data\\missing.xml'), True)"), "False");
  EXPECT_EQ(Eval("BoolToStr(SC_SelectNode('QVT'), True)"), "False");
}

TEST_F(ReportFuncsTest, CursorOverTheLastReport) {
  EngineContext().LastSysCheckXML = U16(kReport);
  // Index -1 means the selected node itself and 0 upwards its items; with two items, index 2 gives
  // the default or an empty name. SC_SearchItem with False finds part of a value without regard to
  // case, so RUN.EXE hits item 0. With True the whole trimmed value must match: the .bak path hits
  // item 1 and 'run' gives -1.
  EXPECT_TRUE(Run(
      "begin if not SC_INIT then exit; if not SC_SelectNode('QVT\\AUTORUN') then exit;"
      " OutRes := IntToStr(SC_GetItemsCount) + '|' + SC_GetTagName(-1) + '|' + SC_GetTagName(0) +"
      " '|' + SC_GetParamVal(-1, 'GoodFilesCount', '?') + '|' + SC_GetParamVal(1, 'CheckResult', "
      "'?') +"
      " '|' + SC_GetParamVal(2, 'CheckResult', 'def') + '|' + SC_GetTagName(2) + '|' +"
      " IntToStr(SC_SearchItem('File', 'RUN.EXE', False)) + '|' +"
      " IntToStr(SC_SearchItem('File', 'c:\\tools\\run.exe.bak', True)) + '|' +"
      " IntToStr(SC_SearchItem('File', 'run', True)); end."));
  EXPECT_EQ(U8(host->OutRes), "2|AUTORUN|ITEM|1|-1|def||0|1|-1");
  // A missing path clears the cursor; SC_FREE drops the parser.
  EXPECT_EQ(Eval("IntToStr(Ord(SC_SelectNode('QVT\\BHO'))) + IntToStr(SC_GetItemsCount)"), "0-1");
  EXPECT_EQ(Eval("BoolToStr(SC_FREE, True) + BoolToStr(SC_SelectNode('QVT'), True)"), "TrueFalse");
}

TEST_F(ReportFuncsTest, ReportFileAndExtensionItems) {
  { std::ofstream(Host("r.xml"), std::ios::binary) << kReport; }
  EXPECT_EQ(Eval("BoolToStr(SC_INIT('" + U8(Win("r.xml")) +
                 "') and SC_SelectNode('QVT'), True) +"
                 " SC_GetParamVal(-1, 'OS_Build', '')"),
            "True7601");
  EXPECT_TRUE(Run(
      "begin SC_Ext_AddItemSt('MyTag', 5, 'a<b', '', 'c', ''); SC_Ext_AddItem('Other', '<ITEM />');"
      " OutRes := BoolToStr(SC_Ext_ClearByName('Other'), True); end."));
  TXMLLogger& l = *EngineContext().XMLLogger;
  // Two tags were added, and clearing 'Other' leaves the first.
  ASSERT_EQ(l.TagCount(), 1);
  EXPECT_EQ(U8(l.TagName(0)), "MYTAG");
  // Empty arguments leave out their attribute without renumbering the rest: 'a<b', '', 'c', ''
  // becomes X1 and X3, with "<" escaped.
  EXPECT_EQ(U8(l.TagLines(0)[0]), "<ITEM Code=\"5\" X1=\"a&lt;b\" X3=\"c\" />");
}

TEST_F(ReportFuncsTest, ExecuteSysCheckExWritesTheReportScriptsRead) {
  InitHTMLTemplate();
  std::filesystem::create_directories(sim.HostPath('C', "Windows/System32/drivers/etc"));
  std::ofstream(sim.HostPath('C', "Windows/System32/drivers/etc/hosts"), std::ios::binary)
      << "10.1.1.1 bad.example\r\n";
  // HOSTS only (bit 11); option word 0: XML file and archive, nothing hidden.
  EXPECT_TRUE(Run("begin ExecuteSysCheckEx('" + U8(Win("r.htm")) +
                  "', 2048, False, 0); if SC_INIT and SC_SelectNode('QVT\\HOSTS') then"
                  " OutRes := SC_GetParamVal(0, 'Line', ''); end."));
  EXPECT_EQ(U8(host->OutRes), "10.1.1.1 bad.example");
  EXPECT_TRUE(std::ifstream(Host("r.htm")).good());
  EXPECT_TRUE(std::ifstream(Host("r.xml")).good());
  EXPECT_TRUE(std::ifstream(Host("r.zip")).good());
  EXPECT_TRUE(Logged("$QVT0191"));
  EXPECT_EQ(LastLog(), "$QVT0323");
}

TEST_F(ReportFuncsTest, CheckFileOfMissingFile) {
  // The two results are joined, so "-1" also shows that the check text is empty.
  EXPECT_EQ(Eval("IntToStr(CheckFile('C:\\data\\none.exe')) + GetLastCheckTxt"), "-1");
}

}  // namespace
