/*
 * Walks the packed bytes once from left to right, copying ordinary bytes and putting longer text
 * in place of the codes. Operands sit right after their code, so each step must pass over the code
 * and its operands together, or an operand would be taken for a code. The GUID formatter also
 * works on its own for callers that hold raw bytes.
 */
#include "core/zPackedText.h"

#include "core/zQVTKeys.h"

static void AppendHex(AnsiString& out, uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

AnsiString GuidBytesToText(const AnsiString& bytes) {
  if (bytes.size() < 16) return AnsiString();
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The first three GUID fields are stored little-endian, so their bytes are taken backwards: 00
  // 01 02 03 prints as 03020100. An entry of -1 stands for a hyphen.
  static const int kOrder[16] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11};
  AnsiString out;
  out.reserve(36);
  for (int i : kOrder) {
    if (i < 0)
      out += '-';
    else
      AppendHex(out, b[i]);
  }
  for (int i = 12; i < 16; ++i) AppendHex(out, b[i]);
  return out;
}

AnsiString ExpandPackedString(const AnsiString& packed) {
  AnsiString out;
  out.reserve(packed.size() * 2);
  const size_t n = packed.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = uint8_t(packed[i]);
    switch (c) {
      case 1: {
        if (i + 1 >= n) return out;  // index missing
        uint8_t idx = uint8_t(packed[i + 1]);
        if (idx < qvtkeys::kPackedDictSize) out += qvtkeys::kPackedDict[idx];
        i += 2;
        break;
      }
      case 2:
        out += "\r\n";
        ++i;
        break;
      case 3:
        out += "('";
        ++i;
        break;
      case 4:
        out += "')";
        ++i;
        break;
      case 5: {
        if (i + 2 >= n) return out;  // index or count missing
        uint8_t idx = uint8_t(packed[i + 1]);
        uint8_t count = uint8_t(packed[i + 2]);
        if (idx < qvtkeys::kPackedDictSize) out += qvtkeys::kPackedDict[idx].substr(0, count);
        i += 3;
        break;
      }
      case 6:
        if (n - i - 1 < 16) return out;  // fewer than 16 bytes: nothing, the rest is consumed
        out += GuidBytesToText(packed.substr(i + 1, 16));
        i += 17;
        break;
      default:
        out += char(c);
        ++i;
    }
  }
  return out;
}
