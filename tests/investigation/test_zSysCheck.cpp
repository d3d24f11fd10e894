// The system-check report on a simulated machine with a few findings per section: the sections
// of the page and of the XML document in their fixed order, the root tag and the tail, the ZIP
// archive, the STOP request, and the script entry's section list and options; and the report of
// an offline image, each autostart value once with its whole path.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "SysCheckEngine.h"
#include "core/zBuildStamp.h"
#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "engine/zLibDeflate.h"
#include "engine/zVirFileList.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zParserAR.h"
#include "investigation/zSysCheck.h"
#include "investigation/zXMLLogger.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "rtl/CodePages.h"
#include "rtl/RtlTypes.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadHostFile;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The entries of a ZIP archive written by MakeZipArchive (local headers in order), inflated.
std::vector<std::pair<std::string, std::string>> Unzip(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  auto le16 = [&zip](size_t p) {
    return unsigned(uint8_t(zip[p])) | unsigned(uint8_t(zip[p + 1])) << 8;
  };
  auto le32 = [&](size_t p) { return le16(p) | le16(p + 2) << 16; };
  while (pos + 30 <= zip.size() && le32(pos) == 0x04034B50) {
    const unsigned method = le16(pos + 8), crc = le32(pos + 14), packed = le32(pos + 18),
                   size = le32(pos + 22), nameLen = le16(pos + 26), extra = le16(pos + 28);
    std::string name = zip.substr(pos + 30, nameLen);
    const size_t data = pos + 30 + nameLen + extra;
    std::string plain(size, '\0');
    EXPECT_EQ(method, 8u);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(plain.data());
    z.avail_out = size;
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), uInt(size)), crc);
    out.emplace_back(name, plain);
    pos = data + packed;
  }
  return out;
}

using syscheckengine::PrepareEngine;
using syscheckengine::ReleaseEngine;

const char kReg[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
    "\"Tool\"=\"C:\\\\Tools\\\\run.exe\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000001}\\"
    "InprocServer32]\n@=\"C:\\\\Tools\\\\bho.dll\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
    "Browser Helper Objects\\{11111111-0000-0000-0000-000000000001}]\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
    "\"ProductName\"=\"Test <Windows>\"\n\n";

class SysCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<testsupport::SimMachine>(dir / "m");
    sim->Set("Machine", "BootMode", "1");  // started in safe mode
    sim->File('C', "Tools/run.exe", "MZ-run");
    sim->File('C', "Tools/bho.dll", "MZ-bho");
    sim->File('C', "Windows/System32/drivers/etc/hosts",
              "127.0.0.1 localhost\r\n10.1.1.1 bad.example\r\n");
    sim->Folder('C', "out");
    sim->RegFile("test.reg", kReg);
    machine = std::make_unique<testsupport::ScopedMachine>(sim->Load());
    PrepareEngine();
    EngineContext().STOP = false;
    EngineContext().LastSysCheckXML.clear();
    DebugLogEnabled = true;
    ThreadLogger()->OnAddToDebugLog = [this](const String& s) { debug.push_back(s); };
    ThreadLogger()->OnGetLog = [](TStrings& l) { l.Add(u"log line <b>"); };
  }
  void TearDown() override {
    ThreadLogger()->OnAddToDebugLog = nullptr;
    ThreadLogger()->OnGetLog = nullptr;
    SetSysCheckMessagePump(nullptr);
    EngineContext().STOP = false;
    ReleaseEngine();
    DebugLogEnabled = false;
  }
  std::string Host(const std::string& rel) const { return sim->HostPath('C', "out/" + rel); }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::SimMachine> sim;
  std::unique_ptr<testsupport::ScopedMachine> machine;
  std::vector<String> debug;
  const String file = u"C:\\out\\qvt.htm";
};

TEST(SysCheckSections, SelectionRules) {
  EXPECT_TRUE(SysCheckSectionSelected(u" -all- ", u"BHO"));
  EXPECT_TRUE(SysCheckSectionSelected(u"LAST_LOG,BHO", u"bho"));
  EXPECT_TRUE(SysCheckSectionSelected(u"LAST_LOG, BHO", u"BHO"));   // blank after the comma
  EXPECT_FALSE(SysCheckSectionSelected(u"BHO ,LAST_LOG", u"BHO"));  // blank before it
  EXPECT_FALSE(SysCheckSectionSelected(u"LAST_LOG", u"LAST"));
  EXPECT_FALSE(SysCheckSectionSelected(u"", u"BHO"));
}

