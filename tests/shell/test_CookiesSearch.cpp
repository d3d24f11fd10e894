// The cookie search window's model: the fragment list, the decodings and which of them count, and
// the search of the Internet Explorer and Firefox cookies of every user of a simulated machine
// (the current user's shell folders, another profile's usual places), with unreadable files said.

#include <gtest/gtest.h>

#include "core/zMsgDlg.h"
#include "platform/Faults.h"
#include "platform/Machine.h"
#include "rtl/CodePages.h"
#include "shell/uCookiesSearch.h"
#include "shell/uTxtLogView.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedMachine;

// Checks a cookie search dialog by setting its fields and calling its click handlers directly,
// without showing a window. The plain text tests fill the search field, build the fragment list
// with CreateMaskList and then ask CheckCookieText, whose answer is the index of the matching
// fragment or -1. The fixture tests first lay out users, a registry and cookie files on a
// simulated machine, then start the search and read the outcome from the dialog's found list and
// log. The fragment list has to be built before a text is checked.
TEST(CookiesSearchText, FragmentsAreSplitByCommasSemicolonsAndBlanks) {
  TCookiesSearch s;
  struct Case {
    const char16_t* text;
    std::vector<String> fragments;
  } cases[] = {
      {u"Ads;spy track , COUNTER", {u"ads", u"spy", u"track", u"counter"}},
      {u"one;two three", {u"one", u"two", u"three"}},
      {u" ;, ", {}},
  };
  for (const Case& c : cases) {
    s.edSearchTest.Text = c.text;
    // The same object serves each row, so the list must be replaced and not added to: the last row
    // expects it empty after three fragments. The check below the loop relies on that empty list.
    s.CreateMaskList();
    EXPECT_EQ(s.ScanTxt.Items(), c.fragments) << UTF8Encode(c.text);
  }
  TStringList text;
  text.Add(u"anything");
  EXPECT_EQ(s.CheckCookieText(text), -1);  // an empty list matches nothing
}

// Each input goes through both decoders, so a row also shows that one leaves the other's codes
// alone: "a=41b" becomes "aAb" as quoted-printable (hexadecimal 41 is "A") but stays as it is for
// the URL decoder.
TEST(CookiesSearchText, QuotedPrintableAndURLDecoding) {
  struct Case {
    AnsiString in, qp, url;
  } cases[] = {
      {"a=41b", "aAb", "a=41b"},
      {"x=4", "x=4", "x=4"},         // fewer than two characters after "=": copied
      {"=ZZx", " x", "=ZZx"},        // not hexadecimal: a blank
      {"abc%41", "abc%41", "abcA"},  // at the very end of the text
      {"%u0041x%4", "%u0041x%4", "Ax%4"},
      {"%uZ1", "%uZ1", " "},
      {"a+b%2Bc", "a+b%2Bc", "a+b+c"},  // the plus sign stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TCookiesSearch::DecodeQuotedPrintable(c.in), c.qp) << c.in;
    EXPECT_EQ(TCookiesSearch::DecodeURLText(c.in), c.url) << c.in;
  }
  // A code without a character in the ANSI code page comes out as the page's replacement.
  EXPECT_EQ(TCookiesSearch::DecodeURLText("%u0416"), StringToAnsi(u"\u0416"));
}

