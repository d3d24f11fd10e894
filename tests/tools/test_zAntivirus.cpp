// The signature database (engine/zAntivirus): loading through the container protocol and the
// matching of fingerprints, with databases written by the builder (tools/qvtdb).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "core/zDBContainer.h"
#include "engine/zAntivirus.h"
#include "support/TestSupport.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/SignatureDb.h"

namespace {

using qvtdb::SigEntry;
using qvtdb::SignatureSet;

// Replaces a file of the same name, which lets a test swap databases under one TAntivirus. The
// stream closes on return, so a load may follow at once.
void Save(const std::string& path, const TBytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper: the
// calling test goes on without the new file.
void WriteSet(const std::string& path, const SignatureSet& set) {
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildSignatureFile(set, file, error)) << error;
  Save(path, file);
}

// A word of 0 means that the signature does not store that word, so it is left out of the
// comparison; script 0 means no cure script.
SigEntry Sig(const std::string& name, uint32_t smin, uint32_t smax, std::array<uint32_t, 4> w,
             bool noPartial = false, uint32_t script = 0) {
  SigEntry s;
  s.name = name;
  s.sizeMin = smin;
  s.sizeMax = smax;
  for (int i = 0; i < 4; ++i) s.sign[i] = w[size_t(i)];
  s.noPartial = noPartial;
  s.script = script;
  return s;
}

// Supplies the size and fingerprint directly, so no file has to exist on disk. The size is signed:
// values from 2^31 up arrive negative.
TQVTFileInfo File(int32_t size, std::array<uint32_t, 4> w) {
  TQVTFileInfo fi;
  fi.Size = size;
  for (int i = 0; i < 4; ++i) fi.Sign[i] = w[size_t(i)];
  return fi;
}

// Each test works in its own temporary folder, which is also the database folder handed to
// TAntivirus; a file saved there under a database name is picked up by the next load.
class AntivirusTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  String Folder() const { return UTF8ToString(dir.path()); }
  // Sends the signatures through the builder and the loader instead of filling the engine
  // directly. It returns a value, so it can only use EXPECT: after a failed load the test still
  // runs, on what was loaded.
  std::unique_ptr<TAntivirus> Load(const std::vector<SigEntry>& sigs) {
    SignatureSet set;
    set.date = 46000;
    set.sigs = sigs;
    WriteSet(dir / "main.qvt", set);
    auto av = std::make_unique<TAntivirus>(Folder());
    EXPECT_TRUE(av->LoadBinDatabase()) << UTF8Encode(av->LastError());
    return av;
  }
};

