/*
 * Packs records into the database container and holds the text and file helpers for building one.
 * PackDatabase compresses the records to a raw deflate stream, puts the header in front, scrambles
 * the body and stores the checksum last, since it covers the scrambled bytes. The source readers
 * split quoted statement lines into words and keep line numbers for messages. Functions that can
 * fail on their input return false, and those with an error argument put a message there.
 */
#include "tools/qvtdb/DbWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/zDBContainer.h"
#include "core/zQVTKeys.h"
#include "rtl/SysUtils.h"

namespace qvtdb {

// Level 0: stored blocks of up to 65535 bytes (a header byte, the length and its complement, the
// bytes), written without the compressor's window and tables.
static TBytes StoredRaw(const TBytes& in) {
  TBytes out;
  out.reserve(in.size() + 5 * (in.size() / 65535 + 1));
  size_t at = 0;
  // The body runs once even for empty input, since a deflate stream needs a final block: the
  // result is 01 00 00 FF FF. An input of 65536 bytes gives a full block marked 0 and a one-byte
  // block marked 1.
  do {
    const size_t n = std::min(in.size() - at, size_t(65535));
    Put8(out, at + n == in.size() ? 1 : 0);  // the last block is marked final
    Put16(out, uint16_t(n));
    Put16(out, uint16_t(~n));
    out.insert(out.end(), in.begin() + ptrdiff_t(at), in.begin() + ptrdiff_t(at + n));
    at += n;
  } while (at < in.size());
  return out;
}

static TBytes DeflateRaw(const TBytes& in, int level) {
  if (level == 0) return StoredRaw(in);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // Negative window bits ask zlib for raw deflate data, without its own header and trailer.
  deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // Sized from zlib's upper bound so that a single deflate call with Z_FINISH can take the whole
  // input; the vector is then cut to the bytes produced.
  TBytes out(deflateBound(&zs, uLong(in.size())) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Adds offset times byte, counting from 0: a byte of 2 at offset 30 adds 60. Bytes 21 to 24 hold
// the result itself and are passed over, so the sum is the same before and after it is stored.
uint32_t DatabaseChecksum(const TBytes& file) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (i >= 21 && i < 25) continue;
    sum += uint32_t(i) * file[i];
  }
  return sum;
}

TBytes PackDatabase(const TBytes& records, const DbOptions& o) {
  TBytes body = DeflateRaw(records, o.level);
  TQVTDBHeader h;
  // A magic shorter than three characters is filled with zeros, a longer one is cut.
  for (int i = 0; i < 3; ++i)
    h.Magic[i] = i < int(o.magic.size()) ? uint8_t(o.magic[size_t(i)]) : 0;
  h.Date = o.date;
  DoubleToReal48(o.minVersion, h.MinVersion);
  h.RecCount = o.recordCount;
  h.SecondCount = o.secondCount;
  // A negative option derives the byte from the records' CRC-32, so equal records and options give
  // an identical file.
  h.Scramble = o.scramble >= 0 ? uint8_t(o.scramble)
                               : uint8_t(crc32(0, records.data(), uInt(records.size())));
  TBytes file(qvtkeys::kDBHeaderSize);
  h.Write(file.data());
  file.insert(file.end(), body.begin(), body.end());
  // The offset counts from the start of the file, not of the body, and the reader has to use the
  // same one. The header stays plain because the scramble byte is read from it.
  for (size_t i = qvtkeys::kDBHeaderSize; i < file.size(); ++i)
    file[i] = qvtkeys::DBScrambleByte(file[i], uint32_t(i), h.Scramble, o.row);
  PutLE32(file.data() + 21, DatabaseChecksum(file));
  return file;
}

// Creates missing parent folders and replaces an existing file. An error in creating them is not
// reported on its own; it shows when the file cannot be opened. One check after the write covers
// both opening and writing.
bool WriteOutput(const std::string& path, const TBytes& data, std::string& error) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!f) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// Replaces data with the file's bytes; when the file cannot be opened, data is left alone.
bool ReadInput(const std::string& path, TBytes& data, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool ParseDate(const std::string& text, TDateTime& date) {
  if (text == "now") {
    date = Now();
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The time is optional, as fields not matched stay 0: "2026-11-30" means midnight, and
  // "2026-11-30 12:00" adds 0.5 of a day. The caller's date is set only once both parts are valid.
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  if (n < 3) return false;
  TDateTime dd = 0, tt = 0;
  if (!TryEncodeDate(Word(y), Word(mo), Word(d), dd) ||
      !TryEncodeTime(Word(h), Word(mi), Word(s), 0, tt))
    return false;
  date = dd + tt;
  return true;
}

// The count is in UTF-16 units, so twice as many bytes follow. It has 16 bits, which limits a text
// to 65535 units.
void PutText16(TBytes& b, const String& s) {
  Put16(b, uint16_t(s.size()));
  const TBytes bytes = StringToUTF16LE(s);
  b.insert(b.end(), bytes.begin(), bytes.end());
}

// Within quotes a doubled quote stands for one, so "a ""b""" yields a "b", and "" yields an empty
// word marked as quoted. A quote inside a bare word is an ordinary character. Words are appended
// to out, and a missing closing quote returns false.
bool TokenizeSourceLine(const std::string& line, std::vector<SourceToken>& out) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    SourceToken t;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      for (;;) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            t.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += line[i++];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') t.text += line[i++];
    }
    out.push_back(std::move(t));
  }
  return true;
}

bool ReadQuotedSource(const std::string& path, std::vector<SourceStatement>& out,
                      std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(f, line)) {
    ++number;
    // The file is read in binary mode, so the '\r' of a Windows line end is removed here; it would
    // otherwise become part of the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Only a '#' that begins the line's text makes a comment; further on it belongs to a word.
    // Skipped lines still count, so the numbers match the source.
    if (first == std::string::npos || line[first] == '#') continue;
    SourceStatement st;
    st.number = number;
    if (!TokenizeSourceLine(line, st.words)) {
      error = path + ":" + std::to_string(number) + ": unclosed quote";
      return false;
    }
    out.push_back(std::move(st));
  }
  return true;
}

}  // namespace qvtdb
