// Writes the seeds of the "hive" and "hivelog" fuzz targets (tests/fuzz/corpus/hive, hivelog)
// with the tests' own hive writer and the system's hive backend. Built and run by hand:
//   g++ -std=c++17 -I. -Itests tests/fuzz/seed-src/hive/make_hive_seeds.cpp \
//     tests/support/HiveWriter.cpp -Lbuild/platform -Lbuild/rtl -lplatform -lrtl -lhivex \
//     -o /tmp/make_hive_seeds && /tmp/make_hive_seeds tests/fuzz/corpus
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/RegHive.h"
#include "platform/RegHiveLog.h"
#include "platform/WinReg.h"
#include "support/HiveWriter.h"

using testsupport::Bytes;

namespace {

// One change of the work hive, committed; answers the hive's bytes afterwards.
Bytes Step(const std::string& work, const char16_t* key, bool values) {
  String msg;
  auto hive = platform::OpenHiveFile(work, msg);
  win::DWORD err = 0;
  auto k = hive->AddChild(hive->Root(), key, err);
  if (values) {
    hive->SetValue(k, {u"text", win::REG_SZ, {'a', 0, 'b', 0, 0, 0}});
    hive->SetValue(k, {u"", 0x12345678, {1, 2, 3}});
    hive->SetValue(k, {u"big", win::REG_BINARY, Bytes(5000, 0x5A)});
  }
  hive->Flush();
  hive.reset();
  std::remove((work + ".qvtbak").c_str());
  return testsupport::ReadBytes(work);
}

Bytes Pack(const Bytes& hive, const Bytes& log1, const Bytes& log2) {
  Bytes out(8);
  PutLE32(&out[0], uint32_t(hive.size()));
  PutLE32(&out[4], uint32_t(log1.size()));
  out.insert(out.end(), hive.begin(), hive.end());
  out.insert(out.end(), log1.begin(), log1.end());
  out.insert(out.end(), log2.begin(), log2.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string corpus = argv[1], work = "/tmp/qvt-seed-hive";
  mkdir((corpus + "/hive").c_str(), 0755);
  mkdir((corpus + "/hivelog").c_str(), 0755);
  testsupport::WriteEmptyHive(work);
  Bytes empty = testsupport::ReadBytes(work);
  Bytes a = Step(work, u"Before", false);
  Bytes b = Step(work, u"One", true);
  Bytes c = Step(work, u"Two", false);
  uint32_t n = GetLE32(&a[platform::kRegfSecondarySeq]);
  Bytes dirty = a;
  testsupport::SetHiveSequence(dirty, n + 1, n);
  testsupport::WriteBytes(corpus + "/hive/empty.hiv", empty);
  testsupport::WriteBytes(corpus + "/hive/values.hiv", c);
  testsupport::WriteBytes(corpus + "/hive/dirty.hiv", dirty);
  testsupport::WriteLoopedHive(corpus + "/hive/looped.hiv");
  using testsupport::MakeHiveLogEntry;
  testsupport::WriteBytes(corpus + "/hivelog/old.bin",
                          Pack(dirty, testsupport::MakeOldHiveLog(a, c, n + 1), {}));
  testsupport::WriteBytes(
      corpus + "/hivelog/new.bin",
      Pack(dirty, testsupport::MakeNewHiveLog(b, n, {MakeHiveLogEntry(a, b, n)}),
           testsupport::MakeNewHiveLog(c, n + 1, {MakeHiveLogEntry(b, c, n + 1)})));
  std::remove(work.c_str());
  return 0;
}
