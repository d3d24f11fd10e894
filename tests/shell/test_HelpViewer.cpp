// The help viewer: requests split into file and page, links of pages, a help file read through the
// program's own CHM unpacker into the viewer window (links followed by a click, Back, Forward and
// Contents, style sheets and pictures, the window belonging to a running modal dialog), and what
// a missing file, a damaged one and a missing topic say. Then the help files the build ships, in
// both languages: the same pages, each with its title, every link leading to a page of the file.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/ui/zQtText.h"
#include "core/zLogSystem.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/Machine.h"
#include "platform/WinShell.h"
#include "rtl/CodePages.h"
#include "shell/uHelpViewer.h"
#include "shell/ui/uHelpViewerView.h"
#include "support/ChmFixture.h"
#include "support/QtTestApp.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string PngBytes() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string Page(const std::string& ATitle, const std::string& ABody) {
  return "<html><head><meta charset=\"utf-8\"><title>" + ATitle +
         "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"help.css\"></head><body><h1>" +
         ATitle + "</h1>" + ABody + "</body></html>";
}

// The <title> of an HTML text.
std::string TitleOf(const std::string& AHtml) {
  std::smatch m;
  static const std::regex title("<title>([^<]*)</title>", std::regex::icase);
  return std::regex_search(AHtml, m, title) ? m[1].str() : std::string();
}

std::string Text(const TBytes& AData) { return std::string(AData.begin(), AData.end()); }

class HelpViewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::TestApp();
    png_ = new std::string(PngBytes());
    dir_ = new testsupport::TempDir();
    chm_ = testsupport::BuildChm(
        dir_->path(), "qvt_en",
        {{"index.htm", Page("Start",
                            "<p><a href=\"b.htm#part\">Link to B</a></p>"
                            "<p><a href=\"ms-its:qvt_en.chm::/c.htm\">Link to C</a></p>"
                            "<p><a href=\"https://www.example.com/x\">Web address</a></p>"
                            "<p><a href=\"file:///etc/passwd\">Local file</a></p>"
                            "<p><a href=\"nosuch.htm\">Missing page</a></p>"
                            "<p><img src=\"pic.png\"></p>")},
         {"b.htm", Page("Page B", "<p>first</p><h2><a name=\"part\">Part</a></h2>")},
         {"c.htm", Page("Page C", "<p>Привет</p>")},
         {"help.css", "h1 { color: #123456; }"},
         {"pic.png", *png_}});
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete png_;
  }
  void SetUp() override {
    ASSERT_FALSE(chm_.empty()) << "chmcmd (fp-utils) did not build the help file";
    savedSettings = ShellSettings();
    savedLanguage = LanguageCode;
    LanguageCode = u"EN";
    fs::copy_file(chm_, fs::path(folder.path()) / "qvt_en.chm");
    ShellSettings().ProgramFolder = testsupport::HostDrivePath(folder.path()) + u"\\";
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer) { log.push_back(m); };
    platform::SetShellOpenHandler(
        [this](const String&, const String& file, const String&, const String&, int) {
          opened.push_back(file);
          return true;
        });
    InstallHelpViewer();
  }
  void TearDown() override {
    DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);
    EXPECT_EQ(HelpViewerWindow(), nullptr);
    SetHtmlHelpHandler(nullptr);
    platform::SetShellOpenHandler(nullptr);
    ThreadLogger()->OnAddToLog = nullptr;
    ShellSettings() = savedSettings;
    LanguageCode = savedLanguage;
  }
  bool Logged(const String& AText) const {
    for (const String& l : log)
      if (l == AText) return true;
    return false;
  }
  THelpViewerView& Viewer() {
    THelpViewerView* v = HelpViewerWindow();
    EXPECT_NE(v, nullptr);
    return *v;
  }
  static QString Title(THelpViewerView& AViewer) { return AViewer.Browser()->documentTitle(); }
  // Clicks the link whose text is AText, as a user does.
  static void ClickLink(THelpViewerView& AViewer, const QString& AText) {
    QTextBrowser* b = AViewer.Browser();
    QTextCursor found = b->document()->find(AText);
    ASSERT_FALSE(found.isNull()) << AText.toStdString();
    QTextCursor mid(b->document());
    mid.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    b->ensureCursorVisible();
    QTest::mouseClick(b->viewport(), Qt::LeftButton, Qt::NoModifier, b->cursorRect(mid).center());
    QApplication::processEvents();
  }
  String HelpFile() const { return ShellSettings().ProgramFolder + u"qvt_en.chm"; }
  // A help file as the log names it: by this computer's path.
  String Shown(const char* AName) const { return UTF8ToString(folder.path() + "/" + AName); }

  static testsupport::TempDir* dir_;
  static std::string chm_;
  static std::string* png_;
  testsupport::TempDir folder;
  testsupport::ScopedMachine host{platform::MakeHostMachine()};
  TShellSettings savedSettings;
  String savedLanguage;
  std::vector<String> log;
  std::vector<String> opened;
};
testsupport::TempDir* HelpViewer::dir_ = nullptr;
std::string HelpViewer::chm_;
std::string* HelpViewer::png_ = nullptr;

