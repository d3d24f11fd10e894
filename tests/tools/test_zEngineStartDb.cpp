// Engine start over built databases: the treatment links that core's deletion and quarantine ask
// (clean-file check through the file-result cache, the signature database's date, cure scripts)
// answer from the engine objects of the thread once their databases are loaded.

#include <gtest/gtest.h>

#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zQuarantine.h"
#include "core/zShellSettings.h"
#include "engine/zAntivirus.h"
#include "engine/zEngineStart.h"
#include "engine/zFileSignCheck.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/CleanFileDb.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/SignatureDb.h"

namespace {

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

}  // namespace

TEST(EngineStartDb, TreatmentLinksAnswerFromTheLoadedDatabases) {
  testsupport::TempDir dir;
  std::string error;
  // a signature database with a date and a cure script, and a clean-file list of one file
  qvtdb::SignatureSet set;
  set.date = EncodeDate(2026, 11, 30);
  set.sigs.push_back(qvtdb::SignatureFromBytes("Trojan.Win32.QvtSample.a", Bytes("MZ-bad-sample-bytes")));
  set.sigs.back().script = 7;
  set.scripts.push_back({7, "begin AddToLog('cure'); end."});
  TBytes file;
  ASSERT_TRUE(qvtdb::BuildSignatureFile(set, file, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "main.qvt", file, error)) << error;
  const TBytes clean = Bytes("MZ-clean-program");
  ASSERT_TRUE(qvtdb::BuildCleanFileDatabase({qvtdb::CleanFileSignOf(clean)}, EncodeDate(2026, 11, 1), file, error))
      << error;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "signf.qvt", file, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "clean.exe", clean, error)) << error;
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "other.exe", Bytes("MZ-other-program"), error)) << error;

  ShellSettings().DatabaseFolder = UTF8ToString(dir / "");
  TreatmentLinks() = TTreatmentLinks();
  InitEngine(u"EN", 1);
  TEngineContext& ctx = EngineContext();
  TTreatmentLinks& links = TreatmentLinks();
  ASSERT_TRUE(links.CheckFileSign && links.MainAVBaseDate && links.GetCureScript);
  // engine start loads neither: no cure script is known yet, and the date is the one the main
  // file carries (a quarantine record made before any scan names it)
  EXPECT_EQ(links.MainAVBaseDate(), EncodeDate(2026, 11, 30));
  EXPECT_EQ(links.GetCureScript(7), u"");

  // the scan start loads them; the links follow
  ASSERT_TRUE(ctx.Antivirus->LoadBinDatabase()) << UTF8Encode(ctx.Antivirus->LastError());
  ASSERT_TRUE(ctx.FileSignCheck->LoadBinDatabase()) << UTF8Encode(ctx.FileSignCheck->LastError());
  EXPECT_EQ(links.MainAVBaseDate(), EncodeDate(2026, 11, 30));
  EXPECT_EQ(links.GetCureScript(7), u"begin AddToLog('cure'); end.");
  EXPECT_EQ(links.GetCureScript(8), u"");
  const String cleanName = UTF8ToString(dir / "clean.exe");
  const String otherName = UTF8ToString(dir / "other.exe");
  EXPECT_EQ(links.CheckFileSign(cleanName), 0);
  EXPECT_EQ(links.CheckFileSign(otherName), -1);

  // the answer is kept by the file-result cache until the databases are reloaded
  ASSERT_TRUE(qvtdb::WriteOutput(dir / "clean.exe", Bytes("MZ-changed-since"), error)) << error;
  EXPECT_EQ(links.CheckFileSign(cleanName), 0);
  ReloadDatabases();
  EXPECT_EQ(links.CheckFileSign(cleanName), -1);
  TreatmentLinks() = TTreatmentLinks();
}
