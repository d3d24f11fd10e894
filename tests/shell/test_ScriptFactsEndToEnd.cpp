// Script functions as a user reaches them, through the real program (a copy of the built program
// folder, offscreen, SCRIPT=): registry exports a registry editor imports, the single-file check
// before any scan, ZIP archives written and read back as streams, the WMI facts of this computer,
// the detected-objects file of a scan, and the event logs of an offline Windows disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/HostInfo.h"
#include "rtl/RtlTypes.h"
#include "support/ArcFixture.h"
#include "support/EventLogWriter.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/ProgramTest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

using testsupport::kEicar;

class ScriptFactsEndToEnd : public testsupport::ProgramTest {};

// An exported key names the key the way a registry editor imports it, in the export file and in
// the script's backup copy: no key line ends in "\]", one empty line follows the header. The export
// file named by a host path lands in that folder, made when missing.
TEST_F(ScriptFactsEndToEnd, ExportedKeysNameTheirKeysAsARegistryEditorImportsThem) {
  const fs::path exported = root / "out" / "sub" / "export.reg";
  ProgramResult r = RunScript(
      "var L: TStringList; i: integer;\n"
      "begin\n"
      "  RegKeyStrParamWrite('HKLM', 'SOFTWARE\\QvtExport', 'Name', 'value');\n"
      "  RegKeyIntParamWrite('HKLM', 'SOFTWARE\\QvtExport\\Sub', 'Count', 7);\n"
      "  if ExpRegKey('HKLM', 'SOFTWARE\\QvtExport', '" +
      exported.string() +
      "') then AddToLog('exported');\n"
      "  if BackupRegKey('HKLM', 'SOFTWARE\\QvtExport', 'QvtExportCopy') then AddToLog('saved');\n"
      "  L := TStringList.Create;\n"
      "  if ExpRegKeyEx('HKLM', 'SOFTWARE\\QvtExport\\', L) then\n"
      "    for i := 0 to L.Count - 1 do AddToLog('line=' + L[i]);\n"
      "  L.Free;\n"
      "end.\n");
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(HasLine(log, "exported")) << Log();
  const std::vector<std::string> lines = Lines(ReadHostFile(exported));
  ASSERT_GE(lines.size(), 5u) << ReadHostFile(exported);
  EXPECT_EQ(lines[0], "REGEDIT4");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport]");
  EXPECT_TRUE(HasLine(lines, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport]"));
  EXPECT_TRUE(HasLine(lines, "\"Name\"=\"value\""));
  EXPECT_TRUE(HasLine(lines, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport\\Sub]"));
  EXPECT_TRUE(HasLine(lines, "\"Count\"=dword:00000007"));
  EXPECT_TRUE(HasLine(log, "line=[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport]")) << Log();
  EXPECT_TRUE(HasLine(log, "line=[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport\\Sub]")) << Log();
  for (const auto& l : lines) EXPECT_EQ(l.find("\\]"), std::string::npos) << l;
  // The backup copy in the program's backup store.
  ASSERT_TRUE(HasLine(log, "saved")) << Log();
  std::vector<std::string> copy;
  for (const auto& e : fs::recursive_directory_iterator(prog))
    if (e.path().filename().string().rfind("QvtExportCopy", 0) == 0)
      copy = Lines(ReadHostFile(e.path()));
  EXPECT_TRUE(HasLine(copy, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport\\Sub]"));
  ASSERT_GE(copy.size(), 3u);
  EXPECT_EQ(copy[0], "REGEDIT4");
  EXPECT_EQ(copy[1], "");
  EXPECT_EQ(copy[2], "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QvtExport]");
  for (const auto& l : copy) EXPECT_EQ(l.find("\\]"), std::string::npos) << l;
  for (const auto& l : log) EXPECT_EQ(l.find("\\]"), std::string::npos) << l;
}

// A script's single-file check reads the signatures itself: the standard test file is a virus in
// a run that never scanned, and a clean file stays clean.
TEST_F(ScriptFactsEndToEnd, SingleFileCheckFindsTheTestFileBeforeAnyScan) {
  const fs::path eicar = root / "files" / "eicar.com", clean = root / "files" / "notes.txt";
  fs::create_directories(eicar.parent_path());
  std::ofstream(eicar, std::ios::binary) << kEicar;
  std::ofstream(clean) << "nothing to see here\n";
  ProgramResult r = RunScript(
      "begin\n"
      "  AddToLog('eicar=' + IntToStr(CheckFile('" +
      eicar.string() +
      "')) + ' ' + GetLastCheckTxt);\n"
      "  AddToLog('clean=' + IntToStr(CheckFile('" +
      clean.string() +
      "')));\n"
      "  AddToLog('again=' + IntToStr(CheckFile('" +
      eicar.string() +
      "')));\n"
      "end.\n");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "eicar=1 Virus.DOS.EICAR-Test-File.a")) << Log();
  EXPECT_TRUE(HasLine(log, "clean=0")) << Log();
  EXPECT_TRUE(HasLine(log, "again=1")) << Log();
}

