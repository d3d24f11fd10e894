/*
 * Generates sample files from a line-based description and writes them to a folder. BuildSamples
 * picks a generator from the first word of each line and passes on size, seed and flags. The
 * generated contents depend on these inputs alone, through a small seeded number generator, so a
 * changed constant or order of draws changes the files and any signatures made from them.
 */
#include "tools/qvtdb/Samples.h"

#include <filesystem>

#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/SignatureDb.h"

namespace qvtdb {

TBytes AntivirusTestFile() {
  static const uint8_t kMasked[68] = {
      0x02, 0x6F, 0x15, 0x7B, 0x0A, 0x7F, 0x1A, 0x1B, 0x0A, 0x01, 0x6E, 0x06, 0x0A, 0x00,
      0x02, 0x6F, 0x6E, 0x72, 0x0A, 0x04, 0x73, 0x6D, 0x19, 0x19, 0x73, 0x6D, 0x27, 0x7E,
      0x1F, 0x13, 0x19, 0x1B, 0x08, 0x77, 0x09, 0x0E, 0x1B, 0x14, 0x1E, 0x1B, 0x08, 0x1E,
      0x77, 0x1B, 0x14, 0x0E, 0x13, 0x0C, 0x13, 0x08, 0x0F, 0x09, 0x77, 0x0E, 0x1F, 0x09,
      0x0E, 0x77, 0x1C, 0x13, 0x16, 0x1F, 0x7B, 0x7E, 0x12, 0x71, 0x12, 0x70};
  TBytes out(68);
  // Being volatile, the key must be read at run time; otherwise the compiler could work out the
  // result in advance and store the plain bytes in the program.
  volatile uint8_t key = 0x5A;
  for (size_t i = 0; i < 68; ++i) out[i] = uint8_t(kMasked[i] ^ key);
  return out;
}

namespace {

// A 32-bit xorshift generator. A state of 0 would stay 0 for good, so seed 0 is replaced by a
// fixed value. Seed 1 gives 0x2001 after the first step, is unchanged by the second and returns
// 0x42021.
struct XorShift {
  uint32_t s;
  explicit XorShift(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

void Put16At(TBytes& b, size_t off, uint16_t v) { PutLE16(b.data() + off, v); }
void Put32At(TBytes& b, size_t off, uint32_t v) { PutLE32(b.data() + off, v); }

// Lays out headers in the first 0x200 bytes, one section of 0x400 bytes after them, and the rest
// as overlay. A size below 0x600 is raised to it, so the result can be longer than asked for, and
// the header writes stay inside the buffer.
TBytes MiniPE(uint32_t size, XorShift& rng, bool dll, bool is64) {
  const uint32_t lfanew = 0x80, fileAlign = 0x200, rawPtr = 0x200, rawSize = 0x400;
  if (size < rawPtr + rawSize) size = rawPtr + rawSize;
  TBytes b(size, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32At(b, 60, lfanew);
  b[lfanew] = 'P', b[lfanew + 1] = 'E';
  size_t fh = lfanew + 4;
  Put16At(b, fh, is64 ? 0x8664 : 0x14C);
  Put16At(b, fh + 2, 1);  // one section
  uint16_t optSize = is64 ? 240 : 224;
  Put16At(b, fh + 16, optSize);
  // Executable image for a 32-bit machine, plus the DLL and large-address flags when wanted: a
  // 64-bit DLL gets 0x2122.
  Put16At(b, fh + 18, uint16_t(0x0102 | (dll ? 0x2000 : 0) | (is64 ? 0x20 : 0)));
  size_t oh = fh + 20;
  Put16At(b, oh, is64 ? 0x20B : 0x10B);
  // The section is mapped at 0x1000, so this address lies 0x10 bytes into it, at file offset
  // 0x210.
  Put32At(b, oh + 16, 0x1010);  // entry point
  Put32At(b, oh + 32, 0x1000);  // section alignment
  Put32At(b, oh + 36, fileAlign);
  Put32At(b, oh + 56, 0x2000);  // size of image
  Put32At(b, oh + 60, rawPtr);  // size of headers
  // The section header follows the optional header, whose size depends on the format: 0x178 for
  // 32-bit, 0x188 for 64-bit. Either way its 40 bytes end before 0x200.
  size_t sh = oh + optSize;
  const char name[8] = {'.', 't', 'e', 'x', 't', 0, 0, 0};
  for (int i = 0; i < 8; ++i) b[sh + size_t(i)] = uint8_t(name[i]);
  Put32At(b, sh + 8, rawSize);
  Put32At(b, sh + 12, 0x1000);
  Put32At(b, sh + 16, rawSize);
  Put32At(b, sh + 20, rawPtr);
  Put32At(b, sh + 36, 0x60000020);
  for (uint32_t i = rawPtr; i < size; ++i) b[i] = uint8_t(rng.Next() >> 24);
  return b;
}

}  // namespace

TBytes GeneratedSample(const std::string& kind, uint32_t size, uint32_t seed, bool dll, bool is64) {
  XorShift rng(seed);
  if (kind == "pe") return MiniPE(size, rng, dll, is64);
  TBytes b(size);
  if (kind == "text") {
    static const char kChars[] =
        "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=();.,'";
    // The size is reduced by one to leave out the terminating zero of the literal.
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(kChars[rng.Next() % (sizeof kChars - 1)]);
    // Each line is 70 characters plus CR LF, so breaks fall at 70, 142 and so on. The condition
    // keeps a pair from running past the end.
    for (uint32_t i = 70; i + 1 < size; i += 72) b[i] = '\r', b[i + 1] = '\n';
    return b;
  }
  for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(rng.Next() >> 24);
  // The marker overwrites bytes already drawn, so the rest equals the "random" file of the same
  // size and seed.
  if (kind == "mz" && size >= 2) b[0] = 'M', b[1] = 'Z';
  return b;
}

bool BuildSamples(const std::string& sourcePath, const std::string& outDir, std::string& error) {
  std::vector<SourceLine> lines;
  if (!ReadSourceLines(sourcePath, lines, error)) return false;
  for (const SourceLine& l : lines) {
    const auto& w = l.words;
    std::string where = sourcePath + ":" + std::to_string(l.number) + ": ";
    // The name is joined to outDir below, so separators and ".." are refused here.
    if (w.size() < 2 || w[1].find('/') != std::string::npos ||
        w[1].find('\\') != std::string::npos || w[1] == "..") {
      error = where + "a sample needs a kind and a plain file name";
      return false;
    }
    TBytes data;
    if (w[0] == "eicar") {
      data = AntivirusTestFile();
    } else if ((w[0] == "random" || w[0] == "mz" || w[0] == "text" || w[0] == "pe") &&
               w.size() >= 4) {
      uint32_t size = 0, seed = 0;
      try {
        size = uint32_t(std::stoul(w[2]));
        seed = uint32_t(std::stoul(w[3]));
      } catch (...) {
        error = where + "bad size or seed";
        return false;
      }
      bool dll = false, is64 = false;
      for (size_t i = 4; i < w.size(); ++i) {
        if (w[i] == "dll")
          dll = true;
        else if (w[i] == "64")
          is64 = true;
      }
      data = GeneratedSample(w[0], size, seed, dll, is64);
    } else {
      error = where + "cannot read this line";
      return false;
    }
    // Files are written as the lines are read; those written before a bad line stay in place.
    if (!WriteOutput((std::filesystem::path(outDir) / w[1]).string(), data, error)) return false;
  }
  return true;
}

}  // namespace qvtdb
