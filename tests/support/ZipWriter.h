#pragma once
// ZIP files written byte by byte for the tests: members whose bytes are already packed by any
// method (so that methods no tool here writes can be tested), and an Implode encoder of the
// plainest forms the method allows.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Bits into bytes, least significant bit first (the order of deflate and implode streams).
class BitWriter {
 public:
  // n bits of v, least significant first (extra bits, raw values).
  void Bits(uint32_t v, int n);
  // n bits of v, most significant first (how Huffman and Shannon-Fano codes are sent).
  void Code(uint32_t v, int n);
  // Zero bits up to the next byte.
  void Align();
  std::string Done();

 private:
  void Bit(uint32_t b);
  std::string out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

struct ZipMember {
  std::string name;
  std::string data;  // the unpacked bytes (for the CRC and the unpacked size)
  uint16_t method = 0;
  uint16_t flags = 0;    // general-purpose flags
  std::string packed{};  // the bytes as stored; for method 0 the data itself when empty
};

// Local headers, member bytes, central directory and end record; sizes and CRCs from the member.
std::string ZipOfPacked(const std::vector<ZipMember>& members);

// Implode flags: 8 KiB dictionary (else 4 KiB); a literal tree (three trees, else two).
constexpr uint16_t kImplode8K = 0x02;
constexpr uint16_t kImplodeLiterals = 0x04;

// Implodes data: every tree has one code length for all its values (6 bits for lengths and
// distances, 8 bits for literals), matches found greedily.
std::string Implode(const std::string& data, uint16_t flags);

}  // namespace testsupport