// A signature with k stored words, j of them equal to the file's, matches exactly when j = k and k
// > 0. It matches partly when 0 < j < k, j is at least 3 minus the level, and partial matches are
// not switched off. Trojan.Abc against {1, 0, 255, 4096} has k = 4 and j = 2: too few at level 0,
// which needs 3, but enough at level 1, which needs 2.
TEST_F(AntivirusTest, ExactAndPartialMatches) {
  auto av = Load({
      Sig("Zero.All", 100, 100, {0, 0, 0, 0}),
      Sig("One.Word", 200, 200, {5, 0, 0, 0}),
      Sig("Trojan.Abc", 51200, 51200, {1, 7, 255, 9}),
      Sig("Guarded.Sig", 300, 300, {1, 2, 3, 4}, true),
      Sig("Wide.Band", 3000, 500000, {11, 12, 13, 14}),
  });
  TVirusDescr d;
  // A marker that shows whether CheckFile wrote to the descriptor; the loop copies it afresh for
  // each case.
  d.Name = u"untouched";
  struct Case {
    const char* what;
    int ev;
    TQVTFileInfo file;
    int result;
    const char16_t* name;
  } cases[] = {
      {"all words 0 never match", 3, File(100, {0, 0, 0, 0}), 0, u""},
      {"one stored word matches exactly", 0, File(200, {5, 9, 9, 9}), 1, u"One.Word"},
      {"one stored word never partly", 3, File(200, {6, 9, 9, 9}), 0, u""},
      {"two of four at level 0", 0, File(51200, {1, 0, 255, 4096}), 0, u""},
      {"two of four at level 1", 1, File(51200, {1, 0, 255, 4096}), 2,
       u"Trojan.Abc ( 00000001 00000000 000000FF 00001000 51200)"},
      {"one of four at level 2", 2, File(51200, {1, 0, 0, 0}), 2,
       u"Trojan.Abc ( 00000001 00000000 00000000 00000000 51200)"},
      {"one of four at level 1", 1, File(51200, {1, 0, 0, 0}), 0, u""},
      {"three of four at level 0", 0, File(51200, {1, 7, 255, 0}), 2,
       u"Trojan.Abc ( 00000001 00000007 000000FF 00000000 51200)"},
      {"size outside the signature", 3, File(51201, {1, 7, 255, 9}), 0, u""},
      {"no partial match flag", 3, File(300, {1, 2, 3, 0}), 0, u""},
      {"flagged signature still matches exactly", 0, File(300, {1, 2, 3, 4}), 1, u"Guarded.Sig"},
      {"band 2 grows to cover 400000 bytes", 0, File(400000, {11, 12, 13, 14}), 1, u"Wide.Band"},
      {"a negative size never matches", 3, File(-1, {11, 12, 13, 14}), 0, u""},
  };
  for (const Case& c : cases) {
    av->SetEvLevel(c.ev);
    TVirusDescr got = d;
    EXPECT_EQ(av->CheckFile(c.file, got), c.result) << c.what;
    // On a partial match the name is followed by the four words of the file in hexadecimal and its
    // size. Without a match it is empty, even right after a case that found something.
    EXPECT_EQ(av->VirusName(), String(c.name)) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(got.Name, u"untouched") << c.what;
    }
    EXPECT_FALSE(av->VirusUnregisterDLL());
  }
  // Wide.Band is the only signature here whose SizeMin lies in 2049 to 4096, so the limits of band
  // 2 are its own sizes. They have to reach 500000, or the file of 400000 bytes would never be
  // compared with it.
  EXPECT_EQ(av->Cluster(2).Smax, 500000u);
  EXPECT_EQ(av->Cluster(2).SMin, 3000u);
}

TEST_F(AntivirusTest, OrderOfPartialAndExactMatches) {
  auto av = Load({
      Sig("Partial.First", 1000, 1000, {1, 2, 90, 91}),
      Sig("Exact.Later", 900, 5000, {1, 2, 3, 4}),      // band 1, after the first
      Sig("Partial.Band3", 4200, 4200, {1, 2, 3, 99}),  // band 3
      Sig("Partial.Band2", 2100, 5000, {1, 2, 77, 4}),  // band 2
  });
  // Level 1 lets two equal words count as a partial match.
  av->SetEvLevel(1);
  TVirusDescr d;
  // An exact match found after a partial one answers 1 with the plain name.
  EXPECT_EQ(av->CheckFile(File(1000, {1, 2, 3, 4}), d), 1);
  // Partial.First already matches with words 1 and 2, so the search must go on after a partial
  // match to reach the exact one in the same band.
  EXPECT_EQ(av->VirusName(), u"Exact.Later");
  EXPECT_EQ(d.Name, u"Exact.Later");
  // Two partial matches: the later one in band order is reported.
  EXPECT_EQ(av->CheckFile(File(4200, {1, 2, 3, 5}), d), 2);
  // At size 4200 Exact.Later, Partial.Band2 and Partial.Band3 all match partly, in bands 1, 2 and
  // 3. The last band wins, although Partial.Band2 comes later in the list given to the builder.
  EXPECT_EQ(d.Name, u"Partial.Band3");
  EXPECT_EQ(av->CheckFile(File(2500, {1, 2, 3, 5}), d), 2);
  // Order decides, not the number of equal words: Partial.Band2 has two and still replaces
  // Exact.Later from band 1, which has three.
  EXPECT_EQ(d.Name, u"Partial.Band2");
}

