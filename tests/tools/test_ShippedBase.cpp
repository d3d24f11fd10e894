// The shipped signature database: built from data/base/ with the same code as the build step,
// it detects the standard anti-virus test file and every generated sample.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/zAntivirus.h"
#include "engine/zFileScanner.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Samples.h"
#include "tools/qvtdb/SignatureDb.h"

namespace {

TEST(ShippedBase, DetectsTheTestFileAndTheSamples) {
  testsupport::TempDir dir;
  const std::string src = testsupport::SourceDir() + "/data/base/";
  const std::string samples = dir / "samples", base = dir / "BASE";
  std::string error;
  ASSERT_TRUE(qvtdb::BuildSamples(src + "samples.src", samples, error)) << error;
  for (const char* name : {"main", "daily"}) {
    qvtdb::SignatureSet set;
    TBytes file;
    ASSERT_TRUE(qvtdb::ParseSignatureSource(src + name + ".sig", samples, set, error)) << error;
    ASSERT_TRUE(qvtdb::BuildSignatureFile(set, file, error)) << error;
    ASSERT_TRUE(qvtdb::WriteOutput(base + "/" + name + ".qvt", file, error)) << error;
  }
  TAntivirus av(UTF8ToString(base));
  ASSERT_TRUE(av.LoadBinDatabase()) << UTF8Encode(av.LastError());
  EXPECT_GT(av.MainDBDate(), 0);
  EXPECT_EQ(av.SignCount(), 6u);

  struct Case {
    const char* file;
    const char16_t* name;
  } cases[] = {
      {"eicar.com", u"Virus.DOS.EICAR-Test-File.a"},
      {"qvt_sample_trojan.exe", u"Trojan.Win32.QvtSample.a"},
      {"qvt_sample_worm.vbs", u"Worm.VBS.QvtSample.a"},
      {"qvt_sample_dropper.com", u"Trojan-Dropper.DOS.QvtSample.a"},
      {"qvt_sample_backdoor.dll", u"Backdoor.Win32.QvtSample.a"},
      {"qvt_sample_rootkit64.sys", u"Rootkit.Win64.QvtSample.a"},
  };
  TFileScanner sc;
  for (const Case& c : cases) {
    ASSERT_TRUE(sc.CheckFile(UTF8ToString(samples + "/" + c.file))) << c.file;
    TVirusDescr d;
    EXPECT_EQ(av.CheckFile(sc.PEFileInfo, d), 1) << c.file;
    EXPECT_EQ(av.VirusName(), String(c.name)) << c.file;
  }
  // The test file is the 68-byte standard one.
  EXPECT_EQ(std::filesystem::file_size(samples + "/eicar.com"), 68u);
  // The trojan's cure script comes back as the readable text.
  ASSERT_TRUE(sc.CheckFile(UTF8ToString(samples + "/qvt_sample_trojan.exe")));
  TVirusDescr d;
  ASSERT_EQ(av.CheckFile(sc.PEFileInfo, d), 1);
  String script = av.GetCureScript(d.Script);
  EXPECT_NE(script.find(u"RegKeyParamDel('HKEY_LOCAL_MACHINE'"), String::npos);
  EXPECT_EQ(script.substr(0, 7), u"begin\r\n");
  // A clean file is not detected.
  TBytes clean = qvtdb::GeneratedSample("pe", 14336, 99);
  ASSERT_TRUE(sc.CheckBuffer(clean.data(), clean.size()));
  EXPECT_EQ(av.CheckFile(sc.PEFileInfo, d), 0);
}

}  // namespace
