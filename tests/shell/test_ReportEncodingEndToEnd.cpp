// The system-check report and the logs of a machine whose names are Cyrillic, German and Greek,
// written by the real program (a copy of the built program folder, offscreen) in each interface
// language, and read back by parsers of their own: xmllint for the page and the document, iconv
// for the logs. Every name comes back whole, the report's own texts are in the interface
// language, the page is well-formed, and each file's declaration names the bytes it holds. The
// pages are then opened in headless Chromium: a screenshot of each goes to the test's output
// folder, the console stays silent, and the cure-script links carry the names whole into the
// script the page builds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ProgramResult;
using testsupport::ProgramRun;
using testsupport::ReadHostFile;

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// A tool on the PATH (empty when missing).
fs::path FindTool(const std::string& AName) { return fs::path(testsupport::FindTool(AName)); }

ProgramResult Tool(const fs::path& AExe, std::vector<std::string> AArgs, int ATimeout = 60) {
  ProgramRun run;
  run.args = std::move(AArgs);
  run.timeoutSec = ATimeout;
  return testsupport::RunProgram(AExe, run);
}

// The names of the machine, as UTF-8.
const std::string kDesk = "C:\\Users\\Tester\\Рабочий стол\\тест.exe";
const std::string kMueller = "C:\\Tools\\Müller.exe";
const std::string kGreek = "C:\\Tools\\Ελληνικά.exe";
const std::vector<std::string> kFound = {"вирус.com", "Prüfung.com", "ιός.com"};

// A .reg file in the registry editor's version 5 text, UTF-8 with its byte-order mark.
std::string Reg(const std::string& ABody) {
  return "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" + ABody;
}

// The file name of a Windows path without its extension.
std::string Stem(const std::string& APath) {
  const std::string name = APath.substr(APath.rfind('\\') + 1);
  return name.substr(0, name.rfind('.'));
}

std::string RegPath(const std::string& APath) {
  std::string r;
  for (char c : APath) r += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return r;
}

// A machine of one code page whose autostart entries, services, browser helper, installed
// program, HOSTS file, process and scanned files carry the given names.
void BuildMachine(testsupport::SimMachine& AMachine, const std::string& AAnsi,
                  const std::vector<std::string>& AFiles, const std::vector<std::string>& AFound,
                  const fs::path& ASamples) {
  AMachine.Set("Machine", "AnsiCodePage", AAnsi).Set("Machine", "ComputerName", "TESTPC");
  std::string run, firstFile = AFiles.front();
  for (size_t i = 0; i < AFiles.size(); ++i) {
    const std::string rel = AFiles[i].substr(3);
    std::string hostRel = rel;
    for (char& c : hostRel)
      if (c == '\\') c = '/';
    AMachine.File('C', hostRel, "MZ" + std::string(64, char('a' + i)));
    run += "\"" + Stem(AFiles[i]) + "\"=\"" + RegPath(AFiles[i]) + "\"\r\n";
  }
  AMachine.RegFile(
      "m.reg",
      Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n" + run +
          "\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Svc1]\r\n"
          "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n\"ImagePath\"=\"" +
          RegPath(AFiles.back()) + "\"\r\n\"DisplayName\"=\"" + Stem(AFiles.back()) +
          " service\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000001}\\"
          "InprocServer32]\r\n@=\"" +
          RegPath(firstFile) +
          "\"\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser "
          "Helper Objects\\{11111111-0000-0000-0000-000000000001}]\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App1]\r\n"
          "\"DisplayName\"=\"" +
          Stem(AFiles.front()) + " Suite\"\r\n\"Publisher\"=\"" + Stem(AFiles.back()) +
          " GmbH\"\r\n\r\n"
          // Autorun allowed on every drive: the wizard's finding in the interface language.
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer]"
          "\r\n"
          "\"NoDriveTypeAutoRun\"=dword:00000000\r\n\r\n"));
  // A HOSTS file in ANSI could not hold every name: this one is UTF-8 with its byte-order mark.
  AMachine.File('C', "Windows/System32/drivers/etc/hosts",
                "\xEF\xBB\xBF"
                "127.0.0.1 localhost\r\n10.1.1.1 " +
                    Stem(AFiles.back()) + ".example\r\n");
  AMachine.Set("Process.100", "PID", "100")
      .Set("Process.100", "Image", AFiles.front())
      .Set("Process.100", "Module1", AFiles.back());
  const std::string eicar = ReadHostFile(ASamples / "eicar.com");
  for (const std::string& f : AFound) AMachine.File('C', "Data/" + f, eicar);
  AMachine.Folder('C', "Report");
  AMachine.WriteIni();
}

