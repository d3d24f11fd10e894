/*
 * Builds the archive in memory as one byte string, putting a checksum in front of each header it
 * composes and each member's bytes unchanged behind its header.
 */
#include "support/RarWriter.h"

#include <zlib.h>

#include <cstdint>

namespace testsupport {

std::string Rar4Stored(const std::vector<std::pair<std::string, std::string>>& m) {
  auto le = [](std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto block = [&](const std::string& body) {  // body from HEAD_TYPE on
    std::string b;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    // Body lacks these two checksum bytes, yet the sizes written into the headers count them: 13
    // is 2 plus 11 bytes of body.
    le(b, uint32_t(crc & 0xFFFF), 2);
    return b + body;
  };
  // The explicit length keeps the closing zero byte.
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string mainHead("\x73", 1);
  le(mainHead, 0, 2);
  le(mainHead, 13, 2);
  le(mainHead, 0, 6);
  out += block(mainHead);
  for (const auto& [name, data] : m) {
    std::string h("\x74", 1);
    le(h, 0x8000, 2);
    // 32 fixed bytes plus the name, so "a.txt" gives 37.
    le(h, uint32_t(32 + name.size()), 2);
    le(h, uint32_t(data.size()), 4);
    le(h, uint32_t(data.size()), 4);
    h.push_back(0);
    le(h, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))), 4);
    le(h, 0x5A000000, 4);
    h.push_back(20);
    h.push_back(0x30);
    le(h, uint32_t(name.size()), 2);
    le(h, 0x20, 4);
    out += block(h + name) + data;
  }
  return out + std::string("\xc4\x3d\x7b\x00\x40\x07\x00", 7);
}

}  // namespace testsupport