TEST(SysCheckSections, ScriptMaskAndOptionWord) {
  EXPECT_EQ(SysCheckSectionsOfMask(0, false), u"LAST_LOG");
  EXPECT_EQ(SysCheckSectionsOfMask(0x15, false), u"LAST_LOG,PROCESS,SERVICE.ACTIVE,AUTORUN");
  EXPECT_EQ(SysCheckSectionsOfMask(4, true), u"LAST_LOG,SERVICE.ALL");
  EXPECT_EQ(SysCheckSectionsOfMask(1u << 20, false), u"LAST_LOG,INSTALLED_PRG");
  EXPECT_EQ(SysCheckSectionsOfMask(0xFFFFFFFFu, false).find(u"INSTALLED_PRG,"), String::npos);
  const struct {
    Word word;
    Byte options;
  } cases[] = {{0, 112}, {1, 124},  {1 | 2, 120}, {4, 116},
               {32, 48}, {64, 240}, {128, 114},   {256, 113}};
  for (const auto& c : cases) EXPECT_EQ(SysCheckOptionsOfWord(c.word), c.options) << c.word;
}

TEST_F(SysCheckTest, SectionsInFixedOrderInPageAndDocument) {
  EngineContext().VirFileList->AddVir(u"C:\\Tools\\run.exe", u"Suspicious <x>", 3, -1);
  EngineContext().VirFileList->AddVir(u"C:\\Tools\\virus.exe", u"Virus", 1, -1);
  EngineContext().XMLLogger->AddItem(u"WIZARD-ESC", u"<ITEM Code=\"1\" />");
  // The list names the sections out of order: the report keeps its own order.
  CreateSysCheckReport(file, u"LAST_LOG,HOSTS,BHO,AUTORUN",
                       SYSCHECK_SCRIPT_FORMS | SYSCHECK_WRITE_XML, nullptr, nullptr);
  const std::string html = ReadHostFile(Host("qvt.htm"));
  const size_t autorun = html.find("<H2 align=center>$QVT0038</H2>");
  const size_t bho = html.find("<H2 align=center>$QVT0433</H2>");
  const size_t hosts = html.find("<H2 align=center>$QVT1111</H2>");
  const size_t last = html.find("<H2 align=center>$QVT1598</H2>");
  ASSERT_NE(autorun, std::string::npos);
  EXPECT_LT(autorun, bho);
  EXPECT_LT(bho, hosts);
  EXPECT_LT(hosts, last);
  EXPECT_NE(html.find("run.exe"), std::string::npos);
  EXPECT_NE(html.find("bho.dll"), std::string::npos);
  EXPECT_EQ(html.find("$QVT0785"), std::string::npos);  // open ports not selected
  // The last-log table: the finding with its kind text, escaped; the log copy escaped.
  EXPECT_NE(html.find("$QVT0740"), std::string::npos);
  EXPECT_NE(html.find("Suspicious &lt;x&gt;"), std::string::npos);
  EXPECT_NE(html.find("log line &lt;b&gt;"), std::string::npos);
  EXPECT_LT(last, html.find("name=\"ScriptForm\""));
  EXPECT_LT(html.find("name=\"FilesForm\""), html.find("</BODY></HTML>"));
  EXPECT_NE(html.compare(0, 3, "\xEF\xBB\xBF"), 0);  // ANSI page: no byte-order mark

  const std::string xml = ReadHostFile(Host("qvt.xml"));
  EXPECT_EQ(
      xml.rfind(
          "<?xml version=\"1.0\" encoding=\"windows-1252\" ?>\r\n<QVT Version=\"5.77\" LogDate=\"",
          0),
      0u);
  EXPECT_NE(xml.find("OS_ProductName=\"Test &lt;Windows&gt;\""), std::string::npos);
  EXPECT_NE(xml.find(" BootMode=\"1\" "), std::string::npos);
  EXPECT_NE(
      xml.find("  PrivateBuild=\"0\"  QVTBuildDate=\"" + UTF8Encode(ProgramBuildStamp()) + "\">"),
      std::string::npos);
  const size_t xa = xml.find(" <AUTORUN "), xb = xml.find(" <BHO "), xh = xml.find(" <HOSTS>"),
               xs = xml.find(" <SuspFiles>"), xw = xml.find(" <WIZARD-ESC>"),
               xe = xml.find("</QVT>");
  ASSERT_NE(xa, std::string::npos);
  EXPECT_LT(xa, xb);
  EXPECT_LT(xb, xh);
  EXPECT_LT(xh, xs);
  EXPECT_LT(xs, xw);
  EXPECT_LT(xw, xe);
  // Viruses stay out of SuspFiles.
  EXPECT_NE(
      xml.find(
          "File=\"C:\\Tools\\run.exe\" Is64=\"0\" VirType=\"3\" Descr=\"Suspicious &lt;x&gt;\""),
      std::string::npos);
  EXPECT_EQ(xml.find("virus.exe"), std::string::npos);
  EXPECT_FALSE(Exists(Host("qvt.zip")));
  // The document stays in memory for scripts; the script links are off again.
  EXPECT_NE(EngineContext().LastSysCheckXML.find(u"<HOSTS>"), String::npos);
  EXPECT_FALSE(HTMLScriptLinks);
  EXPECT_EQ(debug.front(), u"Syscheck Start");
  EXPECT_EQ(debug.back().rfind(u"Syscheck END, T=", 0), 0u);
}