// A band covers 2048 values of SizeMin, and sizes 0 to 2048 go to band 1. So 2049 opens band 2,
// and 127 * 2048 + 1 = 260097 opens band 128, which takes everything above it as well.
TEST_F(AntivirusTest, BandsFollowSizeMin) {
  auto av = Load({
      Sig("B1.Low", 0, 10, {1, 0, 0, 0}),
      Sig("B1.High", 2048, 2048, {1, 0, 0, 0}),
      Sig("B2.Low", 2049, 2049, {1, 0, 0, 0}),
      Sig("B128.Low", 127 * 2048 + 1, 127 * 2048 + 1, {1, 0, 0, 0}),
      Sig("B128.Top", 4294967295u, 4294967295u, {1, 0, 0, 0}),
  });
  EXPECT_EQ(av->Cluster(1).SignCount, 2u);
  EXPECT_EQ(av->Cluster(2).SignCount, 1u);
  EXPECT_EQ(av->Cluster(128).SignCount, 2u);
  EXPECT_EQ(av->Cluster(128).SizeMinMax, 4294967295u);
  // An empty band keeps an inverted range, lowest 4294967295 and highest 0, so no file size falls
  // inside it.
  EXPECT_EQ(av->Cluster(3).SMin, 4294967295u);
  EXPECT_EQ(av->Cluster(3).Smax, 0u);
  EXPECT_EQ(av->SignCount(), 5u);
  EXPECT_EQ(av->PendingSignCount(), 0u);
  TVirusDescr d;
  // All five signatures store the same single word, so only the size can tell them apart.
  EXPECT_EQ(av->CheckFile(File(2049, {1, 0, 0, 0}), d), 1);
  EXPECT_EQ(d.Name, u"B2.Low");
}

TEST_F(AntivirusTest, RecordFormsRoundTrip) {
  // The builder picks the compact forms (same name, prefix plus tail, 16-bit size delta, one
  // size, 16-bit SizeMax, absent words); every field must come back.
  std::vector<SigEntry> sigs = {
      Sig("Trojan.Win32.Agent.a", 70000, 70000, {1, 2, 3, 4}, false, 3),
      Sig("Trojan.Win32.Agent.a", 70100, 90000, {0, 2, 0, 4}),
      Sig("Trojan.Win32.Agent.bcd", 60, 65535, {7, 0, 0, 0}, true),
      Sig("Worm.Win32.X", 5000000, 4294967295u, {0, 0, 0, 9}),
      Sig("", 10, 10, {1, 1, 1, 1}),
      Sig(std::string(255, 'N'), 11, 12, {1, 1, 1, 2}),
  };
  // A flag bit apart from 0x10, the one that forbids partial matches; it has to come through the
  // file unchanged.
  sigs[4].extraFlags = 0x40;
  auto av = Load(sigs);
  std::vector<TVirusDescr> loaded;
  // Loading spreads the signatures over the bands, so they do not come back in source order.
  for (int k = 1; k <= 128; ++k)
    for (const TVirusDescr& d : av->BandSignatures(k)) loaded.push_back(d);
  ASSERT_EQ(loaded.size(), sigs.size());
  for (const SigEntry& s : sigs) {
    // The name alone is not enough to find a record: two signatures are called
    // Trojan.Win32.Agent.a, with SizeMin 70000 and 70100.
    auto it = std::find_if(loaded.begin(), loaded.end(), [&](const TVirusDescr& d) {
      return d.Name == UTF8ToString(s.name) && d.SizeMin == s.sizeMin;
    });
    ASSERT_NE(it, loaded.end()) << s.name;
    EXPECT_EQ(it->SizeMax, s.sizeMax) << s.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(it->Sign[i], s.sign[i]) << s.name;
    EXPECT_EQ(it->Script, s.script);
    EXPECT_EQ((it->ScanFlags & 0x10) != 0, s.noPartial);
    EXPECT_EQ(it->ScanFlags & 0x40, s.extraFlags);
  }
}