// The detected-objects file of a scan on this computer names each file as the log does (its own
// path), and a description is the finding's name as it stands.
TEST_F(ScriptFactsEndToEnd, DetectedObjectsFileNamesFilesAsTheLogDoes) {
  const fs::path files = root / "files", eicar = files / "eicar.com", csv = root / "found.csv";
  fs::create_directories(files);
  std::ofstream(eicar, std::ios::binary) << kEicar;
  ProgramResult r = RunScript(
      "begin\n"
      "  SetupQVT('ScanProcess=N');\n"
      "  SetupQVT('RootKitDetect=N');\n"
      "  SetupQVT('ScanSystem=N');\n"
      "  SetupQVT('ScanSystemIPU=N');\n"
      "  SetupQVT('Scan=" +
      files.string() +
      "');\n"
      "  RunScan;\n"
      "  SaveCSVLog('" +
      csv.string() +
      "');\n"
      "end.\n");
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(HasLine(log, eicar.string() + " >>>>> Virus.DOS.EICAR-Test-File.a")) << Log();
  std::string text = ReadHostFile(csv);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text.substr(3);
  EXPECT_EQ(text, eicar.string() + ";1;Virus.DOS.EICAR-Test-File.a\r\n");
}

// WMI on this computer answers its own facts (as the protocol's System line does); a Windows fact
// it does not have answers empty and is said to be unavailable.
TEST_F(ScriptFactsEndToEnd, WmiAnswersThisComputersOwnSystem) {
  ProgramResult r = RunScript(
      "begin\n"
      "  if WMI_Init('', 'root\\cimv2') and WMI_Query('SELECT * FROM Win32_OperatingSystem') and "
      "WMI_Fetch then begin\n"
      "    AddToLog('caption=' + WMI_GetField('Caption'));\n"
      "    AddToLog('version=' + WMI_GetField('Version'));\n"
      "    AddToLog('sp=[' + WMI_GetField('ServicePackMajorVersion') + ']');\n"
      "  end;\n"
      "  WMI_Free;\n"
      "end.\n");
  ASSERT_FALSE(r.timedOut);
  const platform::HostFacts& host = platform::Host();
  const std::string caption = UTF8Encode(host.osName.empty() ? host.kernel : host.osName);
  EXPECT_TRUE(HasLine(log, "caption=" + caption)) << Log();
  EXPECT_FALSE(HasLine(log, "Windows 7")) << Log();
  const std::string kernel = UTF8Encode(host.kernel);
  EXPECT_TRUE(HasLine(log, "version=" + kernel.substr(kernel.find(' ') + 1))) << Log();
  EXPECT_TRUE(HasLine(log, "sp=[]")) << Log();
  EXPECT_TRUE(HasLine(log, "ServicePackMajorVersion: not available here")) << Log();
}

