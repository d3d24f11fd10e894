// The trust check and the signer information reader against files signed with a test CA.
#include <gtest/gtest.h>

#include <cmath>

#include "core/SignFixture.h"
#include "core/zHash.h"
#include "core/zLibCrypto.h"
#include "core/zShellSettings.h"
#include "core/zSignInfo.h"
#include "core/zWinTrust.h"
#include "rtl/SysUtils.h"
#include "support/PeWriter.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace {

using signfixture::ReadAll;
using signfixture::WriteAll;

String Host(const std::string& p) { return UTF8ToString(p); }

std::vector<uint8_t> SmallPE(uint8_t fill) {
  testsupport::PeWriter w;
  w.sections.push_back({".text", std::vector<uint8_t>(0x600, fill)});
  w.sections.push_back({".data", std::vector<uint8_t>(0x200, uint8_t(fill + 1)), 0xC0000040});
  return w.Build();
}

class zWinTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testsupport::TempDir>();
    tools_ = signfixture::HaveTools() && ca_.Make(dir_->path());
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!tools_) GTEST_SKIP() << "openssl and osslsigncode are needed";
    WinTrustAnchors() = Host(ca_.caCert());
    ResetWinTrustState();
  }
  void TearDown() override {
    WinTrustAnchors().clear();
    ResetWinTrustState();
  }
  // A signed copy of a small PE file.
  std::string Signed(const std::string& name, const std::string& program = "QVT Test Program",
                     const std::string& url = "https://publisher.example/info") {
    const std::string plain = work / (name + ".plain");
    const std::string out = work / name;
    WriteAll(plain, SmallPE(0x90));
    EXPECT_TRUE(signfixture::SignPE(ca_, plain, out, program, url));
    return out;
  }

  static std::unique_ptr<testsupport::TempDir> dir_;
  static signfixture::TestCA ca_;
  static bool tools_;
  testsupport::TempDir work;
};
std::unique_ptr<testsupport::TempDir> zWinTrust::dir_;
signfixture::TestCA zWinTrust::ca_;
bool zWinTrust::tools_ = false;

TEST_F(zWinTrust, SignedFileIsTrustedTamperedIsNot) {
  const std::string file = Signed("a.exe");
  EXPECT_TRUE(VerifyEmbeddedSignature(Host(file)));
  EXPECT_TRUE(WinTrustCheckFile(Host(file), 2));
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 1)) << "mode 1 trusts catalog members only";
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 0));
  ShellSettings().WinTrustLevel = 2;
  EXPECT_TRUE(WinTrustCheckFile(Host(file), -1));
  ShellSettings().WinTrustLevel = 1;
  EXPECT_FALSE(WinTrustCheckFile(Host(file), -1));

  // The checksum field lies outside the image hash.
  std::vector<uint8_t> bytes = ReadAll(file);
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(bytes.data(), bytes.size()));
  const uint64_t checksum = pe.CheckSumOffset();
  bytes[checksum] ^= 0x5A;
  WriteAll(file, bytes);
  EXPECT_TRUE(WinTrustCheckFile(Host(file), 2));

  // One byte of code changed.
  bytes[0x400 + 0x10] ^= 1;
  WriteAll(file, bytes);
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 2));
}

// Without libcrypto no signature is checked, so none is trusted.
TEST_F(zWinTrust, WithoutLibcryptoNothingIsTrusted) {
  const std::string file = Signed("a.exe");
  qcrypto::LoadForTest("libqvt-missing.so.3");
  EXPECT_FALSE(VerifyEmbeddedSignature(Host(file)));
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 2));
  qcrypto::LoadForTest("");
  ResetWinTrustState();
  EXPECT_TRUE(WinTrustCheckFile(Host(file), 2));
}

