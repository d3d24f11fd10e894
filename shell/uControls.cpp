#include "shell/uControls.h"

#include <algorithm>

namespace {

constexpr size_t kLogBlock = 64 * 1024;

// UTF-16 code units as UTF-8; a surrogate that is not part of a pair is written as its own
// three bytes, so that the text comes back as it was.
void AppendUtf8(std::string& out, const String& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[++i]) - 0xDC00);
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
}

// The inverse of AppendUtf8 (its own output only).
String FromUtf8(const char* p, size_t n) {
  String out;
  out.reserve(n);
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n;) {
    const uint32_t c = b[i];
    if (c < 0x80) {
      out += char16_t(c);
      i += 1;
    } else if (c < 0xE0) {
      out += char16_t(((c & 0x1F) << 6) | (b[i + 1] & 0x3F));
      i += 2;
    } else if (c < 0xF0) {
      out += char16_t(((c & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F));
      i += 3;
    } else {
      const uint32_t v = ((c & 0x07) << 18) | ((b[i + 1] & 0x3F) << 12) | ((b[i + 2] & 0x3F) << 6) |
                         (b[i + 3] & 0x3F);
      out += char16_t(0xD800 + ((v - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
      i += 4;
    }
  }
  return out;
}

}  // namespace

TLogLine TLogLines::operator[](size_t AIndex) const {
  const Entry& e = FEntries[AIndex];
  return {FromUtf8(FBlocks[e.Block].data() + e.Offset, e.Size), e.Color};
}

void TLogLines::push_back(const TLogLine& ALine) {
  // A line goes into the last block while it fits there; a line longer than a block gets a block
  // of its own.
  std::string text;
  AppendUtf8(text, ALine.Text);
  if (FBlocks.empty() || FBlocks.back().size() + text.size() > kLogBlock) {
    FBlocks.emplace_back();
    FBlocks.back().reserve(std::max(kLogBlock, text.size()));
  }
  std::string& block = FBlocks.back();
  FEntries.push_back(
      {uint32_t(FBlocks.size() - 1), uint32_t(block.size()), uint32_t(text.size()), ALine.Color});
  block += text;
}

void TLogLines::clear() {
  FBlocks.clear();
  FEntries.clear();
}