TEST(HelpRequest, SplitsIntoFileAndPageAndLinksLeadWhereTheySay) {
  String file, page;
  SplitHelpRequest(u"C:\\qvt\\qvt_en.chm::/t_main_1.htm", file, page);
  EXPECT_EQ(file, u"C:\\qvt\\qvt_en.chm");
  EXPECT_EQ(page, u"/t_main_1.htm");
  SplitHelpRequest(u"C:\\qvt\\qvt_en.chm", file, page);
  EXPECT_EQ(file, u"C:\\qvt\\qvt_en.chm");
  EXPECT_EQ(page, u"");
  SplitHelpRequest(u"C:\\qvt\\qvt_en.chm::/", file, page);
  EXPECT_EQ(page, u"");

  struct Case {
    const char16_t* href;
    THelpLinkKind kind;
    const char16_t* page;
  } cases[] = {
      {u"/t_bho.htm#x", THelpLinkKind::Page, u"/t_bho.htm"},
      {u"ms-its:qvt_en.chm::/t_bho.htm", THelpLinkKind::Page, u"/t_bho.htm"},
      {u"mk:@MSITStore:C:\\qvt\\qvt_en.chm::/sub/p.htm#a", THelpLinkKind::Page, u"/sub/p.htm"},
      {u"MS-ITS:qvt_en.chm", THelpLinkKind::Refused, u""},
      {u"https://www.example.com/", THelpLinkKind::External, u""},
      {u"mailto:support@example.com", THelpLinkKind::External, u""},
      {u"file:///etc/passwd", THelpLinkKind::Refused, u""},
      {u"javascript:alert(1)", THelpLinkKind::Refused, u""},
      {u"C:\\Windows\\notepad.exe", THelpLinkKind::Refused, u""},
      {u"", THelpLinkKind::Refused, u""},
  };
  for (const Case& c : cases) {
    String p;
    EXPECT_EQ(ClassifyHelpLink(c.href, p), c.kind) << UTF8Encode(c.href);
    EXPECT_EQ(p, c.page) << UTF8Encode(c.href);
  }
}

TEST_F(HelpViewer, PagesComeThroughTheUnpackerWithTheirStyleSheetAndPictures) {
  THelpFile help;
  ASSERT_EQ(help.Open(HelpFile()), THelpOpen::Opened);
  EXPECT_EQ(help.StartPage(), u"/index.htm");  // the default topic of the file
  TBytes page;
  ASSERT_TRUE(help.Read(u"/C.HTM", page));
  EXPECT_EQ(TitleOf(Text(page)), "Page C");
  EXPECT_FALSE(help.Read(u"/nosuch.htm", page));

  ShowHelpTopic(u"c");
  THelpViewerView& v = Viewer();
  EXPECT_TRUE(v.isVisible());
  EXPECT_EQ(v.CurrentPage(), u"/c.htm");
  EXPECT_EQ(Title(v), QString::fromUtf8("Page C"));
  EXPECT_EQ(v.windowTitle(), QString::fromUtf8("Page C"));
  EXPECT_TRUE(v.Browser()->toPlainText().contains(QString::fromUtf8("Привет")));
  // The style sheet and the picture the pages name are read from the file; the page shows in the
  // style sheet's colours.
  EXPECT_EQ(
      v.Browser()->document()->find(QStringLiteral("Page C")).charFormat().foreground().color(),
      QColor(0x12, 0x34, 0x56));
  const QVariant css =
      v.Browser()->loadResource(QTextDocument::StyleSheetResource, QUrl("help.css"));
  EXPECT_EQ(css.toByteArray().toStdString(), "h1 { color: #123456; }");
  const QVariant pic = v.Browser()->loadResource(QTextDocument::ImageResource, QUrl("pic.png"));
  EXPECT_EQ(pic.toByteArray().toStdString(), *png_);
  EXPECT_FALSE(v.Browser()->loadResource(QTextDocument::ImageResource, QUrl("none.png")).isValid());
  EXPECT_TRUE(log.empty()) << UTF8Encode(log.front());
}

