/*
 * Turns sample files or ready-made sums into the packed clean-file list. A file is reduced to its
 * size and a position-weighted byte sum, from memory or from disk with the same result. The source
 * parser collects such entries line by line, and the builder sorts them, drops duplicates, stores
 * sizes as differences and hands the records to PackDatabase. The sort has to come first, because
 * both the duplicate removal and the differences rely on it.
 */
#include "tools/qvtdb/CleanFileDb.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/zFileSignCheck.h"
#include "tools/qvtdb/DbWriter.h"

namespace qvtdb {

// Positions count from 1, so the bytes "AB" give 65 * 1 + 66 * 2 = 197. Empty data gives size 0
// and sum 0.
CleanFileEntry CleanFileSignOf(const TBytes& data) {
  CleanFileEntry e;
  e.size = uint32_t(data.size());
  uint32_t pos = 1;
  for (uint8_t b : data) e.crc += uint32_t(b) * pos++;
  return e;
}

// Reads in pieces of 64 KiB while pos runs on across them, so the sum does not depend on where a
// piece ends. The entry is filled during the reading and is meaningful only when the result is
// true.
bool CleanFileSignOf(const std::string& path, CleanFileEntry& entry) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  entry = CleanFileEntry();
  std::vector<char> buf(1 << 16);
  uint64_t total = 0;
  uint32_t pos = 1;
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes are in
    // the buffer. They are counted here, before the loop tests the stream again.
    const std::streamsize got = in.gcount();
    // The cast to uint8_t matters where char is signed: 0xFF would otherwise be added as a
    // negative number.
    for (std::streamsize i = 0; i < got; ++i) entry.crc += uint32_t(uint8_t(buf[size_t(i)])) * pos++;
    total += uint64_t(got);
    if (total >= (uint64_t(1) << 32)) return false;
  }
  // Reaching the end also ends the loop, so only bad() marks a real read error.
  if (in.bad()) return false;
  entry.size = uint32_t(total);
  return true;
}

// Entries are appended to what the caller passes, and date changes only on a date line. Parsing
// stops at the first error, with the entries read before it still in the vector.
bool ParseCleanFileSource(const std::string& sourcePath, const std::string& samplesDir,
                          std::vector<CleanFileEntry>& entries, TDateTime& date, std::string& error) {
  std::ifstream in(sourcePath);
  if (!in) {
    error = "cannot read " + sourcePath;
    return false;
  }
  const std::filesystem::path beside = std::filesystem::path(sourcePath).parent_path();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    // Cuts from the first '#' anywhere in the line, so a file name cannot contain that character.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    const std::string where = sourcePath + ":" + std::to_string(number) + ": ";
    if (word == "date") {
      std::string rest;
      std::getline(words, rest);
      rest.erase(0, rest.find_first_not_of(" \t"));
      if (!ParseDate(rest, date)) {
        error = where + "bad date";
        return false;
      }
    } else if (word == "sum") {
      std::string size, crc;
      if (!(words >> size >> crc)) {
        error = where + "sum takes a size and a hexadecimal sum";
        return false;
      }
      try {
        CleanFileEntry e;
        const unsigned long long s = std::stoull(size), c = std::stoull(crc, nullptr, 16);
        // The numbers are parsed wider than 32 bits so that an oversized value is refused instead
        // of being cut. The throw shares the handler with the errors of std::stoull.
        if (s > 0xFFFFFFFFull || c > 0xFFFFFFFFull) throw std::out_of_range("value");
        e.size = uint32_t(s);
        e.crc = uint32_t(c);
        entries.push_back(e);
      } catch (...) {
        error = where + "bad number";
        return false;
      }
    } else if (word == "file") {
      std::string name;
      // Takes the rest of the line, not one word, so names may contain spaces. Trimming also
      // removes the '\r' of a source with Windows line ends.
      std::getline(words, name);
      name.erase(0, name.find_first_not_of(" \t"));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
      std::vector<std::filesystem::path> candidates;
      if (!samplesDir.empty()) candidates.push_back(std::filesystem::path(samplesDir) / name);
      candidates.push_back(beside / name);
      bool found = false;
      for (const auto& c : candidates) {
        CleanFileEntry e;
        std::error_code ec;
        // A candidate that exists but cannot be summed does not end the search; the next one is
        // tried. An empty name leads to the folder itself, which is not a regular file.
        if (std::filesystem::is_regular_file(c, ec) && CleanFileSignOf(c.string(), e)) {
          entries.push_back(e);
          found = true;
          break;
        }
      }
      if (!found) {
        error = where + "cannot read sample file " + name;
        return false;
      }
    } else {
      error = where + "unknown statement " + word;
      return false;
    }
  }
  return true;
}

bool BuildCleanFileDatabase(std::vector<CleanFileEntry> entries, TDateTime date, TBytes& file,
                            std::string& error, int scramble) {
  // Ordering by size and then by sum puts equal entries side by side, as std::unique needs.
  std::sort(entries.begin(), entries.end(), [](const CleanFileEntry& a, const CleanFileEntry& b) {
    return a.size != b.size ? a.size < b.size : a.crc < b.crc;
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const CleanFileEntry& a, const CleanFileEntry& b) {
                              return a.size == b.size && a.crc == b.crc;
                            }),
                entries.end());
  // The header holds the count as a signed 32-bit number.
  if (entries.size() > 0x7FFFFFFF) {
    error = "too many entries";
    return false;
  }
  TBytes records;
  uint32_t previous = 0;
  for (const CleanFileEntry& e : entries) {
    // Stores the step from the previous size: sizes 100, 100 and 250 become 100, 0 and 150. The
    // ascending order keeps the unsigned subtraction from wrapping.
    EncodeFileSignRecord(e.size - previous, e.crc, records);
    previous = e.size;
  }
  DbOptions options;
  options.date = date;
  options.recordCount = int32_t(entries.size());
  options.row = 0;
  options.scramble = scramble;
  file = PackDatabase(records, options);
  return true;
}

}  // namespace qvtdb