// A signature made while its certificate was valid stays trusted after the certificate expired
// when a valid time stamp (RFC 3161, or a legacy counter-signature) shows when it was made.
TEST_F(zWinTrust, ExpiredSignerIsVerifiedAtTheTimeStamp) {
  const time_t from = 1546300800, to = 1577836800;         // 2019-01-01 to 2020-01-01
  const time_t inside = 1559347200, after = 1609459200;    // 2019-06-01, 2021-01-01
  const time_t longAgo = 1514764800, farOff = 2208988800;  // 2018 to 2040
  const std::string folder = work.path();
  // A root, its signer that has expired since and its time-stamping authority; and an authority
  // under a root the trust check does not know.
  const signfixture::TestCA old{folder};
  ASSERT_TRUE(signfixture::IssueCert(folder, "ca", "QVT Old Root", "", "", "", longAgo, farOff, 1));
  ASSERT_TRUE(signfixture::IssueCert(folder, "expired", "QVT Expired Signer", old.caCert(),
                                     folder + "/ca.key", "codeSigning", from, to, 0x77));
  ASSERT_TRUE(signfixture::IssueCert(folder, "tsa", "QVT Old Stamps", old.caCert(),
                                     folder + "/ca.key", "critical,timeStamping", longAgo, farOff,
                                     0x78));
  ASSERT_TRUE(signfixture::IssueCert(folder, "strange", "QVT Strange Stamps", ca_.caCert(),
                                     ca_.dir + "/ca.key", "critical,timeStamping", longAgo, farOff,
                                     0x79));
  WinTrustAnchors() = Host(old.caCert());
  ResetWinTrustState();
  int n = 0;
  auto sign = [&](const std::string& tsa, time_t when) {
    const std::string plain = work / "plain.exe", out = work / ("s" + std::to_string(++n) + ".exe");
    WriteAll(plain, SmallPE(0x90));
    std::string cmd = "osslsigncode sign -certs " + folder + "/expired.pem -key " + folder +
                      "/expired.key -h sha256 -time " + std::to_string(inside);
    if (!tsa.empty())
      cmd += " -TSA-certs " + folder + "/" + tsa + ".pem -TSA-key " + folder + "/" + tsa +
             ".key -TSA-time " + std::to_string(when);
    EXPECT_TRUE(signfixture::Run(cmd + " -in " + plain + " -out " + out)) << tsa << " " << when;
    return out;
  };
  struct Case {
    const char* what;
    const char* tsa;
    time_t when;
    bool trusted;
  } cases[] = {
      {"no time stamp: verified now, when the certificate has expired", "", 0, false},
      {"stamped while the certificate was valid", "tsa", inside, true},
      {"stamped after it expired", "tsa", after, false},
      {"stamped by an authority that is not trusted", "strange", inside, false},
  };
  for (const Case& c : cases) {
    const std::string file = sign(c.tsa, c.when);
    EXPECT_EQ(WinTrustCheckFile(Host(file), 2), c.trusted) << c.what;
    // osslsigncode, as an oracle, comes to the same verdict.
    EXPECT_EQ(signfixture::Run("osslsigncode verify -CAfile " + old.caCert() + " -TSA-CAfile " +
                               old.caCert() + " -in " + file),
              c.trusted)
        << c.what;
  }
  // The legacy counter-signature carries its time as a signed attribute.
  for (auto [when, trusted] : {std::pair{inside, true}, std::pair{after, false}}) {
    const std::string file = sign("", 0);
    ASSERT_TRUE(signfixture::AddCounterSignature(old, file, when));
    EXPECT_EQ(WinTrustCheckFile(Host(file), 2), trusted) << when;
  }
}

TEST_F(zWinTrust, AnchorsComeFromTheSetting) {
  const std::string file = Signed("b.exe");
  WinTrustAnchors() = Host(ca_.otherCaCert());
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 2));
  // A folder of anchors.
  WinTrustAnchors() = Host(dir_->path());
  EXPECT_TRUE(WinTrustCheckFile(Host(file), 2));
}

