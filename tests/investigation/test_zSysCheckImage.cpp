// The system check of an offline 64-bit image built from real hive files: every autostart value
// is listed once, in the view that reads it, with its whole path, whether or not its file is on
// the disk; services and drivers whose files were deleted keep the path they name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "engine/zVirFileList.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zParserAR.h"
#include "investigation/zSysCheck.h"
#include "investigation/zXMLLogger.h"
#include "support/ImageFixture.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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

}  // namespace

TEST(SysCheckImage, EachAutostartValueOnceWithItsWholePath) {
  testsupport::TempDir dir;
  testsupport::ImageFixture image(dir / "img");
  BuildImage(image);
  testsupport::ScopedMachine machine(image.Load());
  InitSystemFolders();
  BindWow64Entries();
  SetRedirectorsMode(0);
  InitThreadLogging();
  InitHTMLTemplate();
  // One rule that matches nothing: the full parse, as with the shipped database.
  EngineContext().ParserAR = MakeOwnedNew<TParserAR>(u"C:\\BASE\\");
  TParserARRule reset;
  reset.ParseMode = PAR_RESET;
  reset.SampleTxt = u"no such line";
  EngineContext().ParserAR->ParserARRules.push_back(reset);
  EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
  EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  CreateSysCheckReport(u"Z:" + UTF8ToString(out) + u"/r.htm", u"AUTORUN,SERVICE.ACTIVE",
                       SYSCHECK_WRITE_XML, nullptr, nullptr);
  const std::string xml = ReadFile(out + "/r.xml");
  EngineContext().ParserAR.reset();
  EngineContext().VirFileList.reset();
  EngineContext().XMLLogger.reset();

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
