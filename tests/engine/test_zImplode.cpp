#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/zImplode.h"
#include "rtl/Classes.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

using testsupport::Implode;

std::string Explode(const std::string& packed, size_t size, Word flags) {
  TBytesStream in(TBytes(packed.begin(), packed.end()));
  TMemoryStream out;
  ::Explode(in, Int64(packed.size()), out, Int64(size), flags);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

std::string Inputs(int which) {
  std::mt19937 rng(static_cast<unsigned>(which));
  switch (which) {
    case 0:
      return "abcabcabcabcabcabc hello hello hello";
    case 1:
      return std::string(5000, '\0');  // lengths past 63 take the 8 extra bits
    case 2: {
      std::string s(3000, '\0');
      for (auto& c : s) c = char(rng());
      return s;
    }
    default: {
      std::string s;  // longer than both dictionaries, repeats far back
      for (int i = 0; s.size() < 30000; ++i) s += "line " + std::to_string(i % 700) + "\n";
      return s;
    }
  }
}

const Word kFlagSets[] = {0, testsupport::kImplode8K, testsupport::kImplodeLiterals,
                          testsupport::kImplode8K | testsupport::kImplodeLiterals};

TEST(Implode, EveryFormRoundTrips) {
  for (Word flags : kFlagSets)
    for (int which = 0; which < 4; ++which) {
      SCOPED_TRACE("flags " + std::to_string(flags) + " input " + std::to_string(which));
      const std::string data = Inputs(which);
      EXPECT_EQ(Explode(Implode(data, flags), data.size(), flags), data);
    }
}

// The encoder of the tests against a reader that is not ours: what 7z (or unzip) unpacks from its
// ZIP is the input, so the round trip above checks the decoder against the format.
TEST(Implode, AnotherReaderAgreesWithTheTestEncoder) {
  const bool have7z = std::system("7z > /dev/null 2>&1") == 0;
  const bool haveUnzip = std::system("unzip -v > /dev/null 2>&1") == 0;
  if (!have7z && !haveUnzip) GTEST_SKIP() << "neither 7z nor unzip is installed";
  testsupport::TempDir dir;
  for (Word flags : kFlagSets) {
    const std::string data = Inputs(3);
    const std::string zip =
        testsupport::ZipOfPacked({{"m.txt", data, 6, flags, Implode(data, flags)}});
    const std::string path = dir / ("f" + std::to_string(flags) + ".zip");
    std::ofstream(path, std::ios::binary) << zip;
    const std::string out = dir / "out.bin";
    const std::string cmd = have7z ? "7z x -so '" + path + "' > '" + out + "' 2>/dev/null"
                                   : "unzip -p '" + path + "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << flags;
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), data) << flags;
  }
}

// Streams written out by hand (7z and unzip unpack the same bytes from them): two trees of 64
// six-bit codes (the code of value v is 63 - v, sent from its high bit), a 4 KiB dictionary.
TEST(Implode, HandMadeStreams) {
  const std::string trees = std::string("\x03\xF5\xF5\xF5\xF5\x03\xF5\xF5\xF5\xF5", 10);
  // Literals "ab" (1 bit + 8 bits each), then a match of length 5 at distance 2: 0, low distance
  // bits 000001, distance code 111111 (value 0), length code 111100 (value 3 = 5 - 2).
  const std::string abab = trees + std::string("\xC3\x8A\x09\xFE\x07", 5);
  EXPECT_EQ(Explode(abab, 7, 0), "abababa");
  // Output stops at the unpacked size, even inside a match.
  EXPECT_EQ(Explode(abab, 4, 0), "abab");
  // A match reaching before the first byte reads zeros.
  const std::string zeros = trees + std::string("\x80\xFF\x01", 3);  // distance 1, length 5
  EXPECT_EQ(Explode(zeros, 5, 0), std::string(5, '\0'));
}

TEST(Implode, DamagedStreamsEndWithAnError) {
  const std::string good = Implode(Inputs(3), 0);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"a tree of 65 values", std::string("\x04\xF5\xF5\xF5\xF5\x00", 6) + good.substr(10)},
      {"a tree of 63 values", std::string("\x03\xF5\xF5\xF5\xE5", 5) + good.substr(5)},
      {"overlapping codes", std::string("\x01\x30\xF5", 3) + good.substr(5)},  // 4 one-bit codes
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW(Explode(stream, Inputs(3).size(), 0), EImplodeError);
  }
}

}  // namespace