// Each file is written in the machine's ANSI code page when that holds all of its text, else in
// UTF-8, and its declaration names the bytes written: a name of any script stays whole.
TEST_F(SysCheckTest, EachFileNamesTheCodePageItIsWrittenIn) {
  const String cyrillic = u"C:\\Tools\\\u0422\u0435\u0441\u0442.exe",
               german = u"C:\\Tools\\M\u00fcller.exe";
  const struct {
    Cardinal ansi;
    String name;
    Byte options;
    const char* charset;  // of both files
  } cases[] = {
      {1252, german, 0, "windows-1252"},
      {1251, cyrillic, 0, "windows-1251"},
      {1252, cyrillic, 0, "utf-8"},  // the page cannot hold the name
      {1251, german, 0, "utf-8"},
      {1252, german, SYSCHECK_XML_UTF8 | SYSCHECK_HTML_UTF8, "utf-8"},
  };
  for (const auto& c : cases) {
    SetAnsiCodePage(c.ansi);
    EngineContext().VirFileList->Clear();
    EngineContext().VirFileList->AddVir(c.name, u"Suspicious", 2, -1);
    CreateSysCheckReport(file, u"LAST_LOG", SYSCHECK_WRITE_XML | c.options, nullptr, nullptr);
    const std::string html = ReadHostFile(Host("qvt.htm")), xml = ReadHostFile(Host("qvt.xml"));
    const std::string charset = c.charset;
    const bool utf8 = charset == "utf-8";
    EXPECT_EQ(xml.rfind(std::string(utf8 ? "\xEF\xBB\xBF" : "") +
                            "<?xml version=\"1.0\" encoding=\"" + charset + "\" ?>\r\n",
                        0),
              0u)
        << charset << "\n"
        << xml.substr(0, 80);
    EXPECT_EQ(html.compare(0, 3, "\xEF\xBB\xBF") == 0, utf8) << charset;
    EXPECT_NE(
        html.find("<META http-equiv=Content-Type content=\"text/html; charset=" + charset + "\">"),
        std::string::npos)
        << charset;
    // The code-page head keeps its document type; the UTF-8 head has none.
    EXPECT_EQ(html.find("<!DOCTYPE") != std::string::npos, !utf8) << charset;
    const Cardinal page = utf8 ? CP_UTF8 : c.ansi;
    const String name = XMLStr(c.name);
    EXPECT_NE(CodePageToString(xml, page).find(u"File=\"" + name + u"\""), String::npos) << charset;
    EXPECT_NE(CodePageToString(html, page).find(u"<TD>" + name), String::npos) << charset;
  }
  SetAnsiCodePage(1252);
}

TEST_F(SysCheckTest, UnknownDatesStayEmptyAndTheScanLogHasNoEmptyTable) {
  CreateSysCheckReport(file, u"LAST_LOG", SYSCHECK_WRITE_XML, nullptr, nullptr);
  const std::string xml = ReadHostFile(Host("qvt.xml"));
  EXPECT_NE(xml.find(" MainDBDate=\"\" "), std::string::npos) << xml;  // no database loaded
  EXPECT_EQ(xml.find("1899"), std::string::npos);
  const std::string html = ReadHostFile(Host("qvt.htm"));
  const size_t log = html.find("<H2 align=center>$QVT1598</H2>");
  ASSERT_NE(log, std::string::npos);
  EXPECT_EQ(html.find("<TABLE", log), std::string::npos);  // nothing was found
  EXPECT_NE(html.find("<BR><HR>\r\n<PRE>", log), std::string::npos);
}

