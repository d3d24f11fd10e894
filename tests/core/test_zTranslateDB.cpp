#include <gtest/gtest.h>

#include <thread>

#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "rtl/Classes.h"

namespace {

// A translator filled in memory, as a load would fill it.
struct Texts {
  TTranslate t{u""};
  explicit Texts(std::initializer_list<std::pair<Word, String>> items) {
    for (const auto& [id, text] : items) t.Translates.push_back({id, text});
    t.BuildClusters();
  }
};

TEST(zTranslateDB, TheFirstRecordOfAKeyWins) {
  Texts x({{42, u"first"}, {42 + 256, u"other bucket mate"}, {42, u"second"}});
  String r = u"unchanged";
  EXPECT_TRUE(x.t.TranslateByCode(42, r));
  EXPECT_EQ(r, u"first");
  EXPECT_TRUE(x.t.TranslateByCode(298, r));
  EXPECT_EQ(r, u"other bucket mate");
  r = u"unchanged";
  EXPECT_FALSE(x.t.TranslateByCode(7, r));
  EXPECT_EQ(r, u"unchanged");
  EXPECT_EQ(x.t.Keys(), (std::vector<Word>{42, 42, 298}));
  EXPECT_FALSE(x.t.TranslateByCode(42 + 65536, r));  // no key beyond 16 bits
  EXPECT_FALSE(x.t.TranslateByCode(-1, r));
}

TEST(zTranslateDB, ThreadTranslatorAndStringLists) {
  Texts x({{1, u"One"}, {2, u"Two"}});
  EXPECT_EQ(TranslateStr(u"$QVT0001"), u"$QVT0001");  // no translator yet
  SetThreadTranslator(&x.t);
  EXPECT_EQ(TranslateStr(u"$QVT0001 + $QVT0002"), u"One + Two");
  std::thread([] { EXPECT_EQ(TranslateStr(u"$QVT0001"), u"$QVT0001"); }).join();
  TStringList list;
  list.Add(u"$QVT0002");
  list.Add(u"plain");
  TranslateStrings(&list);
  TranslateStrings(nullptr);
  EXPECT_EQ(list[0], u"Two");
  EXPECT_EQ(list[1], u"plain");
  SetThreadTranslator(nullptr);
}

// Keys are replaced from the left; a replacement is read again for keys it holds or starts with
// the characters before it; an unknown key becomes its number in brackets, a key without a number
// ends the translation.
TEST(zTranslateDB, KeysInReplacementsAndAcrossTheirStart) {
  Texts x({{1, u"One"}, {2, u"Two"}, {3, u"VT0001"}, {4, u"a$QVT0002b"}, {5, u"$QVT0005"}});
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"$QVT0001$QVT0002", u"OneTwo"},
      {u"x$Q$QVT0003y", u"xOney"},  // the replacement completes a key begun before it
      {u"[$QVT0004]", u"[aTwob]"},  // a key inside the replacement
      {u"$QVT0009 $QVTxyz1 $QVT0001", u"[?9?] $QVTxyz1 $QVT0001"},
      {u"end $QVT12", u"end [?12?]"},
      {u"$$QVT0001 and $QVT0002", u"$One and Two"},
      {u"$QVT0005", u"$QVT0005"},  // a key that gives itself, replaced as often as allowed
      {u"$QVT", u"$QVT"},
      {u"a $QVT$001 b", u"a One b"},
      // Keys at every place of a line read four characters at a time, and '$'s that begin none.
      {u"ab$QVT0001", u"abOne"},
      {u"abcdefg$QVT0002xyz$QVT0001", u"abcdefgTwoxyzOne"},
      {u"$$$$$$$QVT0001", u"$$$$$$One"},
      {u"line of text $ and $Q and $QV, $QV", u"line of text $ and $Q and $QV, $QV"},
      {u"abcdefgh$", u"abcdefgh$"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(x.t.TranslateStr(in), out) << UTF8Encode(in);
}

// A name marked verbatim comes back from every translation as it was, whatever keys or marks it
// holds, while the text around it is translated; with no translator the marks go as well.
TEST(zTranslateDB, VerbatimNamesComeBackWhole) {
  Texts x({{1, u"One"}, {2, u"Two"}});
  const String names[] = {u"C:\\$QVT0001.exe", u"$$QVT0002$", u"\uFDD0$\uFDD1x\uFDD1", u"plain",
                          u"\uFDD1"};
  for (const String& name : names) {
    const String line = u"$QVT0001 " + VerbatimName(name) + u" $QVT0002";
    EXPECT_EQ(x.t.TranslateStr(line), u"One " + name + u" Two") << UTF8Encode(name);
    EXPECT_EQ(TranslateStr(VerbatimName(name)), name) << UTF8Encode(name);  // no translator
    SetThreadTranslator(&x.t);
    TStringList list;
    list.Add(VerbatimName(name));  // a line holding no key but the marks
    TranslateStrings(&list);
    SetThreadTranslator(nullptr);
    EXPECT_EQ(list[0], name) << UTF8Encode(name);
  }
}

TEST(zTranslateDB, TranslateApplicationTranslatesTheDialogCaptionsOnce) {
  Texts x({{1585, u"Yes"}, {1594, u"Warning"}, {9, u"Title"}});
  SetThreadTranslator(&x.t);
  ApplicationTitle = u"$QVT0009";
  TranslateApplication();
  EXPECT_EQ(MsgDlgButtonCaptions()[0], u"&Yes");
  EXPECT_EQ(MsgDlgCaptions()[0], u"Warning");
  EXPECT_EQ(ApplicationTitle, u"Title");
  EXPECT_EQ(MsgDlgCaption(mtCustom), u"Title");
  SetThreadTranslator(nullptr);
}

TEST(zTranslateDB, ShowHelpTopicNamesTheHelpFile) {
  std::vector<std::string> targets;
  SetHtmlHelpHandler([&](void*, const AnsiString& file, Cardinal cmd, uintptr_t) {
    EXPECT_EQ(cmd, HH_DISPLAY_TOPIC);
    targets.push_back(file);
    return 1;
  });
  ShellSettings().ProgramFolder = u"C:\\QVT\\";
  String saved = LanguageCode;
  LanguageCode = u"EN";
  ShowHelpTopic(u"t_main_1");
  ShowHelpTopic(u"");
  LanguageCode = saved;
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "C:\\QVT\\qvt_en.chm::/t_main_1.htm");
  EXPECT_EQ(targets[1], "C:\\QVT\\qvt_en.chm");
  SetHtmlHelpHandler(nullptr);
  EXPECT_EQ(DynHtmlHelpA(nullptr, "x", HH_CLOSE_ALL, 0), -1);  // no viewer on this platform
}

}  // namespace