// Records written byte by byte, for forms the builder does not choose.
TEST_F(AntivirusTest, HandWrittenRecordForms) {
  TBytes r;
  using qvtdb::Put16;
  using qvtdb::Put32;
  using qvtdb::Put8;
  // 1: whole name "Abc", SizeMin 4294967290, one size, no F2: four words.
  Put8(r, 0x04);
  // A whole name is stored as a length byte and its characters.
  Put8(r, 3);
  qvtdb::PutBytes(r, "Abc");
  Put32(r, 4294967290u);
  for (uint32_t w : {1u, 2u, 3u, 4u}) Put32(r, w);
  // 2: prefix form keeping 10 characters of a 3-character name, tail "Z"; SizeMin as a delta that
  // wraps past 2^32; SizeMax as 16 bits; only Sign[1].
  Put8(r, 0x80 | 0x01 | 0x08);
  Put8(r, 0x02 | 0x04 | 0x10 | 0x20);
  // The length 2 counts the byte that says how many characters to keep and the single tail letter.
  Put8(r, 2);
  // Ten characters are asked for but the previous name has three, so the kept part is cut to Abc
  // and the name becomes AbcZ.
  Put8(r, 10);
  Put8(r, 'Z');
  Put16(r, 10);  // 4294967290 + 10 = 4 (mod 2^32)
  Put16(r, 500);
  Put32(r, 77);
  // 3: prefix form with L 0 (no tail) and K 1: "A"; same size as before via delta 0.
  Put8(r, 0x01 | 0x08 | 0x04);
  Put8(r, 0);
  Put8(r, 1);
  // The delta counts from the wrapped SizeMin of record 2, so this record is for files of exactly
  // 4 bytes.
  Put16(r, 0);
  for (uint32_t w : {5u, 6u, 7u, 8u}) Put32(r, w);
  qvtdb::DbOptions o;
  // The header has to state the number of records, because the bytes are packed here without the
  // encoder that knows it.
  o.recordCount = 3;
  o.date = 46000;
  Save(dir / "main.qvt", qvtdb::PackDatabase(r, o));
  TAntivirus av(Folder());
  ASSERT_TRUE(av.LoadBinDatabase()) << UTF8Encode(av.LastError());
  TVirusDescr d;
  // As a signed number the size is -6, so the file is refused although all four words agree with
  // record 1.
  EXPECT_EQ(av.CheckFile(File(int32_t(4294967290u), {1, 2, 3, 4}), d), 0);  // a negative size
  EXPECT_EQ(av.CheckFile(File(4, {0, 77, 0, 0}), d), 1);
  EXPECT_EQ(d.Name, u"AbcZ");
  EXPECT_EQ(d.SizeMax, 500u);
  EXPECT_EQ(av.CheckFile(File(4, {5, 6, 7, 8}), d), 1);
  EXPECT_EQ(d.Name, u"A");
  EXPECT_EQ(av.SignCount(), 3u);
}