TEST_F(SysCheckTest, ThePageSaysHowTheRegistryWasRead) {
  auto& said = platform::Current().registry->Messages();
  said.push_back(u"Registry hive /img/SOFTWARE is damaged: it is read in part <and never written>");
  CreateSysCheckReport(file, u"LAST_LOG", 0, nullptr, nullptr);
  said.pop_back();
  const std::string html = ReadHostFile(Host("qvt.htm"));
  EXPECT_NE(html.find("<b>Registry hive /img/SOFTWARE is damaged: it is read in part &lt;and "
                      "never written&gt;</b>"),
            std::string::npos);
}

TEST_F(SysCheckTest, LastLogAloneAndOnlyVirusesGiveEmptySuspFiles) {
  EngineContext().VirFileList->AddVir(u"C:\\Tools\\virus.exe", u"Virus", 1, -1);
  CreateSysCheckReport(file, u"LAST_LOG", SYSCHECK_WRITE_XML, nullptr, nullptr);
  const std::string html = ReadHostFile(Host("qvt.htm"));
  EXPECT_NE(html.find("$QVT1598"), std::string::npos);
  EXPECT_EQ(html.find("ScriptForm"), std::string::npos);  // no forms without bit 4
  const std::string xml = ReadHostFile(Host("qvt.xml"));
  EXPECT_NE(xml.find(" <SuspFiles>\r\n </SuspFiles>\r\n</QVT>"), std::string::npos);
}

// Packed by libdeflate, and by zlib where libdeflate cannot be loaded.
TEST_F(SysCheckTest, ZipHoldsBothEntriesEvenWithoutXMLFile) {
  for (const char* library : {"", "libqvt-missing.so.0"}) {
    SCOPED_TRACE(library);
    qdeflate::LoadForTest(library);
    CreateSysCheckReport(file, u"HOSTS",
                         SYSCHECK_WRITE_ZIP | SYSCHECK_XML_UTF8 | SYSCHECK_HTML_UTF8, nullptr,
                         nullptr);
    qdeflate::LoadForTest("");
    EXPECT_FALSE(Exists(Host("qvt.xml")));
    const std::string html = ReadHostFile(Host("qvt.htm"));
    EXPECT_EQ(html.compare(0, 3, "\xEF\xBB\xBF"), 0);
    const auto entries = Unzip(ReadHostFile(Host("qvt.zip")));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "qvt_sysinfo.htm");
    EXPECT_EQ(entries[0].second, html);
    EXPECT_EQ(entries[1].first, "qvt_sysinfo.xml");
    EXPECT_NE(entries[1].second.find("encoding=\"utf-8\""), std::string::npos);
    // Without bit 5 the sections stay out of the document, the logger's tags and the end do not.
    EXPECT_EQ(entries[1].second.find("<HOSTS>"), std::string::npos);
    EXPECT_NE(entries[1].second.find("</QVT>"), std::string::npos);
  }
}

TEST_F(SysCheckTest, StopDuringASectionWritesNothing) {
  SetSysCheckMessagePump([] { EngineContext().STOP = true; });
  CreateSysCheckReport(file, u"AUTORUN,BHO,LAST_LOG", SYSCHECK_WRITE_XML | SYSCHECK_WRITE_ZIP,
                       nullptr, nullptr);
  EXPECT_FALSE(Exists(Host("qvt.htm")));
  EXPECT_FALSE(Exists(Host("qvt.xml")));
  EXPECT_FALSE(Exists(Host("qvt.zip")));
  EXPECT_EQ(debug.back(), u"SysCheck: Emergency stop !");
  EXPECT_TRUE(EngineContext().LastSysCheckXML.empty());
}