TEST_F(HelpViewer, LinksAreFollowedByAClickAndBackForwardAndContentsMove) {
  ShowHelpTopic(String());  // no topic: the start page
  THelpViewerView& v = Viewer();
  EXPECT_EQ(v.CurrentPage(), u"/index.htm");
  EXPECT_EQ(Title(v), QStringLiteral("Start"));

  ClickLink(v, QStringLiteral("Link to B"));
  EXPECT_EQ(v.CurrentPage(), u"/b.htm");
  EXPECT_EQ(v.Browser()->source().fragment(), QStringLiteral("part"));
  EXPECT_EQ(Title(v), QStringLiteral("Page B"));
  auto* back = v.findChild<QAction*>(QStringLiteral("mbHelpBack"));
  auto* forward = v.findChild<QAction*>(QStringLiteral("mbHelpForward"));
  auto* contents = v.findChild<QAction*>(QStringLiteral("mbHelpContents"));
  ASSERT_TRUE(back && forward && contents);
  EXPECT_TRUE(back->isEnabled());
  EXPECT_FALSE(forward->isEnabled());
  back->trigger();
  EXPECT_EQ(v.CurrentPage(), u"/index.htm");
  EXPECT_TRUE(forward->isEnabled());
  forward->trigger();
  EXPECT_EQ(v.CurrentPage(), u"/b.htm");
  contents->trigger();
  EXPECT_EQ(v.CurrentPage(), u"/index.htm");

  // The compiled-help form of a link names a page of the same file.
  ClickLink(v, QStringLiteral("Link to C"));
  EXPECT_EQ(v.CurrentPage(), u"/c.htm");
  EXPECT_EQ(v.windowTitle(), QStringLiteral("Page C"));
  contents->trigger();

  // A web address goes to the shell's "open"; a file of the machine is refused and said.
  ClickLink(v, QStringLiteral("Web address"));
  EXPECT_EQ(opened, std::vector<String>{u"https://www.example.com/x"});
  EXPECT_EQ(v.CurrentPage(), u"/index.htm");
  ClickLink(v, QStringLiteral("Local file"));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(Logged(u"$QVT2108 file:///etc/passwd"));
  EXPECT_EQ(v.CurrentPage(), u"/index.htm");

  // A page the file lacks is said in the window and in the log.
  log.clear();
  ClickLink(v, QStringLiteral("Missing page"));
  EXPECT_EQ(v.CurrentPage(), u"/nosuch.htm");
  EXPECT_EQ(Title(v), QStr(TranslateStr(u"$QVT2140")));
  EXPECT_TRUE(v.Browser()->toPlainText().contains(QStringLiteral("/nosuch.htm")));
  EXPECT_TRUE(Logged(u"$QVT2140 " + Shown("qvt_en.chm") + u"::/nosuch.htm"));
}

// Escape closes the help, wherever the focus is in it.
TEST_F(HelpViewer, EscapeClosesTheHelp) {
  ShowHelpTopic(String());
  THelpViewerView& v = Viewer();
  ASSERT_TRUE(v.isVisible());
  v.activateWindow();
  v.Browser()->setFocus();
  QTest::keyClick(v.Browser(), Qt::Key_Escape);
  EXPECT_FALSE(v.isVisible());
}

TEST_F(HelpViewer, AMissingTopicFileOrADamagedFileIsSaid) {
  // A topic the file lacks: the window says so, and the log.
  EXPECT_EQ(DynHtmlHelpA(nullptr, StringToAnsi(HelpFile() + u"::/t_none.htm"), HH_DISPLAY_TOPIC, 0),
            -1);
  EXPECT_EQ(Title(Viewer()), QStr(TranslateStr(u"$QVT2140")));
  EXPECT_TRUE(Logged(u"$QVT2140 " + Shown("qvt_en.chm") + u"::/t_none.htm"));
  // The same request again once the window is open reads the page anew.
  log.clear();
  ShowHelpTopic(u"t_none");
  EXPECT_TRUE(Logged(u"$QVT2140 " + Shown("qvt_en.chm") + u"::/t_none.htm"));
  DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);
  EXPECT_EQ(HelpViewerWindow(), nullptr);

  // No help file for the language: said, no window.
  log.clear();
  LanguageCode = u"RU";
  ShowHelpTopic(u"t_main_1");
  const String ru = Shown("qvt_ru.chm");
  EXPECT_EQ(log, std::vector<String>{u"$QVT2106 " + ru});
  EXPECT_EQ(HelpViewerWindow(), nullptr);

  // A file that is no compiled help: said as an error, no window.
  log.clear();
  std::ofstream(fs::path(folder.path()) / "qvt_ru.chm") << "ITSF and then nothing";
  ShowHelpTopic(u"t_main_1");
  EXPECT_EQ(log, std::vector<String>{u"$QVT2143 " + ru});
  EXPECT_EQ(HelpViewerWindow(), nullptr);
}