TEST_F(AntivirusTest, FullLoadDatesScriptsAndErrors) {
  SignatureSet main1, daily;
  // Dates are day numbers with the time as a fraction: .5 is noon, and 1.0 / 86400 is one second.
  main1.date = 46000.5;
  main1.sigs = {Sig("Main.Sig", 10, 10, {1, 0, 0, 0}, false, 1)};
  main1.scripts = {{1, "begin\r\n DeleteFile('a');\r\nend."}, {2, "main two"}};
  daily.date = 46000.5 - 1.0 / 86400;  // one second older than the main file: ignored
  daily.sigs = {Sig("Daily.Sig", 10, 10, {2, 0, 0, 0})};
  daily.scripts = {{2, "daily two"}};
  WriteSet(dir / "main.qvt", main1);
  WriteSet(dir / "daily.qvt", daily);
  TAntivirus av(Folder());
  EXPECT_TRUE(av.LoadBinDatabase());
  EXPECT_EQ(av.LastError(), u"");
  // The older daily file is skipped whole: neither its signature nor its text for script 2 is
  // taken.
  EXPECT_EQ(av.SignCount(), 1u);
  EXPECT_EQ(av.MainDBDate(), 46000.5);
  EXPECT_EQ(av.GetCureScript(2), u"main two");
  EXPECT_EQ(av.GetCureScript(1), u"begin\r\n DeleteFile('a');\r\nend.");
  // Script 0 and a number that no file defines both give an empty text.
  EXPECT_EQ(av.GetCureScript(0), u"");
  EXPECT_EQ(av.GetCureScript(9), u"");

  daily.date = main1.date;  // equal date: loaded, and its script replaces the main one
  WriteSet(dir / "daily.qvt", daily);
  EXPECT_TRUE(av.LoadBinDatabase());
  // The second load on the same object starts afresh: one main and one daily signature make 2,
  // where adding to the earlier load would give 3.
  EXPECT_EQ(av.SignCount(), 2u);
  EXPECT_EQ(av.GetCureScript(2), u"daily two");
  // The daily text for script 2 takes the place of the main one, so there are still two scripts.
  EXPECT_EQ(av.CureScrCount(), 2);
  EXPECT_EQ(av.VirBaseDescription(), u"$QVT0954 - 2, $QVT0493 - 0, $QVT0426 - 2, $QVT0071 " +
                                         FormatDateTime(u"dd.mm.yyyy hh:nn", 46000.5));

  // A damaged main file stops the main files after it; the daily file still loads.
  TBytes bad;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildSignatureFile(main1, bad, error));
  bad[21] ^= 1;
  // The whole file gets a name that is listed after the damaged one, which shows that the loader
  // does not go on to it.
  std::rename((dir / "main.qvt").c_str(), (dir / "main1.qvt").c_str());
  Save(dir / "main.qvt", bad);  // listed before main1.qvt
  EXPECT_FALSE(av.LoadBinDatabase());
  EXPECT_EQ(av.LastError(), u"QVT-001 $QVT1109 main.qvt $QVT0721");
  // Only the daily signature is left. With no main file accepted the main date stays 0, so the
  // daily date is not older and the file is taken.
  EXPECT_EQ(av.SignCount(), 1u);
  TVirusDescr d;
  EXPECT_EQ(av.CheckFile(File(10, {2, 0, 0, 0}), d), 1);
  EXPECT_EQ(av.VirusName(), u"Daily.Sig");
  EXPECT_EQ(av.MainDBDate(), 0);
}

TEST_F(AntivirusTest, NoMainFilesAndRefusedFiles) {
  TAntivirus av(Folder());
  // A folder without any database is not an error: the load succeeds with nothing in it.
  EXPECT_TRUE(av.LoadBinDatabase());
  EXPECT_EQ(av.MainDBDate(), 0);
  EXPECT_EQ(av.SignCount(), 0u);

  SignatureSet tooNew;
  tooNew.date = 46010;
  // The file asks for a newer engine than the one running, so it is refused even though its bytes
  // are intact.
  tooNew.minVersion = 5.16;
  tooNew.sigs = {Sig("New.Sig", 10, 10, {1, 0, 0, 0})};
  WriteSet(dir / "main.qvt", tooNew);
  EXPECT_FALSE(av.LoadBinDatabase());
  EXPECT_EQ(av.LastError(), u"QVT-002 $QVT1109 main.qvt $QVT0477");
  EXPECT_EQ(av.GetMaxDbDate(), 46010);  // dates are taken before the version test
  EXPECT_EQ(av.MainDBDate(), 46010);

  // Another magic with a correct checksum: refused without a text.
  TBytes records;
  std::string error;
  // Encoding the records apart from the container lets the header fields be varied while the
  // checksum stays correct.
  ASSERT_TRUE(qvtdb::EncodeSignatures(tooNew, records, error));
  qvtdb::DbOptions o;
  o.magic = "XYZ";
  o.recordCount = 1;
  Save(dir / "main.qvt", qvtdb::PackDatabase(records, o));
  EXPECT_FALSE(av.LoadBinDatabase());
  // The empty text also shows that a load clears the error of the one before it, which was
  // QVT-002.
  EXPECT_EQ(av.LastError(), u"");

  // Any bytes under a database name: damaged.
  Save(dir / "main.qvt", TBytes(100, 0x41));
  EXPECT_FALSE(av.LoadBinDatabase());
  EXPECT_EQ(av.LastError(), u"QVT-001 $QVT1109 main.qvt $QVT0721");

  // Record count 0: loads, no records.
  o.magic = "QVT";
  o.recordCount = 0;
  Save(dir / "main.qvt", qvtdb::PackDatabase({}, o));
  EXPECT_TRUE(av.LoadBinDatabase());
  EXPECT_EQ(av.SignCount(), 0u);
}