TEST(CookiesSearchText, EachDecodingCountsOnlyWhenItsOptionIsOn) {
  TCookiesSearch s;
  s.edSearchTest.Text = u"other tracker";
  s.CreateMaskList();
  struct Case {
    const char16_t* cookie;
    // Points into s, so switching it changes the very object that CheckCookieText is called on.
    TCheckBoxState* option;
  } cases[] = {
      {u"xyzdHJhY2tlcg==", &s.cbCodeBase64},  // starts at the fourth character
      {u"begin 644 c\n'=')A8VME<@  \n`\nend", &s.cbCodeUUE},
      {u"%74racker", &s.cbCodeURL},
      {u"=74racker", &s.cbCodeQP},
  };
  for (const Case& c : cases) {
    TStringList text;
    text.SetText(c.cookie);
    // The answer is 1 because "tracker" is the second fragment, after "other".
    EXPECT_EQ(s.CheckCookieText(text), 1) << UTF8Encode(c.cookie);
    // The other decodings stay on here, so -1 shows that none of them finds this sample by another
    // way. The option is put back afterwards for the next row.
    c.option->Checked = false;
    EXPECT_EQ(s.CheckCookieText(text), -1) << UTF8Encode(c.cookie);
    c.option->Checked = true;
  }
  TStringList plain;
  plain.Add(u"  a TRACKER and the OTHER one ");
  EXPECT_EQ(s.CheckCookieText(plain), 0);  // the first fragment of the list wins
}

// Ann is the machine's current user and has a Shell Folders key; Bob appears only in the profile
// list, so his folders can come only from his profile path.
const char kAnn[] = "S-1-5-21-1-2-3-1001";
const char kBob[] = "S-1-5-21-1-2-3-1002";

class CookiesSearch : public ::testing::Test {
 protected:
  // Files and registry are written before Load, and the refusal is set through platform::Current()
  // only after the ScopedMachine is made.
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(tmp / "m");
    auto& s = *sim;
    s.Set("Machine", "UserSid", kAnn).Set("Machine", "UserName", "Ann");
    // Begins with a backslash and ends with the closing bracket because it is appended to a SID;
    // the profile list prefix stays open, and the SID and bracket follow it.
    const std::string sf =
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\r\n";
    const std::string pl =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    s.RegFile("users.reg", std::string("REGEDIT4\r\n\r\n[HKEY_USERS\\") + kAnn + sf +
                               "\"Cookies\"=\"C:\\\\Users\\\\Ann\\\\Cookies\"\r\n"
                               "\"AppData\"=\"C:\\\\Users\\\\Ann\\\\AppData\\\\Roaming\"\r\n\r\n" +
                               pl + kAnn +
                               "]\r\n\"ProfileImagePath\"=\"C:\\\\Users\\\\Ann\"\r\n\r\n" + pl +
                               kBob + "]\r\n\"ProfileImagePath\"=\"C:\\\\Users\\\\Bob\"\r\n");
    s.File('C', "Users/Ann/Cookies/ann@ads[1].txt", "trackid\nTRACKER-1\nads.example/\n");
    s.File('C', "Users/Ann/Cookies/ann@news[1].txt", "sid\n42\nnews.example/\n");
    s.File('C', "Users/Ann/Cookies/locked.txt", "tracker\n");
    // A folder with a cookie file's name: it must not raise the count of two files expected in the
    // log.
    s.Folder('C', "Users/Ann/Cookies/folder.txt");
    s.File('C', "Users/Bob/AppData/Roaming/Microsoft/Windows/Cookies/bob@x[1].txt",
           "id\nxyzdHJhY2tlcg==\n");
    // Only the value TRACKER123 matches, as "trackid" does not contain "tracker"; the comment line
    // holds the word but must give no find.
    s.File('C', "Users/Ann/AppData/Roaming/Mozilla/Firefox/Profiles/abc.default/cookies.txt",
           "# Netscape HTTP Cookie File\n   # a tracker in a comment\n\n"
           ".ads.com\tTRUE\t/\tFALSE\t2000000000\ttrackid\tTRACKER123\n"
           ".other.com\tTRUE\t/\tFALSE\t2000000000\tname\tvalue\n");
    s.Folder('C', "Users/Ann/AppData/Roaming/Mozilla/Firefox/Profiles/empty.profile");
    machine = std::make_unique<ScopedMachine>(s.Load());
    // The locked file contains "tracker", so it would appear among the finds if it were read.
    platform::Current().faults->RefuseOpen(u"C:\\Users\\Ann\\Cookies\\locked.txt", 5);
  }
  // Compares whole lines, so a counter such as "2" cannot pass as the start of "20".
  bool LogHas(const String& text) const {
    for (const TLogLine& l : dlg.LogMemo.Lines)
      if (l.Text == text) return true;
    return false;
  }
  std::vector<String> Finds() const {
    std::vector<String> v;
    for (const TFoundCookie& c : dlg.lvFoundCookies) v.push_back(c.Browser + u"|" + c.Name);
    return v;
  }

  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<ScopedMachine> machine;
  // Declared last, so it is destroyed before the machine and the temporary folder; it is also
  // constructed before SetUp makes the machine.
  TCookiesSearch dlg;
};