// A modal dialog blocks every window but its own: help asked for while one runs opens as a window
// of that dialog, and stands alone again once the dialog has closed.
TEST_F(HelpViewer, HelpOpenedFromAModalDialogBelongsToItWhileItRuns) {
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("SomeDialog"));
  QWidget* parentWhileOpen = nullptr;
  bool shownWhileOpen = false;
  QTimer::singleShot(0, &dialog, [&] {
    ShowHelpTopic(u"b");
    parentWhileOpen = Viewer().parentWidget();
    shownWhileOpen = Viewer().isVisible();
    dialog.reject();
  });
  dialog.exec();
  QApplication::processEvents();
  EXPECT_EQ(parentWhileOpen, &dialog);
  EXPECT_TRUE(shownWhileOpen);
  ASSERT_NE(HelpViewerWindow(), nullptr);
  EXPECT_EQ(Viewer().parentWidget(), nullptr);
  EXPECT_TRUE(Viewer().isVisible());
  EXPECT_EQ(Viewer().CurrentPage(), u"/b.htm");
}

// A dialog opened while the help window is the active one opens over the window that was active
// before, not over the help; one that belongs to the help all the same keeps it (asking for help
// from it neither loops nor moves the window), and closing the help while it runs only hides it.
TEST_F(HelpViewer, ADialogOpenedOverTheHelpNeverTakesItAway) {
  ShowHelpTopic(u"b");
  QApplication::processEvents();
  THelpViewerView& v = Viewer();
  v.activateWindow();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &v);
  EXPECT_EQ(DialogParentWindow(), nullptr);
  QDialog dialog(&v, Qt::Dialog);
  QWidget* parentWhileOpen = &dialog;
  bool hiddenByClose = false;
  QTimer::singleShot(0, &dialog, [&] {
    ShowHelpTopic(u"c");
    parentWhileOpen = v.parentWidget();
    DynHtmlHelpA(nullptr, AnsiString(), HH_CLOSE_ALL, 0);
    hiddenByClose = HelpViewerWindow() == &v && v.isHidden();
    dialog.reject();
  });
  dialog.exec();
  QApplication::processEvents();
  EXPECT_EQ(parentWhileOpen, nullptr);
  EXPECT_TRUE(hiddenByClose);
  EXPECT_EQ(v.CurrentPage(), u"/c.htm");
}

// The help files the build puts beside the program.
TEST(ShippedHelp, BothLanguagesHaveEveryPageWithItsTitleAndNoLinkLeadsNowhere) {
  testsupport::ScopedMachine host(platform::MakeHostMachine());
  const fs::path source = fs::path(testsupport::SourceDir()) / "data" / "help";
  std::set<std::string> pages[2];
  const char* langs[2] = {"en", "ru"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(langs[i]);
    for (const auto& e : fs::directory_iterator(source / langs[i]))
      if (e.path().extension() == ".htm") pages[i].insert(e.path().filename().string());
    const fs::path chm =
        fs::path(testsupport::BuildDir()) / (std::string("qvt_") + langs[i] + ".chm");
    THelpFile help;
    ASSERT_EQ(help.Open(testsupport::HostDrivePath(chm.string())), THelpOpen::Opened) << chm;
    EXPECT_EQ(help.StartPage(), u"/index.htm");
    size_t links = 0;
    for (const std::string& name : pages[i]) {
      SCOPED_TRACE(name);
      TBytes data;
      ASSERT_TRUE(help.Read(u"/" + UTF8ToString(name), data));
      const std::string html = Text(data);
      // As written under data/help, with a title of its own.
      EXPECT_EQ(html, testsupport::ReadHostFile((source / langs[i] / name).string()));
      EXPECT_FALSE(TitleOf(html).empty());
      static const std::regex href("href=\"([^\"]*)\"");
      for (auto it = std::sregex_iterator(html.begin(), html.end(), href);
           it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1].str();
        target = target.substr(0, target.find('#'));
        EXPECT_TRUE(help.HasPage(u"/" + UTF8ToString(target))) << target;
        ++links;
      }
    }
    EXPECT_GT(links, pages[i].size());
  }
  EXPECT_EQ(pages[0], pages[1]);
}

}  // namespace