TEST_F(AntivirusTest, BodiesShorterThanTheirCountsKeepWhatWasRead) {
  SignatureSet set;
  set.date = 46000;
  set.sigs = {Sig("First.Sig", 10, 10, {1, 0, 0, 0}), Sig("Second.Sig", 20, 20, {2, 0, 0, 0})};
  set.scripts = {{5, "script text"}};
  TBytes records;
  std::string error;
  ASSERT_TRUE(qvtdb::EncodeSignatures(set, records, error));
  struct Case {
    const char* what;
    int32_t count;
    size_t cut;  // bytes removed from the end
  } cases[] = {
      {"count beyond the records", 1000000, 0},
      {"cure script cut", 2, 3},
      {"count negative", -5, 0},
      {"count huge", 0x7FFFFFFF, 0},
  };
  for (const Case& c : cases) {
    qvtdb::DbOptions o;
    o.date = 46000;
    o.recordCount = c.count;
    // The bytes are cut before packing, so the container and its checksum are correct and only the
    // content ends too early. That is why these files get as far as the record reader.
    TBytes body(records.begin(), records.end() - std::ptrdiff_t(c.cut));
    Save(dir / "main.qvt", qvtdb::PackDatabase(body, o));
    // A whole main file listed after the damaged one still loads.
    SignatureSet later;
    later.date = 46000;
    later.sigs = {Sig("Later.Sig", 30, 30, {3, 0, 0, 0})};
    WriteSet(dir / "main9.qvt", later);
    TAntivirus av(Folder());
    // Unlike a wrong checksum, a body that ends early does not fail the load or stop the next main
    // file; it only leaves the error text.
    EXPECT_TRUE(av.LoadBinDatabase()) << c.what;
    EXPECT_EQ(av.LastError(), u"QVT-001 $QVT1109 main.qvt $QVT0721") << c.what;
    EXPECT_EQ(av.MainDBDate(), 46000) << c.what;
    TVirusDescr d;
    EXPECT_EQ(av.CheckFile(File(30, {3, 0, 0, 0}), d), 1) << c.what;
    if (c.count > 0) {
      // First.Sig, Second.Sig and Later.Sig make 3. This is a lower bound, because with a count
      // above 2 the reader runs on into the script bytes and may take further entries from them.
      EXPECT_GE(av.SignCount(), 3u) << c.what;  // what was read stays
      EXPECT_EQ(av.CheckFile(File(20, {2, 0, 0, 0}), d), 1) << c.what;
    }
  }
}

TEST_F(AntivirusTest, NeuralProfiles) {
  std::vector<qvtdb::NeuralProfile> profiles = {{"KeyLogger.Profile", "a=1\r\nb=2"},
                                                {"Other", "x"}};
  TBytes file;
  std::string error;
  ASSERT_TRUE(qvtdb::BuildNeuralFile(profiles, 46000, file, error));
  Save(dir / "neural.qvt", file);
  TAntivirus av(Folder());
  EXPECT_TRUE(av.LoadBinDatabase());
  EXPECT_EQ(av.NNCount(), 2);
  // The lookup ignores letter case and the spaces around the name.
  EXPECT_EQ(av.GetNeuroProfile(u"  keylogger.PROFILE "), u"a=1\r\nb=2");
  EXPECT_EQ(av.GetNeuroProfile(u"missing"), u"");

  file.resize(file.size() - 2);  // damaged: the load answers false, the full load is unchanged
  Save(dir / "neural.qvt", file);
  EXPECT_TRUE(av.LoadBinDatabase());
  // The two profiles of the previous load are gone too, so a damaged file does not leave old ones
  // in use.
  EXPECT_EQ(av.NNCount(), 0);
}