struct TReportRun {
  ProgramResult result;
  std::string html, xml, spool, savedLog, csv;
};

// Everything the runs share: the program's copy, the machines and the outputs of each run.
struct TSuite {
  testsupport::TempDir tmp;
  fs::path prog, xmllint, iconv, chromium;
  std::string skip;
  std::map<std::string, TReportRun> runs;  // by "EN", "RU", "EN-1252"
};
TSuite* gSuite = nullptr;

class ReportEncodingEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gSuite = new TSuite;
    TSuite& s = *gSuite;
    const fs::path build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt") ||
        !fs::exists(build / "samples" / "eicar.com")) {
      s.skip = "the program, its databases and its samples are built by the full build";
      return;
    }
    s.xmllint = FindTool("xmllint");
    s.iconv = FindTool("iconv");
    s.chromium = FindTool("chromium");
    if (s.xmllint.empty() || s.iconv.empty()) {
      s.skip = "xmllint (libxml2-utils) and iconv are needed; scripts/setup installs them";
      return;
    }
    const fs::path root = s.tmp.path();
    s.prog = testsupport::CopyProgram(root);
    const fs::path script = root / "report.pas";
    // The scan of C:\Data first (its findings and its log go into the report), then the report,
    // the saved log and the detected-objects list.
    std::ofstream(script) << "begin\r\n  RunScan;\r\n"
                             "  ExecuteSysCheckEx('C:\\Report\\r.htm', 2097151, true, 1);\r\n"
                             "  SaveLog('C:\\Report\\log.txt');\r\n"
                             "  SaveCSVLog('C:\\Report\\found.csv');\r\n  ExitQVT;\r\nend.\r\n";
    const struct {
      const char* name;
      const char* lang;
      const char* ansi;
      std::vector<std::string> files, found;
    } runs[] = {
        {"EN", "EN", "1252", {kDesk, kMueller, kGreek}, kFound},
        {"RU", "RU", "1252", {kDesk, kMueller, kGreek}, kFound},
        {"EN-1252",
         "EN",
         "1252",
         {"C:\\Tools\\Müller.exe", "C:\\Tools\\Straße.exe"},
         {"Prüfung.com"}},
    };
    for (const auto& r : runs) {
      const fs::path folder = root / r.name;
      testsupport::SimMachine machine(folder.string());
      BuildMachine(machine, r.ansi, r.files, r.found, build / "samples");
      TReportRun& out = s.runs[r.name];
      const fs::path spool = folder / "spool.log";
      ProgramRun run;
      run.args = {"MACHINE=" + folder.string(),
                  std::string("LANG=") + r.lang,
                  "SpoolLog=" + spool.string(),
                  "SCRIPT=" + script.string(),
                  "ScanProcess=N",
                  "C:\\Data"};
      run.timeoutSec = 180;
      out.result = testsupport::RunProgram(s.prog / "qvt", run);
      const fs::path report = machine.HostPath('C', "Report");
      out.html = (report / "r.htm").string();
      out.xml = (report / "r.xml").string();
      out.savedLog = (report / "log.txt").string();
      out.csv = (report / "found.csv").string();
      out.spool = spool.string();
    }
  }
  static void TearDownTestSuite() {
    delete gSuite;
    gSuite = nullptr;
  }
  void SetUp() override {
    if (!gSuite->skip.empty()) GTEST_SKIP() << gSuite->skip;
  }

  // The file as an independent parser reads it, written out again as UTF-8.
  static std::string XmllintUTF8(const std::string& AFile, bool AHtml) {
    std::vector<std::string> args;
    if (AHtml) args.push_back("--html");
    args.insert(args.end(), {"--encode", "UTF-8", AFile});
    const ProgramResult r = Tool(gSuite->xmllint, args);
    EXPECT_EQ(r.exitCode, 0) << AFile << "\n" << r.err;
    return r.out;
  }
  // A log decoded from UTF-8 by iconv; a byte that is no UTF-8 fails the conversion.
  static std::string IconvFromUTF8(const std::string& AFile) {
    const ProgramResult r = Tool(gSuite->iconv, {"-f", "UTF-8", "-t", "UTF-8", AFile});
    EXPECT_EQ(r.exitCode, 0) << AFile << "\n" << r.err;
    return r.out;
  }
};

