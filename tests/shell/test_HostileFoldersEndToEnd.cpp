// The whole program as a user runs it, on folders an attacker prepared: an offline image whose
// config folder and profile folder are links to folders outside it (the hives are read through
// them and never written); the program's own folders (Quarantine, Infected, Backup, the undo
// store, the system-check reports, a bare spool log name, the update's temporary folder) replaced
// by links (nothing is written through them); a quarantine record whose data file is a link to a
// file of this computer (never packed); a repair whose hive commit fails (exit code 8).

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ArcFixture.h"
#include "support/ImageFixture.h"
#include "support/ProgramRun.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::HasLine;
using testsupport::Lines;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;

namespace {

using testsupport::kEicar;

// The names in a folder, sorted (what a link target holds before and after).
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class HostileFoldersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = testsupport::BuildDir();
    if (!fs::exists(build / "qvt") || !fs::exists(build / "BASE" / "main.qvt"))
      GTEST_SKIP() << "the program and its databases come with the full build";
    prog = testsupport::CopyProgram(fs::path(tmp.path()));
    spool = fs::path(tmp.path()) / "run.log";
  }
  fs::path Path(const std::string& rel) const { return fs::path(tmp.path()) / rel; }
  // A folder outside the program's folder, with one file the attacker wants overwritten.
  fs::path Outside(const std::string& name) {
    const fs::path d = Path(name);
    fs::create_directories(d);
    std::ofstream(d / "victim.txt") << "victim";
    return d;
  }
  std::string Win(const fs::path& host) const {
    return UTF8Encode(testsupport::HostDrivePath(host.string()));
  }
  // Runs a script (with further arguments); the spool log starts empty.
  ProgramResult Script(const std::string& text, std::vector<std::string> args = {}) {
    const fs::path script = Path("s.pas");
    std::ofstream(script, std::ios::binary | std::ios::trunc) << text;
    fs::remove(spool);
    args.insert(args.begin(), {"SCRIPT=" + script.string(), "SpoolLog=" + spool.string()});
    return testsupport::RunWithArgs(prog / "qvt", args, 120);
  }
  std::vector<std::string> Log() { return Lines(ReadHostFile(spool)); }

  testsupport::TempDir tmp;
  fs::path prog, spool;
};

