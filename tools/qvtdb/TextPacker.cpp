/*
 * Shortens 8-bit text by replacing stretches of it with control bytes 1 to 6, in one greedy pass
 * from left to right. At each position PackText tries a CR LF pair, an upper-case GUID, the best
 * dictionary match and two quote pairs in that order, and copies the byte when none fits. Those
 * six codes mark replacements in the output, so the input may not hold them.
 */
#include "tools/qvtdb/TextPacker.h"

#include "core/zQVTKeys.h"

namespace qvtdb {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // only upper case: the expander writes upper case
}

// An upper-case GUID text of 36 characters at text[i]: its 16 bytes in memory layout.
bool GuidAt(const std::string& text, size_t i, std::string& bytes) {
  if (text.size() - i < 36) return false;
  static const int kDash[4] = {8, 13, 18, 23};
  for (int d : kDash)
    if (text[i + size_t(d)] != '-') return false;
  std::string hex;
  for (size_t k = 0; k < 36; ++k) {
    char c = text[i + k];
    if (c == '-') {
      if (k != 8 && k != 13 && k != 18 && k != 23) return false;
      continue;
    }
    if (HexValue(c) < 0) return false;
    hex += c;
  }
  unsigned char b[16];
  for (int k = 0; k < 16; ++k)
    b[k] = (unsigned char)(HexValue(hex[size_t(2 * k)]) * 16 + HexValue(hex[size_t(2 * k + 1)]));
  // Text order: bytes 3 2 1 0, 5 4, 7 6, 8 9, 10..15.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // For example 00112233-4455-6677-8899-AABBCCDDEEFF is stored as 33 22 11 00 55 44 77 66 88 99,
  // then AA to FF in text order.
  bytes.assign(16, '\0');
  for (int k = 0; k < 16; ++k) bytes[size_t(kOrder[k])] = char(b[k]);
  return true;
}

}  // namespace

bool PackText(const std::string& plain, std::string& packed, std::string& error) {
  packed.clear();
  const size_t n = plain.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = (unsigned char)plain[i];
    if (c >= 1 && c <= 6) {
      error = "the text holds the byte " + std::to_string(c) + ", which packed text cannot carry";
      return false;
    }
    std::string guid;
    if (c == '\r' && i + 1 < n && plain[i + 1] == '\n') {
      packed += '\x02';
      i += 2;
      continue;
    }
    if (GuidAt(plain, i, guid)) {
      packed += '\x06';
      packed += guid;
      i += 36;
      continue;
    }
    // The dictionary word (code 1) or word prefix (code 5) that saves the most.
    int best = -1, bestCount = 0, bestSaving = 0;
    bool bestWhole = false;
    for (int w = 0; w < qvtkeys::kPackedDictSize; ++w) {
      std::string_view word = qvtkeys::kPackedDict[size_t(w)];
      size_t m = 0;
      while (m < word.size() && i + m < n && plain[i + m] == word[m]) ++m;
      if (m == word.size()) {
        // A whole word costs two bytes, the code and the index, so a word of 5 saves 3. A prefix
        // also stores its length and needs 6 characters to save as much. The strict comparison
        // keeps the lower index on a tie.
        int saving = int(m) - 2;
        if (saving > bestSaving)
          best = w, bestCount = int(m), bestSaving = saving, bestWhole = true;
      } else if (m > 3) {
        int saving = int(m) - 3;
        if (saving > bestSaving)
          best = w, bestCount = int(m), bestSaving = saving, bestWhole = false;
      }
    }
    if (best >= 0) {
      packed += bestWhole ? '\x01' : '\x05';
      packed += char(best);
      if (!bestWhole) packed += char(bestCount);
      i += size_t(bestCount);
      continue;
    }
    // A dictionary match saves at least the one byte this pair does, so trying it first loses
    // nothing here.
    if (c == '(' && i + 1 < n && plain[i + 1] == '\'') {
      packed += '\x03';
      i += 2;
      continue;
    }
    if (c == '\'' && i + 1 < n && plain[i + 1] == ')') {
      packed += '\x04';
      i += 2;
      continue;
    }
    packed += char(c);
    ++i;
  }
  return true;
}

}  // namespace qvtdb
