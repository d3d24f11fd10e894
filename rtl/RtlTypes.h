#pragma once
// The basic types the system is written in: UTF-16 text, 8-bit text, bytes, the exception root,
// UTF-8 conversion and little-endian byte access.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

using String = std::u16string;          // the system's text, UTF-16
using StringView = std::u16string_view;
using AnsiString = std::string;         // 8-bit text in the machine's ANSI code page
using RawByteString = std::string;      // bytes carried in a string
using TBytes = std::vector<uint8_t>;
using Integer = int32_t;
using Cardinal = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using Word = uint16_t;
using Byte = uint8_t;
using TDateTime = double;               // days since 30 December 1899, time as the fraction

// UTF-8 at the edges (host paths, terminal, files written as UTF-8).
std::string UTF8Encode(StringView s);
// The same appended to out.
void AppendUTF8(std::string& out, StringView s);
String UTF8ToString(std::string_view s);  // invalid sequences become U+FFFD

// The root of every exception the system raises; Message is the system's text.
class Exception : public std::exception {
 public:
  explicit Exception(String message);
  const char* what() const noexcept override { return utf8_.c_str(); }
  String Message;

 private:
  std::string utf8_;
};

// The text of any exception: the system's Message for an Exception (which may have been changed
// after it was raised), else what() read as UTF-8.
String ExceptionMessage(const std::exception& e);

// Little-endian access to fixed layouts; callers check bounds first.
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | (uint64_t(GetLE32(p + 4)) << 32); }
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
double GetLEDouble(const uint8_t* p);
void PutLEDouble(uint8_t* p, double v);