TEST_F(CookiesSearch, EveryUsersCookiesAreSearched) {
  const std::vector<TCookieFolders> folders = TCookiesSearch::UserCookieFolders();
  ASSERT_EQ(folders.size(), 2u);  // Ann's shell folders once, Bob's from his profile folder
  EXPECT_EQ(folders[0].Cookies, u"C:\\Users\\Ann\\Cookies");
  EXPECT_EQ(folders[1].Cookies, u"C:\\Users\\Bob\\AppData\\Roaming\\Microsoft\\Windows\\Cookies");
  EXPECT_EQ(folders[1].AppData, u"C:\\Users\\Bob\\AppData\\Roaming");

  dlg.edSearchTest.Text = u"tracker";
  dlg.mbStartClick();
  // The order counts: user by user, and for Ann Internet Explorer before Firefox. Bob's file
  // matches only through its Base64 text.
  EXPECT_EQ(Finds(), (std::vector<String>{u"Internet Explorer|ann@ads[1].txt",
                                          u"Firefox: abc.default|trackid",
                                          u"Internet Explorer|bob@x[1].txt"}));
  EXPECT_EQ(dlg.lvFoundCookies[1].Text, u"trackid\tTRACKER123\r\n");
  EXPECT_TRUE(LogHas(u"Internet Explorer : ann@ads[1].txt"));
  EXPECT_TRUE(LogHas(u"$QVT2108 C:\\Users\\Ann\\Cookies\\locked.txt"));  // not read: said
  EXPECT_TRUE(LogHas(u"$QVT0058. $QVT0865: 2"));                         // Ann's two readable files
  EXPECT_TRUE(LogHas(u"$QVT0056. $QVT0865: 2"));  // two cookie lines; comments are not checked
  EXPECT_TRUE(dlg.mbStart.Enabled && !dlg.mbStop.Enabled && !dlg.Busy);

  // The selected cookie's text in the text view.
  String caption;
  std::vector<String> shown;
  // Receives the view in place of a window and records it. The lambda refers to local variables,
  // so the service is reset before they go out of scope.
  SetTxtLogViewService([&](TTxtLogView& v) {
    caption = v.Caption;
    shown = v.TextMemo.Items();
  });
  dlg.Selected = 0;
  dlg.BitBtn1Click();
  SetTxtLogViewService(nullptr);
  EXPECT_EQ(caption, u"$QVT1011");
  EXPECT_EQ(shown, (std::vector<String>{u"trackid", u"TRACKER-1", u"ads.example/"}));
}

TEST_F(CookiesSearch, BrowsersCanBeLeftOutAndStopEndsTheSearch) {
  dlg.edSearchTest.Text = u"tracker";
  dlg.cbCheckExplorer.Checked = false;
  dlg.mbStartClick();
  EXPECT_EQ(Finds(), (std::vector<String>{u"Firefox: abc.default|trackid"}));
  dlg.cbCheckExplorer.Checked = true;
  // Stops from inside the search, while mbStartClick is still running. Three finds would be
  // possible; the first stays because it was already added, and a count of one also shows that the
  // earlier run's Firefox find was cleared.
  dlg.OnFoundAdded = [this](const TFoundCookie&) { dlg.mbStopClick(); };
  dlg.mbStartClick();
  EXPECT_EQ(Finds().size(), 1u);
  EXPECT_EQ(dlg.LogMemo.Lines.back().Text, u"$QVT0774");
}

}  // namespace
