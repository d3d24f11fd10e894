// The detection action dialog: its answer from the button and the choice, and the service.

#include <gtest/gtest.h>

#include "core/zMsgDlg.h"
#include "shell/uDeleteModeDLG.h"

namespace {

TEST(DeleteModeDLG, AnswerFollowsButtonAndChoice) {
  // The delete choice counts only together with mrOk: {mrOk, true} expects dmDelete, while
  // {mrCancel, true} and a ModalResult of 0 expect dmReportOnly. mrNo expects dmStopScan whichever
  // radio button is set.
  struct Case {
    Word result;
    bool del;
    Integer answer;
  } cases[] = {{mrOk, false, dmReportOnly}, {mrOk, true, dmDelete},   {mrCancel, true, dmReportOnly},
               {mrNo, false, dmStopScan},   {mrNo, true, dmStopScan}, {0, true, dmReportOnly}};
  for (const Case& c : cases) {
    TDeleteModeDLG d;
    d.Prepare(u"C:\\a.exe", u"Virus.X");
    d.ModalResult = c.result;
    d.rbDelete = c.del;
    d.rbLog = !c.del;
    EXPECT_EQ(d.Answer(), c.answer) << c.result << " " << c.del;
  }
}

TEST(DeleteModeDLG, ServiceSeesTheNamesAndNoServiceReportsOnly) {
  SetDeleteModeDLGService(nullptr);
  EXPECT_EQ(ShowDeleteModeDLG(u"C:\\a.exe", u"Virus.X"), dmReportOnly);
  String seenFile, seenVirus;
  bool startedWithLog = false;
  // The lambda writes to this test's locals by reference, so it must be replaced before they go
  // out of scope; the next SetDeleteModeDLGService call does that.
  SetDeleteModeDLGService([&](TDeleteModeDLG& d) {
    seenFile = d.lbFileName;
    seenVirus = d.lbVirusName;
    startedWithLog = d.rbLog && !d.rbDelete;
    d.rbDelete = true;
    d.rbLog = false;
    d.ModalResult = mrOk;
  });
  EXPECT_EQ(ShowDeleteModeDLG(u"C:\\a.exe", u"Virus.X"), dmDelete);
  EXPECT_EQ(seenFile, u"C:\\a.exe");
  EXPECT_EQ(seenVirus, u"Virus.X");
  EXPECT_TRUE(startedWithLog);
  // An exception thrown by the service must end in dmReportOnly: it neither reaches the caller nor
  // counts as consent to delete.
  SetDeleteModeDLGService([](TDeleteModeDLG&) { throw 1; });
  EXPECT_EQ(ShowDeleteModeDLG(u"C:\\a.exe", u"Virus.X"), dmReportOnly);
  SetDeleteModeDLGService(nullptr);
}

}  // namespace