TEST_F(zWinTrust, UnsignedMissingAndDamagedFiles) {
  const std::string plain = work / "plain.exe";
  WriteAll(plain, SmallPE(0x33));
  for (int mode : {0, 1, 2, 3}) EXPECT_FALSE(WinTrustCheckFile(Host(plain), mode)) << mode;
  EXPECT_FALSE(WinTrustCheckFile(Host(work / "missing.exe"), 2));
  EXPECT_FALSE(WinTrustCheckFile(Host(work.path()), 2));

  // A certificate table whose entry is garbage, or that claims more than the file holds.
  const std::string file = Signed("c.exe");
  std::vector<uint8_t> der = signfixture::SignatureOf(file);
  ASSERT_FALSE(der.empty());
  std::vector<uint8_t> garbage(der.size(), 0x30);
  ASSERT_TRUE(signfixture::ReplaceSignature(file, garbage));
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 2));
  TSignCheckResult r;
  EXPECT_FALSE(GetFileSignInfo(Host(file), r));
  std::vector<uint8_t> bytes = ReadAll(file);
  TPEFile pe;
  ASSERT_TRUE(pe.LoadFromBuffer(bytes.data(), bytes.size()));
  PutLE32(bytes.data() + pe.DataDirectoryEntryOffset(4) + 4, 0x7FFFFFF0);
  WriteAll(file, bytes);
  EXPECT_FALSE(WinTrustCheckFile(Host(file), 2));
  EXPECT_FALSE(GetFileSignInfo(Host(file), r));
}

TEST_F(zWinTrust, SignerInformation) {
  const std::string file = Signed("d.exe");
  TSignCheckResult r;
  ASSERT_TRUE(GetFileSignInfo(Host(file), r));
  EXPECT_EQ(r.FileName, Host(file));
  EXPECT_TRUE(r.CheckResult);
  EXPECT_TRUE(r.SignFound);
  EXPECT_EQ(r.ProgramName, u"QVT Test Program");
  EXPECT_EQ(r.MoreInfoURL, u"https://publisher.example/info");
  EXPECT_EQ(r.PublisherURL, u"");
  // Serial 0x8001A2 is stored with a leading zero byte, as its encoding has it.
  EXPECT_EQ(r.Signer.SN, u"008001A2");
  EXPECT_EQ(r.Signer.Name, u"QVT Test Root");
  EXPECT_EQ(r.Signer.Subj, u"QVT Test Signer");
  EXPECT_EQ(r.TimeStamp.SN, u"");
  EXPECT_EQ(r.TimeStamp.Subj, u"");
  EXPECT_EQ(r.TimeStampDate, 0);

  // A counter-signature gives the time stamp; it lies outside the image hash and the signature.
  const time_t when = time(nullptr);  // while the signer's certificate is valid
  ASSERT_TRUE(signfixture::AddCounterSignature(ca_, file, when));
  ASSERT_TRUE(GetFileSignInfo(Host(file), r));
  EXPECT_TRUE(r.CheckResult);
  EXPECT_EQ(r.TimeStamp.SN, u"0102");
  EXPECT_EQ(r.TimeStamp.Subj, u"QVT Test Time Stamps");
  EXPECT_EQ(r.TimeStamp.Name, u"QVT Test Root");
  EXPECT_NEAR(r.TimeStampDate, UTCToLocal(UnixToDateTime(when)), 1.0 / 86400);
}

TEST_F(zWinTrust, SignerInformationOfAnUnsignedOrUntrustedFile) {
  const std::string plain = work / "plain.exe";
  WriteAll(plain, SmallPE(0x44));
  TSignCheckResult r;
  EXPECT_FALSE(GetFileSignInfo(Host(plain), r));
  EXPECT_FALSE(r.SignFound);
  EXPECT_FALSE(r.CheckResult);
  EXPECT_EQ(r.FileName, Host(plain));

  // Signed, but by a root that is no anchor: the facts are read, the verdict is false.
  const std::string file = Signed("e.exe", "", "");
  WinTrustAnchors() = Host(ca_.otherCaCert());
  ASSERT_TRUE(GetFileSignInfo(Host(file), r));
  EXPECT_FALSE(r.CheckResult);
  EXPECT_TRUE(r.SignFound);
  EXPECT_EQ(r.ProgramName, u"");
  EXPECT_EQ(r.Signer.Subj, u"QVT Test Signer");
}

class zWinTrustCatalog : public zWinTrust {
 protected:
  zWinTrustCatalog() : sim(work / "m") {
    sim.Folder('C', "Windows/system32/CatRoot/{F750E6C3-38EE-11D1-85E5-00C04FC295EE}");
  }
  std::string CatPath(const std::string& name) const {
    return sim.HostPath('C',
                        "Windows/system32/CatRoot/{F750E6C3-38EE-11D1-85E5-00C04FC295EE}/" + name);
  }
  testsupport::SimMachine sim;
};