// The word index must answer exactly as walking every band and member in order does.
int Reference(const std::vector<TVirusDescr>& bandOrder, const TQVTFileInfo& fi, int ev,
              String& name) {
  int result = 0;
  name.clear();
  for (const TVirusDescr& d : bandOrder) {
    // The negative size is tested first: converted to unsigned, -1 would become 4294967295 and fit
    // a signature with no upper limit. Both ends of the size range belong to it.
    if (fi.Size < 0 || d.SizeMin > uint32_t(fi.Size) || uint32_t(fi.Size) > d.SizeMax) continue;
    int k = 0, j = 0;
    // Here k counts the words the signature stores and j those equal to the file's. A stored 0 is
    // skipped even when the file's word is 0.
    for (int i = 0; i < 4; ++i)
      if (d.Sign[i]) ++k, j += d.Sign[i] == fi.Sign[i];
    if (k > 0 && j == k) {
      name = d.Name;
      // An exact match ends the walk and replaces the name of any partial match found before it.
      return 1;
    }
    // A later partial match overwrites an earlier one, so the last in band order is returned.
    // Level 3 brings the limit down to 0, and j > 0 still asks for one equal word.
    if (k > 0 && j > 0 && j < k && j >= 3 - ev && !(d.ScanFlags & 0x10)) result = 2, name = d.Name;
  }
  return result;
}

TEST_F(AntivirusTest, IndexAgreesWithTheBandWalk) {
  // A fixed seed makes every run use the same sequence, so the case number printed on failure can
  // be reproduced.
  std::mt19937 rng(12345);
  auto word = [&] {
    return uint32_t(rng() % 4 == 0 ? 0 : 1 + rng() % 6);
  };  // few values: many shared words
  std::vector<SigEntry> sigs;
  for (int i = 0; i < 3000; ++i) {
    // About a third of the ranges are up to 400000 bytes wide and reach far beyond their own band;
    // the others span fewer than 50 bytes.
    uint32_t smin = rng() % 300000, smax = smin + (rng() % 3 == 0 ? rng() % 400000 : rng() % 50);
    sigs.push_back(
        Sig("S" + std::to_string(i), smin, smax, {word(), word(), word(), word()}, rng() % 5 == 0));
  }
  auto av = Load(sigs);
  // The reference walks the signatures as loaded, not as generated, because the order decides
  // which partial match is reported.
  std::vector<TVirusDescr> bandOrder;
  for (int k = 1; k <= 128; ++k)
    for (const TVirusDescr& d : av->BandSignatures(k)) bandOrder.push_back(d);
  int found[3] = {0, 0, 0};
  for (int t = 0; t < 4000; ++t) {
    const TVirusDescr& base = bandOrder[rng() % bandOrder.size()];
    // The offset of 0 to 59 can pass the end of a narrow range, so sizes just outside a signature
    // are tried too.
    int32_t size = int32_t(base.SizeMin + rng() % 60);
    TQVTFileInfo fi = File(size, {word(), word(), word(), word()});
    // Random words seldom agree in all positions, so every third file copies a signature's words
    // to make exact matches common.
    if (t % 3 == 0) std::copy(base.Sign, base.Sign + 4, fi.Sign);
    int ev = int(rng() % 4);
    av->SetEvLevel(ev);
    String want;
    int expected = Reference(bandOrder, fi, ev, want);
    TVirusDescr d;
    int got = av->CheckFile(fi, d);
    ASSERT_EQ(got, expected) << t;
    if (got == 1) {
      ASSERT_EQ(av->VirusName(), want) << t;
    }
    if (got == 2) {
      // Partial matches are compared through the descriptor, since VirusName adds the file's words
      // and size to the name.
      ASSERT_EQ(d.Name, want) << t;
    }
    ++found[got];
  }
  // Guards the test itself: agreement would mean little if nearly all lookups had found nothing.
  EXPECT_GT(found[1], 100);
  EXPECT_GT(found[2], 100);
}

}  // namespace