// The report's own texts in the interface language, the machine's names whole, whatever the two
// code pages; a page that one code page cannot hold is UTF-8 and says so.
TEST_F(ReportEncodingEndToEnd, NamesAndTextsReadBackWholeByIndependentParsers) {
  const std::map<std::string, std::vector<std::string>> texts = {
      {"EN", {"System investigation report", "Autorun", "Bitness", "Active entries"}},
      {"RU", {"Отчёт об исследовании системы", "Автозапуск", "Разрядность", "Действующие записи"}}};
  for (const char* name : {"EN", "RU"}) {
    SCOPED_TRACE(name);
    const TReportRun& run = gSuite->runs.at(name);
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.exitCode, 1) << run.result.err;  // the test file was found

    // The page: well-formed for libxml2's HTML parser (not one error), in UTF-8 as it declares.
    const ProgramResult lint = Tool(gSuite->xmllint, {"--html", "--noout", run.html});
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.err, "") << "the page has markup errors";
    const std::string page = ReadHostFile(run.html);
    EXPECT_EQ(page.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_TRUE(Has(page, "charset=utf-8"));
    const std::string html = XmllintUTF8(run.html, true);
    for (const std::string& f : {kDesk, kMueller, kGreek}) EXPECT_TRUE(Has(html, f)) << f;
    for (const std::string& f : kFound) EXPECT_TRUE(Has(html, "C:\\Data\\" + f)) << f;
    for (const std::string& t : texts.at(name)) EXPECT_TRUE(Has(html, t)) << t;
    EXPECT_FALSE(Has(html, "???"));
    // The footer links to the maker's page, not into the reader's own disk.
    EXPECT_TRUE(Has(html, "QVT 5.77 <a href=\"https://")) << html.substr(0, 3000);

    // The document: valid XML whose declaration names its bytes.
    const std::string doc = ReadHostFile(run.xml);
    EXPECT_TRUE(Has(doc.substr(0, 64), "encoding=\"utf-8\""));
    const std::string xml = XmllintUTF8(run.xml, false);
    for (const std::string& f : {kDesk, kMueller, kGreek})
      EXPECT_TRUE(Has(xml, "File=\"" + f + "\"")) << f;
    EXPECT_TRUE(Has(xml, "DisplayName=\"тест Suite\" Publisher=\"Ελληνικά GmbH\""));
    EXPECT_TRUE(Has(xml, "Line=\"10.1.1.1 Ελληνικά.example\""));
    EXPECT_FALSE(Has(xml, "30.12.1899"));

    // The logs: the spool log, the saved log and the detected-objects list, all UTF-8.
    for (const std::string& file : {run.spool, run.savedLog, run.csv}) {
      const std::string log = IconvFromUTF8(file);
      for (const std::string& f : kFound) EXPECT_TRUE(Has(log, "C:\\Data\\" + f)) << file << f;
      EXPECT_FALSE(Has(log, "???")) << file;
    }
    // Lines of the program and of the troubleshooting wizard's database in the interface
    // language.
    const bool english = std::string(name) == "EN";
    const std::string spool = IconvFromUTF8(run.spool);
    EXPECT_TRUE(Has(spool, english ? "System check started by a script"
                                   : "Исследование системы запущено скриптом"));
    EXPECT_TRUE(Has(spool, english ? " >> Autorun is allowed on removable and network drives"
                                   : " >> Автозапуск разрешён на съёмных и сетевых дисках"))
        << spool;
  }

  // An English machine whose names its code page holds: both files in windows-1252, read back
  // by that name ("Müller" stays "Müller").
  const TReportRun& latin = gSuite->runs.at("EN-1252");
  ASSERT_FALSE(latin.result.timedOut);
  const std::string doc = ReadHostFile(latin.xml);
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" ?>", 0), 0u);
  EXPECT_TRUE(Has(doc, "File=\"C:\\Tools\\M\xFCller.exe\""));
  EXPECT_TRUE(Has(XmllintUTF8(latin.xml, false), "File=\"C:\\Tools\\Straße.exe\""));
  const std::string page = ReadHostFile(latin.html);
  EXPECT_TRUE(Has(page, "charset=windows-1252"));
  EXPECT_TRUE(Has(page, "<!DOCTYPE HTML PUBLIC"));
  EXPECT_TRUE(Has(XmllintUTF8(latin.html, true), "C:\\Tools\\Müller.exe"));
  EXPECT_EQ(Tool(gSuite->xmllint, {"--html", "--noout", latin.html}).err, "");
}

