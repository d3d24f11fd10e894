/*
 * Converts text between UTF-16 and UTF-8, and doubles to and from little-endian bytes. UTF8Encode
 * is AppendUTF8 into an empty string; UTF8ToString goes the other way, and in both directions a
 * malformed sequence becomes U+FFFD instead of raising an error. Exception uses the encoder to
 * hold a UTF-8 copy of its message for what(), and ExceptionMessage brings the text of other
 * exceptions back to UTF-16.
 */
#include "rtl/RtlTypes.h"

#include <cstring>

std::string UTF8Encode(StringView s) {
  std::string out;
  AppendUTF8(out, s);
  return out;
}

void AppendUTF8(std::string& out, StringView s) {
  out.reserve(out.size() + s.size());
  size_t i = 0;
  while (i < s.size()) {
    // A run of ASCII, told four characters at a time, is narrowed in one loop.
    size_t run = i;
    for (uint64_t w; run + 4 <= s.size(); run += 4) {
      std::memcpy(&w, s.data() + run, sizeof w);
      // The mask covers the bits above 0x7F in all four units, so one test finds a non-ASCII unit.
      if (w & 0xFF80FF80FF80FF80ull) break;
    }
    while (run < s.size() && s[run] < 0x80) ++run;
    if (run > i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      char* dst = out.data() + at;
      for (size_t k = i; k < run; ++k) *dst++ = char(s[k]);
      i = run;
      if (i == s.size()) break;
    }
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate cannot be written as UTF-8
    }
    ++i;
    if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
}

String UTF8ToString(std::string_view s) {
  String out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b, extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, extra = 3;
    } else {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (uint8_t(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    }
    // The least value for each length rejects overlong forms: C0 80 decodes to 0, below 0x80. Just
    // one byte is then skipped, so the 80 yields a second U+FFFD.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

// Message is declared before utf8_ and so is initialised first; encoding the parameter here would
// read a moved-from string.
Exception::Exception(String message) : Message(std::move(message)), utf8_(UTF8Encode(Message)) {}

String ExceptionMessage(const std::exception& e) {
  if (const auto* x = dynamic_cast<const Exception*>(&e)) return x->Message;
  return UTF8ToString(e.what());
}

double GetLEDouble(const uint8_t* p) {
  uint64_t bits = GetLE64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void PutLEDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutLE64(p, bits);
}