// An archive packed from files of this computer stores relative member names and extracts back
// whole; a large member is streamed to its file; a member whose name would leave the target folder
// is said and the answer is not "extracted".
TEST_F(ScriptFactsEndToEnd, ZipArchivesPackAndUnpackFilesOfThisComputer) {
  const fs::path src = root / "src", out = root / "out", zip = root / "packed.zip";
  fs::create_directories(src);
  std::ofstream(src / "a.txt") << "alpha";
  // 64 MiB of one byte: a small archive with a large member.
  {
    std::ofstream big(src / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 64; ++i) big << block;
  }
  ProgramResult r = RunScript(
      "var L, R: TStringList;\n"
      "begin\n"
      "  L := TStringList.Create; R := TStringList.Create;\n"
      "  L.Add('" +
      (src / "a.txt").string() +
      "');\n"
      "  L.Add('" +
      (src / "big.bin").string() +
      "');\n"
      "  L.Add('" +
      (src / "a.txt").string() +
      ";/etc/copy.txt');\n"
      "  if ZIP_CreateArchive('" +
      zip.string() +
      "', L, R) then AddToLog('codes=' + R.CommaText);\n"
      "  AddToLog('extract=' + IntToStr(ZIP_ExtractArchive('" +
      zip.string() + "', '" + out.string() +
      "', '*')));\n"
      "  L.Free; R.Free;\n"
      "end.\n");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "codes=0,0,0")) << Log();
  const std::map<std::string, std::string> members = testsupport::ZipMembers(zip.string(), "");
  std::vector<std::string> names;
  for (const auto& [name, body] : members) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.bin", "etc/copy.txt"}));
  EXPECT_TRUE(HasLine(log, "extract=0")) << Log();
  EXPECT_EQ(ReadHostFile(out / "a.txt"), "alpha");
  EXPECT_EQ(ReadHostFile(out / "etc" / "copy.txt"), "alpha");
  EXPECT_EQ(fs::file_size(out / "big.bin"), uintmax_t(64) << 20);

  // An archive from elsewhere whose member climbs out of the folder.
  const fs::path bad = root / "bad.zip";
  std::ofstream(bad, std::ios::binary)
      << testsupport::ArchiveBytes("zip", {{"ok.txt", "fine"}, {"../escaped.txt", "no"}}, nullptr);
  r = RunScript("begin AddToLog('bad=' + IntToStr(ZIP_ExtractArchive('" + bad.string() + "', '" +
                (root / "badout").string() + "', '*'))); end.\n");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "bad=4")) << Log();
  EXPECT_TRUE(HasLine(log, "Not extracted, its name would leave the target folder: ../escaped.txt"))
      << Log();
  EXPECT_EQ(ReadHostFile(root / "badout" / "ok.txt"), "fine");
  EXPECT_FALSE(fs::exists(root / "escaped.txt"));
}

// On an offline Windows disk a script reads the event logs from the disk's own files: a Vista log
// (EVTX) where Windows keeps it, an older one (EVT) where its registry key names it.
TEST_F(ScriptFactsEndToEnd, EventLogsOfAnOfflineDisk) {
  constexpr uint32_t kT0 = 1700000000;  // 14.11.2023 22:13:20 UTC
  std::vector<testsupport::EvtxEvent> evtx(300);
  for (uint32_t i = 0; i < evtx.size(); ++i) {
    evtx[i].recordId = 5001 + i;
    evtx[i].created = testsupport::FileTimeOfUnix(kT0 + 60 * i);
  }
  std::vector<testsupport::EvtEvent> evt(3);
  for (uint32_t i = 0; i < evt.size(); ++i)
    evt[i].number = 1 + i, evt[i].generated = kT0 + 86400 * i;
  const fs::path img = root / "image";
  {
    testsupport::ImageFixture image(img.string());
    image.File("Windows/System32/winevt/Logs/System.evtx", testsupport::EvtxFile(evtx));
    image.File("Windows/System32/config/AppEvent.Evt",
               testsupport::EvtFile(evt, 65536, 0x30, false));
    image.Text(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", u"File",
               u"%SystemRoot%\\System32\\config\\AppEvent.Evt", true);
    image.Load().reset();
  }
  ProgramResult r = RunScript(
      "var n: dword; a, b: TDateTime; i: integer;\n"
      "const Logs: array[0..2] of string = ('System', 'Application', 'Security');\n"
      "begin\n"
      "  for i := 0 to 2 do\n"
      "    if GetEventLogInfo(Logs[i], n, a, b) then\n"
      "      AddToLog(Logs[i] + '=' + IntToStr(n) + ' ' + DateTimeToStr(a) + ' - ' + "
      "DateTimeToStr(b))\n"
      "    else AddToLog(Logs[i] + '=none');\n"
      "end.\n",
      {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(HasLine(log, "System=300 14.11.2023 22:13:20 - 15.11.2023 03:12:20")) << Log();
  EXPECT_TRUE(HasLine(log, "Application=3 14.11.2023 22:13:20 - 16.11.2023 22:13:20")) << Log();
  EXPECT_TRUE(HasLine(log, "Security=none")) << Log();
}

}  // namespace