// The log on the terminal (SpoolLog=/dev/stdout) is UTF-8 in any locale; LogEncoding=ANSI gives
// the machine's ANSI code page (1251 in a Russian locale) instead.
TEST_F(ReportEncodingEndToEnd, TerminalLogInTheLogEncodingWhateverTheLocale) {
  const fs::path script = fs::path(gSuite->tmp.path()) / "hello.pas";
  std::ofstream(script) << "begin\r\n  ExitQVT;\r\nend.\r\n";
  const std::string loaded = "Скрипт загружен";
  const struct {
    const char* locale;
    const char* encoding;  // the LogEncoding option, or none
    std::string want;
  } cases[] = {
      {"C.UTF-8", nullptr, loaded},
      {"ru_RU.UTF-8", nullptr, loaded},
      {"ru_RU.UTF-8", "UTF8", loaded},
      {"ru_RU.UTF-8", "ANSI", "\xD1\xEA\xF0\xE8\xEF\xF2 \xE7\xE0\xE3\xF0\xF3\xE6\xE5\xED"}};
  for (const auto& c : cases) {
    ProgramRun run;
    run.args = {"LANG=RU", "SpoolLog=/dev/stdout", "SCRIPT=" + script.string()};
    if (c.encoding) run.args.insert(run.args.begin(), std::string("LogEncoding=") + c.encoding);
    run.env = {{"LANG", c.locale}};
    run.timeoutSec = 120;
    const ProgramResult r = testsupport::RunProgram(gSuite->prog / "qvt", run);
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(Has(r.out, c.want)) << c.locale << " " << (c.encoding ? c.encoding : "") << "\n"
                                    << r.out;
    EXPECT_FALSE(Has(r.out, "??????")) << c.locale;
  }
}

