#pragma once
// A bounded reader of DER encodings (tag, length, contents), for the few structures of signed
// files that OpenSSL has no decoder for. Every item lies wholly inside the bytes it was read from.

#include <cstddef>
#include <cstdint>

struct TDerItem {
  uint8_t Tag = 0;                // the identifier octet (low tag numbers only)
  const uint8_t* Data = nullptr;  // the contents
  size_t Size = 0;
  const uint8_t* Raw = nullptr;  // the whole encoding, identifier and length included
  size_t RawSize = 0;
};

class TDerReader {
 public:
  TDerReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  // The next item; false at the end or at an encoding that does not fit (the reader then stops).
  bool Next(TDerItem& item);
  bool AtEnd() const { return pos_ >= n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};