TEST_F(zWinTrustCatalog, MembersOfSignedCatalogsAreTrusted) {
  sim.File('C', "Program/app.exe", "")
      .File('C', "Program/notes.txt", "plain text member")
      .File('C', "Program/other.exe", "");
  WriteAll(sim.HostPath('C', "Program/app.exe"), SmallPE(0x55));
  WriteAll(sim.HostPath('C', "Program/other.exe"), SmallPE(0x66));
  testsupport::ScopedMachine sm(sim.Load());
  const String app = u"C:\\Program\\app.exe", notes = u"C:\\Program\\notes.txt",
               other = u"C:\\Program\\other.exe";
  const std::vector<String> appTags = CatalogMemberTags(app);
  const std::vector<String> noteTags = CatalogMemberTags(notes);
  ASSERT_EQ(appTags.size(), 2u);
  ASSERT_EQ(noteTags.size(), 2u);
  EXPECT_EQ(noteTags[0], CalkFileSHA1(notes)) << "a file that is no PE file is hashed whole";
  EXPECT_EQ(appTags[0].size(), 40u);
  EXPECT_EQ(appTags[1].size(), 64u);

  ASSERT_TRUE(signfixture::MakeCatalog(
      CatPath("one.cat"),
      {signfixture::TagAsText(appTags[0]), signfixture::TagAsBytes(noteTags[1])}, ca_.signerCert(),
      ca_.signerKey()));
  for (int mode : {1, 2}) {
    EXPECT_TRUE(WinTrustCheckFile(app, mode)) << mode;
    EXPECT_TRUE(WinTrustCheckFile(notes, mode)) << mode;
    EXPECT_FALSE(WinTrustCheckFile(other, mode)) << mode;
  }
  EXPECT_FALSE(WinTrustCheckFile(app, 0));
  // Trusted through the catalog only: no embedded signature to read.
  TSignCheckResult r;
  EXPECT_FALSE(GetFileSignInfo(app, r));
  EXPECT_FALSE(r.SignFound);
  EXPECT_TRUE(r.CheckResult);
}

TEST_F(zWinTrustCatalog, CatalogsCountOnlyWithAValidSignature) {
  sim.File('C', "Program/app.exe", "");
  WriteAll(sim.HostPath('C', "Program/app.exe"), SmallPE(0x77));
  testsupport::ScopedMachine sm(sim.Load());
  const String app = u"C:\\Program\\app.exe";
  const std::vector<String> tags = CatalogMemberTags(app);
  ASSERT_FALSE(tags.empty());

  // Signed by a root that is no anchor (the machine's own catalogs cannot vouch for themselves).
  ASSERT_TRUE(signfixture::MakeCatalog(CatPath("foreign.cat"), {signfixture::TagAsText(tags[0])},
                                       ca_.otherCaCert(), dir_->path() + "/other-ca.key"));
  EXPECT_FALSE(WinTrustCheckFile(app, 1));

  // Signed by the test signer, then one byte of the member list changed.
  ASSERT_TRUE(signfixture::MakeCatalog(CatPath("tampered.cat"), {signfixture::TagAsText(tags[0])},
                                       ca_.signerCert(), ca_.signerKey()));
  std::vector<uint8_t> cat = ReadAll(CatPath("tampered.cat"));
  const std::vector<uint8_t> needle = signfixture::TagAsText(tags[0]);
  auto at = std::search(cat.begin(), cat.end(), needle.begin(), needle.end());
  ASSERT_NE(at, cat.end());
  *at = uint8_t(*at == '0' ? '1' : '0');
  WriteAll(CatPath("tampered.cat"), cat);
  EXPECT_FALSE(WinTrustCheckFile(app, 2));
  // Damaged catalog bytes are skipped like any other bad catalog.
  WriteAll(CatPath("junk.cat"), std::vector<uint8_t>(300, 0x30));
  EXPECT_FALSE(WinTrustCheckFile(app, 1));

  // Restored: the changed catalog is read again.
  *at = needle[0];
  WriteAll(CatPath("tampered.cat"), cat);
  ResetWinTrustState();
  EXPECT_TRUE(WinTrustCheckFile(app, 1));
}

}  // namespace