// The page in a real browser: it renders (a screenshot in the output folder), its script raises
// nothing, and clicking every cure-script link builds a script and a file list that hold the
// machine's names whole.
TEST_F(ReportEncodingEndToEnd, PageInHeadlessChromium) {
  if (gSuite->chromium.empty())
    GTEST_SKIP() << "chromium is not installed here (scripts/setup installs it for CI)";
  const fs::path output = fs::path(testsupport::BuildDir()) / "tests" / "output" /
                          "ReportEncodingEndToEnd.PageInHeadlessChromium";
  fs::create_directories(output);
  // A new profile each time; without the networking switches Chromium waits for the network.
  auto chromium = [&](const std::string& ATag, std::vector<std::string> AArgs) {
    const fs::path profile = fs::path(gSuite->tmp.path()) / ("profile-" + ATag);
    fs::remove_all(profile);
    fs::create_directories(profile);
    std::vector<std::string> args = {"--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     "--enable-logging=stderr",
                                     "--log-level=0"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return Tool(gSuite->chromium, args, 120);
  };
  // Console messages reach the log as "...:CONSOLE..." lines.
  auto consoleLines = [](const std::string& AErr) {
    std::string lines;
    for (const std::string& l : testsupport::Lines(AErr))
      if (Has(l, ":CONSOLE")) lines += l + "\n";
    return lines;
  };
  for (const char* name : {"EN", "RU", "EN-1252"}) {
    SCOPED_TRACE(name);
    const TReportRun& run = gSuite->runs.at(name);
    ASSERT_FALSE(run.result.timedOut);
    const fs::path shot = output / (std::string("report-") + name + ".png");
    fs::remove(shot);
    const ProgramResult seen = chromium(
        std::string("shot-") + name,
        {"--window-size=1280,4000", "--screenshot=" + shot.string(), "file://" + run.html});
    ASSERT_FALSE(seen.timedOut);
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 10000) << seen.err;
    EXPECT_EQ(consoleLines(seen.err), "");

    // The same page with a few lines of script that click every link and show what the page's
    // own forms then hold (the lines go in front of the page's end, in ASCII).
    std::string page = ReadHostFile(run.html);
    const size_t end = page.rfind("</BODY></HTML>");
    ASSERT_NE(end, std::string::npos);
    page.insert(end,
                "<script>\r\nwindow.addEventListener('load', function () {\r\n"
                " var links = document.querySelectorAll(\"a[href^='Javascript:']\");\r\n"
                " for (var i = 0; i < links.length; i++) links[i].click();\r\n"
                " setTimeout(function () {\r\n"
                "  var out = document.createElement('pre'); out.id = 'cure';\r\n"
                "  out.textContent = document.ScriptForm.CureScript.value + '\\n----\\n' +\r\n"
                "   document.FilesForm.FileList.value;\r\n"
                "  document.body.appendChild(out);\r\n"
                " }, 1000);\r\n});\r\n</script>\r\n");
    const fs::path clicked = fs::path(run.html).parent_path() / "clicked.htm";
    std::ofstream(clicked, std::ios::binary) << page;
    const ProgramResult dom =
        chromium(std::string("dom-") + name,
                 {"--virtual-time-budget=10000", "--dump-dom", "file://" + clicked.string()});
    ASSERT_FALSE(dom.timedOut);
    EXPECT_EQ(consoleLines(dom.err), "");
    const size_t cure = dom.out.find("<pre id=\"cure\">");
    ASSERT_NE(cure, std::string::npos) << dom.out.substr(0, 2000);
    const std::string script = dom.out.substr(cure);
    const std::vector<std::string> names =
        std::string(name) == "EN-1252"
            ? std::vector<std::string>{"C:\\Tools\\Müller.exe", "C:\\Tools\\Straße.exe"}
            : std::vector<std::string>{kDesk, kMueller, kGreek};
    for (const std::string& f : names) {
      EXPECT_TRUE(Has(script, " QuarantineFile('" + f + "','');")) << f << "\n" << script;
      EXPECT_TRUE(Has(script, " DeleteFile('" + f + "','32');")) << f;
    }
    EXPECT_TRUE(Has(script, "ClearHostsFile;"));
    EXPECT_TRUE(Has(script, "ExecuteWizard('TSW',2,3,true);"));
  }
}

}  // namespace