TEST_F(SysCheckTest, ScriptEntryMaskZeroAndFileDeletion) {
  ExecuteSysCheckScript(file, 0, false, 0, nullptr, nullptr);
  const std::string html = ReadHostFile(Host("qvt.htm"));
  EXPECT_NE(html.find("$QVT1598"), std::string::npos);
  EXPECT_NE(html.find("ScriptForm"), std::string::npos);
  EXPECT_TRUE(Exists(Host("qvt.xml")));
  EXPECT_TRUE(Exists(Host("qvt.zip")));
  // Word bits 3 and 4 remove the page and the document; the archive stays.
  ExecuteSysCheckScript(file, 0, false, 8 | 16, nullptr, nullptr);
  EXPECT_FALSE(Exists(Host("qvt.htm")));
  EXPECT_FALSE(Exists(Host("qvt.xml")));
  EXPECT_TRUE(Exists(Host("qvt.zip")));
}

// ---- An offline 64-bit image built from real hive files: every autostart value is listed once,
// in the view that reads it, with its whole path, whether or not its file is on the disk; services
// and drivers whose files were deleted keep the path they name.

// The value of an XML attribute in one item line, empty when missing.
std::string Attr(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

const String kRun = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const String kSvc = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
const String kArm = u"C:\\Program Files\\Common Files\\Adobe\\ARM\\1.0\\armsvc.exe";

// The image: autostart values in keys of both views and of the user, one in a twin that the
// locations name beside the key itself, quoted and unquoted paths with blanks whose files are
// gone, and services and a driver without their files.
void BuildImage(testsupport::ImageFixture& AImage) {
  AImage.Text(kRun, u"Armsvc", u"\"" + kArm + u"\"");
  AImage.Text(kRun, u"Media", u"C:\\Program Files\\Windows Media Player\\wmpnscfg.exe /x");
  AImage.Text(u"HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", u"Old32",
              u"C:\\Old Tools\\old32.exe");
  AImage.Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"UserTool",
              u"C:\\Users\\Bob\\tool.exe");
  AImage.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\AppCertDlls-", u"Cert",
              u"C:\\Windows\\cert.dll");
  AImage.Text(kSvc + u"EventLog\\Application", u"DisplayNameFile", u"C:\\Windows\\evt.dll", true);
  AImage.Text(kSvc + u"AdobeARMservice", u"ImagePath", u"\"" + kArm + u"\"", true);
  AImage.Dword(kSvc + u"AdobeARMservice", u"Type", 16);
  AImage.Dword(kSvc + u"AdobeARMservice", u"Start", 2);
  AImage.Text(kSvc + u"WMPNetworkSvc", u"ImagePath",
              u"%PROGRAMFILES%\\Windows Media Player\\wmpnetwk.exe", true);
  AImage.Dword(kSvc + u"WMPNetworkSvc", u"Type", 16);
  AImage.Dword(kSvc + u"WMPNetworkSvc", u"Start", 3);
  AImage.Dword(kSvc + u"Beep", u"Type", 1);
  AImage.Dword(kSvc + u"Beep", u"Start", 1);
  AImage.File("Windows/SysWOW64/kernel32.dll", "MZ");
  AImage.File("Users/Bob/tool.exe", "MZ");
}

// Every item line of the AUTORUN section, by its X2 and X3.
std::multimap<std::string, std::string> AutorunLines(const std::string& xml) {
  std::multimap<std::string, std::string> out;
  const size_t start = xml.find(" <AUTORUN "), end = xml.find(" </AUTORUN>");
  std::istringstream in(xml.substr(start, end - start));
  std::string line;
  while (std::getline(in, line))
    if (line.find("<ITEM ") != std::string::npos)
      out.emplace(Attr(line, "X2") + "|" + Attr(line, "X3"), line);
  return out;
}