TEST_F(HostileFoldersEndToEnd, ImageFolderLinksAreReadThroughAndNeverWritten) {
  const fs::path img = Path("img");
  {
    testsupport::ImageFixture image(img.string());
    image.Text(u"HKLM\\SOFTWARE\\Qvt", u"Old", u"machine");
    image.Text(u"HKCU\\Software\\Qvt", u"Old", u"user");
    image.Load();
  }
  // The config folder and the user's profile folder moved out of the image, links in their place.
  const fs::path config = img / "Windows" / "System32" / "config", cfgOut = Path("cfg-out");
  const fs::path bob = img / "Users" / "Bob", bobOut = Path("bob-out");
  fs::rename(config, cfgOut);
  fs::create_directory_symlink(cfgOut, config);
  fs::rename(bob, bobOut);
  fs::create_directory_symlink(bobOut, bob);
  const auto cfgBefore = Names(cfgOut), bobBefore = Names(bobOut);
  const std::string software = ReadHostFile((cfgOut / "SOFTWARE").string());
  const std::string ntuser = ReadHostFile((bobOut / "NTUSER.DAT").string());

  const ProgramResult r = Script(
      "begin\n"
      "  AddToLog('hklm=' + RegKeyStrParamRead('HKLM', 'SOFTWARE\\Qvt', 'Old'));\n"
      "  AddToLog('hkcu=' + RegKeyStrParamRead('HKCU', 'Software\\Qvt', 'Old'));\n"
      "  RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Qvt', 'New', 'x');\n"
      "  RegKeyStrParamWrite('HKCU', 'Software\\Qvt', 'New', 'x');\n"
      "end.\n",
      {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  const auto log = Log();
  // Read through the links, and said so.
  EXPECT_TRUE(HasLine(log, "hklm=machine")) << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(log, "hkcu=user"));
  EXPECT_TRUE(HasLine(log, "SOFTWARE is read through the folder link " + config.string()));
  EXPECT_TRUE(HasLine(log, "NTUSER.DAT is read through the folder link " + bob.string()));
  EXPECT_TRUE(HasLine(log, "Value not written: New"));
  // Nothing written there: no change, no backup, no copy.
  EXPECT_EQ(Names(cfgOut), cfgBefore);
  EXPECT_EQ(Names(bobOut), bobBefore);
  EXPECT_EQ(ReadHostFile((cfgOut / "SOFTWARE").string()), software);
  EXPECT_EQ(ReadHostFile((bobOut / "NTUSER.DAT").string()), ntuser);
}

// Each of the program's own folders and files replaced by a link: the write is refused (or the
// link replaced as itself), the place it points to keeps what it held.
TEST_F(HostileFoldersEndToEnd, WritesIntoTheProgramsOwnFoldersNeverFollowALink) {
  const fs::path sample = Path("data/sample.exe"), virus = Path("virus/eicar.com");
  testsupport::WriteHostFile(sample.string(), "MZ a sample");
  testsupport::WriteHostFile(virus.string(), kEicar);

  {
    SCOPED_TRACE("Quarantine");
    const fs::path out = Outside("q-out");
    fs::create_directory_symlink(out, prog / "Quarantine");
    ProgramResult r = Script("begin QuarantineFile('" + Win(sample) + "', 'probe'); end.");
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(HasLine(Log(), "below the folder link")) << ReadHostFile(spool);
    EXPECT_EQ(Names(out), std::vector<std::string>{"victim.txt"});
  }
  {
    SCOPED_TRACE("Infected");
    const fs::path out = Outside("i-out");
    fs::create_directory_symlink(out, prog / "Infected");
    fs::remove(spool);
    ProgramResult r = testsupport::RunWithArgs(
        prog / "qvt",
        {"RUN=Y", "ScanProcess=N", "DelVir=Y", "ModeVirus=1", "UseInfected=Y",
         "SpoolLog=" + spool.string(), virus.parent_path().string()},
        120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(HasLine(Log(), "below the folder link")) << ReadHostFile(spool);
    EXPECT_EQ(Names(out), std::vector<std::string>{"victim.txt"});
    EXPECT_TRUE(fs::exists(virus));  // no copy, so not deleted either
  }
  {
    SCOPED_TRACE("Backup");
    const fs::path out = Outside("b-out");
    fs::create_directory_symlink(out, prog / "Backup");
    ProgramResult r = Script("begin SaveBackupData('data', 'probe'); end.");
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(HasLine(Log(), "below the folder link")) << ReadHostFile(spool);
    EXPECT_EQ(Names(out), std::vector<std::string>{"victim.txt"});
    fs::remove(prog / "Backup");
  }
  {
    SCOPED_TRACE("reports");
    const fs::path out = Outside("r-out");
    fs::create_symlink(out / "victim.txt", prog / "qvt_sysinfo.htm");
    fs::create_symlink(out / "victim.txt", prog / "qvt_sysinfo.xml");
    ProgramResult r =
        Script("begin ExecuteSysCheckEx(GetQVTDirectory + 'qvt_sysinfo.htm', 16, false, 0); end.");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(ReadHostFile((out / "victim.txt").string()), "victim");
    // The reports stand at their names, the links replaced as themselves.
    for (const char* name : {"qvt_sysinfo.htm", "qvt_sysinfo.xml"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prog / name))) << name;
      EXPECT_GT(ReadHostFile((prog / name).string()).size(), 100u) << name;
    }
  }
  {
    SCOPED_TRACE("bare SpoolLog name");
    const fs::path out = Outside("s-out");
    fs::create_symlink(out / "victim.txt", prog / "run.log");
    const fs::path script = Path("s.pas");
    std::ofstream(script, std::ios::trunc) << "begin AddToLog('spooled'); end.";
    ProgramResult r =
        testsupport::RunWithArgs(prog / "qvt", {"SCRIPT=" + script.string(), "SpoolLog=run.log"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(ReadHostFile((out / "victim.txt").string()), "victim");
    EXPECT_NE(r.err.find("Not written: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("run.log is a symbolic link"), std::string::npos) << r.err;
  }
  {
    SCOPED_TRACE("TempFolder\\QVT");
    const fs::path temp = Path("temp"), out = Outside("t-out");
    fs::create_directories(temp);
    fs::create_directory_symlink(out, temp / "QVT");
    testsupport::TestHttpServer srv;
    srv.Set("/up/qvtupd.zip", {200, "an index the download must not put there", ""});
    ProgramResult r =
        Script("begin ExecuteAVUpdateEx('" + srv.Base() + "up/', 1, '', '', ''); end.",
               {"TempFolder=" + temp.string()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(Names(out), std::vector<std::string>{"victim.txt"}) << ReadHostFile(spool);
    EXPECT_EQ(ReadHostFile((out / "victim.txt").string()), "victim");
    EXPECT_TRUE(HasLine(Log(), "below the folder link")) << ReadHostFile(spool);
  }
}

// A script's SetAttr never changes a file through a link: not below the program's own folder
// replaced by a link, not on an offline disk through a folder link on it or a link that leads to a
// file of this computer. Each refusal is said; a real file of the disk takes the attribute.
TEST_F(HostileFoldersEndToEnd, AttributesAreNeverSetThroughALink) {
  const fs::path out = Outside("a-out");
  fs::permissions(out / "victim.txt", fs::perms(0644));
  auto untouched = [](const fs::path& file) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644)) << file;
    EXPECT_LT(getxattr(file.c_str(), "user.DOSATTRIB", nullptr, 0), 0) << file;
  };
  {
    SCOPED_TRACE("the program's own folder");
    fs::create_directory_symlink(out, prog / "Quarantine");
    ProgramResult r = Script(
        "begin AddToLog('own=' + BoolToStr(SetAttr(GetQVTDirectory + 'Quarantine\\victim.txt', "
        "1), True)); end.");
    ASSERT_FALSE(r.timedOut);
    const auto log = Log();
    EXPECT_TRUE(HasLine(log, "own=False")) << ReadHostFile(spool);
    EXPECT_TRUE(HasLine(log, "Not changed: ", "victim.txt lies below the folder link"));
    untouched(out / "victim.txt");
  }
  {
    SCOPED_TRACE("an offline disk");
    const fs::path img = Path("img");
    {
      testsupport::ImageFixture image(img.string());
      image.File("Temp/real.txt", "real").File("Docs/note.txt", "note");
      image.Load();
    }
    fs::permissions(img / "Docs" / "note.txt", fs::perms(0644));
    fs::create_directory_symlink(img / "Docs", img / "In");
    fs::create_symlink(out / "victim.txt", img / "Temp" / "out.lnk");
    ProgramResult r = Script(
        "begin\n"
        "  AddToLog('in=' + BoolToStr(SetAttr('C:\\In\\note.txt', 1), True));\n"
        "  AddToLog('out=' + BoolToStr(SetAttr('C:\\Temp\\out.lnk', 1), True));\n"
        "  AddToLog('real=' + BoolToStr(SetAttr('C:\\Temp\\real.txt', 1), True));\n"
        "end.\n",
        {"MACHINE=" + img.string()});
    ASSERT_FALSE(r.timedOut);
    const auto log = Log();
    EXPECT_TRUE(HasLine(log, "in=False")) << ReadHostFile(spool);
    EXPECT_TRUE(HasLine(log, "out=False"));
    EXPECT_TRUE(HasLine(log, "real=True"));
    EXPECT_TRUE(HasLine(log, "Not changed: C:\\In\\note.txt lies below the folder link C:\\In"));
    EXPECT_TRUE(HasLine(log, "Not changed: C:\\Temp\\out.lnk leads out of its volume"));
    untouched(img / "Docs" / "note.txt");
    untouched(out / "victim.txt");
    EXPECT_EQ(fs::status(img / "Temp" / "real.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
  }
}

// The undo store of a wizard that fixed something on an image: its name in the Backup folder is a
// link to a file of this computer, which is neither read as undo steps nor written.
TEST_F(HostileFoldersEndToEnd, TheWizardsUndoStoreReplacesALinkAsItself) {
  const fs::path img = Path("img");
  {
    testsupport::ImageFixture image(img.string());
    image.Dword(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                u"NoDriveTypeAutoRun", 0);
    image.Load();
  }
  const fs::path out = Outside("u-out");
  fs::create_directories(prog / "Backup");
  fs::create_symlink(out / "victim.txt", prog / "Backup" / "tsw.zbk");
  ProgramResult r =
      Script("begin AddToLog('found=' + IntToStr(ExecuteWizard('tsw', 2, 2, true))); end.",
             {"MACHINE=" + img.string()});
  ASSERT_FALSE(r.timedOut);
  const auto log = Log();
  EXPECT_TRUE(HasLine(log, "Autorun is allowed", " - fixed")) << ReadHostFile(spool);
  // Not read through the link either.
  EXPECT_TRUE(HasLine(log, "The file could not be opened: ", "tsw.zbk (not a regular file"));
  EXPECT_EQ(ReadHostFile((out / "victim.txt").string()), "victim");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prog / "Backup" / "tsw.zbk")));
}

// A record whose data file is a link to a file of this computer: the archive of the store does
// not pack that file's content, and says the record's file was not archived.
TEST_F(HostileFoldersEndToEnd, ALinkedDataFileIsNeverPacked) {
  testsupport::WriteHostFile(Path("secret.txt").string(), "SECRET of this computer");
  const fs::path day = prog / "Quarantine" / "2023-06-22";
  fs::create_directories(day);
  std::ofstream(day / "qvt00001.ini", std::ios::binary)
      << "[InfectedFile]\r\nSrc=C:\\x.exe\r\nInfected=qvt00001.dta\r\nIs64=0\r\n";
  fs::create_symlink(Path("secret.txt"), day / "qvt00001.dta");
  const fs::path zip = Path("out.zip");
  ProgramResult r = Script("begin if not CreateQurantineArchive('" + Win(zip) +
                           "') then AddToLog('archive incomplete'); end.");
  ASSERT_FALSE(r.timedOut);
  const auto log = Log();
  EXPECT_TRUE(HasLine(log, "archive incomplete")) << ReadHostFile(spool);
  EXPECT_TRUE(HasLine(log, "Not archived, the file cannot be read: ", "qvt00001.dta"));
  const auto members = testsupport::ZipMembers(zip.string(), "");
  EXPECT_EQ(members.count("2023-06-22/qvt00001.dta"), 0u);
  for (auto& [name, data] : members) EXPECT_EQ(data.find("SECRET"), std::string::npos) << name;
}

// A repair whose hive commit fails (a link where the new copy goes) ends with the code of a
// script that did not do its work, the hive as it was.
TEST_F(HostileFoldersEndToEnd, AFailedHiveCommitEndsTheRunWithExitCode8) {
  const fs::path img = Path("img");
  {
    testsupport::ImageFixture image(img.string());
    image.Load();
  }
  const fs::path config = img / "Windows" / "System32" / "config";
  std::ofstream(Path("outside")) << "outside";
  fs::create_symlink(Path("outside"), config / "SOFTWARE.qvtnew");
  const std::string before = ReadHostFile((config / "SOFTWARE").string());
  for (const char* end : {"", "  ExitQVT;\n"}) {
    SCOPED_TRACE(end);
    ProgramResult r = Script(
        std::string("begin\n  RegKeyStrParamWrite('HKLM', 'SOFTWARE\\Vendor', 'Fixed', 'yes');\n") +
            end + "end.\n",
        {"MACHINE=" + img.string()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 8) << ReadHostFile(spool) << r.err;
    EXPECT_TRUE(HasLine(Log(), "SOFTWARE could not be written", "its changes are not on disk"));
    EXPECT_EQ(ReadHostFile((config / "SOFTWARE").string()), before);
    EXPECT_EQ(ReadHostFile(Path("outside").string()), "outside");
  }
}

}  // namespace