TEST(SysCheckImage, EachAutostartValueOnceWithItsWholePath) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  BuildImage(image);
  testsupport::ScopedMachine machine(image.Load());
  PrepareEngine();
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  CreateSysCheckReport(UserFileName(UTF8ToString(out) + u"/r.htm"), u"AUTORUN,SERVICE.ACTIVE",
                       SYSCHECK_WRITE_XML, nullptr, nullptr);
  const std::string xml = ReadHostFile(out + "/r.xml");
  ReleaseEngine();

  const auto lines = AutorunLines(xml);
  const struct {
    const char* where;  // X2|X3
    const char* file;
    const char* view;
  } wants[] = {
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run|Armsvc",
       "C:\\Program Files\\Common Files\\Adobe\\ARM\\1.0\\armsvc.exe", "1"},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run|Media",
       "C:\\Program Files\\Windows Media Player\\wmpnscfg.exe", "1"},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run|Old32", "C:\\Old Tools\\old32.exe", "0"},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run|UserTool", "C:\\Users\\Bob\\tool.exe",
       "1"},
      {"System\\CurrentControlSet\\Control\\Session Manager\\AppCertDlls-|Cert",
       "C:\\Windows\\cert.dll", "1"},
      {"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application|DisplayNameFile",
       "C:\\Windows\\evt.dll", "1"},
  };
  for (const auto& w : wants) {
    auto range = lines.equal_range(w.where);
    ASSERT_EQ(std::distance(range.first, range.second), 1) << w.where << "\n" << xml;
    EXPECT_EQ(Attr(range.first->second, "File"), w.file) << range.first->second;
    EXPECT_EQ(Attr(range.first->second, "Is64"), w.view) << range.first->second;
  }
  EXPECT_EQ(lines.size(), std::size(wants)) << xml;
  // no item names a piece of a path
  for (const auto& [where, line] : lines) {
    const std::string file = Attr(line, "File");
    EXPECT_TRUE(file.size() > 3 && file[1] == ':') << line;
  }

  // services and the driver whose files are gone, each once with the path it names
  for (const char* want :
       {"File=\"C:\\Program Files\\Common Files\\Adobe\\ARM\\1.0\\armsvc.exe\" Is64=\"1\" "
        "CheckResult=\"-2\" Name=\"AdobeARMservice\"",
        "File=\"C:\\Program Files\\Windows Media Player\\wmpnetwk.exe\" Is64=\"1\" "
        "CheckResult=\"-2\" Name=\"WMPNetworkSvc\"",
        "CheckResult=\"-2\" Name=\"Beep\""}) {
    const size_t at = xml.find(want);
    ASSERT_NE(at, std::string::npos) << want << "\n" << xml;
    EXPECT_EQ(xml.find(want, at + 1), std::string::npos) << want;
  }
  EXPECT_NE(xml.find("\\drivers\\Beep.sys\" Is64=\"1\" CheckResult=\"-2\" Name=\"Beep\""),
            std::string::npos)
      << xml;
}

}  // namespace

namespace {

// Each path the report's sections name is looked up on the disk once in each view, however many
// items, facts and command-line candidates name it: the report keeps what it learnt for its run.
TEST(SysCheckImage, EachPathIsLookedUpOncePerView) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  image.File("Windows/SysWOW64/rundll32.exe", "MZ");  // a 64-bit Windows: both views are read
  image.File("Windows/System32/rundll32.exe", "MZ");
  const String run = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  for (int i = 0; i < 20; ++i) {
    const String n = IntToStr(i);
    image.File("Program Files/Tools/tool" + UTF8Encode(n) + ".exe", "MZ" + UTF8Encode(n));
    image.Text(run, u"Tool" + n, u"\"C:\\Program Files\\Tools\\tool" + n + u".exe\" /start");
    image.Text(run, u"Lib" + n,
               u"rundll32.exe c:\\windows\\system32\\lib" + n + u".dll,Entry");  // gone
    image.Text(u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"Gone" + n,
               u"C:\\Users\\Bob\\AppData\\Local\\Gone" + n + u"\\up.exe --silent");
  }
  testsupport::ScopedMachine machine(image.Load());
  PrepareEngine();
  std::map<std::pair<String, bool>, int> asked;
  platform::SetResolutionObserver([&asked](const String& full, bool redirected) {
    ++asked[{full, redirected}];
  });
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  CreateSysCheckReport(UserFileName(UTF8ToString(out) + u"/r.htm"), u"AUTORUN,SERVICE.ACTIVE",
                       SYSCHECK_WRITE_XML, nullptr, nullptr);
  platform::SetResolutionObserver(nullptr);
  const std::string xml = ReadHostFile(out + "/r.xml");
  ReleaseEngine();
  EXPECT_NE(xml.find("tool19.exe\" Is64=\"1\" CheckResult=\"-1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("lib7.dll\" Is64=\"1\" CheckResult=\"-2\""), std::string::npos) << xml;
  // (the report's own files, written one after the other at its end, aside)
  int onImage = 0;
  for (const auto& [path, times] : asked) {
    if (!StartsText(u"C:", path.first)) continue;
    ++onImage;
    EXPECT_EQ(times, 1) << UTF8Encode(path.first) << (path.second ? " (32-bit view)" : "");
  }
  EXPECT_GT(onImage, 60);
}

}  // namespace
